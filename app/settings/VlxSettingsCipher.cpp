/*
 * Turns a text into enciphered bytes and back, with a key rebuilt from the device value on each
 * call. Both directions work in place on a byte buffer and hand the result to the caller only once
 * everything has succeeded, so a failed call leaves the caller's output as it was.
 */
#include "settings/VlxSettingsCipher.h"

#include "wire/IceKey.h"

namespace {
constexpr int SettingsCipherLevel = 1;
} // namespace

VlxSettingsCipher::VlxSettingsCipher(const DeviceUniqueIdBytes& deviceUniqueId)
    : m_deviceUniqueId(deviceUniqueId) {}

std::array<uint8_t, 8> VlxSettingsCipher::Key() const {
    std::array<uint8_t, 8> key{};
    // Byte i lands on key byte i % 8. With 20 input bytes, key bytes 0 to 3 each combine three of
    // them (0, 8 and 16 for the first) and key bytes 4 to 7 combine two.
    for (size_t i = 0; i < m_deviceUniqueId.size(); ++i) {
        key[i % key.size()] ^= m_deviceUniqueId[i];
    }
    return key;
}

HResult VlxSettingsCipher::Encipher(std::u16string_view text, std::vector<uint8_t>& out) const {
    IceKey ice(SettingsCipherLevel);
    auto key = Key();
    if (!ice.setKey(key)) {
        return hr::Fail;
    }
    key.fill(0);
    // Room for the characters plus a two-byte terminator, rounded up to whole blocks. Three
    // characters need 6 + 2 = 8 bytes and get 8; four need 10 and get 16; an empty text still
    // takes one block. The zero fill supplies both terminator and padding.
    std::vector<uint8_t> data((2 * text.size() + 9) / 8 * 8, 0);
    for (size_t i = 0; i < text.size(); ++i) {
        data[2 * i] = static_cast<uint8_t>(text[i] & 0xFF);
        data[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
    }
    if (!ice.encryptEcb(data)) {
        return hr::Fail;
    }
    out = std::move(data);
    return hr::Ok;
}

HResult VlxSettingsCipher::Decipher(std::vector<uint8_t> data, Text& text) const {
    if (data.size() % IceKey::BlockSize != 0) {
        return hr::InvalidArg;
    }
    IceKey ice(SettingsCipherLevel);
    auto key = Key();
    if (!ice.setKey(key) || !ice.decryptEcb(data)) {
        return hr::Fail;
    }
    key.fill(0);
    Text plain;
    // Stops at the first zero character and ignores the padding after it. Data without one, an
    // empty buffer included, never sets text.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const auto c = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (c == 0) {
            text = std::move(plain);
            return hr::Ok;
        }
        plain += c;
    }
    return hr::InvalidData;
}
