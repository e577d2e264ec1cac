#include "service/index/SvcIndexFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"

namespace SvcIndexFiles {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;

uint64_t rotl(uint64_t x, int r) {
    return (x << r) | (x >> (64 - r));
}

uint64_t round(uint64_t lane, uint64_t word) {
    return rotl(lane + word * kPrime2, 31) * kPrime1;
}

uint64_t mix(uint64_t h) {
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

std::string folderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

} // namespace

Checksum::Checksum() : m_lanes{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void Checksum::addBlocks(const unsigned char* data, size_t blocks) {
    for (size_t b = 0; b < blocks; ++b, data += 32)
        for (int l = 0; l < 4; ++l) {
            uint64_t word;
            std::memcpy(&word, data + 8 * l, 8);
            m_lanes[l] = round(m_lanes[l], word);
        }
}

void Checksum::add(const void* data, size_t size) {
    if (size == 0)
        return;
    const auto* p = static_cast<const unsigned char*>(data);
    m_size += size;
    if (m_pendingBytes > 0) {
        const size_t take = std::min(size, sizeof m_pending - m_pendingBytes);
        std::memcpy(m_pending + m_pendingBytes, p, take);
        m_pendingBytes += take;
        p += take;
        size -= take;
        if (m_pendingBytes < sizeof m_pending)
            return;
        addBlocks(m_pending, 1);
        m_pendingBytes = 0;
    }
    addBlocks(p, size / 32);
    m_pendingBytes = size % 32;
    std::memcpy(m_pending, p + size - m_pendingBytes, m_pendingBytes);
}

uint64_t Checksum::value() const {
    uint64_t h =
        rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18);
    h += m_size;
    for (size_t at = 0; at < m_pendingBytes; ++at)
        h = rotl(h ^ (m_pending[at] * kPrime3), 11) * kPrime1;
    return mix(h);
}

uint64_t of(const void* data, size_t size) {
    Checksum checksum;
    checksum.add(data, size);
    return checksum.value();
}

bool addFileBytes(int fd, uint64_t offset, uint64_t size, Checksum& checksum) {
    std::vector<unsigned char> buffer(size_t{1} << 22);
    while (size > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(size, buffer.size()));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        checksum.add(buffer.data(), static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
        size -= static_cast<uint64_t>(n);
    }
    return true;
}

bool syncFolder(const std::string& folder) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.valid() && ::fsync(fd.get()) == 0;
}

bool writeAtomically(const std::string& path, const std::string& bytes, std::string& error) {
    const std::string temporary = path + ".new";
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    bool ok = fd.valid() && fdio::writeAll(fd.get(), bytes.data(), bytes.size());
    ok = ok && ::fsync(fd.get()) == 0 && fd.reset() == 0 &&
         ::rename(temporary.c_str(), path.c_str()) == 0 && syncFolder(folderOf(path));
    if (!ok) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
    }
    return ok;
}

bool readWhole(const std::string& path, std::string& out, bool& missing, std::string& error) {
    out.clear();
    missing = false;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        missing = errno == ENOENT;
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0)
            return true;
        out.append(buffer, static_cast<size_t>(n));
    }
}

} // namespace SvcIndexFiles
