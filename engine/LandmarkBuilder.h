#pragma once

#include "engine/RecordList.h"
#include "vxprint_format.h"

#include <stdint.h>

namespace vxprint {

class Arena;
struct SignatureChunk;

// One landmark (8 bytes, as kept in its list block).
struct LandmarkRecord {
    uint32_t time;      // frame index, 19 bits
    uint16_t magnitude; // S[t][i]
    uint16_t frequency; // 64 i + delta, in 1/64 bin
};
static_assert(sizeof(LandmarkRecord) == 8);

// Keeps the landmarks of the three frequency bands and turns them into the
// signature's chunks. At every window boundary select() keeps, per band, the
// strongest peaks up to the cap and refines their frequency; at freeze
// buildChunks() sorts each band by time and encodes it as a landmark stream.
class LandmarkBuilder {
public:
    static constexpr int kBands = VXPRINT_BAND_COUNT;
    static constexpr int32_t kDefaultCap = VXPRINT_LANDMARKS_PER_WINDOW;
    static constexpr uint32_t kLandmarkRecordSize = 8;
    static constexpr uint32_t kStreamItemSize = VXPRINT_STREAM_ITEM_SIZE;

    void init(BlockPool* pool, int32_t cap);
    // Gives back all list memory.
    void reset();

    // Band of a bin, or -1 for bins outside the three bands.
    static int bandOf(int bin);
    // Frequency in 1/64 bin of a peak at bin with the given neighbours.
    static uint16_t refinedFrequency(int bin, uint16_t below, uint16_t value, uint16_t above);

    // Selects from a window's pending peaks (the list is flattened and sorted
    // in place; the caller resets it afterwards).
    void select(RecordList& pending);

    // Builds the header chunk and the three band chunks, allocated from the
    // arena. A chunk whose memory cannot be obtained is left out, or written
    // without data.
    SignatureChunk* buildChunks(Arena& arena, int32_t sampleCount);

    RecordList& band(int b) { return bands_[b]; }
    const RecordList& band(int b) const { return bands_[b]; }
    int32_t cap() const { return cap_; }

private:
    void encodeBand(int b);

    int32_t cap_;
    RecordList bands_[kBands];
    RecordList stream_;
};

} // namespace vxprint
