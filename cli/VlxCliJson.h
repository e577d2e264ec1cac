#pragma once
// The terminal client's results as JSON, one object per line, for scripts.
// The field names are those of "vellix-service query --json" where they
// mean the same (match, track_id, title, artists, file); what only the
// client knows is added (album, genre, label, tagged, index, add_ons).

#include <cstdint>
#include <string>

class VlxAppData;
class VlxTrack;

class VlxCliJson {
public:
    // A JSON string literal, quotes included.
    static std::string String(const std::string& text);
    // A track of My Tags, a chart or a similar list as an object's fields
    // without the braces; `index` is its position in the list (0 = none);
    // `tagged` adds the time it was tagged.
    static std::string TrackFields(VlxAppData& data, const VlxTrack& track, uint32_t index,
                                   bool tagged);
};
