// The seam between a landmark store and the matcher: what a store answers.
//
// A store of the index (the tables in memory, the mapped index file, a
// database server) answers two questions, and nothing more:
//  - postings: for each of a query's keys, how many entries the key has
//    and, when that is within the limit asked for, the entries themselves;
//  - tracks: which track owns a place on the timeline, and what verification
//    needs of it (its length, its landmarks, its landmarks per bin).
// Everything else (keying the query's landmarks, voting by offset, picking
// candidates, checking them landmark by landmark, the speed search and the
// decision) is SvcMatcher's, shared by every store: two stores that hold the
// same tracks give the same matches, scores, offsets and runners-up.
//
// The timeline: every track owns a stretch of one 32-bit line of frames,
// [base, base + frames), with at least kTrackGapFrames free before it; an
// entry is the timeline position of a key's anchor. One number thus names a
// track and the place within it, and a query's votes (entry minus the query
// anchor's time) sort straight into per-track, per-offset runs. A store may
// place tracks anywhere on its timeline that keeps the gaps: the matcher's
// answers depend on the tracks' own frames only, never on their bases.
//
// Entries counted: only the entries of tracks the store still holds. The
// matcher's limits on common keys follow the mean entries of a key, so two
// stores must count alike.

//
// Threads: the matcher calls a source from many threads at once; the views
// a source gives must stay valid and unchanged while the caller holds the
// source (a store that changes excludes its readers meanwhile).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// One key a query asks for, with the most entries worth having for it: a key
// with more is answered with its count only.
struct SvcKeyRequest {
    uint64_t key = 0; // < 1 << SvcLandmarkKeys::kKeyBits
    uint32_t maxEntries = 0;
};

// The answer to a list of requests, index for index.
struct SvcPostings {
    // Entries of each requested key in the store, whether delivered or not;
    // a store may stop counting past the request's limit (a count above the
    // limit says only that the key has too many).
    std::vector<uint32_t> counts;
    // The delivered entries of request i are positions[start[i]] up to
    // positions[start[i + 1]]: all of them, in any order, or none (when the
    // count is over the request's limit). start has one element more than
    // the requests.
    std::vector<uint32_t> start;
    std::vector<uint32_t> positions;

    void clear() {
        counts.clear();
        start.clear();
        positions.clear();
    }
};

// What verification needs of one track.
struct SvcTrackView {
    uint32_t id = 0;
    uint32_t base = 0;   // timeline position of the track's frame 0
    uint32_t frames = 0; // the track's length; its landmarks lie before it
    // The track's landmarks as time << 16 | frequency (1/64 bins), sorted.
    std::span<const uint64_t> points;
    // The track's landmarks per spectrum bin, SvcPostingSource::kBins of them.
    std::span<const uint32_t> binCounts;
};

class SvcPostingSource {
public:
    // Frames kept free before each track on the timeline; a query may start
    // this far before its track's first frame and still be placed.
    static constexpr uint32_t kTrackGapFrames = 8192;
    // Spectrum bins whose landmarks a track counts (the last one collects
    // anything above).
    static constexpr uint32_t kBins = 513;
    // The bits of a landmark's frequency in a point.
    static constexpr uint32_t kPointFrequencyBits = 16;

    virtual ~SvcPostingSource() = default;

    // Pair entries of every track held.
    virtual uint64_t entryCount() const = 0;

    // Answers `requests` (distinct keys, in any order) into `out`, which it
    // clears first.
    virtual void postings(std::span<const SvcKeyRequest> requests, SvcPostings& out) const = 0;

    // The track whose stretch of the timeline, or the gap before it, holds
    // `position`; false when none does (before the first track, past a
    // track's end, or a track no longer held). A store that reads tracks'
    // landmarks from afar may leave `points` and `binCounts` empty here and
    // fill them in landmarks().
    virtual bool trackAt(int64_t position, SvcTrackView& out) const = 0;

    // Fills the points and bin counts of the views (of trackAt) that lack
    // them, all in one go; a track the store no longer holds keeps them
    // empty. A store whose trackAt fills them has nothing to do.
    virtual void landmarks(std::span<SvcTrackView* const> views) const { (void)views; }
};
