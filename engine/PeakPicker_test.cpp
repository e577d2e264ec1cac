#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <tuple>

using namespace vxprint;
using namespace vxprint::test;

namespace {

// Drives the peak picker with a synthetic spectrogram through the framer's
// hand-off, so the answers are known exactly.
struct Spectrogram {
    std::map<std::pair<int, int>, uint16_t> points; // (frame, bin) -> value
    uint16_t floor = 0;
    int constantBin = -1;
    uint16_t constantValue = 0;

    void set(int t, int bin, uint16_t v) { points[{t, bin}] = v; }
    std::vector<uint16_t> frame(int t) const {
        std::vector<uint16_t> s(512, floor);
        if (constantBin >= 0)
            s[constantBin] = constantValue;
        for (const auto& [key, v] : points)
            if (key.first == t)
                s[key.second] = v;
        return s;
    }
};

void run(EngineContext& ctx, const Spectrogram& g, int frames) {
    for (int t = 0; t < frames; ++t)
        ctx.framer().pushSpectrum(g.frame(t).data());
}

std::vector<LandmarkRecord> band(EngineContext& ctx, int b) {
    RecordList& list = ctx.landmarks().band(b);
    std::vector<LandmarkRecord> out(list.count());
    if (list.flattened() != nullptr)
        std::memcpy(out.data(), list.flattened(), out.size() * sizeof(LandmarkRecord));
    else
        list.copyTo(out.data());
    return out;
}

std::vector<PeakRecord> pending(const EngineContext& ctx) {
    std::vector<PeakRecord> out(ctx.peaks().pending().count());
    ctx.peaks().pending().copyTo(out.data());
    return out;
}

} // namespace

TEST(PeakPicker, SilenceAndAConstantToneGiveNoPeaks) {
    for (bool tone : {false, true}) {
        ContextPtr ctx = makeContext(8000, 1 << 20);
        Spectrogram g;
        if (tone) {
            g.constantBin = 100;
            g.constantValue = 20000;
            g.floor = 3000;
        }
        run(*ctx, g, 600);
        EXPECT_EQ(ctx->peaks().pending().count(), 0u);
        ctx->freeze();
        for (int b = 0; b < 3; ++b)
            EXPECT_EQ(ctx->landmarks().band(b).count(), 0u) << (tone ? "tone" : "silence");
    }
}

TEST(PeakPicker, NeighbourhoodIsStrictAndCrossShaped) {
    // A peak of 1000 at (100, 120) against one other value v at an offset.
    struct Case {
        int dt, dbin;
        uint16_t other;
        bool survives;
    };
    const Case cases[] = {
        {0, 10, 999, true},     {0, 10, 1000, false}, {0, -10, 1000, false},  {0, 11, 2000, true},
        {3, 10, 1000, false},   {4, 10, 2000, true},  {-3, -10, 1000, false}, {45, 1, 1000, false},
        {-45, -1, 1000, false}, {46, 0, 2000, true},  {-46, 0, 2000, true},   {45, 2, 2000, true},
        {20, 0, 1000, false},   {20, 0, 999, true},
    };
    for (const Case& c : cases) {
        ContextPtr ctx = makeContext(8000, 1 << 20);
        Spectrogram g;
        g.set(100, 120, 1000);
        g.set(100 + c.dt, 120 + c.dbin, c.other);
        run(*ctx, g, 100 + 50);
        const auto peaks = pending(*ctx);
        const bool found = std::any_of(peaks.begin(), peaks.end(), [](const PeakRecord& p) {
            return (p.position & 0x7FFFF) == 100 && (p.position >> 19) == 120;
        });
        EXPECT_EQ(found, c.survives)
            << "other at dt " << c.dt << ", dbin " << c.dbin << " = " << c.other;
    }
}

TEST(PeakPicker, PeakRecordHoldsPositionAndNeighbours) {
    ContextPtr ctx = makeContext(8000, 1 << 20);
    Spectrogram g;
    g.set(60, 200, 5000);
    g.set(60, 199, 4000);
    g.set(60, 201, 4500);
    run(*ctx, g, 60 + 46);
    const auto peaks = pending(*ctx);
    ASSERT_EQ(peaks.size(), 1u);
    EXPECT_EQ(peaks[0].position, 60u | (200u << 19));
    EXPECT_EQ(peaks[0].below, 4000);
    EXPECT_EQ(peaks[0].value, 5000);
    EXPECT_EQ(peaks[0].above, 4500);
}

