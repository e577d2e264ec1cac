#pragma once
// Enciphers the settings that identify the user to the service ("id", "app",
// "chart", "brain") under a key derived from this device, so that a copied
// settings file cannot be read on another machine. Not a secret store: the key
// is derived from values the device gives any program of the user.
//
// The key is built whenever it is needed and never stored: the 20 bytes of
// the device-unique value folded by XOR onto 8 bytes. Each 8-byte block is
// enciphered on its own with ICE at level 1. The plain value is the text's
// UTF-16LE characters and terminator, zero-padded to a multiple of 8 bytes.

#include "platform/DeviceUniqueId.h"
#include "platform/HResult.h"
#include "platform/Text.h"

#include <array>
#include <cstdint>
#include <vector>

class VlxSettingsCipher {
public:
    explicit VlxSettingsCipher(const DeviceUniqueIdBytes& deviceUniqueId);

    // The folded 8-byte key.
    std::array<uint8_t, 8> Key() const;

    // Enciphered form of a text: (2 x length + 9) rounded down to a multiple of 8 bytes.
    HResult Encipher(std::u16string_view text, std::vector<uint8_t>& out) const;
    // 0x80070057 when the length is not a whole number of blocks, 0x8007000D
    // when the deciphered bytes hold no terminator; text changes only on success.
    HResult Decipher(std::vector<uint8_t> data, Text& text) const;

private:
    const DeviceUniqueIdBytes m_deviceUniqueId;
};
