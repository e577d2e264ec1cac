#include "service/index/SvcSpectralNoise.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

#include "engine/FixedTransform.h"
#include "service/index/SvcLogSpectrum.h"
#include "service/index/SvcPinkNoise.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using vxprint::FixedTransform;
using vxprint::SplitBins;

constexpr int kArray = SplitBins::kHalf + 1;
constexpr float kLimit = 2147483520.f; // the largest float below 2^31

// music + (a + b) unit scale in single precision, held inside the 32-bit
// range and rounded towards zero. Its rounding (a part in 10^7 of the bin) is
// far below a step of the logarithm that follows.
inline int32_t noisyBin(int32_t music, int16_t a, int16_t b, float unit, float scale) {
    const float noise = (static_cast<float>(a) + static_cast<float>(b)) * (unit * scale);
    return static_cast<int32_t>(std::clamp(static_cast<float>(music) + noise, -kLimit, kLimit));
}

void addScaled(const int32_t* music, const int16_t* a, const int16_t* b, const float* unit,
               float scale, int32_t* out) {
    for (int k = 0; k < kArray; ++k)
        out[k] = noisyBin(music[k], a[k], b[k], unit[k], scale);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256 loadFloats(const int16_t* p) {
    return _mm256_cvtepi32_ps(
        _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// The same eight lanes at a time, with the same operations in the same order
// (AVX2 alone has no fused multiply-add to contract them into).
__attribute__((target("avx2"))) void addScaledAvx2(const int32_t* music, const int16_t* a,
                                                   const int16_t* b, const float* unit, float scale,
                                                   int32_t* out) {
    const __m256 factor = _mm256_set1_ps(scale);
    const __m256 high = _mm256_set1_ps(kLimit), low = _mm256_set1_ps(-kLimit);
    int k = 0;
    for (; k + 8 <= kArray; k += 8) {
        const __m256 noise = _mm256_mul_ps(_mm256_add_ps(loadFloats(a + k), loadFloats(b + k)),
                                           _mm256_mul_ps(_mm256_loadu_ps(unit + k), factor));
        const __m256 sum = _mm256_add_ps(
            _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(music + k))),
            noise);
        const __m256 held = _mm256_max_ps(_mm256_min_ps(sum, high), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_cvttps_epi32(held));
    }
    for (; k < kArray; ++k)
        out[k] = noisyBin(music[k], a[k], b[k], unit[k], scale);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

// The noise samples of table k of a seed: its pink noise at kTableRms,
// rounded to 16 bits.
std::vector<int32_t> tableSamples(uint32_t seed, int k) {
    const size_t samples = (SvcSpectralNoise::kFrames[k] - 1) * 64 + FixedTransform::kFrameSize;
    const std::vector<float> noise =
        SvcPinkNoise::generate(samples, SvcSpectralNoise::tableSeed(seed, k));
    std::vector<int32_t> out(samples);
    for (size_t n = 0; n < samples; ++n)
        out[n] = static_cast<int32_t>(
            std::clamp(std::lround(SvcSpectralNoise::kTableRms * noise[n]), -32767L, 32767L));
    return out;
}

// Calls f(table, frame, bins) for every frame of both tables.
template <typename F> void eachFrame(const std::vector<int32_t> (&samples)[2], F f) {
    const vxprint::TransformKernels& kernels = vxprint::TransformKernels::best();
    int32_t windowed[FixedTransform::kFrameSize];
    SplitBins bins;
    for (int k = 0; k < 2; ++k) {
        for (size_t t = 0; t < SvcSpectralNoise::kFrames[k]; ++t) {
            // Frame t is the 1024 samples from 64 t on: a ring read from its start.
            kernels.windowRing(&samples[k][t * 64], 0, windowed);
            kernels.transform(windowed, bins);
            f(k, t, bins);
        }
    }
}

// f(array of a, the same array of b) for each of the four arrays.
template <typename A, typename B, typename F> void eachArray(A& a, B& b, F f) {
    f(a.lowRe, b.lowRe);
    f(a.lowIm, b.lowIm);
    f(a.highRe, b.highRe);
    f(a.highIm, b.highIm);
}

} // namespace

uint32_t SvcSpectralNoise::tableSeed(uint32_t seed, int table) {
    return table == 0 ? seed : seed ^ 0xA5A50000u;
}

std::shared_ptr<const SvcSpectralNoise> SvcSpectralNoise::forSeed(uint32_t seed) {
    static std::mutex lock;
    static std::map<uint32_t, std::shared_ptr<const SvcSpectralNoise>> tables;
    std::lock_guard guard(lock);
    if (const auto found = tables.find(seed); found != tables.end())
        return found->second;
    try {
        auto table = std::make_shared<SvcSpectralNoise>();
        const std::vector<int32_t> samples[2] = {tableSamples(seed, 0), tableSamples(seed, 1)};
        // The largest value of each bin, then every bin in its unit (two runs
        // of the transform, which take a few milliseconds).
        Split<int64_t> largest{};
        eachFrame(samples, [&](int, size_t, const SplitBins& bins) {
            eachArray(bins, largest, [](const int32_t* from, int64_t* most) {
                for (int k = 0; k < kArray; ++k)
                    most[k] = std::max(most[k], std::abs(int64_t{from[k]}));
            });
        });
        eachArray(largest, table->m_unit, [](const int64_t* most, float* unit) {
            for (int k = 0; k < kArray; ++k)
                unit[k] = std::max(1.0f, static_cast<float>(most[k]) / 32767.0f);
        });
        for (int k = 0; k < 2; ++k)
            table->m_frames[k].resize(kFrames[k]);
        eachFrame(samples, [&](int k, size_t t, const SplitBins& bins) {
            Split<int16_t>& to = table->m_frames[k][t];
            auto put = [&](const int32_t* from, int16_t* values, const float* unit) {
                for (int j = 0; j < kArray; ++j)
                    values[j] = static_cast<int16_t>(
                        std::clamp(std::lround(from[j] / double{unit[j]}), -32767L, 32767L));
            };
            put(bins.lowRe, to.lowRe, table->m_unit.lowRe);
            put(bins.lowIm, to.lowIm, table->m_unit.lowIm);
            put(bins.highRe, to.highRe, table->m_unit.highRe);
            put(bins.highIm, to.highIm, table->m_unit.highIm);
        });
        tables.emplace(seed, table);
        return table;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

float SvcSpectralNoise::scaleFor(double noisePower) {
    // Each table carries half the noise's power.
    return noisePower > 0 ? static_cast<float>(std::sqrt(noisePower / 2) / kTableRms) : 0.f;
}

void SvcSpectralNoise::addTo(const SplitBins& music, uint64_t frame, uint32_t variant, float scale,
                             SplitBins& out) const {
    const Split<int16_t>& first = tableFrame(0, frame, variant);
    const Split<int16_t>& second = tableFrame(1, frame, variant);
    auto add = addScaled;
#if defined(__x86_64__)
    if (hasAvx2())
        add = addScaledAvx2;
#endif
    add(music.lowRe, first.lowRe, second.lowRe, m_unit.lowRe, scale, out.lowRe);
    add(music.lowIm, first.lowIm, second.lowIm, m_unit.lowIm, scale, out.lowIm);
    add(music.highRe, first.highRe, second.highRe, m_unit.highRe, scale, out.highRe);
    add(music.highIm, first.highIm, second.highIm, m_unit.highIm, scale, out.highIm);
}

void SvcSpectralNoise::logSpectrum(const SplitBins& music, uint64_t frame, uint32_t variant,
                                   float scale, uint16_t* out) const {
    SplitBins noisy;
    addTo(music, frame, variant, scale, noisy);
    SvcLogSpectrum::of(noisy, out);
    // The tables are too large for the nearer caches, and a frame's other
    // work (the transform, the peak search) is long enough to fetch the
    // next frame's noise meanwhile.
    for (int k = 0; k < 2; ++k) {
        const char* next = reinterpret_cast<const char*>(&tableFrame(k, frame + 1, variant));
        for (size_t at = 0; at < sizeof(Split<int16_t>); at += 64)
            __builtin_prefetch(next + at);
    }
}
