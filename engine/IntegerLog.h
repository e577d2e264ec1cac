#pragma once

#include "engine/EngineTables.h"

#include <stdint.h>

namespace vxprint {

// Fixed-point base-2 logarithm of a bin energy, in units of 1/512 octave:
// within 1.2 of 512 log2(e) for e >= 2, with L(0) = L(1) = 0, L(2) = 512 and
// L(2^32) = 16384. The value is 512 times the index of the highest set bit
// plus a cubic in the 32 bits below it, all in 32-bit integers, so that every
// platform gives bit-identical spectra.
//
// The cubic only ever yields 0 .. 512, and over each 1/1024 of the mantissa
// range it takes at most two neighbouring values, stepping up once. So it is
// read from a table (kLogSteps, generated from the cubic itself and checked
// against it for every mantissa): the upper value and where the step lies.
// Rounding makes a few steps flicker up and down over a handful of
// mantissas; in those ranges the cubic is evaluated.
// Inline: it runs for every bin of every frame.
class IntegerLog {
public:
    static uint16_t of(uint64_t energy);
    // The cubic part for the 32 mantissa bits f below the highest set bit,
    // left-aligned: 0 .. 512.
    static int32_t cubic(uint32_t f);
    // The same from the table.
    static int32_t mantissa(uint32_t f);
};

namespace detail {

// Upper 32 bits of the signed 64-bit product.
inline int32_t high(int32_t a, int32_t b) {
    return static_cast<int32_t>((static_cast<int64_t>(a) * b) >> 32);
}

// Number of leading zero bits of e, for e != 0: the count-leading-zeros
// instruction where the compiler offers it, else a binary search.
inline int leadingZeros(uint64_t e) {
#if defined(__GNUC__) || defined(__clang__)
    return __builtin_clzll(e);
#else
    int n = 0;
    for (int step = 32; step > 0; step /= 2) {
        if ((e >> (64 - step)) == 0) {
            e <<= step;
            n += step;
        }
    }
    return n;
#endif
}

} // namespace detail

inline int32_t IntegerLog::cubic(uint32_t f) {
    using detail::high;
    const int32_t u = static_cast<int32_t>(f ^ 0x80000000u); // f - 2^31, as signed
    const int32_t t1 = high(0x027C3019, u);
    const int32_t t2 = high(2 * (t1 - 0x056EB31C), u);
    const int32_t t3 = high(0x3D80AE4D + 2 * t2, u);
    return (t3 >> 21) + 300;
}

inline int32_t IntegerLog::mantissa(uint32_t f) {
    const uint32_t entry = kLogSteps[f >> kLogStepShift];
    const uint32_t code = entry >> kLogStepShift;
    const uint32_t mask = (1u << kLogStepShift) - 1;
    if (code == kLogStepFlicker)
        return cubic(f);
    return static_cast<int32_t>(code) - ((f & mask) < (entry & mask) ? 1 : 0);
}

inline uint16_t IntegerLog::of(uint64_t energy) {
    // top = index of the highest set bit (0 for 0 and 1). Shifting it to bit
    // 63 leaves the 32 bits below it in bits 31 .. 62, left-aligned with
    // zeros shifted in; for 0 and 1 nothing is left.
    const int zeros = detail::leadingZeros(energy | 1);
    const int top = 63 - zeros;
    const uint32_t f = static_cast<uint32_t>((energy << zeros) >> 31);
    return static_cast<uint16_t>(512 * top + mantissa(f));
}

} // namespace vxprint
