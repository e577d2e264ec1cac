#include "engine/reader/VxSignatureReader.h"

#include <vector>

#include "engine/Scrambler.h"
#include "engine/reader/VxByteOrder.h"
#include "vxprint_format.h"

namespace {

namespace Fmt = VxSignatureFormat;
using VxByteOrder::load16;
using VxByteOrder::load32;

constexpr size_t kHeaderSize = VXPRINT_CONTAINER_HEADER_SIZE;
// Marker and salt open the block; the payload follows.
constexpr size_t kBlockPrefix = 8;
// The smallest block holds marker, salt and the root header.
constexpr uint32_t kMinBlockLength = kBlockPrefix + Fmt::kRootHeaderSize;
constexpr uint32_t kFillWord = 0xFFFFFFFFu;

VxReadError checkOuterHeader(const uint8_t* data, size_t size) {
    if (size < kHeaderSize)
        return VxReadError::TooShort;
    if (load32(data + 4) != VXPRINT_CONTAINER_MAGIC)
        return VxReadError::BadMagic;
    if (load32(data + 8) != kFillWord)
        return VxReadError::BadFillWord;
    if (load32(data + 12) != VXPRINT_CONTAINER_FLAGS)
        return VxReadError::BadFlags;
    if (load32(data + 16) != VXPRINT_CONTAINER_VERSION)
        return VxReadError::BadVersion;
    const uint32_t blockLength = load32(data);
    if (load32(data + 20) != blockLength)
        return VxReadError::LengthMismatch;
    if (load32(data + 24) != (blockLength ^ VXPRINT_HEADER_CHECK))
        return VxReadError::BadLengthCheck;
    if (blockLength % 8 != 0 || blockLength < kMinBlockLength)
        return VxReadError::BadBlockLength;
    // In size_t: B may be close to 2^32, and 32 + B must not wrap.
    const size_t expected = kHeaderSize + size_t{blockLength};
    if (size < expected)
        return VxReadError::Truncated;
    if (size > expected)
        return VxReadError::TrailingBytes;
    if (load32(data + 28) != VxSignatureReader::checksum(data, size))
        return VxReadError::BadChecksum;
    return VxReadError::Ok;
}

// Decodes one band's stream of `size` bytes. The item count is implied by the
// size: the writer pads 5 x items up to a multiple of 4, and the pad bytes
// carry no meaning.
VxReadError readStream(const uint8_t* data, uint32_t size, VxBandStream& out) {
    const uint32_t items = size / Fmt::kStreamItemSize;
    const uint32_t used = items * Fmt::kStreamItemSize;
    if (size % 4 != 0 || (used + 3) / 4 * 4 != size)
        return VxReadError::BadStreamSize;

    out.landmarks.reserve(items);
    out.padBytes = size - used;
    bool haveTime = false;
    bool afterEscape = false;
    uint32_t time = 0;
    for (uint32_t i = 0; i < items; ++i) {
        const uint8_t* item = data + size_t{i} * Fmt::kStreamItemSize;
        if (item[0] == Fmt::kTimeEscape) {
            if (afterEscape)
                return VxReadError::DanglingEscape;
            time = load32(item + 1);
            if (time > Fmt::kMaxFrameIndex)
                return VxReadError::TimeOutOfRange;
            haveTime = true;
            afterEscape = true;
            ++out.escapeCount;
            continue;
        }
        if (!haveTime)
            return VxReadError::StreamWithoutEscape;
        // Both terms are bounded (19 bits and 254), so the sum cannot wrap.
        time += item[0];
        if (time > Fmt::kMaxFrameIndex)
            return VxReadError::TimeOutOfRange;
        out.landmarks.push_back(VxLandmark{time, load16(item + 1), load16(item + 3)});
        afterEscape = false;
    }
    if (afterEscape)
        return VxReadError::DanglingEscape;
    return VxReadError::Ok;
}

VxReadError readHeaderRecord(const uint8_t* data, uint32_t size, VxSignature& out) {
    if (size != Fmt::kHeaderRecordSize)
        return VxReadError::BadHeaderRecord;
    for (size_t w = 0; w < Fmt::kHeaderRecordWords.size(); ++w) {
        const uint32_t word = load32(data + 4 * w);
        if (w == Fmt::kHeaderRecordSampleCountWord)
            out.sampleCount = word;
        else if (word != Fmt::kHeaderRecordWords[w])
            return VxReadError::BadHeaderRecord;
    }
    return VxReadError::Ok;
}

// Reads the payload (root header at `payload`, P bytes, all inside the
// descrambled copy of the block).
VxReadError readPayload(const uint8_t* payload, uint32_t length, VxSignature& out) {
    bool haveHeader = false;
    std::array<bool, Fmt::kBandCount> haveBand{};
    size_t at = Fmt::kRootHeaderSize;
    while (at < length) {
        if (length - at < Fmt::kChunkHeaderSize)
            return VxReadError::ChunkHeaderTruncated;
        const uint8_t* header = payload + at;
        VxChunkInfo chunk;
        chunk.id = load32(header);
        chunk.type = load32(header + 4);
        chunk.size = load32(header + 8);
        if (load32(header + 12) != 0 || load32(header + 16) != 0 || load32(header + 20) != 0)
            return VxReadError::BadChunkHeader;
        at += Fmt::kChunkHeaderSize;
        if (chunk.size > length - at)
            return VxReadError::ChunkOverrun;
        chunk.offset = static_cast<uint32_t>(at);
        const uint8_t* data = payload + at;
        at += chunk.size;

        VxReadError error = VxReadError::Ok;
        if (chunk.type == Fmt::kHeaderChunkType) {
            if (haveHeader)
                return VxReadError::DuplicateChunk;
            haveHeader = true;
            error = readHeaderRecord(data, chunk.size, out);
        } else if (chunk.type >= Fmt::kBandChunkTypeBase &&
                   chunk.type < Fmt::kBandChunkTypeBase + Fmt::kBandCount) {
            const size_t band = chunk.type - Fmt::kBandChunkTypeBase;
            if (haveBand[band])
                return VxReadError::DuplicateChunk;
            haveBand[band] = true;
            error = readStream(data, chunk.size, out.bands[band]);
        }
        if (error != VxReadError::Ok)
            return error;
        out.chunks.push_back(chunk);
    }
    if (!haveHeader)
        return VxReadError::MissingHeaderChunk;
    for (bool have : haveBand) {
        if (!have)
            return VxReadError::MissingBandChunk;
    }
    return VxReadError::Ok;
}

// What the engine can never write, though it is framed properly: landmarks
// out of time order, a window and band with more landmarks than the writer
// keeps, a frequency outside the band, or a frame past the analysed samples.
VxReadError checkWriterLimits(const VxSignature& signature) {
    for (size_t b = 0; b < Fmt::kBandCount; ++b) {
        const uint32_t lowest = Fmt::kBandFirstBin[b] * Fmt::kFrequencyStepsPerBin -
                                Fmt::kMaxFrequencyOffset;
        const uint32_t highest = (Fmt::kBandFirstBin[b + 1] - 1) * Fmt::kFrequencyStepsPerBin +
                                 Fmt::kMaxFrequencyOffset;
        uint32_t window = 0;
        uint32_t inWindow = 0;
        uint32_t previous = 0;
        for (const VxLandmark& l : signature.bands[b].landmarks) {
            if (l.time < previous)
                return VxReadError::StreamOutOfOrder;
            previous = l.time;
            if (l.frequency < lowest || l.frequency > highest)
                return VxReadError::FrequencyOutOfBand;
            // In 64 bits: a 19-bit frame times 64 fits easily, the comparison must not wrap.
            if (uint64_t{l.time} * Fmt::kSamplesPerFrame >= signature.sampleCount)
                return VxReadError::TimeBeyondSamples;
            if (l.time / Fmt::kWindowFrames != window) {
                window = l.time / Fmt::kWindowFrames;
                inWindow = 0;
            }
            if (++inWindow > Fmt::kLandmarksPerWindow)
                return VxReadError::TooManyLandmarks;
        }
    }
    return VxReadError::Ok;
}

VxReadError readBlock(const uint8_t* scrambled, uint32_t blockLength, VxSignature& out) {
    // The caller's bytes stay untouched: descramble a copy.
    std::vector<uint8_t> block(scrambled, scrambled + blockLength);
    // B is a multiple of 8 (checked with the header).
    vxprint::Scrambler::unscramble(block.data(), blockLength / 8);
    if (load32(block.data()) != VXPRINT_BLOCK_MARKER)
        return VxReadError::BadBlockMarker;
    out.salt = load32(block.data() + 4);

    const uint8_t* root = block.data() + kBlockPrefix;
    const uint32_t payloadLength = load32(root + 8);
    if (load32(root) != 0 || load32(root + 4) != Fmt::kRootTag || load32(root + 12) != 0 ||
        load32(root + 16) != 0 || load32(root + 20) != 0)
        return VxReadError::BadRootHeader;
    // B is P rounded up to a multiple of 8, plus marker and salt.
    const uint32_t room = blockLength - kBlockPrefix;
    if (payloadLength < Fmt::kRootHeaderSize || payloadLength > room || room - payloadLength >= 8)
        return VxReadError::BadPayloadLength;
    out.payloadLength = payloadLength;
    const VxReadError error = readPayload(root, payloadLength, out);
    return error != VxReadError::Ok ? error : checkWriterLimits(out);
}

} // namespace

