#include "service/index/SvcMatcher.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <span>
#include <tuple>
#include <vector>

#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcSharedWork.h"

namespace {

// Votes within this many frames of each other count as one offset: a peak's
// frame moves by one under noise, and a query's frame grid falls anywhere
// between the reference's frames.
constexpr int64_t kOffsetTolerance = 2;
// Runs shorter than this are not worth placing on a track. One vote is
// enough: a key of three landmarks is rare, so that chance gives few tracks
// even one, and in a noisy room a genuine match may keep only one or two.
constexpr uint32_t kMinCandidateVotes = 1;
// The key space the mean entries of a key is taken over.
constexpr uint64_t kKeys = uint64_t{1} << SvcLandmarkKeys::kKeyBits;
// A key with a gap a frame off the query's is looked up only when the index
// holds at most this many times the mean entries of a key.
constexpr uint64_t kNeighbourEntriesToMean = 2;
// A limit on a key's entries never falls below this, so that a small
// catalogue, whose keys are nearly all rare, is searched in full.
constexpr uint64_t kMinKeyLimit = 12;
// Every search passes over the query's own keys with more than this many
// times the mean entries of a key: their votes are mostly chance (a held
// note, a drum pattern), and they are most of what a large catalogue would
// otherwise read. A genuine match stands out on its rarer keys alone.
constexpr uint64_t kCommonEntriesToMean = 8;
// The plain search first looks up the query's own keys of at most this span
// (frames from the anchor to the second target), about three fifths of
// them in music: the keys that a crowded reference anchor keeps first, and
// enough for a clip heard clearly.
constexpr uint32_t kFirstPassSpan = 40;
// ... and reads only those of them with at most this many entries, however
// large the catalogue: so that a query settled there reads at most five
// entries a key, thousands in all, where the keys of a large catalogue are
// mostly common. A clip heard clearly has plenty of rare keys; a key over
// this limit is read again in the second pass, up to its limit. (Against a
// first pass at the own keys' limit, 12 at these sizes: the same decisions
// at 300 tracks, at 1,000 one more clip of two songs identified, and 298 of
// 300 clips found at 10,000 generated pieces either way, if more of them
// needing the second pass.)
constexpr uint32_t kFirstPassLimit = 4;
// Its second pass, the query's other keys and the keys a frame off, runs
// only when the first is not settled: decisive with a best of at least this
// score. A weaker best may have a rival that only the second pass finds,
// and a clip in noise needs every vote.
constexpr double kSettledScore = 30;
// A vote of a key with one entry weighs this much; of a key with n entries,
// this much over n (at least 1).
constexpr uint32_t kRareVoteWeight = 64;
// Candidates checked landmark by landmark, per speed. In noise, in a room or
// under a louder song the right track may hold only a few votes; checking
// is cheap next to the key lookups. (24 at 1,000 tracks: a phone in a room
// 94.4 / 96.0 % instead of 94.4 / 97.5 %, two songs 96.6 / 97.5 % instead of
// 97.8 / 97.2 %, with two seeds.)
constexpr size_t kCandidates = 64;
// Candidates checked in one piece of work shared out (SvcSharedWork).
constexpr size_t kChecksPerPiece = 16;
constexpr uint32_t kPointFrequencyBits = SvcPostingSource::kPointFrequencyBits;
constexpr uint32_t kBins = SvcPostingSource::kBins;
// A landmark of the track counts for a query's landmark within this many
// 1/64 bins: half a bin, the interpolation's error under noise.
constexpr int32_t kCheckFrequencyTolerance = 32;
// A landmark of the track counts for a query's landmark this many frames
// either side of it: noise moves a peak by a frame, and a room's reflections
// move a peak later by a few (its energy builds up), by more at some
// frequencies than at others, so that one offset does not fit them all.
// (One frame either side: a phone in a room at 1,000 tracks 92.3 % instead
// of 94.4 %.)
constexpr int64_t kCheckHalfFrames = 3;
constexpr double kCheckFrames = 2 * kCheckHalfFrames + 1;
// The offset from the votes is good to a frame or two: the check tries it
// this many frames either side.
constexpr int kCheckShift = 1;
// Speeds tried when the plain search finds nothing, nearest first.
constexpr double kSpeedStep = 0.005;
constexpr int kSpeedSteps = 5;
// Of a track's landmarks over a stretch, the share that another track has in
// place for the two to be copies of one recording.
constexpr double kCopyShare = 0.5;
constexpr size_t kSlices = 4;
// The spread of a query's chance scores is taken over at least this many
// candidates checked, and is at least one landmark: a small catalogue gives
// few candidates, all of them near 0.
constexpr size_t kMinChanceScores = 32;
constexpr double kMinChanceDeviation = 1.0;

struct Candidate {
    SvcTrackView track; // id 0: none
    uint32_t votes = 0; // weighed by the rarity of their keys
    int64_t offset = 0; // frames of the track where the query starts
    double score = 0;   // landmarks found in place, less those expected by chance
    uint32_t found = 0;
    double energy = 0; // the share of the query's landmark energy found in place
    // Which of the query's landmarks were found in place, a bit each.
    std::vector<uint64_t> hits;
    int step = 0; // of the speed search
    // The score of each slice of the query's time.
    std::array<double, kSlices> sliceScores{};

