// The small file routines the index's files share: their checksum, and the
// atomic replacement of a file (a temporary beside it, synced, renamed over
// it, the folder synced), so that a kill at any moment leaves either the old
// file or the new one, whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace SvcIndexFiles {

// A 64-bit checksum of `size` bytes: four lanes of multiply and rotate over
// 8-byte words, fast enough to check a whole index as it is opened, and
// changed by any damaged byte with certainty short of 2^-60.
uint64_t of(const void* data, size_t size);

// The same checksum of bytes given in pieces: value() after add() of the
// pieces in order equals of() of them together, however they are split.
class Checksum {
public:
    Checksum();
    void add(const void* data, size_t size);
    uint64_t value() const;

private:
    void addBlocks(const unsigned char* data, size_t blocks);

    uint64_t m_lanes[4];
    unsigned char m_pending[32];
    size_t m_pendingBytes = 0;
    uint64_t m_size = 0;
};

// Reads `size` bytes of `fd` from `offset` on into `checksum`, a buffer at a
// time; false with errno set when they cannot all be read.
bool addFileBytes(int fd, uint64_t offset, uint64_t size, Checksum& checksum);

// fsync of a folder, so that a rename in it is durable.
bool syncFolder(const std::string& folder);

// Replaces `path` with `bytes` atomically; false with `error` set on failure
// (the old file is then untouched).
bool writeAtomically(const std::string& path, const std::string& bytes, std::string& error);

// The whole file; false with `error` set when it cannot be read (`missing`
// tells whether it does not exist).
bool readWhole(const std::string& path, std::string& out, bool& missing, std::string& error);

} // namespace SvcIndexFiles
