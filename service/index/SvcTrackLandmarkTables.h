// The in-memory hash tables of the index and the voting matcher over them.
//
// Every track gets its own stretch of one global timeline of frames, with a
// gap before it; a table entry is the global time of a pair's anchor, so
// one 32-bit value names both the track and the place within it, and a
// query's votes (entry time minus query anchor time) sort straight into
// per-track, per-offset runs.
//
// Layout: a compact bucket array (one offset per hash key, then the entries
// of all keys in order) holds most tracks; tracks added since it was last
// built sit in a small side table, which is folded into the array once it
// grows past a fraction of it; it is one sorted vector of key and time, so an
// add merges into it and a lookup is a binary search. A removed or replaced track's entries stay in
// the tables until then, ignored by the matcher.
//
// Pair votes only nominate candidates: a pair survives noise only when both
// its landmarks do. Each of the best candidates (a track, an offset, a
// speed) is then checked landmark by landmark: the score is the number of
// query landmarks that the track has at the same place, within a frame and
// half a bin. Unrelated audio meets a few such coincidences; a genuine match meets
// every landmark that survived the room, so this count separates the two far
// better than the votes do at low signal-to-noise ratios. Chance meetings are
// likelier in the bins where the track has many landmarks (a sustained key,
// a repeated note); the count expected by chance is taken off the score.
// The decision then weighs the best score against the best of the other
// tracks checked, over every speed tried: a catalogue of music alike in key,
// tempo and instruments gives unrelated audio high scores on many tracks at
// once, never on one alone.
//
// Not thread-safe by itself: SvcTrackIndex serialises writers against readers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "service/index/SvcLandmark.h"
#include "service/index/SvcLandmarkPairs.h"
#include "service/index/SvcTrackIndex.h"

class SvcTrackLandmarkTables {
public:
    // Frames kept free before each track on the timeline; a query may start
    // this far before its track's first frame and still be placed.
    static constexpr uint32_t kTrackGapFrames = 8192;

    SvcTrackLandmarkTables();

    // Indexes the landmarks (sorted by time) under `trackId`, replacing
    // what it had. Returns false when the timeline is full.
    bool add(uint32_t trackId, const SvcLandmarks& landmarks);
    // Indexes many tracks at once straight into the bucket array, without
    // the side table: how an index file is loaded. Returns false when the
    // timeline is full (the tables then hold the tracks before).
    bool addAll(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks);
    bool remove(uint32_t trackId);
    bool contains(uint32_t trackId) const { return m_byId.count(trackId) != 0; }

    // Folds the side table into the bucket array.
    void compact();

    SvcMatchResult query(const SvcLandmarks& landmarks, double threshold) const;
    SvcIndexStats stats() const;

private:
    struct Track {
        uint32_t id = 0;
        uint32_t base = 0; // global time of the track's frame 0
        uint32_t frames = 0;
        uint32_t landmarks = 0;
        bool live = true;
        // Time (frames) shifted left by 16, or'ed with the frequency; sorted.
        // For the check of candidates; emptied when the track is removed.
        std::vector<uint64_t> points;
        // Landmarks per bin over the whole track: how likely a landmark of
        // unrelated audio is to meet one of the track's by chance.
        std::vector<uint32_t> binCounts;
    };
    static constexpr size_t kSlices = 4;
    struct Candidate {
        size_t track = SIZE_MAX;
        uint32_t votes = 0;
        int64_t offset = 0; // frames of the track where the query starts
        double score = 0;   // landmarks found in place, less those expected by chance
        uint32_t found = 0;
        // The score of each slice of the query's time.
        std::array<double, kSlices> sliceScores{};
    };

    // The query mapped onto the track's scale for a playback `speed`.
    static SvcLandmarks scaled(const SvcLandmarks& landmarks, double speed);
    // The best-voted candidates of a (scaled) query, checked; the best first.
    // Appends every checked candidate's track and score to `scored`.
    // `plain`: the query at its own speed, which also looks up the keys
    // whose gap is a frame off; the speed search passes over the commonest
    // keys instead.
    Candidate bestCandidate(const SvcLandmarks& query, bool plain,
                            std::vector<Candidate>& scored) const;
    // Whether `other` at `otherOffset` holds most landmarks that `track` has
    // over `frames` from `offset`: the same recording twice in the catalogue.
    bool copies(const Track& track, int64_t offset, const Track& other, int64_t otherOffset,
                uint32_t frames) const;
    std::vector<Candidate> nominate(const SvcLandmarks& query, bool plain) const;
    // Query landmarks that the track has within a frame and half a bin of
    // their place at `offset`, trying the offsets next to it.
    void check(const SvcLandmarks& query, const Track& track, Candidate& candidate) const;
    // Appends the track's record (timeline stretch, points, bin counts).
    bool place(uint32_t trackId, const SvcLandmarks& landmarks);
    // Index of the live track whose stretch of the timeline holds `time`, or
    // SIZE_MAX.
    size_t trackAt(int64_t time) const;

    static constexpr uint32_t kBuckets = 1u << SvcLandmarkPairs::kKeyBits;

    std::vector<Track> m_tracks; // by base, rising
    std::unordered_map<uint32_t, size_t> m_byId;
    uint64_t m_nextBase = kTrackGapFrames;
    std::vector<uint32_t> m_bucketStart; // kBuckets + 1 once built, else empty
    std::vector<uint32_t> m_entries;
    // Key in the high half, global anchor time in the low half; sorted.
    std::vector<uint64_t> m_side;
    size_t m_liveLandmarks = 0;
    size_t m_liveFrames = 0;
};
