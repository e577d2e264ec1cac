#include "screens/VlxUiSpnlTrackDetails.h"

#include "shell/VlxAppMgr.h"
#include "storage/VlxTrack.h"

namespace {
Text line(const char16_t* name, const OptText& value) {
    return value ? Text(name) + u": " + *value + u"\r\n" : Text();
}
} // namespace

std::optional<std::u16string> VlxUiSpnlTrackDetails::helpTopic() const {
    return u"tagdetails";
}

Text VlxUiSpnlTrackDetails::headerFor(uint32_t) const {
    const OptText& title = manager().currentTrack().GetDisplayTitle();
    return title ? *title : Text(u"Track");
}

Text VlxUiSpnlTrackDetails::bodyFor(uint32_t) const {
    const VlxTrack& track = manager().currentTrack();
    return line(u"Title", track.GetDisplayTitle()) + line(u"Artists", track.GetArtistsText()) +
           line(u"Album", track.product()) + line(u"Genre", track.GetDisplayGenre()) +
           line(u"Label", track.label());
}
