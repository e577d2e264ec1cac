#pragma once
// The ICE block cipher: 64-bit blocks, a key of 8 bytes per level.
//
// Level 0 is the thin variant (8 rounds, 8-byte key); level n >= 1 runs 16n
// rounds over an 8n-byte key. Blocks are read as two big-endian 32-bit halves,
// so the byte order on the wire is fixed whatever the machine. The requests to
// the recognition service, the service that reads them and the enciphered
// settings all use this one implementation.
//
// Not for: authenticated or chained modes. Blocks are enciphered independently
// (ECB), which is what the protocol and the settings file define.
//
// A key is immutable after `setKey` and may be used from several threads at
// once; the substitution tables behind it are built once per process.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

class IceKey {
public:
    static constexpr size_t BlockSize = 8;

    // A key schedule of the given level; a level below 1 gives the thin variant.
    explicit IceKey(int level);

    int level() const { return m_level; }
    int rounds() const { return static_cast<int>(m_schedule.size()); }
    // Bytes of key that `setKey` takes: 8 per level, 8 for the thin variant.
    size_t keySize() const { return m_size * 8; }

    // Builds the schedule from exactly keySize() bytes; returns false (and leaves
    // the schedule as it was) for any other length.
    bool setKey(std::span<const uint8_t> key);

    void encryptBlock(const uint8_t in[BlockSize], uint8_t out[BlockSize]) const;
    void decryptBlock(const uint8_t in[BlockSize], uint8_t out[BlockSize]) const;

    // Enciphers or deciphers every whole 8-byte block in place; returns false,
    // touching nothing, when the length is not a multiple of 8.
    bool encryptEcb(std::span<uint8_t> data) const;
    bool decryptEcb(std::span<uint8_t> data) const;

private:
    struct Subkey {
        uint32_t val[3];
    };

    void buildSchedule(uint16_t kb[4], size_t first, const int* rotation);

    int m_level;
    size_t m_size;
    std::vector<Subkey> m_schedule;
};
