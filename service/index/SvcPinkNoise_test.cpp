// The reference analysis and the benchmarks depend on the noise of a seed
// being the same whatever the length asked for and however it is drawn
// (kept values, the source going on after them, or drawn afresh).
#include "service/index/SvcPinkNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

// The documented noise, drawn plainly: Gaussian values through the
// three-pole filter, scaled to a mean power of 1.
std::vector<float> plainNoise(size_t count, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.f, 1.f);
    std::vector<float> noise(count);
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
    const float scale = static_cast<float>(std::sqrt(count / power));
    for (float& v : noise)
        v *= scale;
    return noise;
}

TEST(PinkNoiseTest, SameValuesAtEveryLength) {
    const size_t kMinute = 60 * 8000;
    for (const uint32_t seed : {0x5EED0000u, 77u}) {
        // Short and long, up to and past the minutes that are kept; twice,
        // so that the second round reads what the first kept.
        for (int round = 0; round < 2; ++round) {
            for (const size_t count : {size_t{8000}, 29 * size_t{8000}, 40 * size_t{8000},
                                       8 * kMinute, 8 * kMinute + 1, 9 * kMinute}) {
                SCOPED_TRACE(count);
                EXPECT_EQ(SvcPinkNoise::generate(count, seed), plainNoise(count, seed));
            }
        }
    }
    // A seed whose kept noise grows: first to exactly what is asked (a
    // whole number of the steps its power is kept in), then on by a few
    // minutes, then to its most, beyond which the rest is drawn afresh.
    for (const size_t count : {size_t{4096} * 1000, size_t{4096} * 1000 + 5, 31 * kMinute}) {
        SCOPED_TRACE(count);
        EXPECT_EQ(SvcPinkNoise::generate(count, 0xC0FFEE), plainNoise(count, 0xC0FFEE));
    }
    EXPECT_TRUE(SvcPinkNoise::generate(0, 1).empty());
}

TEST(PinkNoiseTest, AddedAtTheAskedLevelAndRoundedLikeLround) {
    const size_t count = 45 * 8000;
    std::vector<int16_t> audio(count);
    for (size_t n = 0; n < count; ++n)
        audio[n] = static_cast<int16_t>(3000 * std::sin(0.05 * static_cast<double>(n)));
    for (const double snr : {10.0, 0.0, -20.0}) {
        SCOPED_TRACE(snr);
        const std::vector<int16_t> noisy = SvcPinkNoise::addTo(audio.data(), count, snr, 9);
        const std::vector<float> noise = plainNoise(count, 9);
        double signal = 0, added = 0;
        for (size_t n = 0; n < count; ++n)
            signal += static_cast<double>(audio[n]) * audio[n];
        const double scale = std::sqrt(signal / count / std::pow(10.0, snr / 10));
        size_t clipped = 0;
        for (size_t n = 0; n < count; ++n) {
            const long expected =
                std::clamp(std::lround(audio[n] + scale * noise[n]), -32768L, 32767L);
            ASSERT_EQ(noisy[n], expected) << n;
            clipped += expected == 32767 || expected == -32768;
            added += (static_cast<double>(noisy[n]) - audio[n]) *
                     (static_cast<double>(noisy[n]) - audio[n]);
        }
        if (snr >= 0)
            EXPECT_NEAR(10 * std::log10(signal / added), snr, 0.2);
        else
            EXPECT_GT(clipped, count / 10); // loud noise clips, as it must
    }
}

} // namespace
