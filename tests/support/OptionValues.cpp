/*
 * Reads numbers strictly: a text counts only when the number takes up all of it, and the output is
 * written only on success. The list reader cuts the text at commas and hands each piece to the
 * single-number reader.
 */
#include "tests/support/OptionValues.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <utility>

bool readCount(const std::string& text, size_t& out) {
    size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return false;
    out = value;
    return true;
}

bool readReal(const std::string& text, double& out) {
    // strtod skips leading space and takes "inf" and "nan"; none is a value.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0])))
        return false;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (*end != '\0' || errno == ERANGE || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

bool readReals(const std::string& text, std::vector<double>& out) {
    std::vector<double> values;
    // The bound includes text.size(), so empty text or a trailing comma still yields an empty
    // piece, which readReal refuses: for "10," from becomes 3, equal to the size.
    for (size_t from = 0; from <= text.size();) {
        const size_t comma = std::min(text.find(',', from), text.size());
        double value = 0;
        if (!readReal(text.substr(from, comma - from), value))
            return false;
        values.push_back(value);
        from = comma + 1;
    }
    out = std::move(values);
    return true;
}
