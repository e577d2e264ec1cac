#include "engine/PeakPicker.h"

#include "engine/Framer.h"
#include "engine/LandmarkBuilder.h"

#include <string.h>

// The search runs inside step() as it always has; examineInto() gets its own
// copy of it rather than a call on the engine's path.
#if defined(__GNUC__) || defined(__clang__)
#define VXPRINT_ALWAYS_INLINE __attribute__((always_inline)) inline
#else
#define VXPRINT_ALWAYS_INLINE inline
#endif

namespace vxprint {

namespace {

inline uint16_t max2(uint16_t a, uint16_t b) {
    return a > b ? a : b;
}

// Copy with the frequency maximum over bins j .. j + 2 (the top two bins keep
// their own values), then the time maximum in three doubling steps: once
// frame k + 6 is in, slot k covers frames k .. k + 6. Slots of frames before 0
// start as zeros. One pass over the bins does all four steps; the five rows
// never overlap, which lets the compiler run the loop on vector lanes.
VXPRINT_ALWAYS_INLINE void filterFrame(const uint16_t* __restrict s, uint16_t* __restrict m,
                                       uint16_t* __restrict m1, uint16_t* __restrict m3,
                                       uint16_t* __restrict m6) {
    auto add = [&](int j, uint16_t v) {
        m[j] = v;
        const uint16_t v1 = max2(m1[j], v);
        m1[j] = v1;
        const uint16_t v3 = max2(m3[j], v1);
        m3[j] = v3;
        m6[j] = max2(m6[j], v3);
    };
    for (int j = 0; j < PeakPicker::kBins - 2; ++j)
        add(j, max2(max2(s[j], s[j + 1]), s[j + 2]));
    for (int j = PeakPicker::kBins - 2; j < PeakPicker::kBins; ++j)
        add(j, s[j]);
}

// survives[i] = 1 where c = value[i] is not zero and not below block[i], the
// maximum of its 3 x 7 block, else 0.
VXPRINT_ALWAYS_INLINE void markSurvivors(const uint16_t* __restrict value,
                                         const uint16_t* __restrict block,
                                         uint8_t* __restrict survives, int count) {
    for (int i = 0; i < count; ++i)
        survives[i] = static_cast<uint8_t>((value[i] != 0) & (value[i] >= block[i]));
}

} // namespace

void PeakPicker::init(BlockPool* pool, LandmarkBuilder* builder) {
    for (auto& row : ring_)
        for (uint16_t& v : row)
            v = 0;
    frame_ = 0;
    pending_.init(pool, kPeakRecordSize);
    nextBoundary_ = kWindowFrames;
    builder_ = builder;
}

void PeakPicker::step(const Framer& framer) {
    const int32_t n = frame_;
    filter(framer, n);
    if (n >= kLookAhead) {
        const int32_t t = n - kLookAhead;
        examine(framer, t);
        endOfFrame(t);
    }
    frame_ = n + 1;
}

VXPRINT_ALWAYS_INLINE void PeakPicker::filter(const Framer& framer, int32_t n) {
    filterFrame(framer.spectrum(n), ring_[n & (kRingFrames - 1)],
                ring_[(n - 1) & (kRingFrames - 1)], ring_[(n - 3) & (kRingFrames - 1)],
                ring_[(n - 6) & (kRingFrames - 1)]);
}

// After frame t was examined: at a window boundary its pending peaks go to
// the landmark builder.
VXPRINT_ALWAYS_INLINE void PeakPicker::endOfFrame(int32_t t) {
    if (t >= nextBoundary_ - 1) {
        builder_->select(pending_);
        pending_.reset();
        nextBoundary_ += kWindowFrames;
    }
}

// Finds the peaks of frame t and hands each to append(), in rising bin order.
template <typename Append>
VXPRINT_ALWAYS_INLINE void PeakPicker::search(const Framer& framer, int32_t t,
                                              Append append) const {
    const uint16_t* s = framer.spectrum(t);
    const uint16_t* near = slot(t - 3); // frames t - 3 .. t + 3
    // Slots whose entries i - 1 together cover frames t - 45 .. t - 1 and
    // t + 1 .. t + 45 over bins i - 1 .. i + 1.
    static constexpr int32_t kTimeOffsets[14] = {-7,  1,  4,   -10, 11,  -17, 18,
                                                 -24, 25, -31, 32,  -38, 39,  -45};
    const uint16_t* far[14];
    for (int k = 0; k < 14; ++k)
        far[k] = slot(t + kTimeOffsets[k]);

    // The first test, that the value is the maximum of its own 3 x 7 block
    // and not zero, rejects most bins. It runs over all bins at once into a
    // byte per bin, eight of which are then tested as one word; only the
    // survivors get the neighbourhood tests, still in rising bin order.
    constexpr int kFirst = kFirstCandidateBin, kEnd = kLastCandidateBin + 1;
    constexpr int kWords = (kEnd - kFirst + 7) / 8;
    uint8_t survives[kWords * 8];
    markSurvivors(s + kFirst, near + kFirst - 1, survives, kEnd - kFirst);
    for (int b = kEnd - kFirst; b < kWords * 8; ++b)
        survives[b] = 0;

    for (int word = 0; word < kWords; ++word) {
        uint64_t any;
        memcpy(&any, survives + 8 * word, 8);
        if (any == 0)
            continue;
        for (int byte = 0; byte < 8; ++byte) {
            if (survives[8 * word + byte] == 0)
                continue;
            const int i = kFirst + 8 * word + byte;
            const uint16_t c = s[i];
            uint16_t f = max2(max2(near[i - 10], near[i - 7]), max2(near[i - 4], near[i - 3]));
            f = max2(f, max2(max2(near[i + 1], near[i + 2]), max2(near[i + 5], near[i + 8])));
            if (c <= f)
                continue;
            uint16_t top = f;
            for (int k = 0; k < 14; ++k)
                top = max2(top, far[k][i - 1]);
            if (c <= top)
                continue;
            const PeakRecord peak = {(static_cast<uint32_t>(t) & 0x7FFFFu) |
                                         (static_cast<uint32_t>(i) << 19),
                                     s[i - 1], c, s[i + 1]};
            append(peak);
        }
    }
}

void PeakPicker::examine(const Framer& framer, int32_t t) {
    search(framer, t, [this](const PeakRecord& peak) { (void)pending_.append(&peak); });
}

void PeakPicker::examineInto(const Framer& framer, int32_t t, RecordList& out) const {
    search(framer, t, [&out](const PeakRecord& peak) { (void)out.append(&peak); });
}

#if VXPRINT_PEAK_PICKER_AVX2
namespace {
// Appends to a list; a class rather than a lambda, whose own function would
// not be compiled for AVX2.
struct AppendTo {
    RecordList* list;
    void operator()(const PeakRecord& peak) const { (void)list->append(&peak); }
};
} // namespace

// The filters and the search are inlined here, so that the compiler runs
// their loops on AVX2's wider lanes; the arithmetic is the same integer code.
__attribute__((target("avx2"))) void PeakPicker::stepAvx2(const Framer& framer) {
    const int32_t n = frame_;
    filter(framer, n);
    if (n >= kLookAhead) {
        const int32_t t = n - kLookAhead;
        search(framer, t, AppendTo{&pending_});
        endOfFrame(t);
    }
    frame_ = n + 1;
}
#endif

void PeakPicker::flush() {
    builder_->select(pending_);
    pending_.reset();
}

void PeakPicker::reset() {
    pending_.reset();
}

} // namespace vxprint
