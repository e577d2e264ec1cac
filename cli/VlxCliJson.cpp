/*
 * Writes JSON by joining strings. TrackFields emits a track's members in a fixed order, passing
 * text through jsonText and String so that quotes and control characters are escaped, and looks up
 * the track's add-ons in VlxAppData along the way.
 */
#include "cli/VlxCliJson.h"

#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "storage/VlxTrack.h"

#include "platform/Clock.h"

#include <cstdio>
#include <ctime>
#include <memory>
#include <vector>

namespace {

// An absent value becomes a bare null, while an empty text becomes "".
std::string jsonText(const OptText& value) {
    return value ? VlxCliJson::String(text::toUtf8(*value)) : std::string("null");
}

// The tag time in UTC, as ISO 8601.
std::string isoTime(uint64_t fileTime) {
    const time_t t = static_cast<time_t>(filetime::toUnixSeconds(fileTime));
    tm utc{};
    gmtime_r(&t, &utc);
    char out[32];
    std::strftime(out, sizeof out, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return out;
}

} // namespace

std::string VlxCliJson::String(const std::string& value) {
    std::string out = "\"";
    // Unsigned, since as negative chars the UTF-8 bytes from 0x80 up would pass the c < 0x20 test
    // and be escaped one by one.
    for (const unsigned char c : value) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out.push_back(static_cast<char>(c));
            }
        }
    }
    return out + "\"";
}

std::string VlxCliJson::TrackFields(VlxAppData& data, const VlxTrack& track, uint32_t index,
                                   bool tagged) {
    std::string out;
    // The trailing comma needs no check, as track_id always follows.
    if (index != 0) {
        out += "\"index\":" + std::to_string(index) + ",";
    }
    out += "\"track_id\":" + std::to_string(track.trackId()) +
           ",\"title\":" + jsonText(track.GetDisplayTitle()) + ",\"artists\":[";
    // Tracks what was written, not the position: if the first artist has no name, the second must
    // not start with a comma.
    bool first = true;
    for (const VlxTrack::Artist& artist : track.artistList()) {
        if (artist.name) {
            out += (first ? "" : ",") + jsonText(artist.name);
            first = false;
        }
    }
    out += "],\"album\":" + jsonText(track.product()) + ",\"genre\":" + jsonText(track.GetDisplayGenre()) +
           ",\"label\":" + jsonText(track.label());
    if (tagged && track.tagTime() != 0) {
        out += ",\"tagged\":" + String(isoTime(track.tagTime()));
    }
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    // With id 0, a failed lookup or an empty list, the add_ons member is left out and the rest of
    // the object stands.
    if (track.trackId() != 0 && data.GetAddOns(track.trackId(), &addOns).succeeded() &&
        !addOns.empty()) {
        out += ",\"add_ons\":[";
        for (size_t i = 0; i < addOns.size(); ++i) {
            out += (i ? ",{" : "{") + std::string("\"caption\":") + jsonText(addOns[i]->caption) +
                   ",\"url\":" + jsonText(addOns[i]->url) + "}";
        }
        out += "]";
    }
    return out;
}
