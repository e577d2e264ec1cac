#pragma once
// Splits an absolute URL ("scheme://host:port/path?query") into its parts.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>
#include <string_view>

// Every output is optional (null to skip). The scheme is what precedes "://";
// the host runs to the first ":" or "/"; the port is decimal (0 when the URL
// names none, and callers use 80); the path runs from the first "/" after the
// host to "?" or the end (empty when there is none); the query is the rest,
// "?" included. No "://": 0x80070035. A port that is not a decimal number
// of at most 65535: E_INVALIDARG. Outputs are written only on success.
HResult SplitUrl(std::u16string_view url, Text* scheme, Text* host, uint16_t* port, Text* path,
                 Text* query);
