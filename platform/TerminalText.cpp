#include "platform/TerminalText.h"

namespace terminal {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the valid UTF-8 sequence at `s` and its code point, or 0.
size_t decode(std::string_view s, char32_t& cp) {
    const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char lead = b(0);
    size_t n = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || s.size() < n)
        return 0;
    cp = n == 1 ? lead : n == 2 ? lead & 0x1F : n == 3 ? lead & 0x0F : lead & 0x07;
    for (size_t i = 1; i < n; ++i) {
        if ((b(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b(i) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return 0;
    return n;
}

bool bidiControl(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069) || cp == 0x200E ||
           cp == 0x200F || cp == 0x061C;
}

} // namespace

std::string printable(std::string_view utf8, Lines lines) {
    std::string out;
    out.reserve(utf8.size());
    while (!utf8.empty()) {
        char32_t cp = 0;
        const size_t n = decode(utf8, cp);
        if (n == 0) {
            out += kReplacement;
            utf8.remove_prefix(1);
            continue;
        }
        if (cp == '\n' && lines == Lines::Keep)
            out += '\n';
        else if (cp < 0x20 || cp == 0x7F)
            out += ' ';
        else if ((cp >= 0x80 && cp <= 0x9F) || bidiControl(cp))
            out += kReplacement;
        else
            out.append(utf8.substr(0, n));
        utf8.remove_prefix(n);
    }
    return out;
}

} // namespace terminal
