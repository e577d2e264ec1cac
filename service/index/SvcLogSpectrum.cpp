#include "service/index/SvcLogSpectrum.h"

#include <algorithm>

#include "engine/IntegerLog.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using vxprint::SplitBins;

uint16_t exactLog(int32_t re, int32_t im) {
    const int64_t energy = int64_t{re} * re + int64_t{im} * im;
    return vxprint::IntegerLog::of(static_cast<uint64_t>(energy));
}

#if defined(__x86_64__)
// IntegerLog's cubic of the mantissa bits f is, before its products are
// rounded down, 300 + c1 u + c2 u^2 + c3 u^3 with u = f / 2^32 - 1/2; the
// coefficients are its integer constants over 2^21.
constexpr float kC0 = 300;
constexpr float kC1 = static_cast<float>(0x3D80AE4D / 2097152.0);
constexpr float kC2 = static_cast<float>(-4.0 * 0x056EB31C / 2097152.0);
constexpr float kC3 = static_cast<float>(4.0 * 0x027C3019 / 2097152.0);
// The float energy is within 3e-7 of the exact one, so the float cubic is
// within 3e-4 of the integer one before that is rounded down (1.8e-4 the
// most seen over 10^8 energies); a cubic closer than this to a whole number
// is computed again. Where the float energy rounds up to the next power of
// two, the cubic's ends give the same value: 512.49 rounds down to 512 of
// the octave below, 0.59 to 0 of the one above.
constexpr float kNear = 2e-3f;

// Eight bins from re[0 .. 7] and im[0 .. 7] into dst[0 .. 7], or into
// dst[7 .. 0] when kReverse.
template <bool kReverse>
__attribute__((target("avx2,fma"))) inline void eightBins(const int32_t* re, const int32_t* im,
                                                          uint16_t* dst) {
    const __m256 r = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(re)));
    const __m256 i = _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(im)));
    const __m256i bits = _mm256_castps_si256(_mm256_fmadd_ps(r, r, _mm256_mul_ps(i, i)));
    // The exponent (127 for 1) and u from the mantissa, 1 .. 2 less 1.5.
    const __m256i exponent = _mm256_srli_epi32(bits, 23);
    const __m256 mantissa = _mm256_castsi256_ps(_mm256_or_si256(
        _mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x3F800000)));
    const __m256 u = _mm256_sub_ps(mantissa, _mm256_set1_ps(1.5f));
    __m256 cubic = _mm256_fmadd_ps(_mm256_set1_ps(kC3), u, _mm256_set1_ps(kC2));
    cubic = _mm256_fmadd_ps(cubic, u, _mm256_set1_ps(kC1));
    cubic = _mm256_fmadd_ps(cubic, u, _mm256_set1_ps(kC0)); // 0.58 .. 512.5
    const __m256i whole = _mm256_cvttps_epi32(cubic);
    const __m256 fraction = _mm256_sub_ps(cubic, _mm256_cvtepi32_ps(whole));
    unsigned near = static_cast<unsigned>(_mm256_movemask_ps(
        _mm256_or_ps(_mm256_cmp_ps(fraction, _mm256_set1_ps(kNear), _CMP_LT_OQ),
                     _mm256_cmp_ps(fraction, _mm256_set1_ps(1 - kNear), _CMP_GT_OQ))));
    // 512 (exponent - 127) + whole: an energy of 0 comes out below 0 and
    // packs to 0, as IntegerLog gives for 0 and 1.
    const __m256i value = _mm256_add_epi32(_mm256_slli_epi32(exponent, 9),
                                           _mm256_sub_epi32(whole, _mm256_set1_epi32(127 * 512)));
    __m128i packed =
        _mm_packus_epi32(_mm256_castsi256_si128(value), _mm256_extracti128_si256(value, 1));
    if (kReverse)
        packed = _mm_shuffle_epi8(
            packed, _mm_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), packed);
    for (int lane = 0; near != 0; ++lane, near >>= 1)
        if ((near & 1) != 0)
            dst[kReverse ? 7 - lane : lane] = exactLog(re[lane], im[lane]);
}

__attribute__((target("avx2,fma"))) void ofAvx2(const SplitBins& in, uint16_t* out) {
    constexpr int kHalf = SplitBins::kHalf;
    for (int k = 0; k < kHalf; k += 8)
        eightBins<false>(in.lowRe + k, in.lowIm + k, out + k);
    out[kHalf] = exactLog(in.lowRe[kHalf], in.lowIm[kHalf]);
    // Bin 2 kHalf - j is high[j], j = 1 .. kHalf - 1; eight at a time from
    // j = 1, the last group overlapping the one before.
    for (int j = 1; j + 8 <= kHalf; j += 8)
        eightBins<true>(in.highRe + j, in.highIm + j, out + 2 * kHalf - j - 7);
    eightBins<true>(in.highRe + kHalf - 8, in.highIm + kHalf - 8, out + kHalf + 1);
}

// The groups of eight that ofAvx2 takes for bins kFirstBandBin ..
// kLastBandBin: low[16 ..], and high[49 ..] (bins 463 down).
__attribute__((target("avx2,fma"))) void bandAvx2(const SplitBins& in, uint16_t* out) {
    constexpr int kHalf = SplitBins::kHalf;
    static_assert(SvcLogSpectrum::kFirstBandBin % 8 == 0);
    static_assert((2 * kHalf - SvcLogSpectrum::kLastBandBin - 1) % 8 == 0);
    for (int k = SvcLogSpectrum::kFirstBandBin; k < kHalf; k += 8)
        eightBins<false>(in.lowRe + k, in.lowIm + k, out + k);
    out[kHalf] = exactLog(in.lowRe[kHalf], in.lowIm[kHalf]);
    for (int j = 2 * kHalf - SvcLogSpectrum::kLastBandBin; j + 8 <= kHalf; j += 8)
        eightBins<true>(in.highRe + j, in.highIm + j, out + 2 * kHalf - j - 7);
    eightBins<true>(in.highRe + kHalf - 8, in.highIm + kHalf - 8, out + kHalf + 1);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return has;
}
#endif

} // namespace

void SvcLogSpectrum::of(const SplitBins& bins, uint16_t* out) {
#if defined(__x86_64__)
    if (hasAvx2()) {
        ofAvx2(bins, out);
        return;
    }
#endif
    vxprint::TransformKernels::best().logSpectrum(bins, out);
}

void SvcLogSpectrum::ofBand(const SplitBins& bins, uint16_t* out) {
    constexpr int kHalf = SplitBins::kHalf;
    std::fill(out, out + kFirstBandBin, 0);
    std::fill(out + kLastBandBin + 1, out + 2 * kHalf, 0);
#if defined(__x86_64__)
    if (hasAvx2()) {
        bandAvx2(bins, out);
        return;
    }
#endif
    for (int k = kFirstBandBin; k <= kLastBandBin; ++k)
        out[k] = k <= kHalf ? exactLog(bins.lowRe[k], bins.lowIm[k])
                            : exactLog(bins.highRe[2 * kHalf - k], bins.highIm[2 * kHalf - k]);
}
