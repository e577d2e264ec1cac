#include "service/index/SvcLandmarkKeys.h"

#include <cstddef>

namespace {

uint64_t distanceField(uint32_t fromBin, uint32_t toBin) {
    const int32_t distance = static_cast<int32_t>(toBin) - static_cast<int32_t>(fromBin);
    return static_cast<uint64_t>(distance + SvcLandmarkKeys::kMaxBinDistance + 1) & 0xFFu;
}

} // namespace

uint64_t SvcLandmarkKeys::key(uint32_t anchorBin, uint32_t firstBin, uint32_t firstGap,
                              uint32_t secondBin, uint32_t secondGap) {
    return uint64_t{anchorBin & 0x1FFu} << 29 | distanceField(anchorBin, firstBin) << 21 |
           distanceField(anchorBin, secondBin) << 13 | uint64_t{firstGap & 0x7Fu} << 6 |
           (secondGap & 0x3Fu);
}

void SvcLandmarkKeys::build(const SvcLandmarks& landmarks, std::vector<SvcLandmarkHash>& out) {
    const size_t count = landmarks.size();
    // The anchor's targets: index and bin.
    std::vector<std::pair<size_t, uint32_t>> targets;
    for (size_t a = 0; a < count; ++a) {
        const SvcLandmark& anchor = landmarks[a];
        const uint32_t anchorBin = binOf(anchor.frequency);
        targets.clear();
        for (size_t b = a + 1; b < count; ++b) {
            const SvcLandmark& target = landmarks[b];
            const uint32_t gap = target.time - anchor.time;
            if (gap < kMinGapFrames)
                continue;
            if (gap > kMaxGapFrames)
                break;
            const uint32_t bin = binOf(target.frequency);
            const int32_t distance = static_cast<int32_t>(bin) - static_cast<int32_t>(anchorBin);
            if (distance < -kMaxBinDistance || distance > kMaxBinDistance)
                continue;
            targets.push_back({b, bin});
        }
        // Pairs of targets in the order of the second target's time, the
        // first at most kMaxSecondGapFrames before it, nearest the anchor
        // first.
        uint32_t made = 0;
        for (size_t j = 1; j < targets.size() && made < kMaxKeysPerAnchor; ++j) {
            const SvcLandmark& second = landmarks[targets[j].first];
            for (size_t i = 0; i < j && made < kMaxKeysPerAnchor; ++i) {
                const SvcLandmark& first = landmarks[targets[i].first];
                const uint32_t secondGap = second.time - first.time;
                if (secondGap < 1 || secondGap > kMaxSecondGapFrames)
                    continue;
                out.push_back({key(anchorBin, targets[i].second, first.time - anchor.time,
                                   targets[j].second, secondGap),
                               anchor.time});
                ++made;
            }
        }
    }
}
