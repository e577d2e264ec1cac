// The reference analysis's logarithm must give the engine's values, bit for
// bit, whatever the energies.
#include "service/index/SvcLogSpectrum.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

using vxprint::SplitBins;

// Fills every bin from `part(random)`, the unused ones too.
template <typename Part> SplitBins binsOf(std::mt19937& rng, Part part) {
    SplitBins bins;
    for (int32_t* values : {bins.lowRe, bins.lowIm, bins.highRe, bins.highIm})
        for (int k = 0; k <= SplitBins::kHalf; ++k)
            values[k] = part(rng);
    return bins;
}

void expectEngineValues(const SplitBins& bins) {
    uint16_t expected[512], got[512];
    vxprint::TransformKernels::baseline().logSpectrum(bins, expected);
    SvcLogSpectrum::of(bins, got);
    for (int k = 0; k < 512; ++k)
        ASSERT_EQ(got[k], expected[k]) << "bin " << k;
}

TEST(LogSpectrumTest, EngineValuesForEnergiesOfEverySize) {
    std::mt19937 rng(7);
    // Parts of every bit length, either sign: energies from 0 to near 2^63.
    auto anySize = [](std::mt19937& r) {
        const int bits = static_cast<int>(r() % 32);
        const int32_t magnitude = static_cast<int32_t>(r() >> (32 - bits) >> 1);
        return (r() & 1) != 0 ? -magnitude : magnitude;
    };
    for (int frame = 0; frame < 20000; ++frame)
        expectEngineValues(binsOf(rng, anySize));
    // Small parts: energies 0, 1, 2 and the first thousands, where the
    // logarithm's steps are coarse.
    auto small = [](std::mt19937& r) { return static_cast<int32_t>(r() % 41) - 20; };
    for (int frame = 0; frame < 200; ++frame)
        expectEngineValues(binsOf(rng, small));
}

TEST(LogSpectrumTest, EngineValuesAroundPowersOfTwo) {
    // A part of 2^k + d alone: energies just below, at and above powers of
    // two, where the float energy rounds up to the next octave; and the
    // other part a few units, moving the energy by a few parts in 2^32.
    std::mt19937 rng(3);
    for (int k = 0; k <= 30; ++k) {
        for (int d = -40; d <= 40; d += 8) {
            const int64_t base = (int64_t{1} << k) + d;
            if (base <= 0 || base > INT32_MAX - 8)
                continue;
            int32_t step = 0;
            auto near = [&](std::mt19937& r) {
                return (step++ % 2 == 0) ? static_cast<int32_t>(base + step % 8)
                                         : static_cast<int32_t>(r() % 64);
            };
            expectEngineValues(binsOf(rng, near));
        }
    }
}

} // namespace
