#include "protocol/VwsPivraTrackSmoidReader.h"

HResult VwsPivraTrackSmoidReader::OnElement(std::string_view name, const Attributes& attributes) {
    const HResult own = VwsPivraSmoidReader::OnElement(name, attributes);
    if (own != hr::NotImplemented) {
        return own;
    }
    if (Top() == RequestSmoidName) {
        // A tracks level stands in for the element that the smoid reply
        // leaves out; it stays on the path, so later sibling tracks find it.
        Push(TracksName);
    }
    return VwsPivraResultReader::OnElement(name, attributes);
}
