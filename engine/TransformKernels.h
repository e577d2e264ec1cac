#pragma once

#include <stdint.h>

namespace vxprint {

// The transform's result before it is put in bin order: bins k and 512 - k
// come out of the split together and stay in separate arrays over k, each
// read and written in rising order. Bin k is in low, bin 512 - k in high, for
// k = 0 .. 256 (high[0] and high[256] unused).
struct SplitBins {
    static constexpr int kHalf = 256;
    int32_t lowRe[kHalf + 1], lowIm[kHalf + 1];
    int32_t highRe[kHalf + 1], highIm[kHalf + 1];
};

// The inner loops of FixedTransform, written as plain loops over vector lanes
// (see TransformKernelCode.h). They are compiled for the processor's baseline
// (SSE2 on x86-64, NEON on AArch64) and, on x86-64, a second time for AVX2,
// whose lanes are twice as wide and whose copy is written mostly with AVX2
// intrinsics; the running processor picks. Both give the same bits.
class TransformKernels {
public:
    // y = the windowed frame ring[(start + n) mod 1024], n = 0 .. 1023.
    void (*windowRing)(const int32_t* ring, uint32_t start, int32_t* y);
    // The 1024-point transform of the real sequence y, split.
    void (*transform)(const int32_t* y, SplitBins& out);
    // out[k] = IntegerLog::of(|X[k]|^2) for the 512 bins, in bin order.
    void (*logSpectrum)(const SplitBins& in, uint16_t* out);

    // The kernels for the running processor.
    static const TransformKernels& best();
    static const TransformKernels& baseline();
    // The AVX2 kernels, or null where they are not built or the processor
    // lacks AVX2.
    static const TransformKernels* avx2();
};

} // namespace vxprint