    bool valid() const { return track.id != 0; }
};

// Sorts votes by their offset (the high half) in three passes of 11 bits:
// a query's tens of thousands of votes sort several times faster than by
// comparison.
void radixSort(std::vector<uint64_t>& values) {
    constexpr int kBits = 11;
    constexpr uint32_t kDigits = 1u << kBits;
    std::vector<uint64_t> scratch(values.size());
    std::vector<uint32_t> count(kDigits);
    for (int shift = 32; shift < 64; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        for (const uint64_t v : values)
            ++count[(v >> shift) & (kDigits - 1)];
        uint32_t total = 0;
        for (uint32_t& c : count) {
            const uint32_t here = c;
            c = total;
            total += here;
        }
        for (const uint64_t v : values)
            scratch[count[(v >> shift) & (kDigits - 1)]++] = v;
        values.swap(scratch);
    }
}

// The query mapped onto the track's scale for a playback `speed`: a query
// played faster than the track has its frequencies raised and its times
// shortened. Both maps keep the order by time.
SvcLandmarks scaled(const SvcLandmarks& landmarks, double speed) {
    SvcLandmarks out;
    out.reserve(landmarks.size());
    for (const SvcLandmark& landmark : landmarks) {
        const double frequency = std::round(landmark.frequency / speed);
        out.push_back({static_cast<uint32_t>(std::lround(landmark.time * speed)),
                       static_cast<uint16_t>(std::min(frequency, 65535.0)), landmark.magnitude});
    }
    return out;
}

class Search {
public:
    Search(const SvcPostingSource& source, double threshold, std::vector<SvcKeyRead>* reads)
        : m_source(source), m_threshold(threshold), m_entries(source.entryCount()), m_reads(reads) {
    }

    SvcMatchResult run(const SvcLandmarks& landmarks);

private:
    // plain: the search at the query's own speed; its first pass looks up
    // the query's own keys of short span, its second (m_shiftedPass) the
    // other keys and the keys a frame off, voting together with the first
    // pass's votes.
    std::vector<Candidate> nominate(const SvcLandmarks& query, bool plain);
    // What check() needs of a query's landmarks whatever the candidate:
    // each one's spectrum bin and slice of the query's time.
    struct Checked {
        const SvcLandmarks& landmarks;
        // Each landmark's share of the query's energy, or empty to leave the
        // candidate's energy at 0.
        std::span<const double> weights;
        std::vector<uint32_t> bins;
        std::vector<uint8_t> slices;
        Checked(const SvcLandmarks& query, std::span<const double> weights);
    };
    void check(const Checked& query, const SvcTrackView& track, Candidate& candidate) const;
    Candidate bestCandidate(const SvcLandmarks& query, int step);
    bool copies(const Candidate& best, const Candidate& other, uint32_t frames) const;
    // The candidates of tracks other than `trackId`, best score first (ties
    // by track and place).
    std::vector<const Candidate*> othersByScore(uint32_t trackId) const;
    // The tracks the query met that the decision weighs: `best` first, then
    // the best place of each other track by score, copies of `best` left
    // out, down to the first that could not change the decision.
    struct Contenders {
        std::vector<const Candidate*> candidates;
        std::vector<SvcMatcher::Contender> weighed; // of each of them
    };
    Contenders contenders(const Candidate& best, uint32_t span) const;
    // How many standard deviations `c` scores above the mean of every
    // candidate of the other tracks checked; 0 with too few of them.
    double standing(const Candidate& c) const;

