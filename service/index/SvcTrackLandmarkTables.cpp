/*
 * Keeps landmark tracks in memory and answers key lookups for the matcher. place() gives a track
 * the next stretch of the timeline, then add() or addAll() stores its keys as timeline positions,
 * in the sorted side table or the posting table. postings() reads both tables for each key, and
 * trackAt() turns a position back into the live track that owns it. Removal only marks the record
 * dead, so indexes into m_tracks stay valid and bases keep rising, which the binary search in
 * trackAt() needs.
 */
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
    // The last landmark sets the length, so the input must be sorted by time: a last time of 99
    // gives 100 frames. A track without landmarks still takes one frame.
    const uint32_t frames = landmarks.empty() ? 1 : landmarks.back().time + 1;
    // The sum is done in 64 bits, so it cannot wrap before the comparison. This test comes before
    // remove(), so a refused track leaves the entry it would have replaced untouched.
    if (m_nextBase + frames + kTrackGapFrames > UINT32_MAX || frames >= kMaxTrackFrames)
        return false;
    remove(trackId);

    Track track;
    track.id = trackId;
    track.base = static_cast<uint32_t>(m_nextBase);
    track.frames = frames;
    track.landmarks = static_cast<uint32_t>(landmarks.size());
    // The next base leaves a full gap after this track's last frame. With a gap of G, a first
    // track of 100 frames sits at base G and the next one at 2G + 100.
    m_nextBase += uint64_t{frames} + kTrackGapFrames;
    track.points.reserve(landmarks.size());
    for (const SvcLandmark& landmark : landmarks)
        track.points.push_back(uint64_t{landmark.time} << kPointFrequencyBits | landmark.frequency);
    std::sort(track.points.begin(), track.points.end());
    track.binCounts.assign(kBins, 0);
    // Frequencies past the last bin are counted in the last bin, which keeps the index in range.
    for (const SvcLandmark& landmark : landmarks)
        ++track.binCounts[std::min(SvcLandmarkKeys::binOf(landmark.frequency), kBins - 1)];

    // Taken before the push, the size is the index the new record will get.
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
    std::vector<SvcLandmarkHash> keys;
    SvcLandmarkKeys::build(landmarks, keys);
    const size_t before = m_side.size();
    m_side.reserve(before + keys.size());
    for (const SvcLandmarkHash& hash : keys)
        m_side.emplace_back(hash.key, base + hash.anchorTime);
    m_tracks.back().entries = keys.size();
    m_liveEntries += keys.size();
    // Only the new tail is sorted; the merge then joins two sorted runs. Pairs compare by key and
    // then by position, the order the lookup in postings() relies on.
    std::sort(m_side.begin() + static_cast<std::ptrdiff_t>(before), m_side.end());
    std::inplace_merge(m_side.begin(), m_side.begin() + static_cast<std::ptrdiff_t>(before),
                       m_side.end());

    // A table of 8,000,000 entries is rebuilt once the side table reaches 2,000,000. Below
    // 4,194,304 table entries the fixed minimum of 1,048,576 decides.
    if (m_side.size() >= std::max(kMinSideEntries, m_table.size() / kSideShare))
        compact();
    return true;
}

bool SvcTrackLandmarkTables::addAll(const std::vector<std::pair<uint32_t, SvcLandmarks>>& tracks) {
    // Empties the side table first, so the build below needs only the old posting table and the
    // new tracks.
    compact();
    // place() appends one record per accepted track, in input order, so record t belongs to
    // tracks[t - first]. Stopping at the first refusal keeps that pairing intact.
    const size_t first = m_tracks.size();
    bool placed = true;
    for (const auto& [trackId, landmarks] : tracks)
        if (!(placed = place(trackId, landmarks)))
            break;
    std::vector<SvcLandmarkHash> keys;
    uint64_t total = m_table.size();
    for (size_t t = first; t < m_tracks.size(); ++t) {
        keys.clear();
        SvcLandmarkKeys::build(tracks[t - first].second, keys);
        m_tracks[t].entries = keys.size();
        m_liveEntries += keys.size();
        total += keys.size();
    }
    // The table before, then the new tracks' keys, made again for the fill.
    SvcPostingTable table;
    // Built beside the old table, because the callback still reads m_table while it runs. Keys are
    // made one track at a time, so the whole batch's keys are never held in `keys` together.
    table.build(total, [&](auto&& emit) {
        m_table.view().forEach(emit);
        for (size_t t = first; t < m_tracks.size(); ++t) {
            keys.clear();
            SvcLandmarkKeys::build(tracks[t - first].second, keys);
            for (const SvcLandmarkHash& hash : keys)
                emit(hash.key, m_tracks[t].base + hash.anchorTime);
        }
    });
    m_table = std::move(table);
    return placed;
}

