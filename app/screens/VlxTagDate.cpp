/*
 * Turns a FILETIME in UTC into the short local date text, as a string or in a row's fixed buffer.
 * The offset the clock gives for that time is added to the Unix seconds and the sum is split as if
 * it were UTC, so the C library's own time zone conversion plays no part.
 */
#include "screens/VlxTagDate.h"

#include "platform/Clock.h"

#include <clocale>
#include <ctime>
#include <locale.h>

namespace {
// The month names of the user's locale (LC_ALL, LC_TIME, LANG); the C
// locale's when the environment names none that is installed.
locale_t userTimeLocale() {
    // Built once, on the first call, and kept for the life of the process; later calls share it.
    static locale_t loc = [] {
        locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
        return l ? l : newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    }();
    return loc;
}
} // namespace

namespace VlxTagDate {

Text format(uint64_t fileTime) {
    if (fileTime == 0) return {};
    const int64_t utc = filetime::toUnixSeconds(fileTime);
    const time_t local = static_cast<time_t>(utc + Clock::current().utcOffsetSeconds(fileTime));
    tm parts{};
    if (!gmtime_r(&local, &parts)) return {};
    char month[64] = {};
    strftime_l(month, sizeof month, "%b", &parts, userTimeLocale());
    char line[128];
    std::snprintf(line, sizeof line, "%d %s %04d %02d:%02d", parts.tm_mday, month,
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min);
    Text out = text::fromUtf8(line);
    // A two-digit day with a three-letter month just fits: "15 Jan 2027 08:00" has 17 characters.
    // Anything longer is cut at the end.
    if (out.size() > MaxChars) out.resize(MaxChars);
    return out;
}

void formatInto(uint64_t fileTime, std::array<char16_t, 18>& out) {
    const Text t = format(fileTime);
    out.fill(u'\0');
    // At most 17 characters are copied, so the last of the 18 places keeps the zero from the fill.
    for (size_t i = 0; i < t.size() && i < MaxChars; ++i) out[i] = t[i];
}

} // namespace VlxTagDate
