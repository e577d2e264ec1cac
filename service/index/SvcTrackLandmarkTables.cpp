#include "service/index/SvcTrackLandmarkTables.h"

#include <algorithm>
#include <cmath>

namespace {

// Votes within this many frames of each other count as one offset: a peak's
// frame moves by one under noise, and a query's frame grid falls anywhere
// between the reference's frames.
constexpr int64_t kOffsetTolerance = 2;
// Runs shorter than this are not worth placing on a track.
constexpr uint32_t kMinCandidateVotes = 3;
// A key a frame off a query pair's gap is looked up only when the index
// holds at most this many times the mean entries of a key.
constexpr size_t kNeighbourEntriesToMean = 2;
// A limit on a key's entries never falls below this, so that a small
// catalogue, whose keys are nearly all rare, is searched in full.
constexpr size_t kMinKeyLimit = 12;
// The speed search passes over keys with more than this many times the mean
// entries of a key: their votes are mostly chance, and the speed search runs
// up to eleven times for music the catalogue lacks. A genuine match at
// another speed stands out on its rarer keys alone.
constexpr size_t kSpeedEntriesToMean = 8;
// Candidates checked landmark by landmark, per speed.
constexpr size_t kCandidates = 24;
constexpr uint32_t kPointFrequencyBits = 16;
// A landmark of the track counts for a query's landmark within this many
// 1/64 bins: half a bin, the interpolation's error under noise.
constexpr int32_t kCheckFrequencyTolerance = 32;
// Frames of a track: the global timeline's times must fit 32 bits.
constexpr uint32_t kMaxTrackFrames = 1u << 30;
constexpr uint32_t kBins = 513;
// Frames within which a landmark of the track counts (one either side).
constexpr double kCheckFrames = 3;
// The side table is folded in once it holds this share of the array.
constexpr size_t kSideShare = 4;
constexpr size_t kMinSideEntries = size_t{1} << 20;
// Speeds tried when the plain search finds nothing, nearest first.
constexpr double kSpeedStep = 0.005;
constexpr int kSpeedSteps = 5;
// Of a track's landmarks over a stretch, the share that another track has in
// place for the two to be copies of one recording.
constexpr double kCopyShare = 0.5;
// A match must score this many times what the best other track scores:
// unrelated music that resembles the catalogue (one key, one tempo, one drum
// kit) meets several tracks nearly as well as its best, while a true match
// stands out from everything else the query meets.
constexpr double kRunnerUpRatio = 2.0;

// Sorts in three passes of 11 bits: a query's tens of thousands of votes
// sort several times faster than by comparison.
void radixSort(std::vector<uint32_t>& values) {
    constexpr int kBits = 11;
    constexpr uint32_t kDigits = 1u << kBits;
    std::vector<uint32_t> scratch(values.size());
    std::vector<uint32_t> count(kDigits);
    for (int shift = 0; shift < 32; shift += kBits) {
        std::fill(count.begin(), count.end(), 0);
        for (const uint32_t v : values)
            ++count[(v >> shift) & (kDigits - 1)];
        uint32_t total = 0;
        for (uint32_t& c : count) {
            const uint32_t here = c;
            c = total;
            total += here;
        }
        for (const uint32_t v : values)
            scratch[count[(v >> shift) & (kDigits - 1)]++] = v;
        values.swap(scratch);
    }
}

} // namespace

SvcTrackLandmarkTables::SvcTrackLandmarkTables() = default;

bool SvcTrackLandmarkTables::place(uint32_t trackId, const SvcLandmarks& landmarks) {
    const uint32_t frames = landmarks.empty() ? 1 : landmarks.back().time + 1;
    if (m_nextBase + frames + kTrackGapFrames > UINT32_MAX || frames >= kMaxTrackFrames)
        return false;
    remove(trackId);

    Track track;
    track.id = trackId;
    track.base = static_cast<uint32_t>(m_nextBase);
    track.frames = frames;
    track.landmarks = static_cast<uint32_t>(landmarks.size());
    m_nextBase += uint64_t{frames} + kTrackGapFrames;
    track.points.reserve(landmarks.size());
    for (const SvcLandmark& landmark : landmarks)
        track.points.push_back(uint64_t{landmark.time} << kPointFrequencyBits | landmark.frequency);
    std::sort(track.points.begin(), track.points.end());
    track.binCounts.assign(kBins, 0);
    for (const SvcLandmark& landmark : landmarks)
        ++track.binCounts[std::min(SvcLandmarkPairs::binOf(landmark.frequency), kBins - 1)];

    m_byId[trackId] = m_tracks.size();
    m_tracks.push_back(std::move(track));
    m_liveLandmarks += landmarks.size();
    m_liveFrames += frames;
    return true;
}

