// A signature as the reader recovers it: the container's header values, the
// salt, the chunk list exactly as it was framed, the header record and the
// landmarks of each frequency band.
//
// This is plain data for the recognition service and the developer tools; it
// carries no behaviour beyond small accessors. The values that fix the layout
// of the payload (chunk ids and types, the words of the header record) come
// from vxprint_format.h, the header the engine writes with.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vxprint_format.h"

namespace VxSignatureFormat {

// The payload layout, under the names the reader's users know; the values
// themselves are those of vxprint_format.h, which the engine writes with.
// Second word of the 24-byte root header that opens the payload.
inline constexpr uint32_t kRootTag = VXPRINT_ROOT_TYPE;
inline constexpr size_t kRootHeaderSize = VXPRINT_ROOT_HEADER_SIZE;
inline constexpr size_t kChunkHeaderSize = VXPRINT_CHUNK_HEADER_SIZE;

// The header record chunk: six words, two of them variable.
inline constexpr uint32_t kHeaderChunkId = VXPRINT_HEADER_CHUNK_ID;
inline constexpr uint32_t kHeaderChunkType = VXPRINT_HEADER_CHUNK_TYPE;
inline constexpr uint32_t kHeaderRecordSize = VXPRINT_HEADER_RECORD_SIZE;
inline constexpr std::array<uint32_t, 6> kHeaderRecordWords = {
    VXPRINT_HEADER_RECORD_MARK, 0, 0, VXPRINT_HEADER_RECORD_WORD3, 0, VXPRINT_HEADER_RECORD_WORD5};
static_assert(kHeaderRecordWords.size() * 4 == kHeaderRecordSize);
// Index of the sample count in kHeaderRecordWords; every other word is fixed.
inline constexpr size_t kHeaderRecordSampleCountWord = 1;

// Band b's landmark stream is a chunk of id 0 and type kBandChunkTypeBase + b.
inline constexpr uint32_t kBandChunkId = 0;
inline constexpr uint32_t kBandChunkTypeBase = VXPRINT_BAND_CHUNK_TYPE_BASE;
inline constexpr size_t kBandCount = VXPRINT_BAND_COUNT;

// Stream items are five bytes; a first byte of kTimeEscape sets the time.
inline constexpr size_t kStreamItemSize = VXPRINT_STREAM_ITEM_SIZE;
inline constexpr uint8_t kTimeEscape = VXPRINT_STREAM_TIME_ESCAPE;
// Frame indices are 19-bit values.
inline constexpr uint32_t kMaxFrameIndex = 0x7FFFFu;

// First and one-past-last spectrum bin of each band (bins of 8000 / 1024 Hz).
inline constexpr std::array<uint32_t, kBandCount + 1> kBandFirstBin = {32, 66, 185, 448};
// A landmark's frequency is 64 x bin + delta; the writer's interpolation
// keeps |delta| <= 32 (32 when the peak equals a neighbour).
inline constexpr uint32_t kFrequencyStepsPerBin = 64;
inline constexpr uint32_t kMaxFrequencyOffset = 32;
// The writer keeps at most kLandmarksPerWindow landmarks per band in each
// window of kWindowFrames frames.
inline constexpr uint32_t kWindowFrames = VXPRINT_WINDOW_FRAMES;
inline constexpr uint32_t kLandmarksPerWindow = VXPRINT_LANDMARKS_PER_WINDOW;

// One spectrum frame is 64 working-rate samples at 8000 Hz.
inline constexpr uint32_t kWorkingRate = 8000;
inline constexpr uint32_t kSamplesPerFrame = 64;
inline constexpr uint32_t kBinsPerSpectrum = 1024;

} // namespace VxSignatureFormat

// One landmark: a pronounced spectral peak of one band.
struct VxLandmark {
    uint32_t time = 0;      // frame index (one frame per 64 working-rate samples)
    uint16_t magnitude = 0; // the peak's log-magnitude spectrum value
    uint16_t frequency = 0; // in 1/64 bin: 64 x bin + interpolated offset

    friend bool operator==(const VxLandmark&, const VxLandmark&) = default;
};

// One chunk header as it was framed in the payload.
struct VxChunkInfo {
    uint32_t id = 0;
    uint32_t type = 0;
    uint32_t size = 0;   // data bytes under this header
    uint32_t offset = 0; // offset of the data within the payload (root header at 0)

    friend bool operator==(const VxChunkInfo&, const VxChunkInfo&) = default;
};

// The landmarks of one band, in stream order (which is time order for every
// signature the engine writes).
struct VxBandStream {
    std::vector<VxLandmark> landmarks;
    uint32_t escapeCount = 0; // time escapes among the stream's items
    uint32_t padBytes = 0;    // bytes after the last item, up to the chunk's size
};

struct VxSignature {
    uint32_t blockLength = 0;   // B: bytes after the 32-byte outer header
    uint32_t checksum = 0;      // the container's checksum word (verified)
    uint32_t salt = 0;          // the salt word as stored in the block
    uint32_t payloadLength = 0; // P: root header and chunks
    uint32_t sampleCount = 0;   // working-rate samples the engine analysed
    std::vector<VxChunkInfo> chunks;
    std::array<VxBandStream, VxSignatureFormat::kBandCount> bands;

    // The writer's millisecond tick count that the salt was made from.
    uint32_t tick() const { return salt ^ VXPRINT_SALT_MASK; }
    // Size of the whole signature in bytes.
    size_t size() const { return VXPRINT_CONTAINER_HEADER_SIZE + size_t{blockLength}; }
    size_t landmarkCount() const {
        size_t n = 0;
        for (const VxBandStream& band : bands)
            n += band.landmarks.size();
        return n;
    }
};
