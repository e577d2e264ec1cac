#include "service/index/SvcPinkNoise.h"

#include <algorithm>
#include <cmath>
#include <random>

std::vector<float> SvcPinkNoise::generate(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.f, 1.f);
    std::vector<float> noise(count);
    // White noise through a three-pole filter that approximates 1/f within
    // about 0.5 dB over the audible range.
    float b0 = 0, b1 = 0, b2 = 0;
    double power = 0;
    for (float& v : noise) {
        const float white = gauss(rng);
        b0 = 0.99765f * b0 + white * 0.0990460f;
        b1 = 0.96300f * b1 + white * 0.2965164f;
        b2 = 0.57000f * b2 + white * 1.0526913f;
        v = b0 + b1 + b2 + white * 0.1848f;
        power += double{v} * v;
    }
    if (count != 0 && power > 0) {
        const float scale = static_cast<float>(std::sqrt(count / power));
        for (float& v : noise)
            v *= scale;
    }
    return noise;
}

std::vector<int16_t> SvcPinkNoise::addTo(const int16_t* audio, size_t count, double snrDb,
                                         uint32_t seed) {
    double power = 0;
    for (size_t n = 0; n < count; ++n)
        power += static_cast<double>(audio[n]) * audio[n];
    power = count != 0 ? power / count : 0;
    const std::vector<float> noise = generate(count, seed);
    const double scale = std::sqrt(power / std::pow(10.0, snrDb / 10));
    std::vector<int16_t> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = static_cast<int16_t>(
            std::clamp(std::lround(audio[n] + scale * noise[n]), -32768L, 32767L));
    return out;
}