bool SvcTrackLandmarkTables::add(uint32_t trackId, const SvcLandmarks& landmarks) {
    if (!place(trackId, landmarks))
        return false;
    const uint32_t base = m_tracks.back().base;
    std::vector<SvcLandmarkPair> pairs;
    SvcLandmarkPairs::build(landmarks, pairs);
    const size_t before = m_side.size();
    m_side.reserve(before + pairs.size());
    for (const SvcLandmarkPair& pair : pairs)
        m_side.push_back(uint64_t{pair.key} << 32 | (base + pair.anchorTime));
    std::sort(m_side.begin() + static_cast<std::ptrdiff_t>(before), m_side.end());
    std::inplace_merge(m_side.begin(), m_side.begin() + static_cast<std::ptrdiff_t>(before),
                       m_side.end());

    if (m_side.size() >= std::max(kMinSideEntries, m_entries.size() / kSideShare))
        compact();
    return true;
}

bool SvcTrackLandmarkTables::addAll(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks) {
    compact();
    // Two passes over the pairs: count per key, then fill. Pairs are cheap
    // to make again, and this needs no memory beyond the final array.
    const size_t first = m_tracks.size();
    bool placed = true;
    for (const auto& [trackId, landmarks] : tracks)
        if (!(placed = place(trackId, landmarks)))
            break;
    std::vector<uint32_t> start(size_t{kBuckets} + 1, 0);
    for (uint32_t key = 0; key < kBuckets; ++key)
        start[key + 1] = m_bucketStart[key + 1] - m_bucketStart[key];
    std::vector<SvcLandmarkPair> pairs;
    for (size_t t = first; t < m_tracks.size(); ++t) {
        pairs.clear();
        SvcLandmarkPairs::build(tracks[t - first].second, pairs);
        for (const SvcLandmarkPair& pair : pairs)
            ++start[pair.key + 1];
    }
    for (uint32_t key = 0; key < kBuckets; ++key)
        start[key + 1] += start[key];
    std::vector<uint32_t> entries(start[kBuckets]);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (uint32_t key = 0; key < kBuckets; ++key)
        for (uint32_t i = m_bucketStart[key]; i < m_bucketStart[key + 1]; ++i)
            entries[fill[key]++] = m_entries[i];
    for (size_t t = first; t < m_tracks.size(); ++t) {
        pairs.clear();
        SvcLandmarkPairs::build(tracks[t - first].second, pairs);
        for (const SvcLandmarkPair& pair : pairs)
            entries[fill[pair.key]++] = m_tracks[t].base + pair.anchorTime;
    }
    m_bucketStart = std::move(start);
    m_entries = std::move(entries);
    return placed;
}

bool SvcTrackLandmarkTables::remove(uint32_t trackId) {
    const auto found = m_byId.find(trackId);
    if (found == m_byId.end())
        return false;
    Track& track = m_tracks[found->second];
    track.live = false;
    track.points = {};
    track.binCounts = {};
    m_liveLandmarks -= track.landmarks;
    m_liveFrames -= track.frames;
    m_byId.erase(found);
    return true;
}

void SvcTrackLandmarkTables::compact() {
    if (m_side.empty() && !m_bucketStart.empty())
        return;
    std::vector<uint32_t> start(size_t{kBuckets} + 1, 0);
    if (!m_bucketStart.empty())
        for (uint32_t key = 0; key < kBuckets; ++key)
            start[key + 1] = m_bucketStart[key + 1] - m_bucketStart[key];
    for (const uint64_t entry : m_side)
        ++start[(entry >> 32) + 1];
    for (uint32_t key = 0; key < kBuckets; ++key)
        start[key + 1] += start[key];

    // Per key: the array's entries, then the side table's (both in the
    // order they were added).
    std::vector<uint32_t> entries(start[kBuckets]);
    size_t side = 0;
    for (uint32_t key = 0; key < kBuckets; ++key) {
        uint32_t at = start[key];
        if (!m_bucketStart.empty())
            for (uint32_t i = m_bucketStart[key]; i < m_bucketStart[key + 1]; ++i)
                entries[at++] = m_entries[i];
        for (; side < m_side.size() && (m_side[side] >> 32) == key; ++side)
            entries[at++] = static_cast<uint32_t>(m_side[side]);
    }
    m_bucketStart = std::move(start);
    m_entries = std::move(entries);
    m_side.clear();
    m_side.shrink_to_fit();
}

