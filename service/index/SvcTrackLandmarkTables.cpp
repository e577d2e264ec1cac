#include "service/index/SvcTrackLandmarkTables.h"

#include <algorithm>

#include "service/index/SvcMatcher.h"

namespace {

constexpr uint32_t kPointFrequencyBits = SvcPostingSource::kPointFrequencyBits;
// Frames of a track: the global timeline's times must fit 32 bits.
constexpr uint32_t kMaxTrackFrames = 1u << 30;
constexpr uint32_t kBins = SvcPostingSource::kBins;
// The side table is folded in once it holds this share of the array.
constexpr size_t kSideShare = 4;
constexpr size_t kMinSideEntries = size_t{1} << 20;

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
    m_tracks.back().entries = pairs.size();
    m_liveEntries += pairs.size();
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
        m_tracks[t].entries = pairs.size();
        m_liveEntries += pairs.size();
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
    m_liveEntries -= track.entries;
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

std::vector<uint32_t> SvcTrackLandmarkTables::trackIds() const {
    std::vector<uint32_t> ids;
    for (const auto& [id, at] : m_byId)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

bool SvcTrackLandmarkTables::trackAt(int64_t position, SvcTrackView& out) const {
    // The first track whose base is beyond the time, less one: the gap
    // before each track belongs to it.
    const auto after = std::upper_bound(m_tracks.begin(), m_tracks.end(), position,
                                        [](int64_t t, const Track& track) {
                                            return t < int64_t{track.base} - kTrackGapFrames;
                                        });
    if (after == m_tracks.begin())
        return false;
    const Track& track = *(after - 1);
    if (!track.live || position >= int64_t{track.base} + track.frames)
        return false;
    out.id = track.id;
    out.base = track.base;
    out.frames = track.frames;
    out.points = track.points;
    out.binCounts = track.binCounts;
    return true;
}

void SvcTrackLandmarkTables::postings(std::span<const SvcKeyRequest> requests,
                                      SvcPostings& out) const {
    out.clear();
    out.counts.reserve(requests.size());
    out.start.reserve(requests.size() + 1);
    for (const SvcKeyRequest& request : requests) {
        const uint32_t key = request.key;
        uint32_t begin = 0, end = 0;
        if (!m_bucketStart.empty() && key < kBuckets) {
            begin = m_bucketStart[key];
            end = m_bucketStart[key + 1];
        }
        auto sideBegin = m_side.end(), sideEnd = m_side.end();
        if (!m_side.empty()) {
            sideBegin = std::lower_bound(m_side.begin(), m_side.end(), uint64_t{key} << 32);
            sideEnd = std::lower_bound(sideBegin, m_side.end(), uint64_t{key + 1} << 32);
        }
        const uint64_t count = uint64_t{end - begin} + static_cast<uint64_t>(sideEnd - sideBegin);
        out.counts.push_back(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
        out.start.push_back(static_cast<uint32_t>(out.positions.size()));
        if (count > request.maxEntries)
            continue;
        out.positions.insert(out.positions.end(), m_entries.begin() + begin,
                             m_entries.begin() + end);
        for (auto entry = sideBegin; entry != sideEnd; ++entry)
            out.positions.push_back(static_cast<uint32_t>(*entry));
    }
    out.start.push_back(static_cast<uint32_t>(out.positions.size()));
}

SvcMatchResult SvcTrackLandmarkTables::query(const SvcLandmarks& landmarks,
                                             double threshold) const {
    return SvcMatcher::match(*this, landmarks, threshold);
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
