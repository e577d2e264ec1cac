// The keys the index files landmarks under, the same for references and
// queries: each landmark (the anchor) is taken with two landmarks that follow
// it within a zone of time and frequency (its targets), the second target
// shortly after the first. A key packs the anchor's bin, each target's bin
// difference from the anchor, the anchor-to-first-target gap and the
// first-to-second-target gap, all exact, into kKeyBits bits; the anchor's
// time goes with it for voting.
//
// Why three landmarks and not two: a key of a pair has about 2^24 values,
// so its entries grow with the catalogue, and at millions of tracks a query
// would read millions of entries. A key of three has about 2^39 values:
// each key stays rare however large the catalogue (see docs/scaling.md for
// the rows a query reads at each size). It survives noise only when all
// three landmarks do; the matcher makes up for it by looking up the keys
// with each gap a frame off, and votes only nominate candidates, which are
// then checked landmark by landmark.
//
// The zones are fixed in time and frequency rather than "the next n
// landmarks", so that a reference, which keeps more landmarks than a query,
// still forms every key that the query forms from the same peaks. For the
// same reason an anchor's keys come in the order of their span (the time of
// the second target), and the limit of keys per anchor cuts them at a span:
// a dense reference stops at a shorter span than a sparse query, but up to
// there it has every key the query has. (Taking the nearest first target
// first would cut them by count instead, and a reference's third-nearest
// target is often a query's nearest.)
#pragma once

#include <cstdint>
#include <vector>

#include "service/index/SvcLandmark.h"

struct SvcLandmarkHash {
    uint64_t key = 0;        // < 1 << SvcLandmarkKeys::kKeyBits
    uint32_t anchorTime = 0; // frames
};

class SvcLandmarkKeys {
public:
    // The zone of an anchor's targets.
    static constexpr uint32_t kMinGapFrames = 1;
    static constexpr uint32_t kMaxGapFrames = 64;   // 0.51 s
    static constexpr int32_t kMaxBinDistance = 127; // bins of 7.8125 Hz either side
    // The second target follows the first by at least one frame and at most
    // this many.
    static constexpr uint32_t kMaxSecondGapFrames = 32;
    // Guards the key count where landmarks crowd (dense references): the
    // keys of shortest span first.
    static constexpr uint32_t kMaxKeysPerAnchor = 48;

    // 9 anchor bin, 8 + 8 target distances, 7 first gap, 6 second gap.
    static constexpr uint32_t kKeyBits = 38;

    // A landmark's spectrum bin: its frequency rounded to whole bins.
    static uint32_t binOf(uint16_t frequency) { return (frequency + 32u) >> 6; }

    static uint64_t key(uint32_t anchorBin, uint32_t firstBin, uint32_t firstGap,
                        uint32_t secondBin, uint32_t secondGap);
    // The gaps of a key, and the key with other gaps (within the zones).
    static uint32_t firstGapOf(uint64_t key) { return static_cast<uint32_t>(key >> 6) & 0x7Fu; }
    static uint32_t secondGapOf(uint64_t key) { return static_cast<uint32_t>(key) & 0x3Fu; }
    static uint64_t withGaps(uint64_t key, uint32_t firstGap, uint32_t secondGap) {
        return (key & ~uint64_t{0x1FFF}) | uint64_t{firstGap & 0x7Fu} << 6 | (secondGap & 0x3Fu);
    }

    // Appends the keys of `landmarks`, which must be sorted by time.
    static void build(const SvcLandmarks& landmarks, std::vector<SvcLandmarkHash>& out);
};
