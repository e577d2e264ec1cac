/*
 * Builds the texts and links that go with a new track, and a hash of raw bytes; artistText joins
 * the artist names, and the subject, message and information caption reuse its result.
 */
#include "service/catalogue/SvcTrackTexts.h"

#include <openssl/sha.h>

#include <cstdio>

std::string SvcTrackTexts::artistText(const SvcNewTrack& track) {
    std::string text;
    for (const std::string& a : track.artists)
        text += (text.empty() ? "" : ", ") + a;
    return text;
}

// With no artists the whole " by " part is dropped, so the text ends after the title.
std::string SvcTrackTexts::shareSubject(const SvcNewTrack& track) {
    const std::string artists = artistText(track);
    return "I tagged " + track.title + (artists.empty() ? "" : " by " + artists);
}

std::string SvcTrackTexts::shareMessage(const SvcNewTrack& track) {
    const std::string artists = artistText(track);
    return "I just tagged " + track.title + (artists.empty() ? "" : " by " + artists) +
           " with Vellix.";
}

std::vector<SvcStandardAddOn> SvcTrackTexts::standardAddOns(const SvcNewTrack& track,
                                                            uint32_t id) {
    const std::string artists = artistText(track);
    return {
        {1, "buy", kStoreProvider, "/addon/buy/" + std::to_string(id), "Buy this track"},
        {888, "info", kInfoProvider, "/addon/info/" + std::to_string(id),
         "About " + (artists.empty() ? std::string(kUnknownArtist) : artists)},
    };
}

std::string SvcTrackTexts::digest(const std::string& bytes) {
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), md);
    std::string hex;
    // Two digits and the terminating zero; %02x keeps a leading zero, so byte 10 gives "0a" and
    // the digest always has 64 characters.
    char buf[3];
    for (unsigned char b : md) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}
