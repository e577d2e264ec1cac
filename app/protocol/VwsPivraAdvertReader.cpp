/*
 * Follows the nesting of the reply by pushing each recognised element and choosing the next step
 * from the element on top of the stack. A derived handler gets one callback per piece of the
 * advert and can stop an image early by returning a failure.
 */
#include "protocol/VwsPivraAdvertReader.h"

#include <strings.h>

const char* const VwsPivraAdvertReader::RequestAdvertName = "requestAdvert1";
const char* const VwsPivraAdvertReader::AdvertName = "advert";
const char* const VwsPivraAdvertReader::ImageName = "image";
const char* const VwsPivraAdvertReader::LocationName = "location";
const char* const VwsPivraAdvertReader::TextName = "text";

namespace {
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
} // namespace

HResult VwsPivraAdvertReader::OnElement(std::string_view name, const Attributes& attributes) {
    // Top() is compared by pointer, so Push must be given these same constants; an equal string
    // stored elsewhere would not match. The incoming name is compared by content.
    const char* const top = Top();
    if (top == RootName && name == RequestAdvertName) {
        Push(RequestAdvertName);
        return hr::Ok;
    }
    if (top == RequestAdvertName && name == AdvertName) {
        Push(AdvertName);
        // Without an id the advert is still entered and its children are read, but OnAdvert is not
        // called.
        if (auto id = attributes.find("id")) {
            return OnAdvert(ParseDecimal(*id));
        }
        return hr::Ok;
    }
    if (top == AdvertName) {
        if (name == ImageName) {
            Push(ImageName);
            const auto encoding = attributes.find("encoding");
            const auto type = attributes.find("type");
            if (encoding && type) {
                const HResult result = OnAdvertImage(equalsIgnoringCase(*encoding, "url"),
                                                     equalsIgnoringCase(*type, "image/jpeg"));
                return result.isOk() ? OnAdvertImageText() : result;
            }
            return hr::Ok;
        }
        if (name == LocationName) {
            Push(LocationName);
            return OnAdvertLocation();
        }
        if (name == TextName) {
            Push(TextName);
            return OnAdvertText();
        }
    }
    // Reached by unknown names and by known names in the wrong place; nothing is pushed and no
    // callback runs.
    return hr::Handled;
}
