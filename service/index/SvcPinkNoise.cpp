#include "service/index/SvcPinkNoise.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <random>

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
// are kept, with the source's state after them to go on from.
constexpr size_t kKeptSamples = 8 * 60 * 8000;
// Shorter requests (query clips, each with its own seed) are drawn afresh.
constexpr size_t kShortestKept = 30 * 8000;
constexpr size_t kMostSeedsKept = 4;

struct KeptNoise {
    std::vector<float> values;
    NoiseSource after{0};
};

std::shared_ptr<const KeptNoise> keptNoise(uint32_t seed) {
    static std::mutex lock;
    static std::map<uint32_t, std::shared_ptr<const KeptNoise>> kept;
    std::lock_guard guard(lock);
    if (const auto found = kept.find(seed); found != kept.end())
        return found->second;
    if (kept.size() >= kMostSeedsKept)
        return nullptr;
    auto noise = std::make_shared<KeptNoise>();
    noise->after = NoiseSource(seed);
    noise->values.resize(kKeptSamples);
    for (float& v : noise->values)
        v = noise->after.next();
    kept.emplace(seed, noise);
    return noise;
}

// The unnormalised noise of `count` samples into `out`; returns its power.
double drawNoise(size_t count, uint32_t seed, std::vector<float>& out) {
    out.resize(count);
    double power = 0;
    size_t n = 0;
    NoiseSource fresh(seed);
    NoiseSource* source = &fresh;
    std::shared_ptr<const KeptNoise> kept;
    if (count >= kShortestKept && (kept = keptNoise(seed))) {
        const size_t from = std::min(count, kept->values.size());
        std::copy_n(kept->values.begin(), from, out.begin());
        for (; n < from; ++n)
            power += double{out[n]} * out[n];
        fresh = kept->after;
    }
    for (; n < count; ++n) {
        const float v = source->next();
        out[n] = v;
        power += double{v} * v;
    }
    return power;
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
    std::vector<float> noise;
    const double power = drawNoise(count, seed, noise);
    if (count != 0 && power > 0) {
        const float scale = static_cast<float>(std::sqrt(count / power));
        for (float& v : noise)
            v *= scale;
    }
    return noise;
}

double SvcPinkNoise::meanPower(const int16_t* audio, size_t count) {
    double power = 0;
    for (size_t n = 0; n < count; ++n)
        power += static_cast<double>(audio[n]) * audio[n];
    return count != 0 ? power / count : 0;
}

std::vector<int16_t> SvcPinkNoise::addTo(const int16_t* audio, size_t count, double snrDb,
                                         uint32_t seed) {
    const double power = meanPower(audio, count);
    const std::vector<float> noise = generate(count, seed);
    const double scale = std::sqrt(power / std::pow(10.0, snrDb / 10));
    std::vector<int16_t> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = roundToSample(audio[n] + scale * noise[n]);
    return out;
}
