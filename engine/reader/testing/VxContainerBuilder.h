// Test support: assembles signature containers byte by byte, valid or
// deliberately broken, so that the reader's tests and fuzz target can reach
// every check behind the checksum and the scrambling. The engine is the only
// real writer; this builder exists so that faults the engine never makes can
// still be framed, sealed and fed to the reader.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "engine/reader/VxSignature.h"

namespace VxContainerBuilder {

using Bytes = std::vector<uint8_t>;

struct Chunk {
    uint32_t id = 0;
    uint32_t type = 0;
    Bytes data;
    // Used as the header's size field when set; the data stays as given.
    bool overrideSize = false;
    uint32_t size = 0;
};

// Stream items.
Bytes escape(uint32_t time);
Bytes landmark(uint8_t delta, uint16_t magnitude, uint16_t frequency);
// Concatenates items and pads with zeros to a multiple of 4.
Bytes stream(std::initializer_list<Bytes> items);

// The six words of a header record with the given sample count.
Bytes headerRecord(uint32_t sampleCount);

// The header chunk and three band chunks holding the given streams.
std::vector<Chunk> standardChunks(uint32_t sampleCount, const Bytes& band0, const Bytes& band1,
                                  const Bytes& band2);

// Root header (with P as computed, or `payloadLength` when non-zero) and the
// chunks with their 24-byte headers.
Bytes payload(const std::vector<Chunk>& chunks, uint32_t payloadLength = 0);

// Marker, salt, payload and zero pad, scrambled, behind a valid outer header
// with its checksum. `marker` replaces the block marker for tests of it.
Bytes seal(const Bytes& payload, uint32_t salt = 0x12345678u,
           uint32_t marker = VXPRINT_BLOCK_MARKER);

// Recomputes the checksum word of a container in place.
void fixChecksum(Bytes& container);

// Encodes landmarks as the engine does: sorted by time, an escape before the
// first and wherever the time steps back or by 255 or more.
Bytes encodeBand(std::vector<VxLandmark> landmarks);

} // namespace VxContainerBuilder
