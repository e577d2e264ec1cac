// What every back end of the catalogue derives the same way from a new
// track: its share texts, its standard add-ons and the digest that stores
// identical art once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/catalogue/SvcCatalogue.h"

struct SvcStandardAddOn {
    uint32_t typeId;
    const char* typeName;
    const char* provider;
    std::string content;
    std::string caption;
};

class SvcTrackTexts {
public:
    // Names of the two providers of the standard add-ons.
    static constexpr const char* kStoreProvider = "Vellix Store";
    static constexpr const char* kInfoProvider = "Vellix Info";
    // What stands for the artists of a track that names none.
    static constexpr const char* kUnknownArtist = "Unknown artist";
    // The house advert's words.
    static constexpr const char* kHouseAdvertText =
        "Tag the music you hear: your tags, the chart and more on the portal.";

    static std::string artistText(const SvcNewTrack& track);
    static std::string shareSubject(const SvcNewTrack& track);
    static std::string shareMessage(const SvcNewTrack& track);
    // A buy link and an information link, both pages of this service
    // (relative addresses; the replies complete them).
    static std::vector<SvcStandardAddOn> standardAddOns(const SvcNewTrack& track, uint32_t id);
    // Hexadecimal SHA-256 of the bytes.
    static std::string digest(const std::string& bytes);
};
