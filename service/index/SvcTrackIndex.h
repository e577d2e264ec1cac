// The landmark index of the catalogue's tracks and the matcher over it.
//
// Each track's landmarks are keyed (an anchor with two of the later
// landmarks in a zone of time and frequency after it; SvcLandmarkKeys);
// every key packs their three frequency bins and two time gaps. SvcMatcher
// votes a query's keys by time offset, checks the best-voted candidates
// landmark by landmark and decides; see SvcMatcher.h for how.
//
// Persistence: open() maps the index folder ("index" in the catalogue
// folder): immutable segment files (SvcIndexSegment) and a manifest
// (SvcIndexManifest) that names them, replaced atomically on every change.
// Opening reads the manifest and checks the segments where they are mapped:
// nothing is rebuilt, and memory follows the catalogue's size. Every add and
// remove is durable when it returns, and a kill at any moment leaves the
// previous index whole. Another process's changes (an `add` while `serve`
// runs) are taken in by refresh(), which query() calls now and then: only
// the new segments are mapped, the rest is shared with the state before.
//
// The index belongs to one catalogue: its manifest names the catalogue's
// identity and the generation of index the catalogue expects, and open()
// refuses an index of another catalogue or of another generation.
//
// createInMemory() keeps the tables in memory only (tests, benchmarks).
//
// Threads: any number of query() calls may run at once, also while add() or
// remove() run (they see the index before or after the change).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/HResult.h"
#include "service/index/SvcIndexManifest.h"
#include "service/index/SvcIndexSegment.h"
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
    // Of the answer, or with no match of the best candidate:
    double offsetSeconds = 0; // where the query starts within the track
    double speed = 1.0;       // playback speed of the query relative to the track
    uint32_t bestTrackId = 0;
    double bestScore = 0;
    double runnerUpScore = 0; // the best score of any other track but a copy
    // Standard deviations above the mean score of the other tracks' candidates
    // checked (SvcMatcher::Contender::standing).
    double standing = 0;
    // The best candidate's score within each quarter of the query's time,
    // lowest first: how evenly the evidence is spread (for diagnostics).
    double sliceScores[4] = {};
    // The best-scoring tracks met, best first, one entry per track (at
    // most SvcMatcher::kReportedCandidates); the first is the answer (of
    // two songs at once, the louder, which may score lower than the other),
    // or with no match the best candidate.
    std::vector<SvcMatchCandidate> candidates;
    // What the search read of the store: keys asked for, and their entries
    // (up to one past each key's limit, as a store reads them).
    uint64_t keysRead = 0;
    uint64_t entriesRead = 0;
};

// What a search read of one key, for the benchmarks that work out what a
// query would read of a larger catalogue: the key's entries, how many of
// them lie on the track of the answer (of the best candidate without a
// match; 0 when the key was over its limit and its entries were not
// delivered), and which lookup asked for it.
struct SvcKeyRead {
    enum class Lookup : uint8_t {
        FirstPass, // a key of the query's own landmarks, of the plain search's first pass
        Own,       // another, or one read again, of its second pass
        Shifted,   // a key with a landmark a frame off (the second pass)
        SpeedStep, // a key of the query at another speed
    };
    uint32_t count = 0;
    uint32_t onAnswer = 0;
    Lookup lookup = Lookup::Own;
    uint8_t pass = 0; // of the plain search: 0 the first, 1 the second
};

// Which catalogue an index belongs to, and which of its builds.
struct SvcIndexBinding {
    std::string catalogueIdentity;
    uint64_t generation = 0;
};

struct SvcIndexStats {
    size_t tracks = 0;
    size_t landmarks = 0;
    size_t hashes = 0;        // key entries in the tables
    size_t memoryBytes = 0;   // of the tables the process holds itself
    uint64_t mappedBytes = 0; // of index files mapped (shared, paged in as used)
    uint64_t fileBytes = 0;   // of the index files; 0 in memory
    double audioSeconds = 0;
};

class SvcTrackLandmarkTables;
class SvcMappedIndex;

class SvcTrackIndex {
public:
    // The score a match needs; below it the answer is "no match". The
    // margin over other tracks keeps unrelated music out, so the threshold
    // itself only needs to sit above what noise alone scores (with the
    // check's window of seven frames, chance reaches 13 now and then).
    static constexpr double kDefaultThreshold = 15;
    // The index's folder within the catalogue folder.
    static constexpr const char* kFolderName = "index";
    // The file an earlier format kept the index in.
    static constexpr const char* kEarlierFileName = "landmarks.db";
    // How often query() looks for changes written by another process.
    static constexpr int kRefreshMilliseconds = 250;

