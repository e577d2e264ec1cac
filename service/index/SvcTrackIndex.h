// The landmark index of the catalogue's tracks and the matcher over it.
//
// Each track's landmarks are paired (an anchor with the later landmarks in a
// zone of time and frequency after it); every pair hashes its two frequency
// bins and its time gap. A query's pairs look up the reference pairs with the
// same hash, and each hit votes for the time offset between query and
// reference. A genuine match piles its votes on one offset; unrelated audio
// spreads a few votes thinly. The best-voted offsets are then checked
// landmark by landmark: the score is the number of the query's landmarks
// that the track has in the same place, less those that chance would put
// there. A match is declared only when the best score clears a threshold and
// is at least twice the best score of any other track (copies of the same
// recording aside): music that merely resembles the catalogue meets several
// tracks about as well, a true match stands out. Queries also try a few small speed
// changes (a record played fast, a radio station's tempo change) when the
// plain search finds nothing.
//
// Persistence: open() keeps the landmarks of every track in "landmarks.db"
// (SQLite) in the given folder and rebuilds the hash tables from it at start;
// every add and remove is durable when it returns. createInMemory() keeps
// nothing on disk (tests, benchmarks).
//
// Threads: any number of query() calls may run at once; add() and remove()
// exclude them while they change the tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/HResult.h"
#include "service/index/SvcLandmark.h"

// One track a query met, with its best place: the answer and its runners-up.
struct SvcMatchCandidate {
    uint32_t trackId = 0;
    double score = 0;         // query landmarks found in place, beyond chance
    double offsetSeconds = 0; // where the query starts within the track
    double speed = 1.0;

    friend bool operator==(const SvcMatchCandidate&, const SvcMatchCandidate&) = default;
};

struct SvcMatchResult {
    bool matched = false;
    uint32_t trackId = 0; // set with a match only
    double score = 0;     // query landmarks found in place, beyond chance
    // Of the best candidate, also when it fell short of a match:
    double offsetSeconds = 0; // where the query starts within the track
    double speed = 1.0;       // playback speed of the query relative to the track
    uint32_t bestTrackId = 0;
    double bestScore = 0;
    double runnerUpScore = 0; // the best score of any other track but a copy
    // The best candidate's score within each quarter of the query's time,
    // lowest first: how evenly the evidence is spread (for diagnostics).
    double sliceScores[4] = {};
    // The best-scoring tracks met, best first, one entry per track (at
    // most SvcMatcher::kReportedCandidates); the first is the best
    // candidate, also when it is no match.
    std::vector<SvcMatchCandidate> candidates;
};

struct SvcIndexStats {
    size_t tracks = 0;
    size_t landmarks = 0;
    size_t hashes = 0;      // pair entries in the tables
    size_t memoryBytes = 0; // of the tables
    uint64_t fileBytes = 0; // of the index file and its journal; 0 in memory
    double audioSeconds = 0;
};

class SvcTrackLandmarkTables;
class SvcIndexStore;

class SvcTrackIndex {
public:
    // The score a match needs; below it the answer is "no match". The
    // margin over other tracks keeps unrelated music out, so the threshold
    // itself only needs to sit above what noise alone scores.
    static constexpr double kDefaultThreshold = 13;

    ~SvcTrackIndex();
    SvcTrackIndex(const SvcTrackIndex&) = delete;
    SvcTrackIndex& operator=(const SvcTrackIndex&) = delete;

    // Opens or creates the index in `folder` (which must exist). Returns 0;
    // hr::InvalidData for a file that is not an index or is damaged (nothing
    // is changed then), or another failure; `error` says why.
    [[nodiscard]] static HResult open(const std::string& folder,
                                      std::unique_ptr<SvcTrackIndex>& out, std::string& error);
    static std::unique_ptr<SvcTrackIndex> createInMemory();

    // Indexes a track's landmarks under `trackId`, replacing what that id
    // had. Returns 0, hr::InvalidArg for an empty set, or a storage failure.
    [[nodiscard]] HResult add(uint32_t trackId, const SvcLandmarks& landmarks);
    // Forgets a track. Returns 0, or hr::NothingFound for an unknown id.
    [[nodiscard]] HResult remove(uint32_t trackId);
    bool contains(uint32_t trackId) const;

    // The best match of a query's landmarks, or a result with matched false.
    SvcMatchResult query(const SvcLandmarks& landmarks) const;

    void setThreshold(double score);
    double threshold() const;
    SvcIndexStats stats() const;

private:
    SvcTrackIndex();

    mutable std::shared_mutex m_lock;
    std::unique_ptr<SvcTrackLandmarkTables> m_tables;
    std::unique_ptr<SvcIndexStore> m_store; // null in memory
    double m_threshold = kDefaultThreshold;
};
