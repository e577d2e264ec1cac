// Reads a signature written by the vxprint engine back into landmarks.
//
// The reader is for whoever receives signatures: the recognition service and
// the developer tools. It checks the whole container before it trusts any of
// it: the outer header (magic, the fixed words, the block length B given twice
// and its length check), the exact size, the checksum, then, after
// descrambling a private copy of the block, the block marker, the root header
// and its payload length, the chunk framing, the header record and every
// band's landmark stream. Any input, however malformed or hostile, yields
// either a complete VxSignature or one distinct error; the reader never reads
// outside the bytes it is given and never trusts a length it has not checked
// against them.
//
// It is not a writer: signatures are made only by the engine.
//
// Usage:
//
//     VxSignature signature;
//     VxReadError error = VxSignatureReader::read(bytes, size, signature);
//     if (error != VxReadError::Ok)
//         log(VxSignatureReader::errorText(error));
//
// Writer's limits: beyond the framing, a band's landmarks must be in time
// order, at most 24 in each window of 250 frames, inside the band's
// frequencies, and in frames that the header record's sample count covers.
// Whoever matches signatures relies on these bounds for the cost of one.
//
// Chunks: the engine writes a header record chunk and one stream chunk for
// each of the three bands, each exactly once. The reader requires those four;
// chunks of other types are framed and listed in VxSignature::chunks but their
// data is not interpreted, so that a later writer can add chunks without
// breaking older readers.
//
// Threads: read() keeps no state between calls and may run on any number of
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/reader/VxSignature.h"

// Why a signature was refused. The values are stable and never renumbered;
// the recognition service reports them.
enum class VxReadError : uint32_t {
    Ok = 0,
    NullInput = 1,             // no bytes were given (a null pointer with a non-zero size)
    TooShort = 2,              // fewer bytes than the 32-byte outer header
    BadMagic = 3,              // word 1 is not the signature magic
    BadFillWord = 4,           // word 2 is not 0xFFFFFFFF
    BadFlags = 5,              // word 3 is not the scrambled-block flags
    BadVersion = 6,            // word 4 is not the format version
    LengthMismatch = 7,        // the two copies of B differ
    BadLengthCheck = 8,        // the length check is not B XOR the header-check constant
    BadBlockLength = 9,        // B is not a multiple of 8 or too small for marker, salt and root
    Truncated = 10,            // fewer bytes than 32 + B
    TrailingBytes = 11,        // more bytes than 32 + B
    BadChecksum = 12,          // the checksum word does not match the contents
    BadBlockMarker = 13,       // the descrambled block does not start with the block marker
    BadRootHeader = 14,        // the root header's fixed words are wrong
    BadPayloadLength = 15,     // P is below the root header's size or does not fit B
    ChunkHeaderTruncated = 16, // a chunk header runs past the end of the payload
    BadChunkHeader = 17,       // a chunk header's reserved words are not zero
    ChunkOverrun = 18,         // a chunk's data runs past the end of the payload
    DuplicateChunk = 19,       // the header record or a band stream appears twice
    MissingHeaderChunk = 20,   // no header record chunk
    MissingBandChunk = 21,     // a band has no stream chunk
    BadHeaderRecord = 22,      // the header record's size or fixed words are wrong
    BadStreamSize = 23,        // a stream's size is not five bytes per item plus 0 to 3 pad bytes
    StreamWithoutEscape = 24,  // a stream's first item is a landmark, so it has no time base
    DanglingEscape = 25,       // a time escape is not followed by a landmark
    TimeOutOfRange = 26,       // a landmark's time exceeds the 19-bit frame index
    // Limits of the writer: a signature beyond them was not made by the engine.
    StreamOutOfOrder = 27,  // a band's landmarks are not in time order
    TooManyLandmarks = 28,  // more landmarks in one window and band than the writer keeps
    FrequencyOutOfBand = 29, // a landmark's frequency lies outside its band
    TimeBeyondSamples = 30,  // a landmark's frame starts after the analysed samples
};

class VxSignatureReader {
public:
    // Reads the `size` bytes at `data` as one complete signature. On success
    // fills `out` and returns VxReadError::Ok; on failure returns the first
    // fault found and leaves `out` empty (as default-constructed). `data` is
    // read during the call only and may be null when `size` is 0.
    [[nodiscard]] static VxReadError read(const uint8_t* data, size_t size, VxSignature& out);

    // One sentence in English for each error; never null.
    static const char* errorText(VxReadError error);

    // The container's checksum over `size` bytes (a multiple of 4): the
    // wrapping sum of the little-endian words, with word 7 (bytes 28 to 31,
    // the checksum's own place) counted as zero.
    static uint32_t checksum(const uint8_t* data, size_t size);
};
