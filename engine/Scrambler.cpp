#include "engine/Scrambler.h"

#include "vxprint_format.h"

namespace vxprint {

namespace {

uint64_t load64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

void store64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// r is 1 .. 32, never 0 or 64.
inline uint64_t rotateRight(uint64_t v, unsigned r) {
    return (v >> r) | (v << (64 - r));
}
inline uint64_t rotateLeft(uint64_t v, unsigned r) {
    return (v << r) | (v >> (64 - r));
}

} // namespace

Scrambler::Scrambler() : state_(VXPRINT_SCRAMBLE_SEED) {}

uint64_t Scrambler::draw() {
    for (int i = 0; i < VXPRINT_SCRAMBLE_CLOCKS_PER_DRAW; ++i) {
        const bool carry = (state_ >> 63) != 0;
        state_ <<= 1;
        if (carry)
            state_ ^= 0x1Bu;
    }
    return state_;
}

void Scrambler::scramble(unsigned char* block, uint32_t words) {
    Scrambler s;
    uint64_t chain = 0;
    for (uint32_t i = 0; i < words; ++i) {
        const uint64_t a = s.draw();
        const unsigned r = static_cast<unsigned>(static_cast<uint32_t>(s.draw()) % 32u) + 1u;
        chain = rotateRight(load64(block + 8 * i) ^ a ^ chain, r);
        store64(block + 8 * i, chain);
    }
}

void Scrambler::unscramble(unsigned char* block, uint32_t words) {
    Scrambler s;
    uint64_t chain = 0;
    for (uint32_t i = 0; i < words; ++i) {
        const uint64_t a = s.draw();
        const unsigned r = static_cast<unsigned>(static_cast<uint32_t>(s.draw()) % 32u) + 1u;
        const uint64_t out = load64(block + 8 * i);
        store64(block + 8 * i, rotateLeft(out, r) ^ a ^ chain);
        chain = out;
    }
}

} // namespace vxprint
