// The reference analysis and the benchmarks depend on the noise of a seed
// being the same whatever the length asked for and however it is drawn
// (kept values, the source going on after them, or drawn afresh).
#include "service/index/SvcPinkNoise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <latch>
#include <random>
#include <thread>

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

TEST(PinkNoiseTest, ThreadsGrowingOneSeedsKeptNoiseGetItsValues) {
    // The reference analysis asks for one seed's noise on many threads at
    // once, at every length: the kept values grow while other threads read
    // them. Each thread must get the plain values (run under the tsan preset
    // too, which sees a read racing the growth).
    const size_t kMinute = 60 * 8000;
    const uint32_t seed = 0xBEEF;
    const std::vector<size_t> counts = {8 * kMinute + 1, 12 * kMinute,     9 * kMinute + 4097,
                                        10 * kMinute,    13 * kMinute + 3, 11 * kMinute};
    std::vector<std::vector<float>> got(counts.size());
    std::latch start(static_cast<std::ptrdiff_t>(counts.size()));
    std::vector<std::thread> threads;
    for (size_t i = 0; i < counts.size(); ++i)
        threads.emplace_back([&, i] {
            start.arrive_and_wait();
            got[i] = SvcPinkNoise::generate(counts[i], seed);
        });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < counts.size(); ++i) {
        SCOPED_TRACE(counts[i]);
        EXPECT_EQ(got[i], plainNoise(counts[i], seed));
    }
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

TEST(PinkNoiseTest, MeanPowerIsExact) {
    // Full-scale samples of either sign (pairs of -32768 square to 2^31),
    // lengths around the vector width, and random audio against a plain sum.
    for (const int16_t v : {int16_t{-32768}, int16_t{32767}, int16_t{-1}}) {
        for (const size_t count : {1, 15, 16, 17, 37, 1000}) {
            const std::vector<int16_t> audio(count, v);
            EXPECT_EQ(SvcPinkNoise::meanPower(audio.data(), count), static_cast<double>(v) * v)
                << v;
        }
    }
    std::mt19937 rng(2);
    std::vector<int16_t> audio(100003);
    double sum = 0;
    for (int16_t& v : audio) {
        v = static_cast<int16_t>(rng());
        sum += static_cast<double>(v) * v;
    }
    EXPECT_EQ(SvcPinkNoise::meanPower(audio.data(), audio.size()), sum / audio.size());
    EXPECT_EQ(SvcPinkNoise::meanPower(audio.data(), 0), 0);
}

} // namespace
