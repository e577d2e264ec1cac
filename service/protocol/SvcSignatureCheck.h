// Decides whether an uploaded signature can be matched, and if not, which
// service code the client is told.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/reader/VxSignature.h"
#include "engine/reader/VxSignatureReader.h"

struct SvcSignatureVerdict {
    uint32_t serviceCode = 0; // 0 when the signature is usable
    VxReadError readError = VxReadError::Ok;
};

namespace SvcSignatureCheck {
// The longest recording a client makes; a signature that claims more samples
// is refused, which bounds the landmarks (and so the matching cost) of one
// signature to those of a real 12 s recording.
inline constexpr unsigned kMaxRecordSeconds = 12;

// Reads and checks the bytes; on success `out` holds the landmarks.
SvcSignatureVerdict check(const uint8_t* data, size_t size, VxSignature& out);
// The service code for a reader error (0 for Ok).
uint32_t serviceCodeFor(VxReadError error);
// The size of the largest signature the engine can write for `seconds` of
// audio: every landmark preceded by a time escape, every window full.
size_t maxSignatureBytes(unsigned seconds);
} // namespace SvcSignatureCheck