TEST(PeakPicker, PeakAtBin450IsFoundButNeverALandmark) {
    ContextPtr ctx = makeContext(8000, 1 << 20);
    Spectrogram g;
    g.set(50, 450, 30000);
    g.set(50, 20, 30000); // below band 0
    g.set(50, 100, 10000);
    run(*ctx, g, 120);
    EXPECT_EQ(pending(*ctx).size(), 3u);
    ctx->freeze();
    EXPECT_EQ(ctx->landmarks().band(0).count(), 0u);
    EXPECT_EQ(ctx->landmarks().band(1).count(), 1u);
    EXPECT_EQ(ctx->landmarks().band(2).count(), 0u);
}

TEST(PeakPicker, FirstWindowClosesWhenFrame294IsAdded) {
    ContextPtr ctx = makeContext(8000, 1 << 20);
    Spectrogram g;
    g.set(249, 100, 2000);
    g.set(250, 300, 2000);
    run(*ctx, g, 294); // frames 0 .. 293
    EXPECT_EQ(ctx->landmarks().band(1).count(), 0u);
    EXPECT_EQ(ctx->peaks().nextBoundary(), 250);
    ctx->framer().pushSpectrum(g.frame(294).data());
    EXPECT_EQ(ctx->landmarks().band(1).count(), 1u);
    EXPECT_EQ(ctx->peaks().nextBoundary(), 500);
    ctx->framer().pushSpectrum(g.frame(295).data());
    // Frame 250 belongs to the next window: pending until freeze selects it.
    EXPECT_EQ(ctx->landmarks().band(2).count(), 0u);
    EXPECT_EQ(ctx->peaks().pending().count(), 1u);
    ctx->freeze();
    EXPECT_EQ(ctx->landmarks().band(2).count(), 1u);
}

TEST(PeakPicker, KeepsTheStrongest24PerBandAndWindow) {
    ContextPtr ctx = makeContext(8000, 1 << 20);
    Spectrogram g;
    // 30 separated peaks in band 1 in the first window, 5 in the second.
    for (int k = 0; k < 30; ++k)
        g.set(10 + 5 * k, 70 + 3 * k, static_cast<uint16_t>(1000 + 10 * k));
    for (int k = 0; k < 5; ++k)
        g.set(260 + 5 * k, 70 + 3 * k, static_cast<uint16_t>(500 + k));
    // Band 0 and band 2 have their own caps.
    g.set(20, 40, 900);
    g.set(20, 300, 900);
    run(*ctx, g, 600);
    ctx->freeze();
    const auto marks = band(*ctx, 1);
    ASSERT_EQ(marks.size(), 29u);
    std::vector<int> firstWindow;
    for (const auto& m : marks)
        if (m.time < 250)
            firstWindow.push_back(m.magnitude);
    std::sort(firstWindow.begin(), firstWindow.end());
    ASSERT_EQ(firstWindow.size(), 24u);
    EXPECT_EQ(firstWindow.front(), 1060); // peaks 0 .. 5 dropped
    EXPECT_EQ(firstWindow.back(), 1290);
    EXPECT_EQ(band(*ctx, 0).size(), 1u);
    EXPECT_EQ(band(*ctx, 2).size(), 1u);
}