    const SvcPostingSource& m_source;
    const double m_threshold;
    const uint64_t m_entries;
    std::vector<double> m_weights; // of the query's landmarks, in their order
    // Every candidate checked, of every speed tried: the best of the other
    // tracks is what this query meets by chance in this catalogue.
    std::vector<Candidate> m_scored;
    SvcPostings m_postings;
    bool m_shiftedPass = false;
    // The entries of each of the query's keys that the first pass read
    // (UINT32_MAX for the others), by their index in the query's keys.
    std::vector<uint32_t> m_firstCounts;
    // The votes of the plain search's first pass.
    std::vector<uint64_t> m_ownVotes;
    uint64_t m_keysRead = 0;
    uint64_t m_entriesRead = 0;
    // What was read of each key, and the delivered entries of each (for
    // the answer's share), when asked for.
    std::vector<SvcKeyRead>* m_reads;
    std::vector<std::vector<uint32_t>> m_readPositions;
};

std::vector<Candidate> Search::nominate(const SvcLandmarks& query, bool plain) {
    std::vector<SvcLandmarkHash> hashes;
    SvcLandmarkKeys::build(query, hashes);

    const uint32_t neighbourEntries = SvcMatcher::keyLimit(SvcKeyRead::Lookup::Shifted, m_entries);
    const uint32_t commonEntries = SvcMatcher::keyLimit(
        plain ? SvcKeyRead::Lookup::Own : SvcKeyRead::Lookup::SpeedStep, m_entries);
    const uint32_t firstEntries = SvcMatcher::keyLimit(SvcKeyRead::Lookup::FirstPass, m_entries);
    const bool shifted = plain && m_shiftedPass;
    const bool first = plain && !shifted;

    // Each key of the query, or in the shifted pass the keys of the same
    // landmarks with one of them a frame earlier or later: noise moves a
    // peak by a frame, and with it one or two of the key's gaps. Those are
    // looked up only when rare: a rare key's entries are few and telling, a
    // common key's are mostly chance and would multiply the votes to sort.
    //
    // One request per distinct key, asking for the most any use takes; an
    // open-addressed table finds each use's request as the use is made.
    struct Use {
        uint32_t anchorTime;
        uint32_t maxEntries;
        uint32_t request;
        uint32_t hash; // of a first-pass use: its index in `hashes`
    };
    const size_t most = hashes.size() * (shifted ? 7 : 1);
    size_t slots = 16;
    int slotBits = 4;
    while (slots < 2 * most) {
        slots *= 2;
        ++slotBits;
    }
    std::vector<uint32_t> slotRequest(slots, UINT32_MAX);
    std::vector<SvcKeyRequest> requests;
    requests.reserve(most);
    std::vector<uint8_t> ownRequest; // bytes: a vector<bool>'s push_back is slow
    ownRequest.reserve(most);
    std::vector<Use> uses;
    uses.reserve(most);
    auto addUse = [&](uint64_t key, uint32_t anchorTime, uint32_t maxEntries, bool own,
                      uint32_t hash = UINT32_MAX) {
        size_t slot = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - slotBits));
        while (slotRequest[slot] != UINT32_MAX && requests[slotRequest[slot]].key != key)
            slot = (slot + 1) & (slots - 1);
        if (slotRequest[slot] == UINT32_MAX) {
            slotRequest[slot] = static_cast<uint32_t>(requests.size());
            requests.push_back({key, maxEntries});
            ownRequest.push_back(0);
        }
        const uint32_t r = slotRequest[slot];
        if (own)
            ownRequest[r] = 1;
        requests[r].maxEntries = std::max(requests[r].maxEntries, maxEntries);
        uses.push_back({anchorTime, maxEntries, r, hash});
    };
    // The gaps' changes when the anchor, the first or the second target
    // moves by a frame.
    static constexpr int kMoves[6][2] = {{-1, 0}, {1, 0}, {1, -1}, {-1, 1}, {0, -1}, {0, 1}};
    if (first)
        m_firstCounts.assign(hashes.size(), UINT32_MAX);
    for (size_t h = 0; h < hashes.size(); ++h) {
        const SvcLandmarkHash& hash = hashes[h];
        const bool firstPass = !plain || SvcLandmarkKeys::spanOf(hash.key) <= kFirstPassSpan;
        if (first && firstPass)
            addUse(hash.key, hash.anchorTime, firstEntries, true, static_cast<uint32_t>(h));
        else if (!plain || (shifted && !firstPass))
            addUse(hash.key, hash.anchorTime, commonEntries, true);
        else if (shifted && m_firstCounts[h] > firstEntries)
            // Over the first pass's limit: read again up to this one's. (A
            // store may stop counting past a limit, so every store reads
            // the same keys again.)
            addUse(hash.key, hash.anchorTime, commonEntries, true);
        if (!shifted)
            continue;
        const int32_t firstGap = static_cast<int32_t>(SvcLandmarkKeys::firstGapOf(hash.key));
        const int32_t secondGap = static_cast<int32_t>(SvcLandmarkKeys::secondGapOf(hash.key));
        for (const auto& move : kMoves) {
            const int32_t first = firstGap + move[0], second = secondGap + move[1];
            if (first < static_cast<int32_t>(SvcLandmarkKeys::kMinGapFrames) ||
                first + second > static_cast<int32_t>(SvcLandmarkKeys::kMaxGapFrames) ||
                second < 1 || second > static_cast<int32_t>(SvcLandmarkKeys::kMaxSecondGapFrames))
                continue;
            addUse(SvcLandmarkKeys::withGaps(hash.key, static_cast<uint32_t>(first),
                                             static_cast<uint32_t>(second)),
                   hash.anchorTime, neighbourEntries, false);
        }
    }
    m_source.postings(requests, m_postings);
    // What a store reads for these requests: each key's entries, up to one
    // past its limit (enough to tell that it has too many).
    m_keysRead += requests.size();
    for (size_t r = 0; r < requests.size(); ++r)
        m_entriesRead +=
            std::min<uint64_t>(m_postings.counts[r], uint64_t{requests[r].maxEntries} + 1);
    if (first)
        for (size_t u = 0; u < uses.size(); ++u)
            m_firstCounts[uses[u].hash] = m_postings.counts[uses[u].request];
    if (m_reads)
        for (size_t r = 0; r < requests.size(); ++r) {
            SvcKeyRead read;
            read.count = m_postings.counts[r];
            read.lookup = !plain          ? SvcKeyRead::Lookup::SpeedStep
                          : first         ? SvcKeyRead::Lookup::FirstPass
                          : ownRequest[r] ? SvcKeyRead::Lookup::Own
                                          : SvcKeyRead::Lookup::Shifted;
            read.pass = shifted ? 1 : 0;
            m_reads->push_back(read);
            m_readPositions.emplace_back(m_postings.positions.begin() + m_postings.start[r],
                                         m_postings.positions.begin() + m_postings.start[r + 1]);
        }

    // A vote is the timeline place where the query would start; one before
    // the timeline's start cannot fall on any track. It weighs the more the
    // rarer its key: a key that only one place in the catalogue has points
    // there, while a key of many places (a held note, a drum pattern) points
    // mostly at chance. Weights rank candidates only; the check decides.
    std::vector<uint64_t> votes; // offset << 32 | weight
    if (shifted)
        votes = m_ownVotes;
    votes.reserve(votes.size() + m_postings.positions.size() * 2);
    for (size_t u = 0; u < uses.size(); ++u) {
        const Use& use = uses[u];
        const size_t r = use.request;
        if (m_postings.counts[r] > use.maxEntries)
            continue;
        const uint32_t weight =
            kRareVoteWeight /
            std::max<uint32_t>(1, std::min(m_postings.counts[r], kRareVoteWeight));
        for (uint32_t i = m_postings.start[r]; i < m_postings.start[r + 1]; ++i) {
            const uint32_t position = m_postings.positions[i];
            if (position >= use.anchorTime)
                votes.push_back(uint64_t{position - use.anchorTime} << 32 | weight);
        }
    }
    if (plain && !shifted)
        m_ownVotes = votes;
    radixSort(votes);
    auto offsetOf = [&](size_t v) { return static_cast<uint32_t>(votes[v] >> 32); };

    // Slide a window of the tolerance's width over the sorted offsets. Each
    // run of overlapping full windows is one candidate, at its heaviest
    // window.
    struct Placed {
        SvcTrackView track;
        uint32_t votes;
        int64_t offset;
    };
    std::vector<Placed> placed;
    int64_t lastOffset = INT64_MIN;
    bool lastPlaced = false;
    size_t end = 0;
    uint32_t weight = 0; // of the votes [begin, end)
    for (size_t begin = 0; begin < votes.size(); ++begin) {
        if (end < begin)
            end = begin;
        while (end < votes.size() && offsetOf(end) - offsetOf(begin) <= kOffsetTolerance)
            weight += static_cast<uint32_t>(votes[end++]);
        const uint32_t count = static_cast<uint32_t>(end - begin);
        const uint32_t here = weight;
        weight -= static_cast<uint32_t>(votes[begin]);
        if (count < kMinCandidateVotes)
            continue;
        const int64_t offset = offsetOf(begin + count / 2);
        if (lastOffset != INT64_MIN && offset - lastOffset <= 2 * kOffsetTolerance) {
            // Part of the run before; a run that fell on no track keeps its
            // neighbours off the track before it too.
            lastOffset = offset;
            if (lastPlaced && here > placed.back().votes) {
                placed.back().votes = here;
                placed.back().offset = offset - placed.back().track.base;
            }
            continue;
        }
        lastOffset = offset;
        SvcTrackView track;
        lastPlaced = m_source.trackAt(offset, track);
        if (lastPlaced)
            placed.push_back({track, here, offset - track.base});
    }
    // The most votes first; ties by track and place, so that the answer does
    // not hang on where a store put its tracks on the timeline.
    const size_t keep = std::min(placed.size(), kCandidates);
    std::partial_sort(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(keep),
                      placed.end(), [](const Placed& a, const Placed& b) {
                          return std::tie(b.votes, a.track.id, a.offset) <
                                 std::tie(a.votes, b.track.id, b.offset);
                      });
    std::vector<Candidate> candidates(keep);
    for (size_t c = 0; c < keep; ++c) {
        candidates[c].track = placed[c].track;
        candidates[c].votes = placed[c].votes;
        candidates[c].offset = placed[c].offset;
    }
    // Only the candidates kept need their landmarks; one whose track is
    // gone meanwhile is dropped.
    std::vector<SvcTrackView*> views;
    for (Candidate& candidate : candidates)
        views.push_back(&candidate.track);
    m_source.landmarks(views);
    std::erase_if(candidates, [](const Candidate& c) {
        return c.track.binCounts.size() != kBins || c.track.points.empty();
    });
    return candidates;
}

