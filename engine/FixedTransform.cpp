#include "engine/FixedTransform.h"

#include "engine/TransformKernels.h"

namespace vxprint {

namespace {

// The split bins in bin order.
void storeBins(const SplitBins& in, ComplexBin* out) {
    constexpr int kHalf = SplitBins::kHalf;
    for (int k = 0; k <= kHalf; ++k)
        out[k] = {in.lowRe[k], in.lowIm[k]};
    for (int k = kHalf + 1; k < 2 * kHalf; ++k)
        out[k] = {in.highRe[2 * kHalf - k], in.highIm[2 * kHalf - k]};
}

} // namespace

void FixedTransform::window(const int32_t* ring, uint32_t start, int32_t* y) {
    TransformKernels::best().windowRing(ring, start, y);
}

bool FixedTransform::realTransform(const int32_t* y, int size, ComplexBin* out) {
    if (size != kFrameSize)
        return false;
    SplitBins bins;
    TransformKernels::best().transform(y, bins);
    storeBins(bins, out);
    return true;
}

void FixedTransform::spectrum(const int32_t* ring, uint32_t start, int32_t* scratch,
                              ComplexBin* bins, uint16_t* out) {
    const TransformKernels& kernels = TransformKernels::best();
    kernels.windowRing(ring, start, scratch);
    SplitBins halves;
    kernels.transform(scratch, halves);
    if (bins != nullptr)
        storeBins(halves, bins);
    kernels.logSpectrum(halves, out);
}

} // namespace vxprint
