// The content hash of a file: SHA-256 over its bytes, as 64 lowercase hex
// digits. The catalogue keys added files by it, so that adding the same file
// again (under any name) changes nothing.
#pragma once

#include <string>

#include "platform/HResult.h"

class SvcContentHash {
public:
    // Hashes the file at `path`. Returns 0 and the digest, or
    // hr::FileNotFound / hr::Fail with `error` saying why.
    [[nodiscard]] static HResult ofFile(const std::string& path, std::string& hexDigest,
                                        std::string& error);
    // Hashes bytes in memory.
    static std::string ofBytes(const void* data, size_t size);
};
