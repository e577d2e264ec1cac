// The manifest of the landmark index: which segment files make the index,
// which of their tracks were removed since they were written, where the next
// track goes on the timeline, and which catalogue the index belongs to (its
// identity and the generation of the index that the catalogue expects).
//
// A short text file ("manifest" in the index folder), replaced atomically on
// every change, with a checksum line at its end: a change of the index is
// durable, and seen by readers, at the moment its manifest is renamed into
// place; a kill before that leaves the previous manifest, and with it the
// previous index, whole.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct SvcIndexManifest {
    static constexpr const char* kFileName = "manifest";
    static constexpr uint32_t kVersion = 1;

    struct Segment {
        std::string name; // a file in the index folder
        uint64_t bytes = 0;
    };
    struct Removed {
        uint32_t id = 0;
        uint32_t base = 0; // the removed copy's place on the timeline
    };

    std::string catalogueIdentity;
    uint64_t generation = 0;
    uint64_t nextBase = 0;
    uint64_t nextSegment = 1; // numbers the segment files, never reused
    std::vector<Segment> segments;
    std::vector<Removed> removed;

    std::string serialise() const;
    // false with `error` set for text that is not a manifest of this version
    // or whose checksum is wrong.
    bool parse(const std::string& text, std::string& error);
};