size_t SvcTrackLandmarkTables::trackAt(int64_t time) const {
    // The first track whose base is beyond the time, less one: the gap
    // before each track belongs to it.
    const auto after =
        std::upper_bound(m_tracks.begin(), m_tracks.end(), time, [](int64_t t, const Track& track) {
            return t < int64_t{track.base} - kTrackGapFrames;
        });
    if (after == m_tracks.begin())
        return SIZE_MAX;
    const size_t index = static_cast<size_t>(after - m_tracks.begin()) - 1;
    const Track& track = m_tracks[index];
    if (!track.live || time >= int64_t{track.base} + track.frames)
        return SIZE_MAX;
    return index;
}

SvcLandmarks SvcTrackLandmarkTables::scaled(const SvcLandmarks& landmarks, double speed) {
    // A query played faster than the track has its frequencies raised and
    // its times shortened; map it back onto the track's scale. Both maps
    // keep the order by time.
    SvcLandmarks out;
    out.reserve(landmarks.size());
    for (const SvcLandmark& landmark : landmarks) {
        const double frequency = std::round(landmark.frequency / speed);
        out.push_back({static_cast<uint32_t>(std::lround(landmark.time * speed)),
                       static_cast<uint16_t>(std::min(frequency, 65535.0)), landmark.magnitude});
    }
    return out;
}

std::vector<SvcTrackLandmarkTables::Candidate>
SvcTrackLandmarkTables::nominate(const SvcLandmarks& query, bool plain) const {
    std::vector<SvcLandmarkPair> pairs;
    SvcLandmarkPairs::build(query, pairs);

    // A vote is the global time where the query would start; one before
    // the timeline's start cannot fall on any track.
    std::vector<uint32_t> votes;
    votes.reserve(pairs.size() * 16);
    auto vote = [&](uint32_t key, uint32_t anchorTime, size_t maxEntries) {
        uint32_t begin = 0, end = 0;
        if (!m_bucketStart.empty()) {
            begin = m_bucketStart[key];
            end = m_bucketStart[key + 1];
        }
        auto sideBegin = m_side.end(), sideEnd = m_side.end();
        if (!m_side.empty()) {
            sideBegin = std::lower_bound(m_side.begin(), m_side.end(), uint64_t{key} << 32);
            sideEnd = std::lower_bound(sideBegin, m_side.end(), uint64_t{key + 1} << 32);
        }
        if (end - begin + static_cast<size_t>(sideEnd - sideBegin) > maxEntries)
            return;
        for (uint32_t i = begin; i < end; ++i)
            if (m_entries[i] >= anchorTime)
                votes.push_back(m_entries[i] - anchorTime);
        for (auto entry = sideBegin; entry != sideEnd; ++entry) {
            const uint32_t time = static_cast<uint32_t>(*entry);
            if (time >= anchorTime)
                votes.push_back(time - anchorTime);
        }
    };
    const size_t neighbourEntries = std::max(
        kMinKeyLimit, kNeighbourEntriesToMean * (m_entries.size() + m_side.size()) / kBuckets);
    const size_t commonEntries =
        plain ? SIZE_MAX : kSpeedEntriesToMean * (m_entries.size() + m_side.size()) / kBuckets;
    for (const SvcLandmarkPair& pair : pairs) {
        vote(pair.key, pair.anchorTime, std::max(commonEntries, kMinKeyLimit));
        if (!plain)
            continue;
        // Noise moves a peak by a frame, and with it the pair's gap: the
        // keys a frame shorter and longer are looked up too, when they are
        // rare. A rare key's entries are few and telling; a common key's
        // are mostly chance and would triple the votes to sort.
        const uint32_t gap = SvcLandmarkPairs::gapOf(pair.key);
        if (gap > SvcLandmarkPairs::kMinGapFrames)
            vote(SvcLandmarkPairs::withGap(pair.key, gap - 1), pair.anchorTime, neighbourEntries);
        if (gap < SvcLandmarkPairs::kMaxGapFrames)
            vote(SvcLandmarkPairs::withGap(pair.key, gap + 1), pair.anchorTime, neighbourEntries);
    }
    radixSort(votes);

    // Slide a window of the tolerance's width over the sorted offsets. Each
    // run of overlapping full windows is one candidate, at its fullest
    // window.
    std::vector<Candidate> candidates;
    int64_t lastOffset = INT64_MIN;
    size_t end = 0;
    for (size_t begin = 0; begin < votes.size(); ++begin) {
        if (end < begin)
            end = begin;
        while (end < votes.size() && votes[end] - votes[begin] <= kOffsetTolerance)
            ++end;
        const uint32_t count = static_cast<uint32_t>(end - begin);
        if (count < kMinCandidateVotes)
            continue;
        const int64_t offset = votes[begin + count / 2];
        if (!candidates.empty() && offset - lastOffset <= 2 * kOffsetTolerance) {
            lastOffset = offset;
            Candidate& last = candidates.back();
            if (count > last.votes && last.track != SIZE_MAX) {
                last.votes = count;
                last.offset = offset - m_tracks[last.track].base;
            }
            continue;
        }
        lastOffset = offset;
        const size_t track = trackAt(offset);
        if (track == SIZE_MAX)
            continue;
        candidates.push_back({track, count, offset - m_tracks[track].base, 0});
    }
    const size_t keep = std::min(candidates.size(), kCandidates);
    std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(keep),
                      candidates.end(),
                      [](const Candidate& a, const Candidate& b) { return a.votes > b.votes; });
    candidates.resize(keep);
    return candidates;
}

