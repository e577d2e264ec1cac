#include "wire/Base64.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr int8_t Skip = -1;
constexpr int8_t Pad = -2;
constexpr int8_t Invalid = -3;

// Sextet values by 7-bit character; built once, on first use.
const std::array<int8_t, 128>& decodeTable() {
    static const std::array<int8_t, 128> table = [] {
        std::array<int8_t, 128> t{};
        t.fill(Invalid);
        for (int i = 0; i < 64; ++i) {
            t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
        }
        for (int c = 7; c <= 13; ++c) {
            t[c] = Skip;
        }
        t[' '] = Skip;
        t['='] = Pad;
        return t;
    }();
    return table;
}

} // namespace

std::string Base64Encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) |
                     uint8_t(bytes[i + 2]);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    if (i < bytes.size()) {
        uint32_t v = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size())
            v |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

size_t Base64Decode(const char16_t* text, size_t length, uint8_t* out, size_t capacity) {
    if (text == nullptr || out == nullptr || length == 0 || capacity < DecodedSizeBound(length)) {
        return 0;
    }
    const auto& table = decodeTable();
    size_t written = 0;
    uint32_t group = 0;
    int filled = 0;      // characters of the current group, padding included
    int significant = 0; // of them, the ones that carry bits
    bool padded = false;
    auto flush = [&] {
        // 2 characters complete 1 byte, 3 complete 2, 4 complete 3.
        const int bytes = significant >= 2 ? significant - 1 : 0;
        group <<= 6 * (4 - significant);
        for (int b = 0; b < bytes; ++b) {
            out[written++] = static_cast<uint8_t>(group >> (16 - 8 * b));
        }
        group = 0;
        filled = significant = 0;
        padded = false;
    };
    for (size_t i = 0; i < length; ++i) {
        const char16_t wide = text[i];
        if (wide > 0xFF) {
            return 0; // narrowing would not give a character of the alphabet
        }
        const int8_t v = table[wide & 0x7F];
        if (v == Skip) {
            continue;
        }
        if (v == Invalid) {
            return 0;
        }
        if (v == Pad) {
            padded = true;
        } else if (!padded) {
            group = (group << 6) | static_cast<uint32_t>(v);
            ++significant;
        } else {
            return 0; // data after padding inside one group
        }
        if (++filled == 4) {
            flush();
        }
    }
    if (filled > 0) {
        flush();
    }
    return written;
}

std::vector<uint8_t> Base64Decode(std::u16string_view text) {
    std::vector<uint8_t> out(DecodedSizeBound(text.size()));
    const size_t n = Base64Decode(text.data(), text.size(), out.data(), out.size());
    out.resize(n);
    return out;
}