Search::Checked::Checked(const SvcLandmarks& query, std::span<const double> weights)
    : landmarks(query), weights(weights) {
    const uint32_t first = query.empty() ? 0 : query.front().time;
    const uint32_t span = query.empty() ? 1 : query.back().time - first + 1;
    bins.reserve(query.size());
    slices.reserve(query.size());
    for (const SvcLandmark& landmark : query) {
        bins.push_back(std::min(SvcLandmarkKeys::binOf(landmark.frequency), kBins - 1));
        slices.push_back(static_cast<uint8_t>(
            std::min<size_t>(kSlices - 1, (landmark.time - first) * kSlices / span)));
    }
}

void Search::check(const Checked& checked, const SvcTrackView& track, Candidate& candidate) const {
    const SvcLandmarks& query = checked.landmarks;
    const int64_t offset = candidate.offset;
    std::array<double, kSlices> expected{};
    double expectedAll = 0;
    for (size_t i = 0; i < query.size(); ++i) {
        const double chance =
            std::min(1.0, kCheckFrames * track.binCounts[checked.bins[i]] / track.frames);
        expected[checked.slices[i]] += chance;
        expectedAll += chance;
    }
    // One pass over the query for every shift: the query is in time order,
    // so the track's points of each landmark's window start no earlier than
    // the last one's.
    constexpr int kShifts = 2 * kCheckShift + 1;
    std::array<uint32_t, kShifts> found{};
    std::array<std::array<uint32_t, kSlices>, kShifts> slices{};
    // Which shifts found each landmark, a bit each.
    thread_local std::vector<uint8_t> shiftsFound;
    shiftsFound.assign(query.size(), 0);
    auto point = track.points.begin();
    bool placed = false; // point is where the last landmark's window starts
    for (size_t i = 0; i < query.size(); ++i) {
        const SvcLandmark& landmark = query[i];
        const int64_t at = offset + landmark.time; // the track's frame at shift 0
        const int64_t from = std::max<int64_t>(0, at - kCheckShift - kCheckHalfFrames);
        const int64_t to = at + kCheckShift + kCheckHalfFrames; // inclusive
        if (to < 0)
            continue;
        const uint64_t fromPoint = static_cast<uint64_t>(from) << kPointFrequencyBits;
        if (!placed || (point != track.points.begin() && *(point - 1) >= fromPoint))
            point = std::lower_bound(track.points.begin(), track.points.end(), fromPoint);
        placed = true;
        while (point != track.points.end() && *point < fromPoint)
            ++point;
        bool hit[kShifts] = {};
        for (auto p = point;
             p != track.points.end() && static_cast<int64_t>(*p >> kPointFrequencyBits) <= to;
             ++p) {
            const int32_t frequency = static_cast<int32_t>(*p & 0xFFFFu);
            if (std::abs(frequency - int32_t{landmark.frequency}) > kCheckFrequencyTolerance)
                continue;
            const int64_t frame = static_cast<int64_t>(*p >> kPointFrequencyBits);
            for (int s = 0; s < kShifts; ++s)
                hit[s] = hit[s] || std::abs(frame - (at + s - kCheckShift)) <= kCheckHalfFrames;
        }
        for (int s = 0; s < kShifts; ++s) {
            const int64_t time = at + s - kCheckShift;
            if (!hit[s] || time < 0 || time >= int64_t{track.frames})
                continue;
            ++found[s];
            ++slices[s][checked.slices[i]];
            shiftsFound[i] |= static_cast<uint8_t>(1u << s);
        }
    }
    // The best shift; of equals, the earliest.
    int bestShift = 0;
    for (int s = 1; s < kShifts; ++s)
        if (found[s] > found[bestShift])
            bestShift = s;
    candidate.found = found[bestShift];
    candidate.energy = 0;
    candidate.hits.assign(checked.weights.empty() ? 0 : (query.size() + 63) / 64, 0);
    if (!checked.weights.empty())
        for (size_t i = 0; i < query.size(); ++i)
            if (shiftsFound[i] >> bestShift & 1u) {
                candidate.energy += checked.weights[i];
                candidate.hits[i / 64] |= uint64_t{1} << (i % 64);
            }
    candidate.score = found[bestShift] - expectedAll;
    for (size_t s = 0; s < kSlices; ++s)
        candidate.sliceScores[s] = slices[bestShift][s] - expected[s];
}