void SvcTrackLandmarkTables::check(const SvcLandmarks& query, const Track& track,
                                   Candidate& candidate) const {
    // The offset from the votes is good to a frame or two; try each.
    const int64_t offset = candidate.offset;
    const uint32_t first = query.empty() ? 0 : query.front().time;
    const uint32_t span = query.empty() ? 1 : query.back().time - first + 1;
    auto sliceOf = [&](const SvcLandmark& landmark) {
        return std::min<size_t>(kSlices - 1, (landmark.time - first) * kSlices / span);
    };
    std::array<double, kSlices> expected{};
    double expectedAll = 0;
    for (const SvcLandmark& landmark : query) {
        const uint32_t bin = std::min(SvcLandmarkPairs::binOf(landmark.frequency), kBins - 1);
        const double chance = std::min(1.0, kCheckFrames * track.binCounts[bin] / track.frames);
        expected[sliceOf(landmark)] += chance;
        expectedAll += chance;
    }
    uint32_t best = 0;
    std::array<uint32_t, kSlices> bestSlices{};
    for (int64_t shift = -1; shift <= 1; ++shift) {
        uint32_t found = 0;
        std::array<uint32_t, kSlices> slices{};
        for (const SvcLandmark& landmark : query) {
            const int64_t time = offset + shift + landmark.time;
            if (time < 0 || time >= int64_t{track.frames})
                continue;
            const uint64_t from = static_cast<uint64_t>(time >= 1 ? time - 1 : 0)
                                  << kPointFrequencyBits;
            const uint64_t to = static_cast<uint64_t>(time + 2) << kPointFrequencyBits;
            for (auto point = std::lower_bound(track.points.begin(), track.points.end(), from);
                 point != track.points.end() && *point < to; ++point) {
                const int32_t frequency = static_cast<int32_t>(*point & 0xFFFFu);
                if (std::abs(frequency - int32_t{landmark.frequency}) <= kCheckFrequencyTolerance) {
                    ++found;
                    ++slices[sliceOf(landmark)];
                    break;
                }
            }
        }
        if (found > best) {
            best = found;
            bestSlices = slices;
        }
    }
    candidate.found = best;
    candidate.score = best - expectedAll;
    for (size_t s = 0; s < kSlices; ++s)
        candidate.sliceScores[s] = bestSlices[s] - expected[s];
}

SvcTrackLandmarkTables::Candidate
SvcTrackLandmarkTables::bestCandidate(const SvcLandmarks& query, bool plain,
                                      std::vector<Candidate>& scored) const {
    Candidate best;
    std::vector<Candidate> candidates = nominate(query, plain);
    for (Candidate& candidate : candidates) {
        check(query, m_tracks[candidate.track], candidate);
        if (candidate.score > best.score ||
            (candidate.score == best.score && candidate.votes > best.votes))
            best = candidate;
    }
    scored.insert(scored.end(), candidates.begin(), candidates.end());
    return best;
}

bool SvcTrackLandmarkTables::copies(const Track& track, int64_t offset, const Track& other,
                                    int64_t otherOffset, uint32_t frames) const {
    // The track's landmarks over the query's stretch, looked up in the other
    // track at its place.
    const int64_t first = std::max<int64_t>(0, offset);
    const int64_t last = offset + frames;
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
    candidate.track = static_cast<size_t>(&other - m_tracks.data());
    candidate.offset = otherOffset + (first - offset);
    check(stretch, other, candidate);
    return candidate.found >= kCopyShare * stretch.size();
}

