// Noise added to the transform must be what the transform of the samples
// with that noise added gives, frame by frame, but for rounding.
#include "service/index/SvcSpectralNoise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/FixedTransform.h"
#include "service/index/SvcPinkNoise.h"
#include "tests/support/TestMusic.h"

namespace {

using vxprint::SplitBins;

// The samples of table k of a seed's noise, drawn and rounded as the table's are.
std::vector<int32_t> tableSamples(uint32_t seed, int k) {
    const size_t count = (SvcSpectralNoise::kFrames[k] - 1) * 64 + 1024;
    const std::vector<float> unit =
        SvcPinkNoise::generate(count, SvcSpectralNoise::tableSeed(seed, k));
    std::vector<int32_t> out(count);
    for (size_t n = 0; n < count; ++n)
        out[n] = static_cast<int32_t>(std::lround(SvcSpectralNoise::kTableRms * unit[n]));
    return out;
}

SplitBins transformOf(const int32_t* frame) {
    const vxprint::TransformKernels& kernels = vxprint::TransformKernels::best();
    int32_t windowed[1024];
    kernels.windowRing(frame, 0, windowed);
    SplitBins bins;
    kernels.transform(windowed, bins);
    return bins;
}

TEST(SpectralNoiseTest, BinsAreTheTransformOfTheNoisySamples) {
    const uint32_t seed = 0x5EED0000u;
    const auto noise = SvcSpectralNoise::forSeed(seed);
    ASSERT_NE(noise, nullptr);
    EXPECT_EQ(SvcSpectralNoise::forSeed(seed), noise); // made once
    const std::vector<int32_t> tables[2] = {tableSamples(seed, 0), tableSamples(seed, 1)};
    const std::vector<int16_t> music = TestMusic::piece(3, 3);
    // The sum of both tables at scale 1 is noise of twice a table's power.
    const double power = 2 * SvcSpectralNoise::kTableRms * SvcSpectralNoise::kTableRms;
    ASSERT_EQ(SvcSpectralNoise::scaleFor(power), 1.0f);
    EXPECT_EQ(SvcSpectralNoise::scaleFor(power / 4), 0.5f);
    EXPECT_EQ(SvcSpectralNoise::scaleFor(0), 0.0f);
    // Frames within both tables, where one wraps and the other does not, and
    // far into a long track; in the first noise and in others.
    struct Case {
        uint64_t frame;
        uint32_t variant;
    };
    for (const Case c :
         {Case{0, 0}, Case{777, 0}, Case{2040, 0}, Case{2047, 0}, Case{2048, 0},
          Case{uint64_t{3} * 2048 * 2039 + 5, 0}, Case{0, 1}, Case{2040, 1}, Case{1500, 3}}) {
        const uint64_t frame = c.frame;
        SCOPED_TRACE(testing::Message() << frame << " of variant " << c.variant);
        size_t at[2];
        for (int k = 0; k < 2; ++k)
            at[k] = ((frame + c.variant * SvcSpectralNoise::kVariantShift[k]) %
                     SvcSpectralNoise::kFrames[k]) *
                    64;
        const size_t from = (frame % 300) * 64; // some music frame
        int32_t noisy[1024], plain[1024];
        for (size_t n = 0; n < 1024; ++n) {
            plain[n] = music[from + n];
            noisy[n] = plain[n] + tables[0][at[0] + n] + tables[1][at[1] + n];
        }
        const SplitBins expected = transformOf(noisy);
        SplitBins got;
        noise->addTo(transformOf(plain), frame, c.variant, 1.0f, got);
        // Each windowed sample is rounded down, the transform rounds its
        // products, the tables hold 16 bits a bin and the sum is taken in
        // float: about a thousand units in bins of tens of millions (586 to
        // 1213 seen; a frame of the wrong noise is off by millions).
        int32_t largest = 0, worst = 0;
        // Bins 1 .. 511: low[1 .. 256] and high[1 .. 255].
        auto compare = [&](const int32_t* e, const int32_t* g, int last) {
            for (int k = 1; k <= last; ++k) {
                largest = std::max(largest, std::abs(e[k]));
                worst = std::max(worst, std::abs(e[k] - g[k]));
            }
        };
        compare(expected.lowRe, got.lowRe, SplitBins::kHalf);
        compare(expected.lowIm, got.lowIm, SplitBins::kHalf);
        compare(expected.highRe, got.highRe, SplitBins::kHalf - 1);
        compare(expected.highIm, got.highIm, SplitBins::kHalf - 1);
        EXPECT_GT(largest, 1 << 20);
        EXPECT_LE(worst, largest >> 13) << "largest bin " << largest;
    }
}

} // namespace
