// One segment file of the landmark index: the tracks of one write, with
// their key entries, ready to be searched where the file is mapped.
// A segment is written once (to a temporary name, synced, renamed) and never
// changed; the index's manifest (SvcIndexManifest) says which segments make
// the index and which of their tracks were removed since.
//
// Layout (little-endian, every section 8-byte aligned):
//   header      80 bytes: magic "VXLMSEG1", format version, counts, the
//               file's length, a checksum of the tables (tracks, bin
//               counts), one of the bulk (points, directory, low keys,
//               positions) and one of the header
//   tracks      per track: id, timeline base, frames, landmarks, first point,
//               entries (SvcIndexSegment::TrackRecord)
//   bin counts  per track, SvcPostingSource::kBins counts of landmarks
//   points      per track, its landmarks as time << 16 | frequency, sorted
//   directory   (1 << directoryBits) + 1 starts into the entries, by the top
//               bits of each entry's mixed key (SvcPostingTable)
//   low keys    per entry, the rest of its mixed key, rising within a slot
//   positions   per entry, the timeline position of its key's anchor
// The directory grows with the number of entries, so a small catalogue's
// file is small: nothing in it has a fixed size beyond a few kilobytes.
//
// Version 3 files landmarks under keys of an anchor and two targets
// (SvcLandmarkKeys), an anchor's keys taken in the order of their span.
// Earlier versions are refused, and `reindex` writes the index anew: version
// 1 keyed pairs, version 2 took an anchor's keys nearest first target first,
// so that its crowded anchors have other keys than this program looks up.
//
// open() checks, before the file is used: magic and version, the header's
// checksum, the length against the header (a truncated file), the tables'
// checksum and that every track's stretch of points and entries stays inside
// its section, and, unless told to trust it, the bulk's checksum (any
// damaged byte) and the order of the directory and keys. The bulk is nearly all of
// the file and checking it reads all of it: a one-shot query trusts it, while
// serve, add and reindex check it whole. Every read of the key sections is
// bounded where it is made, so damage in a trusted bulk can only make an
// answer wrong, never a read go astray.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/HResult.h"
#include "service/index/SvcLandmark.h"
#include "service/index/SvcPostingTable.h"

class SvcIndexSegment {
public:
    static constexpr char kMagic[8] = {'V', 'X', 'L', 'M', 'S', 'E', 'G', '1'};
    static constexpr uint32_t kVersion = 3;

    struct TrackRecord {
        uint32_t id;
        uint32_t base;
        uint32_t frames;
        uint32_t landmarks;
        uint64_t firstPoint;
        uint64_t entries;
    };
    static_assert(sizeof(TrackRecord) == 32);

    // A track to write: its landmarks sorted by time, then frequency.
    struct NewTrack {
        uint32_t id = 0;
        uint32_t base = 0;
        const SvcLandmarks* landmarks = nullptr;
    };

    ~SvcIndexSegment();
    SvcIndexSegment(const SvcIndexSegment&) = delete;
    SvcIndexSegment& operator=(const SvcIndexSegment&) = delete;

    // Writes the tracks to `path` atomically: a temporary file beside it,
    // synced, renamed over it, the folder synced. Returns 0 or hr::Fail
    // (`error` says why); nothing is left at `path` on failure.
    [[nodiscard]] static HResult write(const std::string& path, const std::vector<NewTrack>& tracks,
                                       std::string& error);

    // A track as a segment holds it.
    struct StoredTrack {
        const SvcIndexSegment* segment = nullptr;
        size_t index = 0; // in segment->tracks()
    };
    // Writes the tracks, in this order, to `path` as write() does, copying
    // them from the segments that hold them: their records, points and key
    // entries (those of a segment's other tracks are left behind). The
    // file has the bytes that write() of the same tracks gives, but the
    // table is merged from the sources' tables, which are in the same
    // order, straight into the file: memory stays at a few buffers however
    // large the segments. hr::InvalidData when a source's entries are out
    // of order or do not add up to its tracks' (nothing is left at `path`).
    // The sources' checksums are not looked at: see verify().
    [[nodiscard]] static HResult writeMerged(const std::string& path,
                                             const std::vector<StoredTrack>& tracks,
                                             std::string& error);
    // The length of the file write() makes of tracks with these counts (0
    // when a segment cannot hold them).
    static uint64_t fileBytesFor(uint64_t tracks, uint64_t points, uint64_t entries);

    // Maps and checks the file. hr::InvalidData for a file that is not a
    // segment, of another version, truncated or damaged; hr::Fail when it
    // cannot be read. The file is never changed.
    enum class Check { Whole, TrustBulk };
    [[nodiscard]] static HResult open(const std::string& path,
                                      std::shared_ptr<const SvcIndexSegment>& out,
                                      std::string& error, Check check = Check::Whole);

    // Checks every byte of the mapped file against its checksums again, as
    // open() does with Check::Whole: before its contents are copied into
    // another segment, so that damage since it was opened is not passed on
    // under a fresh checksum. hr::InvalidData with `error` set.
    [[nodiscard]] HResult verify(std::string& error) const;

    // Lets go of the pages of the mapped file that this process has read:
    // they count as its memory until then, and a file about to be dropped
    // (merged into another) need not hold them. Reads after it are answered
    // from the file again, with the same bytes.
    void releasePages() const;

    std::span<const TrackRecord> tracks() const { return m_tracks; }
    std::span<const uint32_t> binCounts(size_t track) const;
    std::span<const uint64_t> points(size_t track) const;
    const SvcPostingTable::View& table() const { return m_table; }
    uint64_t entryCount() const { return m_table.positions.size(); }
    uint64_t fileBytes() const { return m_size; }
    const std::string& path() const { return m_path; }

    // The landmarks of a track as stored (magnitudes are not kept: 0).
    SvcLandmarks landmarks(size_t track) const;

private:
    SvcIndexSegment() = default;

    std::string m_path;
    void* m_map = nullptr;
    size_t m_size = 0;
    std::span<const TrackRecord> m_tracks;
    std::span<const uint32_t> m_binCounts;
    std::span<const uint64_t> m_points;
    SvcPostingTable::View m_table;
};