SvcMatchResult SvcTrackLandmarkTables::query(const SvcLandmarks& landmarks,
                                             double threshold) const {
    // Every candidate checked, of every speed tried: the best of the other
    // tracks is what this query meets by chance in this catalogue.
    std::vector<Candidate> scored;
    const uint32_t span = landmarks.empty() ? 0 : landmarks.back().time - landmarks.front().time;
    auto runnerUp = [&](const Candidate& best) {
        // The best other track, passing over copies of the best one (the
        // same recording on two albums): those back the match up, not
        // contradict it. Only a track close enough to matter is compared.
        std::vector<const Candidate*> others;
        for (const Candidate& other : scored)
            if (other.track != best.track)
                others.push_back(&other);
        std::sort(others.begin(), others.end(),
                  [](const Candidate* a, const Candidate* b) { return a->score > b->score; });
        for (const Candidate* other : others)
            if (other->score * kRunnerUpRatio < best.score ||
                !copies(m_tracks[best.track], best.offset, m_tracks[other->track], other->offset,
                        span))
                return std::max(0.0, other->score);
        return 0.0;
    };
    auto decisive = [&](const Candidate& best) {
        return best.track != SIZE_MAX && best.score >= threshold &&
               best.score >= kRunnerUpRatio * runnerUp(best);
    };
    // Speeds in steps: 0, then +1, -1, +2, -2, ... The search stops at the
    // first speed whose best is decisive, after trying the next speed
    // outward, which may fit better.
    auto speedOf = [](int step) { return 1.0 + step * kSpeedStep; };
    // Only the plain search looks up the neighbouring keys: the speed
    // search runs up to eleven times for music the catalogue lacks, and the
    // steps of speed already stand in for a gap a frame off.
    auto at = [&](int step) {
        return step == 0 ? bestCandidate(landmarks, true, scored)
                         : bestCandidate(scaled(landmarks, speedOf(step)), false, scored);
    };
    Candidate best = at(0);
    int bestStep = 0;
    if (!decisive(best)) {
        for (int magnitude = 1; magnitude <= kSpeedSteps; ++magnitude) {
            bool reached = false;
            for (int step : {magnitude, -magnitude}) {
                const Candidate candidate = at(step);
                if (candidate.score > best.score) {
                    best = candidate;
                    bestStep = step;
                }
                if (decisive(best)) {
                    reached = true;
                    break;
                }
            }
            if (reached) {
                const int outward = bestStep + (bestStep > 0 ? 1 : -1);
                const Candidate candidate = at(outward);
                if (candidate.score > best.score) {
                    best = candidate;
                    bestStep = outward;
                }
                break;
            }
        }
    }
    SvcMatchResult result;
    if (best.track == SIZE_MAX)
        return result;
    const Track& track = m_tracks[best.track];
    result.bestTrackId = track.id;
    result.bestScore = std::max(0.0, best.score);
    result.runnerUpScore = runnerUp(best);
    result.speed = speedOf(bestStep);
    result.offsetSeconds = static_cast<double>(best.offset) / SvcLandmarkUnits::kFramesPerSecond;
    std::array<double, kSlices> slices = best.sliceScores;
    std::sort(slices.begin(), slices.end());
    std::copy(slices.begin(), slices.end(), result.sliceScores);
    if (!decisive(best))
        return result;
    result.matched = true;
    result.trackId = track.id;
    result.score = std::max(0.0, best.score);
    return result;
}

SvcIndexStats SvcTrackLandmarkTables::stats() const {
    SvcIndexStats stats;
    stats.tracks = m_byId.size();
    stats.landmarks = m_liveLandmarks;
    stats.hashes = m_entries.size() + m_side.size();
    stats.memoryBytes = m_bucketStart.capacity() * sizeof(uint32_t) +
                        m_entries.capacity() * sizeof(uint32_t) +
                        m_side.capacity() * sizeof(uint64_t) + m_tracks.capacity() * sizeof(Track);
    for (const Track& track : m_tracks)
        stats.memoryBytes += track.points.capacity() * sizeof(uint64_t);
    stats.audioSeconds = static_cast<double>(m_liveFrames) / SvcLandmarkUnits::kFramesPerSecond;
    return stats;
}
