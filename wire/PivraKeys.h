#pragma once
// The request cipher's keying, shared by the client and the recognition service.
//
// Both sides hold a key-derivation key and 32 bytes of key material as
// settings whose defaults are below (never logged or shown), and derive the
// request key and token from them the same way. Keep the defaults in this one
// place so the two sides cannot drift apart.

#include <array>
#include <cstdint>
#include <span>

namespace pivra {

inline constexpr int DefaultCipherLevel = 1;

inline constexpr std::array<uint8_t, 8> DefaultKeyDerivationKey = {0xc4, 0x71, 0x08, 0x89,
                                                                   0x2a, 0xa3, 0xd5, 0x0a};

inline constexpr std::array<uint8_t, 32> DefaultKeyMaterial = {
    0x85, 0xf3, 0x21, 0x7c, 0xa4, 0x05, 0x38, 0xc0, 0xef, 0x6e, 0x7e, 0xd3, 0xa4, 0x43, 0x58, 0xf5,
    0x97, 0x61, 0x35, 0x1a, 0x31, 0xe3, 0x6a, 0x71, 0xe3, 0x0b, 0x98, 0x82, 0x64, 0x09, 0xef, 0xda};

struct RequestKeys {
    std::array<uint8_t, 8> key{};
    std::array<uint8_t, 8> token{};
};

// Enciphers the material as four independent blocks under the derivation key
// (an ICE schedule of `level`); the token is the 32 enciphered bytes folded by
// XOR onto 8, the key is enciphered bytes 12-15 then 28-31. False when the
// derivation key does not fit the level.
bool DeriveRequestKeys(int level, std::span<const uint8_t> derivationKey,
                       std::span<const uint8_t, 32> material, RequestKeys& out);

} // namespace pivra
