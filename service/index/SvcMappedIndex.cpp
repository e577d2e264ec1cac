#include "service/index/SvcMappedIndex.h"

#include <algorithm>
#include <set>

#include "service/index/SvcSharedWork.h"

HResult SvcMappedIndex::open(const std::string& folder, const SvcIndexManifest& manifest,
                             const Segments& known, std::shared_ptr<const SvcMappedIndex>& out,
                             std::string& error, SvcIndexSegment::Check check) {
    out.reset();
    std::shared_ptr<SvcMappedIndex> index(new SvcMappedIndex());
    index->m_manifest = manifest;
    for (const SvcIndexManifest::Segment& listed : manifest.segments) {
        std::shared_ptr<const SvcIndexSegment> segment;
        const auto found = known.find(listed.name);
        if (found != known.end()) {
            segment = found->second;
        } else {
            const HResult opened =
                SvcIndexSegment::open(folder + "/" + listed.name, segment, error, check);
            if (opened.failed())
                return opened;
        }
        if (segment->fileBytes() != listed.bytes) {
            error = "the index segment " + segment->path() + " is not the one its manifest names";
            return hr::InvalidData;
        }
        index->m_segments[listed.name] = segment;
        index->m_order.push_back(segment.get());
        index->m_tables.push_back(segment->table());
    }
    std::set<std::pair<uint32_t, uint32_t>> removed;
    for (const SvcIndexManifest::Removed& r : manifest.removed)
        removed.insert({r.id, r.base});
    for (const SvcIndexSegment* segment : index->m_order) {
        const auto tracks = segment->tracks();
        for (size_t t = 0; t < tracks.size(); ++t) {
            const SvcIndexSegment::TrackRecord& record = tracks[t];
            const bool live = removed.count({record.id, record.base}) == 0;
            index->m_tracks.push_back({record.id, record.base, record.frames, live, segment, t});
            if (!live)
                continue;
            if (!index->m_byId.emplace(record.id, 0).second) {
                error = "the index in " + folder + " holds track " + std::to_string(record.id) +
                        " twice";
                return hr::InvalidData;
            }
            index->m_liveEntries += record.entries;
            index->m_liveLandmarks += record.landmarks;
            index->m_liveFrames += record.frames;
        }
    }
    std::sort(index->m_tracks.begin(), index->m_tracks.end(),
              [](const Track& a, const Track& b) { return a.base < b.base; });
    for (size_t i = 0; i < index->m_tracks.size(); ++i) {
        const Track& track = index->m_tracks[i];
        // Stretches must keep their gaps, or a vote could fall on two tracks.
        if (track.base < kTrackGapFrames ||
            (i > 0 && uint64_t{index->m_tracks[i - 1].base} + index->m_tracks[i - 1].frames +
                              kTrackGapFrames >
                          track.base) ||
            uint64_t{track.base} + track.frames > manifest.nextBase) {
            error = "the index in " + folder + " places its tracks inconsistently";
            return hr::InvalidData;
        }
        if (track.live)
            index->m_byId[track.id] = i;
    }
    out = std::move(index);
    return hr::Ok;
}

bool SvcMappedIndex::find(uint32_t trackId, uint32_t& base) const {
    const auto found = m_byId.find(trackId);
    if (found == m_byId.end())
        return false;
    base = m_tracks[found->second].base;
    return true;
}

std::vector<uint32_t> SvcMappedIndex::trackIds() const {
    std::vector<uint32_t> ids;
    for (const auto& [id, at] : m_byId)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<SvcMappedIndex::Stored>
SvcMappedIndex::liveTracksOf(const std::vector<std::string>& segmentNames) const {
    std::vector<Stored> out;
    for (const Track& track : m_tracks) {
        if (!track.live)
            continue;
        for (const std::string& name : segmentNames) {
            const auto found = m_segments.find(name);
            if (found != m_segments.end() && found->second.get() == track.segment)
                out.push_back({track.id, track.base, track.segment, track.index});
        }
    }
    return out;
}

SvcIndexStats SvcMappedIndex::stats() const {
    SvcIndexStats stats;
    stats.tracks = m_byId.size();
    stats.landmarks = m_liveLandmarks;
    for (const SvcIndexSegment* segment : m_order) {
        stats.hashes += segment->entryCount();
        stats.fileBytes += segment->fileBytes();
    }
    // What the process holds beyond the mapped files.
    stats.memoryBytes = m_tracks.capacity() * sizeof(Track) + m_byId.size() * 32;
    stats.mappedBytes = stats.fileBytes;
    stats.audioSeconds = static_cast<double>(m_liveFrames) / SvcLandmarkUnits::kFramesPerSecond;
    return stats;
}

void SvcMappedIndex::postings(std::span<const SvcKeyRequest> requests, SvcPostings& out) const {
    thread_local std::vector<SvcPostingTable::Run> keptRuns; // kept, as find()'s own
    std::vector<SvcPostingTable::Run>& runs = keptRuns;      // (the helpers see this one)
    SvcPostingTable::find(m_tables, requests, runs);
    const size_t n = requests.size(), tables = m_tables.size();
    out.counts.resize(n);
    out.start.resize(n + 1);
    // In stretches of requests, shared out when there are several: the
    // counts and the entries each stretch delivers, then, each stretch's
    // place known, the starts and the entries themselves.
    constexpr size_t kStretch = 8192;
    const size_t stretches = (n + kStretch - 1) / kStretch;
    std::vector<uint64_t> delivered(stretches + 1, 0);
    SvcSharedWork::forEach(stretches, [&](size_t s) {
        uint64_t total = 0;
        for (size_t r = s * kStretch; r < std::min(n, (s + 1) * kStretch); ++r) {
            uint64_t count = 0;
            for (size_t t = 0; t < tables; ++t)
                count += runs[t * n + r].count;
            out.counts[r] = static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
            if (count <= requests[r].maxEntries)
                total += count;
        }
        delivered[s + 1] = total;
    });
    for (size_t s = 0; s < stretches; ++s)
        delivered[s + 1] += delivered[s];
    out.positions.resize(delivered[stretches]);
    SvcSharedWork::forEach(stretches, [&](size_t s) {
        uint32_t at = static_cast<uint32_t>(delivered[s]);
        for (size_t r = s * kStretch; r < std::min(n, (s + 1) * kStretch); ++r) {
            out.start[r] = at;
            if (out.counts[r] == 0 || out.counts[r] > requests[r].maxEntries)
                continue;
            for (size_t t = 0; t < tables; ++t) {
                const SvcPostingTable::Run run = runs[t * n + r];
                const auto entries = m_tables[t].positions.subspan(run.from, run.count);
                std::copy(entries.begin(), entries.end(), out.positions.begin() + at);
                at += run.count;
            }
        }
    });
    out.start[n] = static_cast<uint32_t>(out.positions.size());
}

bool SvcMappedIndex::trackAt(int64_t position, SvcTrackView& out) const {
    const auto after = std::upper_bound(
        m_tracks.begin(), m_tracks.end(), position,
        [](int64_t t, const Track& track) { return t < int64_t{track.base} - kTrackGapFrames; });
    if (after == m_tracks.begin())
        return false;
    const Track& track = *(after - 1);
    if (!track.live || position >= int64_t{track.base} + track.frames)
        return false;
    out.id = track.id;
    out.base = track.base;
    out.frames = track.frames;
    out.points = track.segment->points(track.index);
    out.binCounts = track.segment->binCounts(track.index);
    return true;
}
