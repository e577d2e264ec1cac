// The transform kernels again, compiled with AVX2 (see CMakeLists.txt); only
// called where the processor has it.
#include "engine/TransformKernels.h"

#include "engine/EngineTables.h"
#include "engine/FixedTransform.h"
#include "engine/IntegerLog.h"

#include <immintrin.h>
#include <stdint.h>

namespace vxprint {

namespace {
#include "engine/TransformKernelCode.h"

constexpr TransformKernels kAvx2Kernels = {windowRing, transformFrame, logSpectrum};
} // namespace

const TransformKernels& avx2TransformKernels() {
    return kAvx2Kernels;
}

} // namespace vxprint
