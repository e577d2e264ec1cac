// One state of the landmark index as its files hold it: the segments a
// manifest names, mapped, less the tracks it says were removed. A store of
// SvcPostingSource that the matcher searches where the files are mapped:
// opening it reads no more than the checks of its segments do, and its
// memory is the mapped files (shared, paged in as they are used) and a
// small table of tracks.
//
// Immutable: a change of the index makes a new state, which shares with the
// previous one every segment both name. Readers hold the state they started
// with (std::shared_ptr) until they finish, so a state is unmapped only
// once nobody uses it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/HResult.h"
#include "service/index/SvcIndexManifest.h"
#include "service/index/SvcIndexSegment.h"
#include "service/index/SvcPostingSource.h"
#include "service/index/SvcTrackIndex.h"

class SvcMappedIndex final : public SvcPostingSource {
public:
    using Segments = std::map<std::string, std::shared_ptr<const SvcIndexSegment>>;

    // The state `manifest` describes in `folder`, mapping the segments that
    // `known` lacks (and taking those it has). hr::InvalidData when a segment
    // is missing, damaged or does not fit the manifest.
    [[nodiscard]] static HResult open(const std::string& folder, const SvcIndexManifest& manifest,
                                      const Segments& known,
                                      std::shared_ptr<const SvcMappedIndex>& out,
                                      std::string& error,
                                      SvcIndexSegment::Check check = SvcIndexSegment::Check::Whole);

    const SvcIndexManifest& manifest() const { return m_manifest; }
    const Segments& segments() const { return m_segments; }
    bool contains(uint32_t trackId) const { return m_byId.count(trackId) != 0; }
    // The live copy of a track: its place on the timeline (base) and where
    // it is stored; false when the index does not hold it.
    bool find(uint32_t trackId, uint32_t& base) const;
    std::vector<uint32_t> trackIds() const;
    SvcIndexStats stats() const;

    // The live tracks of the listed segments, as segments hold them.
    struct Stored {
        uint32_t id;
        uint32_t base;
        const SvcIndexSegment* segment;
        size_t index;
    };
    std::vector<Stored> liveTracksOf(const std::vector<std::string>& segmentNames) const;

    // SvcPostingSource
    uint64_t entryCount() const override { return m_liveEntries; }
    void postings(std::span<const SvcKeyRequest> requests, SvcPostings& out) const override;
    bool trackAt(int64_t position, SvcTrackView& out) const override;

private:
    SvcMappedIndex() = default;

    struct Track {
        uint32_t id;
        uint32_t base;
        uint32_t frames;
        bool live;
        const SvcIndexSegment* segment;
        size_t index; // in the segment
    };

    SvcIndexManifest m_manifest;
    Segments m_segments;
    std::vector<const SvcIndexSegment*> m_order; // as the manifest lists them
    std::vector<SvcPostingTable::View> m_tables; // of m_order's segments
    std::vector<Track> m_tracks;                 // by base, rising
    std::unordered_map<uint32_t, size_t> m_byId; // live tracks
    uint64_t m_liveEntries = 0;
    uint64_t m_liveLandmarks = 0;
    uint64_t m_liveFrames = 0;
};
