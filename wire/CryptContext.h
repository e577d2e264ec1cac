#pragma once
// The request cipher: an ICE key schedule and the crypt token derived from it.
//
// The client enciphers four identity fields and every uploaded file with it;
// the recognition service holds the same key and deciphers them. Enciphered
// texts travel as "#0x" followed by two lower-case hexadecimal digits per
// enciphered byte; the plain text is its UTF-8 bytes and a terminating zero,
// padded with zeros to whole 8-byte blocks. Files are padded with zeros to
// whole blocks (nothing added when already whole).

#include "wire/IceKey.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

class CryptContext {
public:
    // Null when the level is below 1 or the key is not 8 bytes per level. The
    // token is enciphered once with the key and kept as text.
    static std::unique_ptr<CryptContext> create(int level, std::span<const uint8_t> key,
                                                std::span<const uint8_t, 8> token);

    // "#0x" and 16 lower-case hexadecimal digits (19 characters).
    const std::string& cryptToken() const { return m_token; }
    const IceKey& key() const { return m_key; }

    // The enciphered form of a UTF-8 text: always 3 + 16k characters.
    std::string encipherText(std::string_view utf8) const;
    // A copy of the data, zero-padded to whole blocks and enciphered.
    std::vector<uint8_t> encipherData(std::span<const uint8_t> data) const;

    // The inverse of encipherText: the text up to its first zero byte, or none
    // when the form is wrong (prefix, digits, length not whole blocks).
    std::optional<std::string> decipherText(std::string_view enciphered) const;
    // Deciphers whole blocks in place; false when the length is not whole blocks.
    bool decipherData(std::span<uint8_t> data) const { return m_key.decryptEcb(data); }

    // "#0x" and the bytes as lower-case hexadecimal digits.
    static std::string toHexText(std::span<const uint8_t> bytes);

private:
    explicit CryptContext(int level) : m_key(level) {}

    IceKey m_key;
    std::string m_token;
};
