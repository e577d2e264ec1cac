#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vxprint;
using namespace vxprint::test;

TEST(Framer, FramesAreDueEvery64SamplesAfterTheFirst1024) {
    struct Case {
        int samples;
        int32_t spectra;
    };
    for (Case c :
         {Case{1023, 0}, Case{1024, 1}, Case{1087, 1}, Case{1088, 2}, Case{1024 + 64 * 10, 11}}) {
        ContextPtr ctx = makeContext(8000, 100000);
        std::vector<int16_t> in(c.samples, 0);
        ASSERT_EQ(ctx->flow(in.data(), c.samples), 0);
        EXPECT_EQ(ctx->framer().spectrumCount(), c.spectra) << c.samples << " samples";
        EXPECT_EQ(ctx->peaks().frameCount(), c.spectra);
    }
}

TEST(Framer, FrameCoversTheNewest1024Samples) {
    // A click at sample 1100 is in frames 2 .. 17 (frame t covers 64 t .. 64 t + 1023).
    ContextPtr ctx = makeContext(8000, 100000);
    std::vector<int16_t> in(1024 + 64 * 20, 0);
    in[1100] = 30000;
    std::vector<int32_t> energyBin0;
    for (size_t i = 0; i < in.size(); ++i) {
        const int32_t before = ctx->framer().spectrumCount();
        ASSERT_EQ(ctx->flow(&in[i], 1), 0);
        if (ctx->framer().spectrumCount() != before)
            energyBin0.push_back(ctx->framer().spectrum(before)[5]);
    }
    ASSERT_EQ(energyBin0.size(), 21u);
    for (int t = 0; t < 21; ++t)
        EXPECT_EQ(energyBin0[t] != 0, t >= 2 && t <= 17) << "frame " << t;
}

TEST(Framer, SilenceGivesZeroSpectra) {
    ContextPtr ctx = makeContext(8000, 100000);
    std::vector<int16_t> in(4000, 0);
    ASSERT_EQ(ctx->flow(in.data(), 4000), 0);
    for (int32_t t = ctx->framer().spectrumCount() - 10; t < ctx->framer().spectrumCount(); ++t)
        for (int k = 0; k < 512; ++k)
            ASSERT_EQ(ctx->framer().spectrum(t)[k], 0);
}

TEST(Framer, FullScaleSineAtABinPeaksThere) {
    const double pi = 3.14159265358979323846;
    for (int bin : {40, 128, 300}) {
        ContextPtr ctx = makeContext(8000, 100000);
        std::vector<int16_t> in(2048);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = static_cast<int16_t>(std::lround(32767 * std::sin(2 * pi * bin * i / 1024.0)));
        ASSERT_EQ(ctx->flow(in.data(), 2048), 0);
        const uint16_t* s = ctx->framer().spectrum(ctx->framer().spectrumCount() - 1);
        int best = 0;
        for (int k = 0; k < 512; ++k)
            if (s[k] > s[best])
                best = k;
        EXPECT_EQ(best, bin);
        EXPECT_NEAR(s[bin], 512 * 58.0, 20); // |X| near 2^29, E near 2^58
    }
}
