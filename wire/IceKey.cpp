/*
 * Implements ICE as a Feistel cipher over two 32-bit halves. `setKey` turns the key into subkeys
 * through `buildSchedule`; `encryptBlock` walks them forwards and `decryptBlock` backwards, both
 * through `roundFunction` and the shared substitution tables. The ECB methods repeat this for each
 * block in place. Until `setKey` succeeds the subkeys are all zero, so it has to come before any
 * enciphering.
 */
#include "wire/IceKey.h"

#include <array>

namespace {

// Moduli of the Galois fields and the XOR offsets that define the four
// substitution boxes, and the output permutation of the round function.
constexpr int SboxModulus[4][4] = {
    {333, 313, 505, 369}, {379, 375, 319, 391}, {361, 445, 451, 397}, {397, 425, 395, 505}};
constexpr int SboxXor[4][4] = {{0x83, 0x85, 0x9b, 0xcd},
                               {0xcc, 0xa7, 0xad, 0x41},
                               {0x4b, 0x2e, 0xd4, 0x33},
                               {0xea, 0xcb, 0x2e, 0x04}};
// Entry i is the output bit for input bit i. Each of the 32 bits occurs once, so different input
// bits never meet in the output.
constexpr uint32_t Pbox[32] = {
    0x00000001, 0x00000080, 0x00000400, 0x00002000, 0x00080000, 0x00200000, 0x01000000, 0x40000000,
    0x00000008, 0x00000020, 0x00000100, 0x00004000, 0x00010000, 0x00800000, 0x04000000, 0x20000000,
    0x00000004, 0x00000010, 0x00000200, 0x00008000, 0x00020000, 0x00400000, 0x08000000, 0x10000000,
    0x00000002, 0x00000040, 0x00000800, 0x00001000, 0x00040000, 0x00100000, 0x02000000, 0x80000000};
// Order in which the four 16-bit key words feed each schedule step: the first
// eight entries for the forward pass, the last eight for the mirrored pass.
constexpr int KeyRotation[16] = {0, 1, 2, 3, 2, 1, 3, 0, 1, 3, 2, 0, 3, 1, 0, 2};

// Carry-less multiplication by shift and XOR. For a = 0x80, b = 2 and modulus 333, the shift gives
// 256, the reduction 256 ^ 333 = 77, and 77 is the result.
unsigned gfMultiply(unsigned a, unsigned b, unsigned modulus) {
    unsigned result = 0;
    while (b != 0) {
        if (b & 1) {
            result ^= a;
        }
        a <<= 1;
        b >>= 1;
        // Every modulus has bit 8 as its top bit, so the XOR clears that bit and keeps `a` below
        // 256.
        if (a >= 256) {
            a ^= modulus;
        }
    }
    return result;
}

// b to the 7th power in GF(2^8) under the given modulus.
unsigned gfExp7(unsigned b, unsigned modulus) {
    if (b == 0) {
        return 0;
    }
    // The powers run 2, 3, 6, 7, which takes four multiplications.
    unsigned x = gfMultiply(b, b, modulus);
    x = gfMultiply(b, x, modulus);
    x = gfMultiply(x, x, modulus);
    return gfMultiply(b, x, modulus);
}

uint32_t permute32(uint32_t x) {
    uint32_t result = 0;
    for (int i = 0; x != 0; ++i, x >>= 1) {
        if (x & 1) {
            result |= Pbox[i];
        }
    }
    return result;
}

using Sboxes = std::array<std::array<uint32_t, 1024>, 4>;

Sboxes buildSboxes() {
    Sboxes s{};
    for (unsigned i = 0; i < 1024; ++i) {
        // The middle eight bits of the 10-bit index pick the column and the two outer bits the
        // row: 0x201 gives column 0, row 3.
        const unsigned column = (i >> 1) & 0xFF;
        const unsigned row = (i & 1) | ((i & 0x200) >> 8);
        for (int box = 0; box < 4; ++box) {
            const uint32_t x = gfExp7(column ^ SboxXor[box][row], SboxModulus[box][row]);
            // Each box owns one byte before the permutation, box 0 the highest. The permuted
            // entries of different boxes therefore share no bits.
            s[box][i] = permute32(x << (24 - 8 * box));
        }
    }
    return s;
}

// Built on first use; the initialisation of a function-local static is
// thread-safe, so concurrent first keys see complete tables.
const Sboxes& sboxes() {
    static const Sboxes tables = buildSboxes();
    return tables;
}

uint32_t roundFunction(uint32_t p, const uint32_t sk[3], const Sboxes& s) {
    // Spreads the 32 bits into four 10-bit groups, each sharing two bits with the next; the top
    // group wraps round to bits 0 and 1 of `p`.
    const uint32_t tl = ((p >> 16) & 0x3FF) | (((p >> 14) | (p << 18)) & 0xFFC00);
    const uint32_t tr = (p & 0x3FF) | ((p << 2) & 0xFFC00);
    // The keyed permutation swaps bits between the halves where sk[2] is set.
    uint32_t al = sk[2] & (tl ^ tr);
    // `al` still holds only the differing bits to swap here, so this must come before `al` takes
    // in `tl`.
    uint32_t ar = al ^ tr;
    al ^= tl;
    al ^= sk[0];
    ar ^= sk[1];
    // The halves and subkey values are 20 bits wide, so each index stays below 1024. OR is enough
    // to join the entries because the boxes fill separate bits.
    return s[0][al >> 10] | s[1][al & 0x3FF] | s[2][ar >> 10] | s[3][ar & 0x3FF];
}

uint32_t loadBigEndian(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void storeBigEndian(uint32_t v, uint8_t* p) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

} // namespace

// Levels 0 and 1 both take 8 key bytes; the schedule length, 8 against 16 subkeys, tells them
// apart.
IceKey::IceKey(int level)
    : m_level(level < 1 ? 0 : level), m_size(level < 1 ? 1 : static_cast<size_t>(level)),
      m_schedule(level < 1 ? 8 : static_cast<size_t>(level) * 16, Subkey{{0, 0, 0}}) {
    // Builds the tables now, so that the first block does not bear the cost.
    sboxes();
}

// Fills eight subkeys from `first` on. Each takes 15 rounds of four bits, 20 for each of its three
// values. `kb` is changed on the way, so every subkey depends on those made before it.
void IceKey::buildSchedule(uint16_t kb[4], size_t first, const int* rotation) {
    for (size_t i = 0; i < 8; ++i) {
        const int kr = rotation[i];
        Subkey& sk = m_schedule[first + i];
        sk = Subkey{{0, 0, 0}};
        for (int j = 0; j < 15; ++j) {
            uint32_t& current = sk.val[j % 3];
            for (int k = 0; k < 4; ++k) {
                uint16_t& word = kb[(kr + k) & 3];
                const unsigned bit = word & 1u;
                current = (current << 1) | bit;
                // The bit taken from the bottom returns inverted at the top: 0x0001 becomes
                // 0x0000, and 0x0000 becomes 0x8000.
                word = static_cast<uint16_t>((word >> 1) | ((bit ^ 1u) << 15));
            }
        }
    }
}

bool IceKey::setKey(std::span<const uint8_t> key) {
    if (key.size() != keySize()) {
        return false;
    }
    uint16_t kb[4];
    if (m_schedule.size() == 8) {
        for (int i = 0; i < 4; ++i) {
            // The words go in reverse: key bytes 0 and 1 land in `kb[3]`, bytes 6 and 7 in
            // `kb[0]`.
            kb[3 - i] = static_cast<uint16_t>((key[i * 2] << 8) | key[i * 2 + 1]);
        }
        buildSchedule(kb, 0, KeyRotation);
        return true;
    }
    const size_t rounds = m_schedule.size();
    for (size_t i = 0; i < m_size; ++i) {
        for (size_t j = 0; j < 4; ++j) {
            kb[3 - j] = static_cast<uint16_t>((key[i * 8 + j * 2] << 8) | key[i * 8 + j * 2 + 1]);
        }
        buildSchedule(kb, i * 8, KeyRotation);
        // Carries on with `kb` as the forward pass left it, so the two calls cannot change places.
        // The schedule fills from both ends: at level 2, the first 8 key bytes give subkeys 0-7
        // and 24-31, the next 8 give 8-15 and 16-23.
        buildSchedule(kb, rounds - 8 - i * 8, KeyRotation + 8);
    }
    return true;
}

void IceKey::encryptBlock(const uint8_t in[BlockSize], uint8_t out[BlockSize]) const {
    const Sboxes& s = sboxes();
    uint32_t l = loadBigEndian(in);
    uint32_t r = loadBigEndian(in + 4);
    // Two rounds per step save swapping the halves; the schedule length is a multiple of 8, so `i
    // + 1` stays in range.
    for (size_t i = 0; i < m_schedule.size(); i += 2) {
        l ^= roundFunction(r, m_schedule[i].val, s);
        r ^= roundFunction(l, m_schedule[i + 1].val, s);
    }
    // The halves are stored swapped, which lets `decryptBlock` undo the rounds with the same steps
    // and the subkeys reversed.
    storeBigEndian(r, out);
    storeBigEndian(l, out + 4);
}

void IceKey::decryptBlock(const uint8_t in[BlockSize], uint8_t out[BlockSize]) const {
    const Sboxes& s = sboxes();
    uint32_t l = loadBigEndian(in);
    uint32_t r = loadBigEndian(in + 4);
    // `i` is unsigned, so it counts down from the size and indexes below itself, ending at 0
    // without wrapping.
    for (size_t i = m_schedule.size(); i > 0; i -= 2) {
        l ^= roundFunction(r, m_schedule[i - 1].val, s);
        r ^= roundFunction(l, m_schedule[i - 2].val, s);
    }
    storeBigEndian(r, out);
    storeBigEndian(l, out + 4);
}

bool IceKey::encryptEcb(std::span<uint8_t> data) const {
    // Checked before the loop so that a refused buffer is not half enciphered. Empty data passes
    // and returns true.
    if (data.size() % BlockSize != 0) {
        return false;
    }
    for (size_t i = 0; i < data.size(); i += BlockSize) {
        encryptBlock(data.data() + i, data.data() + i);
    }
    return true;
}

bool IceKey::decryptEcb(std::span<uint8_t> data) const {
    if (data.size() % BlockSize != 0) {
        return false;
    }
    for (size_t i = 0; i < data.size(); i += BlockSize) {
        decryptBlock(data.data() + i, data.data() + i);
    }
    return true;
}