    ~SvcTrackIndex();
    SvcTrackIndex(const SvcTrackIndex&) = delete;
    SvcTrackIndex& operator=(const SvcTrackIndex&) = delete;

    // Opens the index in `folder` (the catalogue folder), which must belong
    // to `binding`. Returns 0; hr::NothingFound when there is none;
    // hr::InvalidData for an index that is damaged, truncated, of another
    // format version, of another catalogue or of another generation (its
    // files are left as they are); another failure when it cannot be read.
    // `error` says why.
    // `check`: whether every byte of the segments is checked (the default),
    // or their tables and structure only, trusting the bulk (a one-shot
    // query; see SvcIndexSegment).
    [[nodiscard]] static HResult open(const std::string& folder, const SvcIndexBinding& binding,
                                      std::unique_ptr<SvcTrackIndex>& out, std::string& error,
                                      SvcIndexSegment::Check check = SvcIndexSegment::Check::Whole);
    // Makes a new, empty index in `folder` bound to `binding`, in place of
    // any index there: the files of the one before are removed once the new
    // manifest is in place.
    [[nodiscard]] static HResult create(const std::string& folder, const SvcIndexBinding& binding,
                                        std::unique_ptr<SvcTrackIndex>& out, std::string& error);
    static std::unique_ptr<SvcTrackIndex> createInMemory();

    // Indexes a track's landmarks under `trackId`, replacing what that id
    // had. Returns 0, hr::InvalidArg for an empty set, hr::OutOfMemory when
    // the index's timeline is full, or a storage failure.
    [[nodiscard]] HResult add(uint32_t trackId, const SvcLandmarks& landmarks);
    // Many tracks as one change (one segment file).
    [[nodiscard]] HResult addMany(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks);
    // Forgets a track. Returns 0, or hr::NothingFound for an unknown id.
    [[nodiscard]] HResult remove(uint32_t trackId);
    bool contains(uint32_t trackId) const;
    std::vector<uint32_t> trackIds() const;

    // The best match of a query's landmarks, or a result with matched false.
    // `reads`, when given, receives what the search read of each key.
    SvcMatchResult query(const SvcLandmarks& landmarks,
                         std::vector<SvcKeyRead>* reads = nullptr) const;

    // Takes in what another process changed; cheap when nothing did.
    // Returns 0, or the failure that kept the state before (`error` says
    // why).
    [[nodiscard]] HResult refresh(std::string& error) const;

    void setThreshold(double score);
    double threshold() const;
    SvcIndexStats stats() const;

    // What the rule for merging segments looks at of each: its file's
    // length and the counts of its live tracks.
    struct SegmentSize {
        uint64_t bytes = 0;
        uint64_t tracks = 0, points = 0, entries = 0;
    };
    // How many of the newest of `segments` (oldest first) a change merges
    // into one; 1 or 0 for none.
    static size_t segmentsToMerge(const std::vector<SegmentSize>& segments);

private:
    SvcTrackIndex();
    [[nodiscard]] HResult refreshLocked(std::string& error) const;
    [[nodiscard]] HResult commit(SvcIndexManifest& manifest,
                                 const std::shared_ptr<const SvcMappedIndex>& base,
                                 std::string& error);
    // Merges the newest `count` segments of `manifest` into one, written
    // beside them, and changes `manifest` and `state` to name it instead.
    [[nodiscard]] HResult mergeNewest(size_t count, SvcIndexManifest& manifest,
                                      std::shared_ptr<const SvcMappedIndex>& state,
                                      std::string& error);

    // In memory: the tables, guarded by m_lock.
    mutable std::shared_mutex m_lock;
    std::unique_ptr<SvcTrackLandmarkTables> m_tables;
    // On disk: the current state, swapped whole.
    std::string m_folder;
    SvcIndexBinding m_binding;
    mutable std::mutex m_refreshLock;
    mutable std::atomic<std::shared_ptr<const SvcMappedIndex>> m_state;
    mutable std::atomic<int64_t> m_lastRefresh{0};
    mutable std::string m_manifestStamp;
    std::mutex m_writeLock;
    std::atomic<double> m_threshold{kDefaultThreshold};
    SvcIndexSegment::Check m_check = SvcIndexSegment::Check::Whole;
};
