/*
 * Copies a named response header into the caller's buffer as UTF-16; the same code answers the
 * size query and the copy.
 */
#include "protocol/WmInternet.h"

#include <cstring>
#include <strings.h>

HResult WmInternet::QueryLocation(char16_t* buffer, size_t* capacity) {
    return QueryHeader("Location", buffer, capacity);
}

HResult WmInternet::copyHeader(const std::vector<std::pair<std::string, std::string>>& headers,
                               const std::string& name, char16_t* buffer, size_t* capacity) {
    for (const auto& [key, value] : headers) {
        if (strcasecmp(key.c_str(), name.c_str()) != 0) {
            continue;
        }
        const Text wide = text::fromUtf8(value);
        // For the value "/a" a null buffer sets the capacity to 3, terminator included; a second
        // call with 3 copies the text and sets it to 2.
        if (buffer == nullptr || *capacity < wide.size() + 1) {
            *capacity = wide.size() + 1;
            return hr::InsufficientBuffer;
        }
        std::memcpy(buffer, wide.data(), wide.size() * sizeof(char16_t));
        buffer[wide.size()] = u'\0';
        *capacity = wide.size();
        return hr::Ok;
    }
    return hr::HeaderNotFound;
}
