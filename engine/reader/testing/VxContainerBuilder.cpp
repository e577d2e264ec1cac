#include "engine/reader/testing/VxContainerBuilder.h"

#include <algorithm>

#include "engine/Scrambler.h"
#include "engine/reader/VxByteOrder.h"
#include "engine/reader/VxSignatureReader.h"

namespace VxContainerBuilder {

namespace {

void append32(Bytes& out, uint32_t v) {
    uint8_t word[4];
    VxByteOrder::store32(word, v);
    out.insert(out.end(), word, word + 4);
}

} // namespace

Bytes escape(uint32_t time) {
    Bytes item{VxSignatureFormat::kTimeEscape};
    append32(item, time);
    return item;
}

Bytes landmark(uint8_t delta, uint16_t magnitude, uint16_t frequency) {
    return {delta, static_cast<uint8_t>(magnitude), static_cast<uint8_t>(magnitude >> 8),
            static_cast<uint8_t>(frequency), static_cast<uint8_t>(frequency >> 8)};
}

Bytes stream(std::initializer_list<Bytes> items) {
    Bytes out;
    for (const Bytes& item : items)
        out.insert(out.end(), item.begin(), item.end());
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

Bytes headerRecord(uint32_t sampleCount) {
    Bytes out;
    for (size_t w = 0; w < VxSignatureFormat::kHeaderRecordWords.size(); ++w) {
        append32(out, w == VxSignatureFormat::kHeaderRecordSampleCountWord
                          ? sampleCount
                          : VxSignatureFormat::kHeaderRecordWords[w]);
    }
    return out;
}

std::vector<Chunk> standardChunks(uint32_t sampleCount, const Bytes& band0, const Bytes& band1,
                                  const Bytes& band2) {
    using namespace VxSignatureFormat;
    return {
        {kHeaderChunkId, kHeaderChunkType, headerRecord(sampleCount)},
        {kBandChunkId, kBandChunkTypeBase + 0, band0},
        {kBandChunkId, kBandChunkTypeBase + 1, band1},
        {kBandChunkId, kBandChunkTypeBase + 2, band2},
    };
}

Bytes payload(const std::vector<Chunk>& chunks, uint32_t payloadLength) {
    Bytes body;
    for (const Chunk& chunk : chunks) {
        append32(body, chunk.id);
        append32(body, chunk.type);
        append32(body, chunk.overrideSize ? chunk.size : static_cast<uint32_t>(chunk.data.size()));
        for (int i = 0; i < 3; ++i)
            append32(body, 0);
        body.insert(body.end(), chunk.data.begin(), chunk.data.end());
    }
    Bytes out;
    append32(out, 0);
    append32(out, VxSignatureFormat::kRootTag);
    append32(out, payloadLength != 0
                      ? payloadLength
                      : static_cast<uint32_t>(VxSignatureFormat::kRootHeaderSize + body.size()));
    for (int i = 0; i < 3; ++i)
        append32(out, 0);
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

Bytes seal(const Bytes& payload, uint32_t salt, uint32_t marker) {
    Bytes block;
    append32(block, marker);
    append32(block, salt);
    block.insert(block.end(), payload.begin(), payload.end());
    block.resize((block.size() + 7) / 8 * 8, 0);
    vxprint::Scrambler::scramble(block.data(), static_cast<uint32_t>(block.size() / 8));

    const uint32_t blockLength = static_cast<uint32_t>(block.size());
    Bytes out;
    append32(out, blockLength);
    append32(out, VXPRINT_CONTAINER_MAGIC);
    append32(out, 0xFFFFFFFFu);
    append32(out, VXPRINT_CONTAINER_FLAGS);
    append32(out, VXPRINT_CONTAINER_VERSION);
    append32(out, blockLength);
    append32(out, blockLength ^ VXPRINT_HEADER_CHECK);
    append32(out, 0);
    out.insert(out.end(), block.begin(), block.end());
    fixChecksum(out);
    return out;
}

void fixChecksum(Bytes& container) {
    if (container.size() >= VXPRINT_CONTAINER_HEADER_SIZE)
        VxByteOrder::store32(container.data() + 28,
                             VxSignatureReader::checksum(container.data(), container.size()));
}

Bytes encodeBand(std::vector<VxLandmark> landmarks) {
    std::sort(landmarks.begin(), landmarks.end(),
              [](const VxLandmark& a, const VxLandmark& b) { return a.time < b.time; });
    Bytes out;
    int32_t previous = -(1 << 30);
    for (const VxLandmark& l : landmarks) {
        const int32_t delta = static_cast<int32_t>(l.time) - previous;
        if (delta < 0 || delta >= 255) {
            const Bytes e = escape(l.time);
            out.insert(out.end(), e.begin(), e.end());
            previous = static_cast<int32_t>(l.time);
        }
        const Bytes item =
            landmark(static_cast<uint8_t>(l.time - previous), l.magnitude, l.frequency);
        out.insert(out.end(), item.begin(), item.end());
        previous = static_cast<int32_t>(l.time);
    }
    out.resize((out.size() + 3) / 4 * 4, 0);
    return out;
}

} // namespace VxContainerBuilder
