#pragma once
// Percent-encoding of UTF-8 text for URLs and URL-encoded forms.
//
// Unreserved characters (letters, digits, "-", ".", "_", "~") are copied; every
// other byte becomes "%XX" with upper-case digits. In form mode a space becomes
// "+" and every line break (CR, LF or CR LF) is written "%0D%0A".

#include "platform/HResult.h"

#include <cstddef>
#include <string>
#include <string_view>

enum class UrlEncodeMode { Url, Form };

// Writes the encoded text and its terminator into `out`. `capacity` is the
// buffer size in characters on entry and the characters written (terminator
// excluded) on success. When the buffer is missing or too small: 0x8007007A and
// `capacity` is set to the size needed, terminator included. A missing input or
// capacity: E_INVALIDARG.
HResult UrlEncode(const char* utf8, char* out, size_t* capacity, UrlEncodeMode mode);

// The encoded text as a string.
std::string UrlEncode(std::string_view utf8, UrlEncodeMode mode);
