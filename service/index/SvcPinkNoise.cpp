#include "service/index/SvcPinkNoise.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// The noise before its power is normalised, one value after the other: the
// same seed gives the same values whatever the length asked for.
class NoiseSource {
public:
    explicit NoiseSource(uint32_t seed) : m_rng(seed) {}

    float next() {
        // White noise through a three-pole filter that approximates 1/f
        // within about 0.5 dB over the audible range.
        const float white = m_gauss(m_rng);
        m_b0 = 0.99765f * m_b0 + white * 0.0990460f;
        m_b1 = 0.96300f * m_b1 + white * 0.2965164f;
        m_b2 = 0.57000f * m_b2 + white * 1.0526913f;
        return m_b0 + m_b1 + m_b2 + white * 0.1848f;
    }

private:
    std::mt19937 m_rng;
    std::normal_distribution<float> m_gauss{0.f, 1.f};
    float m_b0 = 0, m_b1 = 0, m_b2 = 0;
};

// Drawing the noise (a Gaussian value per sample) costs more than the rest
// of adding it, and the reference analysis asks for the same few seeds for
// every track. So the first minutes of the seeds that long stretches ask for
// are kept, with the source's state after them to go on from, and the power
// of every stretch of kPowerStep values from the start, summed in the order
// of the plain loop, so that a prefix's power is the same double. A seed
// keeps 8 minutes at first (15.4 MB) and more as longer stretches ask for
// it, up to 30 minutes (57.6 MB).
constexpr size_t kFirstKept = 8 * 60 * 8000;
constexpr size_t kMostKept = 30 * 60 * 8000;
constexpr size_t kKeptGrowth = 2 * 60 * 8000;
constexpr size_t kPowerStep = 4096;
// Shorter requests (query clips, each with its own seed) are drawn afresh.
constexpr size_t kShortestKept = 30 * 8000;
constexpr size_t kMostSeedsKept = 4;

struct KeptNoise {
    std::vector<float> values;
    std::vector<double> powerBefore; // of values[0 .. k * kPowerStep)
    double power = 0;                // of all values
    NoiseSource after{0};

    void growTo(size_t size) {
        values.reserve(size);
        for (size_t n = values.size(); n < size; ++n) {
            if (n % kPowerStep == 0)
                powerBefore.push_back(power);
            const float v = after.next();
            values.push_back(v);
            power += double{v} * v;
        }
    }
};

// The kept noise of `seed`, grown for `count` values where it can be.
std::shared_ptr<const KeptNoise> keptNoise(uint32_t seed, size_t count) {
    static std::mutex lock;
    static std::map<uint32_t, std::shared_ptr<const KeptNoise>> kept;
    const size_t wanted = std::min(kMostKept, std::max(kFirstKept, count));
    std::lock_guard guard(lock);
    auto found = kept.find(seed);
    if (found != kept.end() && found->second->values.size() >= wanted)
        return found->second;
    if (found == kept.end() && kept.size() >= kMostSeedsKept)
        return nullptr;
    // A grown copy replaces the kept noise; requests still reading the
    // smaller one keep it until they are done.
    auto noise = found != kept.end() ? std::make_shared<KeptNoise>(*found->second)
                                     : std::make_shared<KeptNoise>();
    if (found == kept.end())
        noise->after = NoiseSource(seed);
    const size_t size =
        found == kept.end()
            ? wanted
            : std::min(kMostKept, std::max(wanted, noise->values.size() + kKeptGrowth));
    noise->growTo(size);
    kept[seed] = noise;
    return noise;
}

// The unnormalised noise of a request: its first `keptCount` values read
// from the kept ones, the rest drawn into `fresh`.
struct DrawnNoise {
    std::shared_ptr<const KeptNoise> kept;
    size_t keptCount = 0;
    std::vector<float> fresh;
    double power = 0;

    // Calls f(n, value) for every value in turn.
    template <typename F> void forEach(F f) const {
        const float* values = kept ? kept->values.data() : nullptr;
        for (size_t n = 0; n < keptCount; ++n)
            f(n, values[n]);
        for (size_t n = 0; n < fresh.size(); ++n)
            f(keptCount + n, fresh[n]);
    }
};

