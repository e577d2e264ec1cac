#include "service/index/SvcIndexSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <type_traits>

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "service/index/SvcIndexFiles.h"
#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcPostingSource.h"

namespace {

constexpr uint32_t kBins = SvcPostingSource::kBins;
constexpr uint32_t kPointFrequencyBits = SvcPostingSource::kPointFrequencyBits;

struct Header {
    char magic[8];
    uint32_t version;
    uint32_t headerBytes;
    uint32_t trackCount;
    uint32_t directoryBits;
    uint64_t pointCount;
    uint64_t reserved;
    uint64_t entryCount;
    uint64_t fileBytes;
    uint64_t tablesChecksum; // tracks, bin counts
    uint64_t bulkChecksum;   // points, directory, low keys, positions
    uint64_t headerChecksum; // of the header with this field 0
};
static_assert(sizeof(Header) == 80);

size_t aligned(size_t bytes) {
    return (bytes + 7) & ~size_t{7};
}

// The sections' sizes in bytes, in file order, from the header's counts; 0
// when the counts cannot describe a file (overflow).
struct Sections {
    size_t tracks, bins, points, directory, lowKeys, positions, total;
};

bool sectionsOf(const Header& h, Sections& s) {
    constexpr uint64_t kLimit = uint64_t{1} << 46;
    if (h.trackCount > (1u << 24) || h.pointCount > kLimit || h.reserved != 0 ||
        h.entryCount > UINT32_MAX || h.directoryBits < SvcPostingTable::kMinDirectoryBits ||
        h.directoryBits > SvcPostingTable::kMaxDirectoryBits)
        return false;
    s.tracks = aligned(size_t{h.trackCount} * sizeof(SvcIndexSegment::TrackRecord));
    s.bins = aligned(size_t{h.trackCount} * kBins * sizeof(uint32_t));
    s.points = aligned(h.pointCount * sizeof(uint64_t));
    s.directory = aligned(((size_t{1} << h.directoryBits) + 1) * sizeof(uint32_t));
    s.lowKeys = aligned(h.entryCount * sizeof(uint32_t));
    s.positions = s.lowKeys;
    s.total = sizeof(Header) + s.tracks + s.bins + s.points + s.directory + s.lowKeys + s.positions;
    return true;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

// A header with the counts set and the sections' sizes of them; false when
// the counts are more than a segment can hold.
bool layoutOf(uint64_t tracks, uint64_t points, uint64_t entries, Header& header, Sections& s) {
    header = Header{};
    std::memcpy(header.magic, SvcIndexSegment::kMagic, sizeof SvcIndexSegment::kMagic);
    header.version = SvcIndexSegment::kVersion;
    header.headerBytes = sizeof(Header);
    if (tracks > UINT32_MAX || entries > UINT32_MAX)
        return false;
    header.trackCount = static_cast<uint32_t>(tracks);
    header.pointCount = points;
    header.entryCount = entries;
    header.directoryBits = SvcPostingTable::directoryBitsFor(entries);
    if (!sectionsOf(header, s))
        return false;
    header.fileBytes = s.total;
    return true;
}

// The segment file as it is written: a temporary beside its final name,
// whose sections go in through FileStreams at their offsets; finish() sums
// them as they lie in the file, puts the header in front, syncs and renames.
// The temporary is removed unless finish() put it in place.
class SegmentFile {
public:
    explicit SegmentFile(const std::string& path) : m_path(path), m_temporary(path + ".new") {}
    ~SegmentFile() {
        if (m_created && !m_placed)
            ::unlink(m_temporary.c_str());
    }

    bool create(std::string& error) {
        m_fd = UniqueFd(::open(m_temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        m_created = m_fd.valid();
        return m_created || failed(error);
    }
    int fd() const { return m_fd.get(); }
    // Says in `error` why the last call failed (errno).
    bool failed(std::string& error) const {
        error = "cannot write " + m_temporary + ": " + std::strerror(errno ? errno : EIO);
        return false;
    }
    HResult fail(std::string& error) const {
        failed(error);
        return hr::Fail;
    }

    bool finish(Header& header, const Sections& s, std::string& error) {
        const uint64_t pointsAt = sizeof(Header) + s.tracks + s.bins;
        SvcIndexFiles::Checksum tables, bulk;
        if (!SvcIndexFiles::addFileBytes(fd(), sizeof(Header), pointsAt - sizeof(Header), tables) ||
            !SvcIndexFiles::addFileBytes(fd(), pointsAt, s.total - pointsAt, bulk))
            return failed(error);
        header.tablesChecksum = tables.value();
        header.bulkChecksum = bulk.value();
        header.headerChecksum = 0;
        header.headerChecksum = SvcIndexFiles::of(&header, sizeof header);
        if (::lseek(fd(), 0, SEEK_SET) != 0 || !fdio::writeAll(fd(), &header, sizeof header) ||
            ::fsync(fd()) != 0 || m_fd.reset() != 0)
            return failed(error);
        if (::rename(m_temporary.c_str(), m_path.c_str()) != 0) {
            error = "cannot write " + m_path + ": " + std::strerror(errno);
            return false;
        }
        m_placed = true;
        if (!SvcIndexFiles::syncFolder(folderOf(m_path))) {
            error = "cannot write " + m_path + ": " + std::strerror(errno);
            ::unlink(m_path.c_str());
            return false;
        }
        return true;
    }

private:
    std::string m_path, m_temporary;
    UniqueFd m_fd;
    bool m_created = false, m_placed = false;
};

// One stretch of a file written front to back from `offset`, through a
// buffer, so that several stretches can be filled side by side.
class FileStream {
public:
    FileStream(int fd, uint64_t offset)
        : m_fd(fd), m_offset(offset), m_buffer(new char[kBufferBytes]) {}

    template <typename T> void put(const T& value) {
        if (m_used + sizeof value > kBufferBytes)
            flush();
        std::memcpy(m_buffer.get() + m_used, &value, sizeof value);
        m_used += sizeof value;
    }
    void put(const void* data, size_t bytes) {
        if (bytes == 0)
            return;
        if (m_used + bytes > kBufferBytes)
            flush();
        if (bytes >= kBufferBytes) {
            write(data, bytes);
            return;
        }
        std::memcpy(m_buffer.get() + m_used, data, bytes);
        m_used += bytes;
    }
    template <typename T> void putAll(std::span<const T> values) {
        put(values.data(), values.size_bytes());
    }
    // Pads the stretch to 8 bytes and writes what is buffered; false when
    // a write failed (errno says why) or the stretch does not end at `end`.
    bool finish(uint64_t end) {
        const char zeros[8] = {};
        put(zeros, aligned(m_offset + m_used) - (m_offset + m_used));
        flush();
        if (m_ok && m_offset != end) {
            errno = EIO;
            m_ok = false;
        }
        return m_ok;
    }

private:
    static constexpr size_t kBufferBytes = size_t{1} << 20;

    void flush() {
        write(m_buffer.get(), m_used);
        m_used = 0;
    }
    void write(const void* data, size_t bytes) {
        if (bytes == 0 || !m_ok)
            return;
        m_ok = ::lseek(m_fd, static_cast<off_t>(m_offset), SEEK_SET) >= 0 &&
               fdio::writeAll(m_fd, data, bytes);
        m_offset += bytes;
    }

    int m_fd;
    uint64_t m_offset;
    std::unique_ptr<char[]> m_buffer;
    size_t m_used = 0;
    bool m_ok = true;
};

// The table's values as its layout stores them.
using DirectoryValue = std::remove_cvref_t<decltype(SvcPostingTable::View{}.directory[0])>;
using LowKey = std::remove_cvref_t<decltype(SvcPostingTable::View{}.lowKeys[0])>;
using Position = std::remove_cvref_t<decltype(SvcPostingTable::View{}.positions[0])>;

// The entries of one segment's table in table order, which is the order of
// (mixed key, position), limited to the positions of chosen tracks when
// `live` lists them (stretches of the timeline, by start): the source of a
// merge. The reads stay inside the table however it is damaged, and a
// table out of order stops the walk with damaged() set.
class TableCursor {
public:
    using Stretch = std::pair<uint32_t, uint32_t>; // [first, second)

    TableCursor(const SvcPostingTable::View& table, std::vector<Stretch> live)
        : m_table(table), m_lowBits(SvcPostingTable::kKeyBits - table.directoryBits),
          m_filtered(!live.empty()), m_live(std::move(live)) {
        next();
    }

    bool valid() const { return m_valid; }
    bool damaged() const { return m_damaged; }
    uint64_t mixed() const { return m_mixed; }
    Position position() const { return m_position; }
    // Whether this entry comes before the other's in table order.
    bool before(const TableCursor& other) const {
        return m_mixed != other.m_mixed ? m_mixed < other.m_mixed : m_position < other.m_position;
    }

    void next() {
        const auto& directory = m_table.directory;
        for (;;) {
            // Into the next slot that has entries; each must start where the
            // one before ended.
            while (m_next >= m_end) {
                if (m_slot + 1 >= directory.size()) {
                    m_valid = false;
                    return;
                }
                const uint32_t from = directory[m_slot], to = directory[m_slot + 1];
                if (from != m_end || to < from || to > m_table.lowKeys.size() ||
                    to > m_table.positions.size())
                    return stop();
                m_end = to;
                ++m_slot;
            }
            const uint32_t at = m_next++;
            const LowKey low = m_table.lowKeys[at];
            if (m_lowBits < 8 * sizeof(LowKey) && low >> m_lowBits != 0)
                return stop();
            const uint64_t mixed = uint64_t{m_slot - 1} << m_lowBits | low;
            const Position position = m_table.positions[at];
            if (mixed < m_mixed || (mixed == m_mixed && position < m_position))
                return stop();
            m_mixed = mixed;
            m_position = position;
            if (!m_filtered || isLive(position))
                return;
        }
    }

private:
    void stop() {
        m_valid = false;
        m_damaged = true;
    }
    bool isLive(uint32_t position) const {
        const auto after =
            std::upper_bound(m_live.begin(), m_live.end(), position,
                             [](uint32_t p, const Stretch& stretch) { return p < stretch.first; });
        return after != m_live.begin() && position < (after - 1)->second;
    }

    const SvcPostingTable::View& m_table;
    uint32_t m_lowBits;
    bool m_filtered;
    std::vector<Stretch> m_live;
    size_t m_slot = 0;              // slots entered; the current one is m_slot - 1
    uint32_t m_next = 0, m_end = 0; // the next entry, the end of the slot's
    uint64_t m_mixed = 0;
    Position m_position = 0;
    bool m_valid = true, m_damaged = false;
};

} // namespace

SvcIndexSegment::~SvcIndexSegment() {
    if (m_map)
        ::munmap(m_map, m_size);
}

uint64_t SvcIndexSegment::fileBytesFor(uint64_t tracks, uint64_t points, uint64_t entries) {
    Header header;
    Sections s;
    return layoutOf(tracks, points, entries, header, s) ? s.total : 0;
}

HResult SvcIndexSegment::write(const std::string& path, const std::vector<NewTrack>& tracks,
                               std::string& error) {
    std::vector<TrackRecord> records;
    std::vector<uint32_t> bins(tracks.size() * size_t{kBins}, 0);
    std::vector<uint64_t> points;
    std::vector<SvcLandmarkHash> keys;
    uint64_t total = 0;
    for (size_t t = 0; t < tracks.size(); ++t) {
        const SvcLandmarks& landmarks = *tracks[t].landmarks;
        TrackRecord record{};
        record.id = tracks[t].id;
        record.base = tracks[t].base;
        record.frames = landmarks.empty() ? 1 : landmarks.back().time + 1;
        record.landmarks = static_cast<uint32_t>(landmarks.size());
        record.firstPoint = points.size();
        for (const SvcLandmark& landmark : landmarks) {
            points.push_back(uint64_t{landmark.time} << kPointFrequencyBits | landmark.frequency);
            ++bins[t * kBins + std::min(SvcLandmarkKeys::binOf(landmark.frequency), kBins - 1)];
        }
        std::sort(points.begin() + static_cast<std::ptrdiff_t>(record.firstPoint), points.end());
        keys.clear();
        SvcLandmarkKeys::build(landmarks, keys);
        record.entries = keys.size();
        total += keys.size();
        records.push_back(record);
    }
    Header header;
    Sections s;
    if (!layoutOf(records.size(), points.size(), total, header, s)) {
        error = "too many entries for one index segment";
        return hr::Fail;
    }
    // The keys are cheap to make again: the table takes them twice rather
    // than from a copy of them all.
    SvcPostingTable table;
    table.build(total, [&](auto&& emit) {
        for (const NewTrack& track : tracks) {
            keys.clear();
            SvcLandmarkKeys::build(*track.landmarks, keys);
            for (const SvcLandmarkHash& hash : keys)
                emit(hash.key, track.base + hash.anchorTime);
        }
    });

    SegmentFile file(path);
    if (!file.create(error))
        return hr::Fail;
    FileStream out(file.fd(), sizeof(Header));
    uint64_t end = sizeof(Header);
    auto section = [&](const auto& values, size_t bytes) {
        out.putAll(std::span(values));
        end += bytes;
        return out.finish(end);
    };
    if (!section(records, s.tracks) || !section(bins, s.bins) || !section(points, s.points) ||
        !section(table.directory(), s.directory) || !section(table.lowKeys(), s.lowKeys) ||
        !section(table.positions(), s.positions))
        return file.fail(error);
    return file.finish(header, s, error) ? HResult(hr::Ok) : HResult(hr::Fail);
}

HResult SvcIndexSegment::writeMerged(const std::string& path,
                                     const std::vector<StoredTrack>& tracks, std::string& error) {
    // The sources, each with the stretches of its chosen tracks.
    struct Source {
        const SvcIndexSegment* segment;
        std::vector<TableCursor::Stretch> live;
    };
    std::vector<Source> sources;
    uint64_t points = 0, entries = 0;
    for (const StoredTrack& track : tracks) {
        const TrackRecord& record = track.segment->m_tracks[track.index];
        auto source = std::find_if(sources.begin(), sources.end(),
                                   [&](const Source& s) { return s.segment == track.segment; });
        if (source == sources.end())
            source = sources.insert(sources.end(), {track.segment, {}});
        source->live.push_back({record.base, record.base + record.frames});
        points += record.landmarks;
        entries += record.entries;
    }
    Header header;
    Sections s;
    if (!layoutOf(tracks.size(), points, entries, header, s)) {
        error = "too many entries for one index segment";
        return hr::Fail;
    }

    SegmentFile file(path);
    if (!file.create(error))
        return hr::Fail;
    // The tables and points, track by track, as the sources hold them.
    FileStream out(file.fd(), sizeof(Header));
    uint64_t firstPoint = 0;
    for (const StoredTrack& track : tracks) {
        TrackRecord record = track.segment->m_tracks[track.index];
        record.firstPoint = firstPoint;
        firstPoint += record.landmarks;
        out.put(record);
    }
    uint64_t end = sizeof(Header) + s.tracks;
    bool ok = out.finish(end);
    for (const StoredTrack& track : tracks)
        out.putAll(track.segment->binCounts(track.index));
    ok = ok && out.finish(end += s.bins);
    for (const StoredTrack& track : tracks)
        out.putAll(track.segment->points(track.index));
    ok = ok && out.finish(end += s.points);
    if (!ok)
        return file.fail(error);

    // The table: the sources' entries merged in table order, whose
    // directory, low keys and positions are written side by side.
    std::vector<TableCursor> cursors;
    cursors.reserve(sources.size());
    for (Source& source : sources) {
        const bool whole = source.live.size() == source.segment->m_tracks.size();
        std::sort(source.live.begin(), source.live.end());
        cursors.emplace_back(source.segment->m_table,
                             whole ? std::vector<TableCursor::Stretch>{} : std::move(source.live));
    }
    const uint64_t directoryAt = end, lowKeysAt = directoryAt + s.directory,
                   positionsAt = lowKeysAt + s.lowKeys;
    FileStream directory(file.fd(), directoryAt), lowKeys(file.fd(), lowKeysAt),
        positions(file.fd(), positionsAt);
    const uint32_t lowBits = SvcPostingTable::kKeyBits - header.directoryBits;
    const uint64_t lowMask = (uint64_t{1} << lowBits) - 1;
    const uint64_t slots = uint64_t{1} << header.directoryBits;
    uint64_t written = 0, nextSlot = 0;
    for (;;) {
        TableCursor* least = nullptr;
        for (TableCursor& cursor : cursors)
            if (cursor.valid() && (!least || cursor.before(*least)))
                least = &cursor;
        if (!least || written == entries)
            break;
        const uint64_t mixed = least->mixed();
        for (const uint64_t slot = mixed >> lowBits; nextSlot <= slot; ++nextSlot)
            directory.put(static_cast<DirectoryValue>(written));
        lowKeys.put(static_cast<LowKey>(mixed & lowMask));
        positions.put(least->position());
        ++written;
        least->next();
    }
    for (; nextSlot <= slots; ++nextSlot)
        directory.put(static_cast<DirectoryValue>(written));
    for (const TableCursor& cursor : cursors)
        if (cursor.damaged() || cursor.valid()) {
            error = "the index segment " +
                    sources[static_cast<size_t>(&cursor - cursors.data())].segment->path() +
                    " is damaged (its keys are out of order or do not match its tracks)";
            return hr::InvalidData;
        }
    if (written != entries) {
        error = "the index segments merged into " + path +
                " are damaged (their entries do not match their tracks)";
        return hr::InvalidData;
    }
    if (!directory.finish(lowKeysAt) || !lowKeys.finish(positionsAt) || !positions.finish(s.total))
        return file.fail(error);
    return file.finish(header, s, error) ? HResult(hr::Ok) : HResult(hr::Fail);
}

HResult SvcIndexSegment::verify(std::string& error) const {
    Header header;
    std::memcpy(&header, m_map, sizeof header);
    Sections s;
    if (!sectionsOf(header, s) || s.total != m_size) {
        error = "the index segment " + m_path + " is damaged (its header changed)";
        return hr::InvalidData;
    }
    const char* body = static_cast<const char*>(m_map) + sizeof(Header);
    const size_t pointsAt = s.tracks + s.bins;
    if (SvcIndexFiles::of(body, pointsAt) != header.tablesChecksum ||
        SvcIndexFiles::of(body + pointsAt, m_size - sizeof(Header) - pointsAt) !=
            header.bulkChecksum) {
        error = "the index segment " + m_path + " is damaged (its checksum is wrong)";
        return hr::InvalidData;
    }
    return hr::Ok;
}

HResult SvcIndexSegment::open(const std::string& path, std::shared_ptr<const SvcIndexSegment>& out,
                              std::string& error, Check check) {
    out.reset();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        error = "cannot open the index segment " + path + ": " + std::strerror(errno);
        return errno == ENOENT ? HResult(hr::InvalidData) : HResult(hr::Fail);
    }
    struct stat info;
    if (::fstat(fd.get(), &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return hr::Fail;
    }
    const size_t size = static_cast<size_t>(info.st_size);
    auto damaged = [&](const std::string& why) {
        error = "the index segment " + path + " " + why;
        return HResult(hr::InvalidData);
    };
    if (size < sizeof(Header))
        return damaged("is too short to be an index segment");
    std::unique_ptr<SvcIndexSegment> segment(new SvcIndexSegment());
    segment->m_path = path;
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) {
        error = "cannot map " + path + ": " + std::strerror(errno);
        return hr::Fail;
    }
    segment->m_map = map;
    segment->m_size = size;
    const char* base = static_cast<const char*>(map);
    Header header;
    std::memcpy(&header, base, sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0)
        return damaged("is not an index segment");
    if (header.version != kVersion || header.headerBytes != sizeof(Header))
        return damaged("is of format version " + std::to_string(header.version) +
                       ", which this program does not read (it reads " + std::to_string(kVersion) +
                       ")");
    Header unsummed = header;
    unsummed.headerChecksum = 0;
    if (SvcIndexFiles::of(&unsummed, sizeof unsummed) != header.headerChecksum)
        return damaged("is damaged (its header's checksum is wrong)");
    Sections s;
    if (!sectionsOf(header, s) || s.total != header.fileBytes)
        return damaged("is damaged (its header is inconsistent)");
    if (size != header.fileBytes)
        return damaged(size < header.fileBytes ? "is truncated" : "has bytes after its end");
    const char* body = base + sizeof(Header);
    const size_t pointsAt = s.tracks + s.bins;
    if (SvcIndexFiles::of(body, pointsAt) != header.tablesChecksum)
        return damaged("is damaged (its tables' checksum is wrong)");
    if (check == Check::Whole) {
        ::madvise(map, size, MADV_WILLNEED);
        if (SvcIndexFiles::of(body + pointsAt, size - sizeof(Header) - pointsAt) !=
            header.bulkChecksum)
            return damaged("is damaged (its checksum is wrong)");
    }

    const char* at = base + sizeof(Header);
    auto take = [&]<typename T>(std::span<const T>& span, size_t count, size_t bytes) {
        span = std::span<const T>(reinterpret_cast<const T*>(at), count);
        at += bytes;
    };
    take(segment->m_tracks, header.trackCount, s.tracks);
    take(segment->m_binCounts, size_t{header.trackCount} * kBins, s.bins);
    take(segment->m_points, header.pointCount, s.points);
    SvcPostingTable::View& table = segment->m_table;
    take(table.directory, (size_t{1} << header.directoryBits) + 1, s.directory);
    take(table.lowKeys, header.entryCount, s.lowKeys);
    take(table.positions, header.entryCount, s.positions);
    table.directoryBits = header.directoryBits;

    // Every start and count inside its section, in order; a checksum that
    // matched makes this a check of the writer, never of chance.
    uint64_t points = 0, entries = 0;
    for (const TrackRecord& track : segment->m_tracks) {
        if (track.firstPoint != points || track.landmarks > header.pointCount - points ||
            track.frames == 0 || track.frames >= (1u << 30))
            return damaged("is damaged (a track's record is out of range)");
        points += track.landmarks;
        entries += track.entries;
    }
    if (points != header.pointCount || entries != header.entryCount)
        return damaged("is damaged (its track records do not add up)");
    // The directory and keys are part of the bulk: checked here when the bulk is,
    // and bounded at every read by the lookups (SvcPostingTable::find) in any case.
    if (check == Check::TrustBulk) {
        out = std::shared_ptr<const SvcIndexSegment>(segment.release());
        return hr::Ok;
    }
    const auto& dir = table.directory;
    for (size_t d = 0; d + 1 < dir.size(); ++d) {
        if (dir[d] > dir[d + 1])
            return damaged("is damaged (its key directory is out of order)");
        if (dir[d + 1] > header.entryCount)
            break;
        for (uint32_t i = dir[d] + 1; i < dir[d + 1]; ++i)
            if (table.lowKeys[i] < table.lowKeys[i - 1])
                return damaged("is damaged (its keys are out of order)");
    }
    if (dir.front() != 0 || dir.back() != header.entryCount)
        return damaged("is damaged (its key directory is out of range)");
    out = std::shared_ptr<const SvcIndexSegment>(segment.release());
    return hr::Ok;
}

void SvcIndexSegment::releasePages() const {
    ::madvise(m_map, m_size, MADV_DONTNEED);
}

std::span<const uint32_t> SvcIndexSegment::binCounts(size_t track) const {
    return m_binCounts.subspan(track * kBins, kBins);
}

std::span<const uint64_t> SvcIndexSegment::points(size_t track) const {
    const TrackRecord& record = m_tracks[track];
    return m_points.subspan(record.firstPoint, record.landmarks);
}

SvcLandmarks SvcIndexSegment::landmarks(size_t track) const {
    SvcLandmarks out;
    for (const uint64_t point : points(track))
        out.push_back({static_cast<uint32_t>(point >> kPointFrequencyBits),
                       static_cast<uint16_t>(point & 0xFFFFu), 0});
    return out;
}
