#include "service/index/SvcIndexSegment.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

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

bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, std::min<size_t>(size, size_t{1} << 30));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

template <typename T> void appendSection(std::vector<char>& out, const std::vector<T>& values) {
    const size_t bytes = values.size() * sizeof(T);
    const size_t at = out.size();
    out.resize(at + aligned(bytes), 0);
    if (bytes)
        std::memcpy(out.data() + at, values.data(), bytes);
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

SvcIndexSegment::~SvcIndexSegment() {
    if (m_map)
        ::munmap(m_map, m_size);
}

HResult SvcIndexSegment::write(const std::string& path, const std::vector<NewTrack>& tracks,
                               std::string& error) {
    Header header{};
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.version = kVersion;
    header.headerBytes = sizeof(Header);
    header.trackCount = static_cast<uint32_t>(tracks.size());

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
    if (total > UINT32_MAX) {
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
    header.directoryBits = table.directoryBits();
    header.pointCount = points.size();
    header.entryCount = total;

    std::vector<char> body;
    appendSection(body, records);
    appendSection(body, bins);
    const size_t pointsAt = body.size();
    appendSection(body, points);
    appendSection(body, table.directory());
    appendSection(body, table.lowKeys());
    appendSection(body, table.positions());
    header.fileBytes = sizeof(Header) + body.size();
    header.tablesChecksum = SvcIndexFiles::of(body.data(), pointsAt);
    header.bulkChecksum = SvcIndexFiles::of(body.data() + pointsAt, body.size() - pointsAt);
    header.headerChecksum = SvcIndexFiles::of(&header, sizeof header);

    const std::string temporary = path + ".new";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        return hr::Fail;
    }
    if (!writeAll(fd.get(), &header, sizeof header) ||
        !writeAll(fd.get(), body.data(), body.size()) || ::fsync(fd.get()) != 0) {
        error = "cannot write " + temporary + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return hr::Fail;
    }
    fd.reset();
    if (::rename(temporary.c_str(), path.c_str()) != 0 ||
        !SvcIndexFiles::syncFolder(folderOf(path))) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return hr::Fail;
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
    // and bounded at every read by entries() in any case.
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
