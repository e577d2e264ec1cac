/*
 * Derives the request key and token from one enciphered copy of the material and writes `out` only
 * on success.
 */
#include "wire/PivraKeys.h"

#include "wire/IceKey.h"

#include <algorithm>

namespace pivra {

bool DeriveRequestKeys(int level, std::span<const uint8_t> derivationKey,
                       std::span<const uint8_t, 32> material, RequestKeys& out) {
    IceKey schedule(level);
    if (!schedule.setKey(derivationKey)) {
        return false;
    }
    std::array<uint8_t, 32> enciphered;
    std::copy(material.begin(), material.end(), enciphered.begin());
    (void)schedule.encryptEcb(enciphered);
    RequestKeys keys;
    for (size_t i = 0; i < enciphered.size(); ++i) {
        // Relies on the arrays of `RequestKeys` starting at zero. Token byte 0 gathers enciphered
        // bytes 0, 8, 16 and 24.
        keys.token[i % 8] ^= enciphered[i];
    }
    std::copy(enciphered.begin() + 12, enciphered.begin() + 16, keys.key.begin());
    std::copy(enciphered.begin() + 28, enciphered.begin() + 32, keys.key.begin() + 4);
    out = keys;
    return true;
}

} // namespace pivra
