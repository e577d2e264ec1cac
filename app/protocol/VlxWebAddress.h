// Whether an address that came from the service may be shown to the user or
// given to the browser: only web addresses (http and https) are. A reply or
// a redirect naming "file:", "javascript:", "data:" or any other scheme
// would have the browser open what the service has no business opening.
#pragma once

#include <string_view>

namespace vlx {

inline bool isWebAddress(std::u16string_view address) {
    const auto startsWithIgnoringCase = [&](std::u16string_view prefix) {
        if (address.size() <= prefix.size())
            return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char16_t c = address[i];
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
            if (c != prefix[i])
                return false;
        }
        return true;
    };
    return startsWithIgnoringCase(u"http://") || startsWithIgnoringCase(u"https://");
}

} // namespace vlx