DrawnNoise drawNoise(size_t count, uint32_t seed) {
    DrawnNoise noise;
    NoiseSource source(seed);
    if (count >= kShortestKept && (noise.kept = keptNoise(seed, count))) {
        const std::vector<float>& values = noise.kept->values;
        noise.keptCount = std::min(count, values.size());
        // The power before the last whole step, then the values after it.
        const size_t step = noise.keptCount / kPowerStep;
        // All values, a whole number of steps:
        const bool all = step >= noise.kept->powerBefore.size();
        noise.power = all ? noise.kept->power : noise.kept->powerBefore[step];
        for (size_t n = all ? noise.keptCount : step * kPowerStep; n < noise.keptCount; ++n)
            noise.power += double{values[n]} * values[n];
        source = noise.kept->after;
    }
    noise.fresh.resize(count - noise.keptCount);
    for (float& v : noise.fresh) {
        v = source.next();
        noise.power += double{v} * v;
    }
    return noise;
}

// The factor that brings the noise to a mean power of 1.
float unitScale(const DrawnNoise& noise, size_t count) {
    return count != 0 && noise.power > 0 ? static_cast<float>(std::sqrt(count / noise.power)) : 1.f;
}

// The power of 16-bit audio, summed exactly in integers (the same double as
// summing each square in turn while that sum stays below 2^53).
uint64_t squaresOf(const int16_t* audio, size_t count) {
    uint64_t whole = 0;
    for (size_t n = 0; n < count; ++n)
        whole += static_cast<uint64_t>(int32_t{audio[n]} * audio[n]);
    return whole;
}

#if defined(__x86_64__)
// The same sum sixteen samples at a time: each pair of squares (at most
// 2^31) fits an unsigned 32-bit lane, and the lanes add into 64-bit sums.
__attribute__((target("avx2"))) uint64_t squaresAvx2(const int16_t* audio, size_t count) {
    __m256i sums = _mm256_setzero_si256();
    size_t n = 0;
    for (; n + 16 <= count; n += 16) {
        const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(audio + n));
        const __m256i pairs = _mm256_madd_epi16(x, x);
        const __m256i zero = _mm256_setzero_si256();
        sums = _mm256_add_epi64(sums, _mm256_unpacklo_epi32(pairs, zero));
        sums = _mm256_add_epi64(sums, _mm256_unpackhi_epi32(pairs, zero));
    }
    uint64_t lanes[4];
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(lanes), sums);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + squaresOf(audio + n, count - n);
}
#endif

double powerOf(const int16_t* audio, size_t count) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2"))
        return static_cast<double>(squaresAvx2(audio, count));
#endif
    return static_cast<double>(squaresOf(audio, count));
}

// lround() clipped to 16 bits, in a form the compiler can run on vector lanes.
inline int16_t roundToSample(double x) {
    const double clipped = std::clamp(x, -32768.0, 32767.0);
    const int32_t whole = static_cast<int32_t>(clipped); // towards zero
    const double fraction = clipped - whole;             // exact
    return static_cast<int16_t>(whole + (fraction >= 0.5) - (fraction <= -0.5));
}

} // namespace

std::vector<float> SvcPinkNoise::generate(size_t count, uint32_t seed) {
    const DrawnNoise noise = drawNoise(count, seed);
    const float scale = unitScale(noise, count);
    std::vector<float> out(count);
    noise.forEach([&](size_t n, float v) { out[n] = v * scale; });
    return out;
}

double SvcPinkNoise::meanPower(const int16_t* audio, size_t count) {
    return count != 0 ? powerOf(audio, count) / count : 0;
}

std::vector<int16_t> SvcPinkNoise::addTo(const int16_t* audio, size_t count, double snrDb,
                                         uint32_t seed) {
    const DrawnNoise noise = drawNoise(count, seed);
    const float unit = unitScale(noise, count);
    const double scale = std::sqrt(meanPower(audio, count) / std::pow(10.0, snrDb / 10));
    std::vector<int16_t> out(count);
    noise.forEach(
        [&](size_t n, float v) { out[n] = roundToSample(audio[n] + scale * (v * unit)); });
    return out;
}
