#include "wire/CryptContext.h"

std::unique_ptr<CryptContext> CryptContext::create(int level, std::span<const uint8_t> key,
                                                   std::span<const uint8_t, 8> token) {
    if (level < 1) {
        return nullptr;
    }
    std::unique_ptr<CryptContext> context(new CryptContext(level));
    if (!context->m_key.setKey(key)) {
        return nullptr;
    }
    uint8_t block[8];
    context->m_key.encryptBlock(token.data(), block);
    context->m_token = toHexText(block);
    return context;
}

std::string CryptContext::toHexText(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out = "#0x";
    out.reserve(3 + bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0F]);
    }
    return out;
}

std::string CryptContext::encipherText(std::string_view utf8) const {
    // The terminating zero is part of the plain text, so 8 bytes of text take
    // two blocks.
    const size_t padded = (utf8.size() + 1 + 7) / 8 * 8;
    std::vector<uint8_t> buffer(padded, 0);
    std::copy(utf8.begin(), utf8.end(), buffer.begin());
    (void)m_key.encryptEcb(buffer);
    return toHexText(buffer);
}

std::vector<uint8_t> CryptContext::encipherData(std::span<const uint8_t> data) const {
    std::vector<uint8_t> buffer((data.size() + 7) / 8 * 8, 0);
    std::copy(data.begin(), data.end(), buffer.begin());
    (void)m_key.encryptEcb(buffer);
    return buffer;
}

std::optional<std::string> CryptContext::decipherText(std::string_view enciphered) const {
    if (enciphered.substr(0, 3) != "#0x") {
        return std::nullopt;
    }
    const std::string_view hex = enciphered.substr(3);
    if (hex.empty() || hex.size() % 16 != 0) {
        return std::nullopt;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') {
            return c - '0';
        }
        if (c >= 'a' && c <= 'f') {
            return c - 'a' + 10;
        }
        if (c >= 'A' && c <= 'F') {
            return c - 'A' + 10;
        }
        return -1;
    };
    std::vector<uint8_t> buffer(hex.size() / 2);
    for (size_t i = 0; i < buffer.size(); ++i) {
        const int hi = nibble(hex[2 * i]);
        const int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        buffer[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    (void)m_key.decryptEcb(buffer);
    size_t end = 0;
    while (end < buffer.size() && buffer[end] != 0) {
        ++end;
    }
    return std::string(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(end));
}