bool SvcTrackLandmarkTables::remove(uint32_t trackId) {
    const auto found = m_byId.find(trackId);
    if (found == m_byId.end())
        return false;
    // The record keeps its base and frames, so its stretch is not reused and trackAt() can still
    // recognise positions that fall in it.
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
    // With both tables empty the build still runs and leaves a built table of no entries.
    if (m_side.empty() && m_table.size() > 0)
        return;
    SvcPostingTable table;
    table.build(m_table.size() + m_side.size(), [&](auto&& emit) {
        // Entries are copied without regard to whether their track is live; trackAt() goes on
        // rejecting those of removed tracks.
        m_table.view().forEach(emit);
        for (const auto& [key, position] : m_side)
            emit(key, position);
    });
    m_table = std::move(table);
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
    const auto after = std::upper_bound(
        m_tracks.begin(), m_tracks.end(), position,
        [](int64_t t, const Track& track) { return t < int64_t{track.base} - kTrackGapFrames; });
    if (after == m_tracks.begin())
        return false;
    const Track& track = *(after - 1);
    // A track's stretch ends exactly where the next one's gap begins, so the end test matters only
    // for the last track. A position in the gap before a track is accepted and lies below its
    // base.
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
    const SvcPostingTable::View table = m_table.view();
    thread_local std::vector<SvcPostingTable::Run> runs; // kept, as find()'s own
    SvcPostingTable::find(std::span(&table, 1), requests, runs);
    for (size_t r = 0; r < requests.size(); ++r) {
        const SvcKeyRequest& request = requests[r];
        const std::span<const uint32_t> entries =
            table.positions.subspan(runs[r].from, runs[r].count);
        auto sideBegin = m_side.end(), sideEnd = m_side.end();
        if (!m_side.empty()) {
            // Position 0 is the lowest possible, so the search lands on the key's first entry.
            sideBegin = std::lower_bound(m_side.begin(), m_side.end(),
                                         std::pair<uint64_t, uint32_t>{request.key, 0});
            sideEnd = sideBegin;
            while (sideEnd != m_side.end() && sideEnd->first == request.key)
                ++sideEnd;
        }
        // The count covers both tables, including entries of removed tracks. It is reported even
        // when the key is over its limit: 8 table and 3 side entries against a maxEntries of 10
        // give a count of 11 and no positions.
        const uint64_t count = entries.size() + static_cast<uint64_t>(sideEnd - sideBegin);
        out.counts.push_back(static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX)));
        out.start.push_back(static_cast<uint32_t>(out.positions.size()));
        if (count > request.maxEntries)
            continue;
        out.positions.insert(out.positions.end(), entries.begin(), entries.end());
        for (auto entry = sideBegin; entry != sideEnd; ++entry)
            out.positions.push_back(entry->second);
    }
    // The closing offset lets request r's positions be read as start[r] up to start[r + 1]; a
    // skipped key has two equal offsets.
    out.start.push_back(static_cast<uint32_t>(out.positions.size()));
}

SvcMatchResult SvcTrackLandmarkTables::query(const SvcLandmarks& landmarks, double threshold,
                                             std::vector<SvcKeyRead>* reads) const {
    return SvcMatcher::match(*this, landmarks, threshold, reads);
}

SvcIndexStats SvcTrackLandmarkTables::stats() const {
    SvcIndexStats stats;
    stats.tracks = m_byId.size();
    stats.landmarks = m_liveLandmarks;
    // Counts stored entries, removed tracks' included, whereas entryCount() covers live ones.
    stats.hashes = m_table.size() + m_side.size();
    stats.memoryBytes = m_table.memoryBytes() +
                        m_side.capacity() * sizeof(std::pair<uint64_t, uint32_t>) +
                        m_tracks.capacity() * sizeof(Track);
    for (const Track& track : m_tracks)
        stats.memoryBytes += track.points.capacity() * sizeof(uint64_t);
    stats.audioSeconds = static_cast<double>(m_liveFrames) / SvcLandmarkUnits::kFramesPerSecond;
    return stats;
}
