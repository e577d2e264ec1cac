#pragma once
// Texts inside the program are UTF-16 (`Text`); an absent text and the empty
// text are different values, so optional texts are `OptText`. The wire, files
// and the libraries we call speak UTF-8: convert at those edges with these.

#include <optional>
#include <string>
#include <string_view>

using Text = std::u16string;
using OptText = std::optional<std::u16string>;

namespace text {
// Invalid UTF-8 sequences become U+FFFD; nothing is ever dropped silently.
Text fromUtf8(std::string_view utf8);
// Unpaired surrogates become U+FFFD.
std::string toUtf8(std::u16string_view utf16);
// For ASCII-only literals and numbers.
Text fromAscii(std::string_view ascii);
// True when the text is valid UTF-8.
bool isValidUtf8(std::string_view utf8);
// How much of the text to keep to stay within `limit` UTF-16 units without
// splitting a surrogate pair: the whole text when it fits.
size_t boundedLength(std::u16string_view utf16, size_t limit);
} // namespace text
