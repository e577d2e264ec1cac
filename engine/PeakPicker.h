#pragma once

#include "engine/RecordList.h"
#include "vxprint_format.h"

#include <stdint.h>

// x86-64 builds by GCC and Clang also carry a copy of the peak picker's step
// compiled for AVX2, for callers that check the processor themselves.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define VXPRINT_PEAK_PICKER_AVX2 1
#else
#define VXPRINT_PEAK_PICKER_AVX2 0
#endif

namespace vxprint {

class Framer;
class LandmarkBuilder;

// One pending peak (12 bytes, as kept in its list block).
struct PeakRecord {
    uint32_t position; // frame t in the low 19 bits, bin i above
    uint16_t below;    // S[t][i - 1]
    uint16_t value;    // S[t][i], the peak's magnitude
    uint16_t above;    // S[t][i + 1]
};
static_assert(sizeof(PeakRecord) == 12);

// Finds the local maxima of the spectrogram, one frame at a time. Each new
// spectrum is reduced by a 3-bin frequency maximum and a 7-frame time maximum
// into a 128-frame ring; the frame 45 frames back is then tested against its
// neighbourhood (+-10 bins over +-3 frames, +-1 bin over +-45 frames), and
// what survives goes to the pending list. Every 250 candidate frames the
// pending peaks are handed to the landmark builder for selection.
class PeakPicker {
public:
    static constexpr int kRingFrames = 128;
    static constexpr int kBins = 512;
    static constexpr int32_t kLookAhead = 45;
    static constexpr int32_t kWindowFrames = VXPRINT_WINDOW_FRAMES;
    static constexpr int kFirstCandidateBin = 10;
    static constexpr int kLastCandidateBin = 501;
    static constexpr uint32_t kPeakRecordSize = 12;

    void init(BlockPool* pool, LandmarkBuilder* builder);
    // Called by the framer after spectrum n (n = frameCount()) was stored.
    void step(const Framer& framer);
#if VXPRINT_PEAK_PICKER_AVX2
    // The same as step(), with the same results, for processors with AVX2.
    void stepAvx2(const Framer& framer);
#endif
    // Selects the peaks of the unfinished window.
    void flush();
    // Gives back the pending list's memory.
    void reset();

    // The peaks that step() puts in the pending list for frame t, appended to
    // `out` instead (the same records in the same order). Valid between the
    // step for frame t + kLookAhead and the one for frame t + kLookAhead + 38,
    // while the ring still holds the frames it reads. For analyses that share
    // one search among several window alignments.
    void examineInto(const Framer& framer, int32_t t, RecordList& out) const;

    int32_t frameCount() const {
        return frame_;
    }
    int32_t nextBoundary() const {
        return nextBoundary_;
    }
    const RecordList& pending() const {
        return pending_;
    }

private:
    void examine(const Framer& framer, int32_t t);
    void filter(const Framer& framer, int32_t n);
    void endOfFrame(int32_t t);
    template <typename Append> void search(const Framer& framer, int32_t t, Append append) const;
    const uint16_t* slot(int32_t frame) const {
        return ring_[frame & (kRingFrames - 1)];
    }

    uint16_t ring_[kRingFrames][kBins];
    int32_t frame_;
    RecordList pending_;
    int32_t nextBoundary_;
    LandmarkBuilder* builder_;
};

} // namespace vxprint
