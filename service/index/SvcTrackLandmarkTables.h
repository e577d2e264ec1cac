// The landmark index in memory: a store of SvcPostingSource that the
// matcher (SvcMatcher) searches.
//
// Every track gets its own stretch of one global timeline of frames, with a
// gap before it; a table entry is the timeline position of a key's anchor.
//
// Layout: a posting table (SvcPostingTable, as in the index files) holds
// most tracks; tracks added since it was last built sit in a small side
// table, which is folded into it once it grows past a fraction of it; it is
// one sorted vector of key and time, so an add merges into it and a lookup is
// a binary search. A removed or replaced track's entries stay in the tables
// until then, passed over by trackAt().
//
// Not thread-safe by itself: SvcTrackIndex serialises writers against readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "service/index/SvcLandmark.h"
#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcPostingSource.h"
#include "service/index/SvcPostingTable.h"
#include "service/index/SvcTrackIndex.h"

class SvcTrackLandmarkTables final : public SvcPostingSource {
public:
    SvcTrackLandmarkTables();

    // Indexes the landmarks (sorted by time) under `trackId`, replacing
    // what it had. Returns false when the timeline is full.
    bool add(uint32_t trackId, const SvcLandmarks& landmarks);
    // Indexes many tracks at once straight into the posting table, without
    // the side table: how an index file is loaded. Returns false when the
    // timeline is full (the tables then hold the tracks before).
    bool addAll(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks);
    bool remove(uint32_t trackId);
    bool contains(uint32_t trackId) const { return m_byId.count(trackId) != 0; }
    std::vector<uint32_t> trackIds() const;

    // Folds the side table into the posting table.
    void compact();

    SvcMatchResult query(const SvcLandmarks& landmarks, double threshold,
                         std::vector<SvcKeyRead>* reads = nullptr) const;
    SvcIndexStats stats() const;

    // SvcPostingSource
    uint64_t entryCount() const override { return m_liveEntries; }
    void postings(std::span<const SvcKeyRequest> requests, SvcPostings& out) const override;
    bool trackAt(int64_t position, SvcTrackView& out) const override;

private:
    struct Track {
        uint32_t id = 0;
        uint32_t base = 0; // global time of the track's frame 0
        uint32_t frames = 0;
        uint32_t landmarks = 0;
        uint64_t entries = 0; // keys in the tables
        bool live = true;
        // Time (frames) shifted left by 16, or'ed with the frequency; sorted.
        // For the check of candidates; emptied when the track is removed.
        std::vector<uint64_t> points;
        // Landmarks per bin over the whole track: how likely a landmark of
        // unrelated audio is to meet one of the track's by chance.
        std::vector<uint32_t> binCounts;
    };

    // Appends the track's record (timeline stretch, points, bin counts).
    bool place(uint32_t trackId, const SvcLandmarks& landmarks);

    std::vector<Track> m_tracks; // by base, rising
    std::unordered_map<uint32_t, size_t> m_byId;
    uint64_t m_nextBase = kTrackGapFrames;
    SvcPostingTable m_table;
    // Key and global anchor time; sorted.
    std::vector<std::pair<uint64_t, uint32_t>> m_side;
    size_t m_liveLandmarks = 0;
    size_t m_liveFrames = 0;
    uint64_t m_liveEntries = 0;
};
