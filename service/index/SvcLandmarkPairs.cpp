#include "service/index/SvcLandmarkPairs.h"

#include <cstddef>

uint32_t SvcLandmarkPairs::key(uint32_t anchorBin, uint32_t targetBin, uint32_t gap) {
    const int32_t distance = static_cast<int32_t>(targetBin) - static_cast<int32_t>(anchorBin);
    return ((anchorBin & 0x1FFu) << 15) |
           (static_cast<uint32_t>(distance + kMaxBinDistance + 1) & 0xFFu) << 7 | (gap & 0x7Fu);
}

void SvcLandmarkPairs::build(const SvcLandmarks& landmarks, std::vector<SvcLandmarkPair>& out) {
    const size_t count = landmarks.size();
    for (size_t a = 0; a < count; ++a) {
        const SvcLandmark& anchor = landmarks[a];
        const uint32_t anchorBin = binOf(anchor.frequency);
        uint32_t targets = 0;
        for (size_t b = a + 1; b < count && targets < kMaxTargets; ++b) {
            const SvcLandmark& target = landmarks[b];
            const uint32_t gap = target.time - anchor.time;
            if (gap < kMinGapFrames)
                continue;
            if (gap > kMaxGapFrames)
                break;
            const int32_t distance =
                static_cast<int32_t>(binOf(target.frequency)) - static_cast<int32_t>(anchorBin);
            if (distance < -kMaxBinDistance || distance > kMaxBinDistance)
                continue;
            out.push_back({key(anchorBin, binOf(target.frequency), gap), anchor.time});
            ++targets;
        }
    }
}
