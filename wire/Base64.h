#pragma once
// Base64 both ways: the service encodes the images and icons its replies carry
// as text, the client decodes them.
//
// The standard alphabet (RFC 4648) with "=" padding. When decoding, line breaks,
// tabs and other characters 7 to 13 and spaces are skipped; a character with its
// top bit set reads like the same character without it; a short final group
// yields the bytes its characters complete. Any other character makes the whole
// text invalid, so a corrupt reply never yields partly decoded garbage.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The text of `bytes`, padded to whole groups of four characters.
std::string Base64Encode(std::string_view bytes);

// The output capacity a caller allocates for `length` input characters.
constexpr size_t DecodedSizeBound(size_t length) {
    return length - length / 4;
}

// Decodes `length` characters of `text` into `out`. Returns the number of bytes
// written, or 0 when the text is invalid or `capacity` is below
// DecodedSizeBound(length) (then nothing is written).
size_t Base64Decode(const char16_t* text, size_t length, uint8_t* out, size_t capacity);

// The same over a whole text, for callers that want a vector; empty on failure.
std::vector<uint8_t> Base64Decode(std::u16string_view text);