Candidate Search::bestCandidate(const SvcLandmarks& query, int step) {
    Candidate best;
    std::vector<Candidate> candidates = nominate(query, step == 0);
    const Checked checked(query, m_weights);
    const size_t pieces = (candidates.size() + kChecksPerPiece - 1) / kChecksPerPiece;
    SvcSharedWork::forEach(pieces, [&](size_t piece) {
        const size_t end = std::min(candidates.size(), (piece + 1) * kChecksPerPiece);
        for (size_t c = piece * kChecksPerPiece; c < end; ++c)
            check(checked, candidates[c].track, candidates[c]);
    });
    for (Candidate& candidate : candidates) {
        candidate.step = step;
        if (!best.valid() || candidate.score > best.score ||
            (candidate.score == best.score && candidate.votes > best.votes))
            best = candidate;
    }
    m_scored.insert(m_scored.end(), candidates.begin(), candidates.end());
    return best;
}

bool Search::copies(const Candidate& best, const Candidate& other, uint32_t frames) const {
    // The best track's landmarks over the query's stretch, looked up in the
    // other track at its place.
    const SvcTrackView& track = best.track;
    const int64_t first = std::max<int64_t>(0, best.offset);
    const int64_t last = best.offset + frames;
    SvcLandmarks stretch;
    for (auto point = std::lower_bound(track.points.begin(), track.points.end(),
                                       static_cast<uint64_t>(first) << kPointFrequencyBits);
         point != track.points.end() && static_cast<int64_t>(*point >> kPointFrequencyBits) <= last;
         ++point)
        stretch.push_back({static_cast<uint32_t>((*point >> kPointFrequencyBits) - first),
                           static_cast<uint16_t>(*point & 0xFFFFu), 0});
    if (stretch.empty())
        return false;
    Candidate candidate;
    candidate.offset = other.offset + (first - best.offset);
    check(Checked(stretch, {}), other.track, candidate);
    return candidate.found >= kCopyShare * stretch.size();
}

