/*
 * Claims a single element under the root; its hr::NotImplemented tells VwsPivraTrackSmoidReader to
 * try the result reader instead.
 */
#include "protocol/VwsPivraSmoidReader.h"

const char* const VwsPivraSmoidReader::RequestSmoidName = "requestSmoid1";

HResult VwsPivraSmoidReader::OnElement(std::string_view name, const Attributes&) {
    if (Top() == RootName && name == RequestSmoidName) {
        Push(RequestSmoidName);
        return hr::Ok;
    }
    return hr::NotImplemented;
}
