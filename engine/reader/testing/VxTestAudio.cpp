#include "engine/reader/testing/VxTestAudio.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace VxTestAudio {

namespace {

constexpr double kNoteSeconds = 0.25;
// A pentatonic run over two octaves, from 262 Hz up.
constexpr double kScale[] = {261.6, 293.7, 329.6, 392.0, 440.0, 523.3, 587.3, 659.3, 784.0, 880.0};
constexpr size_t kScaleSize = sizeof kScale / sizeof kScale[0];

size_t noteIndex(size_t note, uint32_t seed) {
    // A fixed pseudo-random walk through the scale.
    uint32_t h = static_cast<uint32_t>(note) * 2654435761u ^ seed * 40503u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return h % kScaleSize;
}

} // namespace

double noteFrequency(double seconds, uint32_t seed) {
    return kScale[noteIndex(static_cast<size_t>(seconds / kNoteSeconds), seed)];
}

std::vector<int16_t> melody(int rate, double seconds, uint32_t seed) {
    const size_t count = static_cast<size_t>(seconds * rate);
    std::vector<int16_t> out(count);
    std::mt19937 random(seed);
    std::normal_distribution<double> noise(0.0, 300.0);
    double phase = 0;
    for (size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / rate;
        const double f = noteFrequency(t, seed);
        const double sinceOnset = std::fmod(t, kNoteSeconds);
        const double envelope = std::exp(-6.0 * sinceOnset);
        phase += 2 * std::numbers::pi * f / rate;
        double v = 0;
        // Harmonics up to about 3.5 kHz fall in the engine's bands.
        for (int h = 1; h <= 4; ++h)
            v += std::sin(h * phase) / h;
        v = 9000.0 * envelope * v + noise(random);
        out[n] = static_cast<int16_t>(std::clamp(std::lround(v), -32768L, 32767L));
    }
    return out;
}

} // namespace VxTestAudio
