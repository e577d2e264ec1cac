#include "service/index/SvcSpectralNoise.h"

#include <algorithm>
#include <cmath>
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

// out = music + scale (a + b) in single precision, held inside the 32-bit
// range and rounded towards zero. Its rounding (a part in 10^7 of the bin) is
// far below a step of the logarithm that follows.
inline int32_t noisyBin(int32_t music, int32_t a, int32_t b, float scale) {
    const float v =
        static_cast<float>(music) + (static_cast<float>(a) + static_cast<float>(b)) * scale;
    return static_cast<int32_t>(std::clamp(v, -kLimit, kLimit));
}

void addScaled(const int32_t* music, const int32_t* a, const int32_t* b, float scale,
               int32_t* out) {
    for (int k = 0; k < kArray; ++k)
        out[k] = noisyBin(music[k], a[k], b[k], scale);
}

#if defined(__x86_64__)
__attribute__((target("avx2"))) inline __m256 loadFloats(const int32_t* p) {
    return _mm256_cvtepi32_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

// The same eight lanes at a time, with the same operations in the same order
// (AVX2 alone has no fused multiply-add to contract them into).
__attribute__((target("avx2"))) void addScaledAvx2(const int32_t* music, const int32_t* a,
                                                   const int32_t* b, float scale, int32_t* out) {
    const __m256 factor = _mm256_set1_ps(scale);
    const __m256 high = _mm256_set1_ps(kLimit), low = _mm256_set1_ps(-kLimit);
    int k = 0;
    for (; k + 8 <= kArray; k += 8) {
        const __m256 sum = _mm256_add_ps(
            loadFloats(music + k),
            _mm256_mul_ps(_mm256_add_ps(loadFloats(a + k), loadFloats(b + k)), factor));
        const __m256 held = _mm256_max_ps(_mm256_min_ps(sum, high), low);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_cvttps_epi32(held));
    }
    for (; k < kArray; ++k)
        out[k] = noisyBin(music[k], a[k], b[k], scale);
}

bool hasAvx2() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
#endif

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
        const vxprint::TransformKernels& kernels = vxprint::TransformKernels::best();
        for (int k = 0; k < 2; ++k) {
            const size_t frames = kFrames[k];
            const size_t samples = (frames - 1) * 64 + FixedTransform::kFrameSize;
            const std::vector<float> noise = SvcPinkNoise::generate(samples, tableSeed(seed, k));
            std::vector<int32_t> scaled(samples);
            for (size_t n = 0; n < samples; ++n)
                scaled[n] = static_cast<int32_t>(
                    std::clamp(std::lround(kTableRms * noise[n]), -32767L, 32767L));
            table->m_frames[k].resize(frames);
            int32_t frame[FixedTransform::kFrameSize];
            for (size_t t = 0; t < frames; ++t) {
                // Frame t is the 1024 samples from 64 t on: a ring read from its start.
                kernels.windowRing(&scaled[t * 64], 0, frame);
                kernels.transform(frame, table->m_frames[k][t]);
            }
        }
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
    const SplitBins& first = tableFrame(0, frame, variant);
    const SplitBins& second = tableFrame(1, frame, variant);
    auto add = addScaled;
#if defined(__x86_64__)
    if (hasAvx2())
        add = addScaledAvx2;
#endif
    add(music.lowRe, first.lowRe, second.lowRe, scale, out.lowRe);
    add(music.lowIm, first.lowIm, second.lowIm, scale, out.lowIm);
    add(music.highRe, first.highRe, second.highRe, scale, out.highRe);
    add(music.highIm, first.highIm, second.highIm, scale, out.highIm);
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
        for (size_t at = 0; at < sizeof(SplitBins); at += 64)
            __builtin_prefetch(next + at);
    }
}
