#pragma once
// The tag date as the list rows and the details screen show it: the tag time
// (FILETIME, UTC) in local time, "d MMM yyyy" and "HH:mm" joined by a space in
// the user's locale, at most 17 characters.

#include "platform/Text.h"

#include <array>
#include <cstdint>

namespace VlxTagDate {
inline constexpr size_t MaxChars = 17;
// An empty text for a tag time of 0 (never tagged).
Text format(uint64_t fileTime);
// The same into a row's fixed buffer, always terminated.
void formatInto(uint64_t fileTime, std::array<char16_t, 18>& out);
} // namespace VlxTagDate