std::vector<const Candidate*> Search::othersByScore(uint32_t trackId) const {
    std::vector<const Candidate*> others;
    for (const Candidate& other : m_scored)
        if (other.track.id != trackId)
            others.push_back(&other);
    std::sort(others.begin(), others.end(), [](const Candidate* a, const Candidate* b) {
        return std::tie(b->score, a->track.id, a->offset) <
               std::tie(a->score, b->track.id, b->offset);
    });
    return others;
}

double Search::standing(const Candidate& c) const {
    double sum = 0, squares = 0;
    size_t n = 0;
    for (const Candidate& other : m_scored)
        if (other.track.id != c.track.id) {
            sum += other.score;
            squares += other.score * other.score;
            ++n;
        }
    if (n < kMinChanceScores)
        return 0;
    const double mean = sum / n;
    const double deviation = std::sqrt(std::max(0.0, squares / n - mean * mean));
    return (c.score - mean) / std::max(deviation, kMinChanceDeviation);
}

Search::Contenders Search::contenders(const Candidate& best, uint32_t span) const {
    // Copies of the best one (the same recording on two albums) back the
    // match up, not contradict it, and are left out. After the runner-up
    // (the best other but a version) only rivals for the answer matter: with
    // a best that is surely a song, others that would be a match.
    Contenders out;
    auto add = [&](const Candidate& c) {
        int shared = 0, found = 0;
        for (size_t w = 0; w < c.hits.size() && w < best.hits.size(); ++w) {
            shared += std::popcount(c.hits[w] & best.hits[w]);
            found += std::popcount(c.hits[w]);
        }
        out.candidates.push_back(&c);
        out.weighed.push_back(
            {std::max(0.0, c.score), c.energy,
             &c == &best || found == 0 ? 0.0 : static_cast<double>(shared) / found, standing(c)});
        return out.weighed.back().shared < SvcMatcher::kVersionShared;
    };
    add(best);
    bool runnerUp = false;
    for (const Candidate* other : othersByScore(best.track.id)) {
        if (std::any_of(out.candidates.begin(), out.candidates.end(),
                        [&](const Candidate* c) { return c->track.id == other->track.id; }))
            continue;
        const bool rival =
            best.score >= SvcMatcher::kSecondSongScore && other->score >= m_threshold;
        if (runnerUp && !rival)
            break;
        // Too weak to hold the best back or to be an answer: the last that
        // matters, a copy or not.
        if (!rival && other->score * SvcMatcher::kRunnerUpRatio < best.score) {
            add(*other);
            break;
        }
        if (!copies(best, *other, span))
            runnerUp = add(*other) || runnerUp;
    }
    return out;
}

