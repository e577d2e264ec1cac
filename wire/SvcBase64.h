// Base64 encoding (RFC 4648, with padding) of the images that replies carry
// inline. Decoding is the client's and lives with its codec.
#pragma once

#include <string>
#include <string_view>

std::string svcBase64Encode(std::string_view bytes);
