/*
 * Encodes text in a single pass that keeps no state between calls. The string overload classifies
 * and writes each byte; the buffer overload runs it in full first, then checks the result against
 * the caller's capacity, so a failed call leaves the output buffer untouched.
 */
#include "wire/UrlEncode.h"

#include <cstring>

namespace {

// Bytes from 0x80 up match no range, so multi-byte UTF-8 characters are escaped byte by byte.
bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

void appendEscaped(std::string& out, unsigned char c) {
    static const char digits[] = "0123456789ABCDEF";
    out.push_back('%');
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 0x0F]);
}

} // namespace

std::string UrlEncode(std::string_view utf8, UrlEncodeMode mode) {
    std::string out;
    // Three characters per byte covers escapes; a lone CR or LF in form mode takes six, so the
    // string may still grow.
    out.reserve(utf8.size() * 3);
    for (size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (isUnreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else if (mode == UrlEncodeMode::Form && c == ' ') {
            out.push_back('+');
        } else if (mode == UrlEncodeMode::Form && c == '\r') {
            // A lone CR is a line break too; a following LF writes its own %0A.
            out += "%0D";
            if (i + 1 >= utf8.size() || utf8[i + 1] != '\n') {
                out += "%0A";
            }
        } else if (mode == UrlEncodeMode::Form && c == '\n') {
            // After a CR, the "%0D" is already written, so CR LF yields one pair while LF LF
            // yields two.
            if (i == 0 || utf8[i - 1] != '\r') {
                out += "%0D";
            }
            out += "%0A";
        } else {
            appendEscaped(out, c);
        }
    }
    return out;
}

HResult UrlEncode(const char* utf8, char* out, size_t* capacity, UrlEncodeMode mode) {
    if (utf8 == nullptr || capacity == nullptr) {
        return hr::InvalidArg;
    }
    const std::string encoded = UrlEncode(std::string_view(utf8), mode);
    // "a b" in Url mode becomes "a%20b": 6 is the capacity needed, 5 the length reported on
    // success.
    if (out == nullptr || *capacity < encoded.size() + 1) {
        *capacity = encoded.size() + 1;
        return hr::InsufficientBuffer;
    }
    std::memcpy(out, encoded.c_str(), encoded.size() + 1);
    *capacity = encoded.size();
    return hr::Ok;
}