TEST(PeakPicker, FrequencyIsRefinedToASixtyFourthOfABin) {
    struct Case {
        int below, above;
        int delta;
    };
    for (Case c : {Case{-10, -1, 26}, Case{-1, -10, -26}, Case{-5, -5, 0}, Case{-1, -1, 0},
                   Case{-1000, -1, 31}, Case{-3, -1, 16}}) {
        const uint16_t v = 5000;
        EXPECT_EQ(LandmarkBuilder::refinedFrequency(100, v + c.below, v, v + c.above),
                  6400 + c.delta)
            << c.below << "/" << c.above;
    }
    // And end to end through selection.
    ContextPtr ctx = makeContext(8000, 1 << 20);
    Spectrogram g;
    g.set(30, 100, 5000);
    g.set(30, 99, 4990);
    g.set(30, 101, 4999);
    run(*ctx, g, 100);
    ctx->freeze();
    const auto marks = band(*ctx, 1);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0].frequency, 64 * 100 + 26);
    EXPECT_EQ(marks[0].time, 30u);
    EXPECT_EQ(marks[0].magnitude, 5000);
}

TEST(PeakPicker, BandsSplitAtTheirEdges) {
    struct Case {
        int bin, band;
    };
    for (Case c : {Case{10, -1}, Case{31, -1}, Case{32, 0}, Case{65, 0}, Case{66, 1}, Case{184, 1},
                   Case{185, 2}, Case{447, 2}, Case{448, -1}, Case{501, -1}})
        EXPECT_EQ(LandmarkBuilder::bandOf(c.bin), c.band) << c.bin;
}

// The reference side's ways in (the step compiled for AVX2, a frame's peaks
// searched again into another list, a list's newest records) must give
// exactly what step() gives. A random spectrogram of 600 levels has peaks
// everywhere, and ties among them.
TEST(PeakPicker, ReferenceWaysInFindWhatStepFinds) {
    std::mt19937 rng(5);
    constexpr int kFrames = 700;
    std::vector<std::vector<uint16_t>> frames(kFrames, std::vector<uint16_t>(512));
    for (auto& frame : frames)
        for (uint16_t& v : frame)
            v = static_cast<uint16_t>(1000 + rng() % 600);
    ContextPtr plain = makeContext(8000, 1 << 20), wide = makeContext(8000, 1 << 20);
    Arena arena;
    ASSERT_TRUE(arena.create(1 << 20));
    BlockPool pool;
    pool.init(&arena);
    RecordList again;
    again.init(&pool, PeakPicker::kPeakRecordSize);
    auto records = [](const std::vector<PeakRecord>& peaks) {
        std::vector<std::tuple<uint32_t, uint16_t, uint16_t, uint16_t>> out;
        for (const PeakRecord& p : peaks)
            out.emplace_back(p.position, p.below, p.value, p.above);
        return out;
    };
#if VXPRINT_PEAK_PICKER_AVX2
    const bool avx2 = __builtin_cpu_supports("avx2");
#endif
    size_t compared = 0;
    for (int n = 0; n < kFrames; ++n) {
        const uint32_t before = plain->peaks().pending().count();
        const int32_t boundary = plain->peaks().nextBoundary();
        plain->framer().pushSpectrum(frames[n].data());
#if VXPRINT_PEAK_PICKER_AVX2
        if (avx2)
            wide->framer().pushSpectrumAvx2(frames[n].data());
        else
#endif
            wide->framer().pushSpectrum(frames[n].data());
        if (n < PeakPicker::kLookAhead)
            continue;
        plain->peaks().examineInto(plain->framer(), n - PeakPicker::kLookAhead, again);
        std::vector<PeakRecord> searched(again.count());
        again.copyTo(searched.data());
        again.reset();
        if (plain->peaks().nextBoundary() != boundary)
            continue; // the frame's pending peaks went to the builder
        std::vector<PeakRecord> added(plain->peaks().pending().count() - before);
        plain->peaks().pending().copyFrom(before, added.data());
        ASSERT_EQ(records(searched), records(added)) << "frame " << n - PeakPicker::kLookAhead;
        compared += added.size();
    }
    EXPECT_GT(compared, 400u);
    plain->freeze();
    wide->freeze();
    for (int b = 0; b < LandmarkBuilder::kBands; ++b) {
        const auto a = band(*plain, b), w = band(*wide, b);
        ASSERT_EQ(a.size(), w.size()) << "band " << b;
        EXPECT_EQ(std::memcmp(a.data(), w.data(), a.size() * sizeof(LandmarkRecord)), 0);
        EXPECT_GT(a.size(), 24u);
    }
    pool.releaseAll();
    arena.destroy();
}