double speedOf(int step) {
    return 1.0 + step * kSpeedStep;
}

SvcMatchResult Search::run(const SvcLandmarks& landmarks) {
    const uint32_t span = landmarks.empty() ? 0 : landmarks.back().time - landmarks.front().time;
    // A landmark's magnitude is 512 log2 of its energy; each landmark's share
    // of the energy of them all tells a loud peak from a faint one.
    uint16_t loudest = 0;
    for (const SvcLandmark& landmark : landmarks)
        loudest = std::max(loudest, landmark.magnitude);
    double total = 0;
    m_weights.resize(landmarks.size());
    for (size_t i = 0; i < landmarks.size(); ++i)
        total += m_weights[i] =
            std::exp2((static_cast<double>(landmarks[i].magnitude) - loudest) / 512);
    for (double& weight : m_weights)
        weight /= total;

    auto decisive = [&](const Candidate& best) {
        return best.valid() &&
               SvcMatcher::decide(contenders(best, span).weighed, m_threshold).match;
    };
    // Only the plain search looks up the neighbouring keys, and only in its
    // second pass: the speed search runs up to eleven times for music the
    // catalogue lacks, and the steps of speed already stand in for a gap a
    // frame off.
    auto at = [&](int step) {
        return step == 0 ? bestCandidate(landmarks, 0)
                         : bestCandidate(scaled(landmarks, speedOf(step)), step);
    };
    // Speeds in steps: 0, then +1, -1, +2, -2, ... The search stops at the
    // first speed whose best is decisive, after trying the next speed
    // outward, which may fit better.
    Candidate best = at(0);
    if (!decisive(best) || best.score < kSettledScore) {
        m_shiftedPass = true;
        const Candidate candidate = at(0);
        m_shiftedPass = false;
        if (candidate.valid() && (!best.valid() || candidate.score > best.score))
            best = candidate;
    }
    if (!decisive(best)) {
        for (int magnitude = 1; magnitude <= kSpeedSteps; ++magnitude) {
            bool reached = false;
            for (int step : {magnitude, -magnitude}) {
                const Candidate candidate = at(step);
                if (candidate.valid() && (!best.valid() || candidate.score > best.score))
                    best = candidate;
                if (decisive(best)) {
                    reached = true;
                    break;
                }
            }
            if (reached) {
                const int outward = best.step + (best.step > 0 ? 1 : -1);
                const Candidate candidate = at(outward);
                if (candidate.valid() && candidate.score > best.score)
                    best = candidate;
                break;
            }
        }
    }
    SvcMatchResult result;
    result.keysRead = m_keysRead;
    result.entriesRead = m_entriesRead;
    if (!best.valid())
        return result;

    // The answer, or with none the best candidate, and the best other track
    // met but a copy of it.
    const Contenders met = contenders(best, span);
    const SvcMatcher::Decision decision = SvcMatcher::decide(met.weighed, m_threshold);
    const Candidate& named = *met.candidates[decision.answer];
    if (m_reads) {
        const SvcTrackView& track = named.track;
        const size_t first = m_reads->size() - m_readPositions.size();
        for (size_t r = 0; r < m_readPositions.size(); ++r)
            for (const uint32_t position : m_readPositions[r])
                (*m_reads)[first + r].onAnswer +=
                    position >= track.base && position - track.base < track.frames;
    }
    const Candidate* other =
        decision.runnerUp < 0 ? nullptr : met.candidates[static_cast<size_t>(decision.runnerUp)];
    result.bestTrackId = named.track.id;
    result.bestScore = std::max(0.0, named.score);
    result.runnerUpScore = other ? std::max(0.0, other->score) : 0.0;
    result.standing = met.weighed[decision.answer].standing;
    result.speed = speedOf(named.step);
    result.offsetSeconds = static_cast<double>(named.offset) / SvcLandmarkUnits::kFramesPerSecond;
    std::array<double, kSlices> slices = named.sliceScores;
    std::sort(slices.begin(), slices.end());
    std::copy(slices.begin(), slices.end(), result.sliceScores);

    // The answer first, then the best place of each other track met.
    auto report = [](const Candidate& c) {
        return SvcMatchCandidate{c.track.id, std::max(0.0, c.score),
                                 static_cast<double>(c.offset) / SvcLandmarkUnits::kFramesPerSecond,
                                 speedOf(c.step)};
    };
    result.candidates.push_back(report(named));
    for (const Candidate* c : othersByScore(named.track.id)) {
        if (result.candidates.size() >= SvcMatcher::kReportedCandidates)
            break;
        if (std::none_of(result.candidates.begin(), result.candidates.end(),
                         [&](const SvcMatchCandidate& r) { return r.trackId == c->track.id; }))
            result.candidates.push_back(report(*c));
    }

    if (!decision.match)
        return result;
    result.matched = true;
    result.trackId = named.track.id;
    result.score = result.bestScore;
    return result;
}

} // namespace

