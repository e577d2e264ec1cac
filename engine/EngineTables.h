#pragma once

#include <stdint.h>

// Constant tables of the engine, computed once by tools/engine-tables (which
// needs floating point) and committed as EngineTables.cpp, so that the engine
// itself computes in integers only.
namespace vxprint {

// Analysis window: the first half of a 1024-point Hann window without its
// zero end points, in Q31: w[n] = round(2^31 (0.5 - 0.5 cos(2 pi (n + 1) / 1025))).
// The second half mirrors the first.
inline constexpr int kWindowSize = 512;
extern const int32_t kWindow[kWindowSize];

// Half of the 32-tap symmetric low-pass of the 44100 -> 11025 Hz decimator.
inline constexpr int kDecimatorTaps = 16;
extern const int32_t kDecimatorCoefficients[kDecimatorTaps];

// The 8/11 resampler: eight phases of 18 values. C[18p + j] weights the j-th
// newest input in phase p and the (35 - j)-th newest in phase 7 - p.
inline constexpr int kResamplerPhases = 8;
inline constexpr int kResamplerHalfTaps = 18;
inline constexpr int kResamplerCoefficientCount = kResamplerPhases * kResamplerHalfTaps;
extern const int32_t kResamplerCoefficients[kResamplerCoefficientCount];

// Twiddle factors: word 0 is the largest transform size served (1024); then
// for i = 0 .. 1023 the pair cos(2 pi i / 1024), sin(2 pi i / 1024) in Q30.
inline constexpr int kTwiddleSize = 1024;
inline constexpr int kTwiddleWords = 1 + 2 * kTwiddleSize;
extern const int32_t kTwiddles[kTwiddleWords];

// The twiddles of the transform's last radix-4 pass as rows over k = 0 .. 127:
// for j = 1, 2, 3 the cosines of j k / 512 of a turn reduced to the first
// quadrant (the entry of index 2 j k mod 256 above), then the sines likewise.
inline constexpr int kLastPassSpan = 128;
inline constexpr int kLastPassTwiddleWords = 2 * 3 * kLastPassSpan;
extern const int32_t kLastPassTwiddles[kLastPassTwiddleWords];
// The same rows for the whole angle j k / 512 of a turn, signed, unreduced.
extern const int32_t kLastPassSignedTwiddles[kLastPassTwiddleWords];

// The cubic part of the integer logarithm (IntegerLog) over each 1/1024 of
// the 32-bit mantissa range, whose index is the mantissa's top 10 bits. Bits
// 0 .. 21 hold the offset s within the range where the cubic steps up, bits
// 22 .. 31 a code c: the cubic is c - 1 below s and c from s on (a range
// without a step has s = 0); c = kLogStepFlicker marks the few ranges whose
// step flickers, where the cubic itself is evaluated.
inline constexpr int kLogStepShift = 22;
inline constexpr int kLogStepCount = 1 << (32 - kLogStepShift);
inline constexpr uint32_t kLogStepFlicker = 1023;
extern const uint32_t kLogSteps[kLogStepCount];

inline int32_t twiddleCos(int i) {
    return kTwiddles[1 + 2 * i];
}
inline int32_t twiddleSin(int i) {
    return kTwiddles[2 + 2 * i];
}

} // namespace vxprint
