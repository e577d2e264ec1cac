#include "engine/TransformKernels.h"

#include "engine/EngineTables.h"
#include "engine/FixedTransform.h"
#include "engine/IntegerLog.h"

#include <stdint.h>

namespace vxprint {

namespace {
#include "engine/TransformKernelCode.h"

constexpr TransformKernels kBaselineKernels = {windowRing, transformFrame, logSpectrum};
} // namespace

#if defined(VXPRINT_AVX2_KERNELS)
// In TransformKernelsAvx2.cpp.
const TransformKernels& avx2TransformKernels();
#endif

const TransformKernels& TransformKernels::baseline() {
    return kBaselineKernels;
}

const TransformKernels* TransformKernels::avx2() {
#if defined(VXPRINT_AVX2_KERNELS)
    // The C library's start-up has run the compiler's processor probe, so
    // this reads a word it filled in.
    if (__builtin_cpu_supports("avx2"))
        return &avx2TransformKernels();
#endif
    return nullptr;
}

const TransformKernels& TransformKernels::best() {
    const TransformKernels* wide = avx2();
    return wide != nullptr ? *wide : baseline();
}

} // namespace vxprint