uint32_t VxSignatureReader::checksum(const uint8_t* data, size_t size) {
    uint32_t sum = 0;
    for (size_t at = 0; at + 4 <= size; at += 4) {
        if (at != 28)
            sum += load32(data + at);
    }
    return sum;
}

VxReadError VxSignatureReader::read(const uint8_t* data, size_t size, VxSignature& out) {
    out = VxSignature{};
    if (data == nullptr && size != 0)
        return VxReadError::NullInput;
    VxReadError error = checkOuterHeader(data, size);
    if (error != VxReadError::Ok)
        return error;

    VxSignature signature;
    signature.blockLength = load32(data);
    signature.checksum = load32(data + 28);
    error = readBlock(data + kHeaderSize, signature.blockLength, signature);
    if (error != VxReadError::Ok)
        return error;
    out = std::move(signature);
    return VxReadError::Ok;
}

const char* VxSignatureReader::errorText(VxReadError error) {
    switch (error) {
    case VxReadError::Ok:
        return "the signature is valid";
    case VxReadError::NullInput:
        return "no signature bytes were given";
    case VxReadError::TooShort:
        return "the data is shorter than a signature's 32-byte header";
    case VxReadError::BadMagic:
        return "the data is not a signature (wrong magic number)";
    case VxReadError::BadFillWord:
        return "the signature header's fill word is not 0xFFFFFFFF";
    case VxReadError::BadFlags:
        return "the signature header's flags are not those of a scrambled signature";
    case VxReadError::BadVersion:
        return "the signature header names an unknown format version";
    case VxReadError::LengthMismatch:
        return "the two block lengths in the signature header differ";
    case VxReadError::BadLengthCheck:
        return "the signature header's length check does not match the block length";
    case VxReadError::BadBlockLength:
        return "the block length is not a multiple of 8 or too small for a signature";
    case VxReadError::Truncated:
        return "the signature is truncated (fewer bytes than its header announces)";
    case VxReadError::TrailingBytes:
        return "the data holds more bytes than the signature header announces";
    case VxReadError::BadChecksum:
        return "the checksum does not match the signature's contents";
    case VxReadError::BadBlockMarker:
        return "the descrambled block does not start with the block marker";
    case VxReadError::BadRootHeader:
        return "the payload's root header is malformed";
    case VxReadError::BadPayloadLength:
        return "the payload length does not fit the block length";
    case VxReadError::ChunkHeaderTruncated:
        return "a chunk header runs past the end of the payload";
    case VxReadError::BadChunkHeader:
        return "a chunk header's reserved words are not zero";
    case VxReadError::ChunkOverrun:
        return "a chunk's data runs past the end of the payload";
    case VxReadError::DuplicateChunk:
        return "the header record or a band stream appears twice";
    case VxReadError::MissingHeaderChunk:
        return "the signature has no header record";
    case VxReadError::MissingBandChunk:
        return "the signature lacks the landmark stream of a band";
    case VxReadError::BadHeaderRecord:
        return "the header record's size or fixed words are wrong";
    case VxReadError::BadStreamSize:
        return "a landmark stream's size is not a whole number of items plus padding";
    case VxReadError::StreamWithoutEscape:
        return "a landmark stream does not start with a time escape";
    case VxReadError::DanglingEscape:
        return "a time escape in a landmark stream is not followed by a landmark";
    case VxReadError::TimeOutOfRange:
        return "a landmark's time is beyond the largest frame index";
    case VxReadError::StreamOutOfOrder:
        return "a band's landmarks are not in time order";
    case VxReadError::TooManyLandmarks:
        return "a window of a band holds more landmarks than the engine keeps";
    case VxReadError::FrequencyOutOfBand:
        return "a landmark's frequency lies outside its band";
    case VxReadError::TimeBeyondSamples:
        return "a landmark lies beyond the samples the signature was made from";
    }
    return "unknown signature error";
}
