// The pairs of landmarks that the index hashes, the same for references and
// queries: each landmark (the anchor) is paired with the landmarks that follow
// it within a zone of time and frequency. A pair's hash packs the anchor's bin,
// the bin difference and the time gap, all exact, into kKeyBits bits; the
// anchor's time goes with it for voting.
//
// The zone is fixed in time and frequency rather than "the next n
// landmarks", so that a reference, which keeps more landmarks than a query,
// still forms every pair that the query forms from the same peaks.
#pragma once

#include <cstdint>
#include <vector>

#include "service/index/SvcLandmark.h"

struct SvcLandmarkPair {
    uint32_t key = 0;        // < 1 << SvcLandmarkPairs::kKeyBits
    uint32_t anchorTime = 0; // frames
};

class SvcLandmarkPairs {
public:
    static constexpr uint32_t kMinGapFrames = 1;
    static constexpr uint32_t kMaxGapFrames = 96;   // 0.77 s
    static constexpr int32_t kMaxBinDistance = 127; // bins of 7.8125 Hz either side
    // Guards the pair count where landmarks crowd (dense references).
    static constexpr uint32_t kMaxTargets = 32;
    static constexpr uint32_t kKeyBits = 24; // 9 anchor bin, 8 distance, 7 gap

    // A landmark's spectrum bin: its frequency rounded to whole bins.
    static uint32_t binOf(uint16_t frequency) { return (frequency + 32u) >> 6; }

    static uint32_t key(uint32_t anchorBin, uint32_t targetBin, uint32_t gap);
    // The time gap of a key, and the key with another gap (within the zone).
    static uint32_t gapOf(uint32_t key) { return key & 0x7Fu; }
    static uint32_t withGap(uint32_t key, uint32_t gap) { return (key & ~0x7Fu) | (gap & 0x7Fu); }

    // Appends the pairs of `landmarks`, which must be sorted by time.
    static void build(const SvcLandmarks& landmarks, std::vector<SvcLandmarkPair>& out);
};