SvcMatcher::Decision SvcMatcher::decide(std::span<const Contender> contenders, double threshold) {
    Decision decision;
    if (contenders.empty())
        return decision;
    auto other = [&](size_t i) { return contenders[i].shared < kVersionShared; };
    // Two songs at once: of the tracks that would each be a match, the one
    // whose landmarks carry the most of the recording's energy.
    if (contenders[0].score >= kSecondSongScore)
        for (size_t i = 1; i < contenders.size(); ++i)
            if (other(i) && contenders[i].score >= threshold &&
                contenders[i].energy > contenders[decision.answer].energy)
                decision.answer = i;
    double runnerUp = 0;
    for (size_t i = 0; i < contenders.size(); ++i)
        if (i != decision.answer && (i == 0 || other(i)) &&
            (decision.runnerUp < 0 || contenders[i].score > runnerUp)) {
            decision.runnerUp = static_cast<int>(i);
            runnerUp = contenders[i].score;
        }
    const Contender& answer = contenders[decision.answer];
    const double best = answer.score;
    const bool ahead =
        best >= threshold && (best >= kRunnerUpRatio * runnerUp || runnerUp >= kSecondSongScore);
    const bool outstanding = answer.standing >= kOutstanding &&
                             best >= kOutstandingThreshold * threshold &&
                             best >= kOutstandingRatio * runnerUp;
    decision.match = ahead || outstanding;
    return decision;
}

uint32_t SvcMatcher::keyLimit(SvcKeyRead::Lookup lookup, uint64_t entries) {
    if (lookup == SvcKeyRead::Lookup::FirstPass)
        return kFirstPassLimit;
    const uint64_t toMean =
        lookup == SvcKeyRead::Lookup::Shifted ? kNeighbourEntriesToMean : kCommonEntriesToMean;
    return static_cast<uint32_t>(
        std::min<uint64_t>(std::max(kMinKeyLimit, toMean * entries / kKeys), UINT32_MAX));
}

SvcMatchResult SvcMatcher::match(const SvcPostingSource& source, const SvcLandmarks& landmarks,
                                 double threshold, std::vector<SvcKeyRead>* reads) {
    Search search(source, threshold, reads);
    return search.run(landmarks);
}
