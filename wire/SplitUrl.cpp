/*
 * Finds the parts as views into the URL and copies them to the outputs only at the end, so an
 * early return leaves the outputs untouched.
 */
#include "wire/SplitUrl.h"

HResult SplitUrl(std::u16string_view url, Text* scheme, Text* host, uint16_t* port, Text* path,
                 Text* query) {
    const size_t sep = url.find(u"://");
    if (sep == std::u16string_view::npos) {
        return hr::BadNetPath;
    }
    const std::u16string_view rest = url.substr(sep + 3);
    const size_t hostEnd = rest.find_first_of(u":/?");
    // Without a delimiter `hostEnd` is npos and the host is all of the rest.
    const std::u16string_view hostPart = rest.substr(0, hostEnd);
    uint32_t portValue = 0;
    size_t pathStart = std::u16string_view::npos;
    if (hostEnd != std::u16string_view::npos && rest[hostEnd] == u':') {
        size_t i = hostEnd + 1;
        size_t digits = 0;
        for (; i < rest.size() && rest[i] != u'/' && rest[i] != u'?'; ++i, ++digits) {
            if (rest[i] < u'0' || rest[i] > u'9') {
                return hr::InvalidArg;
            }
            portValue = portValue * 10 + (rest[i] - u'0');
            // Checked after each digit, so the next step reaches at most 65535 * 10 + 9 and cannot
            // overflow 32 bits.
            if (portValue > 65535) {
                return hr::InvalidArg;
            }
        }
        if (digits == 0) {
            return hr::InvalidArg;
        }
        pathStart = i < rest.size() ? i : std::u16string_view::npos;
    } else {
        pathStart = hostEnd;
    }
    std::u16string_view pathPart;
    std::u16string_view queryPart;
    if (pathStart != std::u16string_view::npos) {
        const std::u16string_view tail = rest.substr(pathStart);
        const size_t q = tail.find(u'?');
        pathPart = tail.substr(0, q);
        if (q != std::u16string_view::npos) {
            queryPart = tail.substr(q);
        }
    }
    if (scheme) {
        *scheme = Text(url.substr(0, sep));
    }
    if (host) {
        *host = Text(hostPart);
    }
    if (port) {
        *port = static_cast<uint16_t>(portValue);
    }
    if (path) {
        *path = Text(pathPart);
    }
    if (query) {
        *query = Text(queryPart);
    }
    return hr::Ok;
}
