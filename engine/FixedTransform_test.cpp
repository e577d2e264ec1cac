#include "engine/EngineTables.h"
#include "engine/FixedTransform.h"
#include "engine/IntegerLog.h"
#include "engine/TransformKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

using namespace vxprint;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Double-precision reference for the windowed 1024-point transform of a
// frame: the same y as the engine, transformed directly.
std::vector<std::complex<double>> referenceTransform(const std::vector<int32_t>& y) {
    std::vector<std::complex<double>> x(512);
    for (int k = 0; k < 512; ++k) {
        std::complex<double> sum = 0;
        for (int n = 0; n < 1024; ++n)
            sum += double(y[n]) * std::polar(1.0, -2 * kPi * double(k) * n / 1024);
        x[k] = sum;
    }
    return x;
}

std::vector<int32_t> sine(double bin, double amplitude, double phase = 0) {
    std::vector<int32_t> frame(1024);
    for (int n = 0; n < 1024; ++n)
        frame[n] = static_cast<int32_t>(
            std::lround(amplitude * std::sin(2 * kPi * bin * n / 1024 + phase)));
    return frame;
}

struct Signal {
    const char* name;
    std::vector<int32_t> frame;
};

std::vector<Signal> signals() {
    std::mt19937 rng(3);
    std::vector<Signal> out;
    out.push_back({"sine at bin 100", sine(100, 32767)});
    out.push_back({"sine between bins", sine(37.4, 20000, 0.3)});
    std::vector<int32_t> noise(1024), square(1024), dc(1024, -32768), impulse(1024, 0);
    for (int32_t& v : noise)
        v = static_cast<int32_t>(rng() % 65536) - 32768;
    for (int n = 0; n < 1024; ++n)
        square[n] = (n / 16) % 2 ? 32767 : -32768;
    impulse[300] = 32767;
    out.push_back({"white noise", noise});
    out.push_back({"full-scale square", square});
    out.push_back({"full-scale DC", dc});
    out.push_back({"impulse", impulse});
    return out;
}

} // namespace

TEST(EngineTables, WindowIsTheHannWindowInQ31) {
    EXPECT_EQ(kWindow[0], 20173);
    EXPECT_EQ(kWindow[511], 2147478605);
    for (int n = 0; n < kWindowSize; ++n) {
        const double w = 2147483648.0 * (0.5 - 0.5 * std::cos(2 * kPi * (n + 1) / 1025));
        EXPECT_LE(std::fabs(kWindow[n] - w), 0.5) << n;
    }
    EXPECT_EQ(kTwiddles[0], 1024);
    EXPECT_EQ(twiddleCos(0), 1 << 30);
    EXPECT_EQ(twiddleSin(256), 1 << 30);
}

TEST(FixedTransform, WindowScalesBy64TimesTheWindow) {
    std::vector<int32_t> frame(1024, 1000), y(1024);
    FixedTransform::window(frame.data(), 0, y.data());
    EXPECT_EQ(y[0], static_cast<int32_t>((int64_t{128000} * kWindow[0]) >> 32));
    EXPECT_EQ(y[1023], y[0]); // mirrored
    EXPECT_EQ(y[511], y[512]);
    EXPECT_NEAR(y[511], 64000, 1);
}

// Tolerance: the fixed-point transform truncates each product to its upper
// word, so every pass adds a little error. For 16-bit input every bin stays
// within 1024 of the exact value (2^-20 of the 2^30 a full-scale frame can
// reach); the signals below measure 20 to 480.
TEST(FixedTransform, MatchesADoublePrecisionReference) {
    for (const Signal& s : signals()) {
        std::vector<int32_t> y(1024);
        FixedTransform::window(s.frame.data(), 0, y.data());
        std::vector<ComplexBin> bins(512);
        ASSERT_TRUE(FixedTransform::realTransform(y.data(), 1024, bins.data()));
        const auto ref = referenceTransform(y);
        double worst = 0;
        for (int k = 0; k < 512; ++k)
            worst =
                std::fmax(worst, std::abs(std::complex<double>(bins[k].re, bins[k].im) - ref[k]));
        EXPECT_LE(worst, 1024.0) << s.name;
        EXPECT_EQ(bins[0].im, 0) << s.name << ": bin 0 holds the real DC term only";
        RecordProperty(s.name, std::to_string(worst));
    }
}

TEST(FixedTransform, BinZeroIsTheRealSum) {
    std::vector<int32_t> frame(1024, 20000), y(1024);
    FixedTransform::window(frame.data(), 0, y.data());
    std::vector<ComplexBin> bins(512);
    ASSERT_TRUE(FixedTransform::realTransform(y.data(), 1024, bins.data()));
    int64_t sum = 0;
    for (int32_t v : y)
        sum += v;
    EXPECT_NEAR(bins[0].re, sum, 16);
    EXPECT_EQ(bins[0].im, 0);
}

TEST(FixedTransform, SineAtBinKPeaksAtBinK) {
    for (int k : {20, 100, 255, 256, 450}) {
        std::vector<int32_t> frame = sine(k, 32767), scratch(1024);
        std::vector<ComplexBin> bins(512);
        std::vector<uint16_t> spectrum(512);
        FixedTransform::spectrum(frame.data(), 0, scratch.data(), bins.data(), spectrum.data());
        int best = 0;
        for (int i = 1; i < 512; ++i)
            if (spectrum[i] > spectrum[best])
                best = i;
        EXPECT_EQ(best, k);
        // |X[k]| is near 2^29: 64 x 32767 x 1024 / 2 x window gain 1/2.
        const double magnitude = std::hypot(double(bins[k].re), double(bins[k].im));
        EXPECT_NEAR(magnitude / std::ldexp(1.0, 29), 1.0, 0.01);
        EXPECT_NEAR(spectrum[k], 512 * std::log2(magnitude * magnitude), 2.0);
    }
}

TEST(FixedTransform, RefusesOtherSizes) {
    std::vector<int32_t> y(2048, 0);
    std::vector<ComplexBin> bins(1024);
    EXPECT_FALSE(FixedTransform::realTransform(y.data(), 2048, bins.data()));
    EXPECT_FALSE(FixedTransform::realTransform(y.data(), 512, bins.data()));
}

TEST(FixedTransform, SilenceGivesAZeroSpectrum) {
    std::vector<int32_t> frame(1024, 0), scratch(1024);
    std::vector<ComplexBin> bins(512);
    std::vector<uint16_t> spectrum(512, 7);
    FixedTransform::spectrum(frame.data(), 0, scratch.data(), bins.data(), spectrum.data());
    for (uint16_t v : spectrum)
        EXPECT_EQ(v, 0);
}

namespace {

// The transform as a plain scalar, in-place computation: a radix-8 pass
// over digit-reversed input, then three radix-4 passes, each rotation summed
// in 64 bits and shifted once, then the split. The engine computes the same
// butterflies on vector lanes in another order, and must agree to the bit.
std::vector<ComplexBin> inPlaceTransform(const std::vector<int32_t>& y) {
    struct C {
        int64_t re, im;
    };
    auto wrap = [](int64_t v) { return static_cast<int64_t>(static_cast<int32_t>(v)); };
    auto add = [&](C a, C b) { return C{wrap(a.re + b.re), wrap(a.im + b.im)}; };
    auto sub = [&](C a, C b) { return C{wrap(a.re - b.re), wrap(a.im - b.im)}; };
    auto minusI = [](C a) { return C{a.im, -a.re}; };
    auto plusI = [](C a) { return C{-a.im, a.re}; };
    auto rotate = [](C a, int i) {
        const int64_t c = twiddleCos(i), s = twiddleSin(i);
        return C{(a.re * c + a.im * s) >> 30, (a.im * c - a.re * s) >> 30};
    };
    auto half = [](int64_t v) { return (v * 759250125) >> 30; };
    std::vector<C> z(512);
    for (int g = 0; g < 64; ++g) {
        const int base = (g >> 4) + 4 * ((g >> 2) & 3) + 16 * (g & 3);
        C x[8];
        for (int m = 0; m < 8; ++m)
            x[m] = {y[2 * (base + 64 * m)], y[2 * (base + 64 * m) + 1]};
        const C a0 = add(x[0], x[4]), a1 = sub(x[0], x[4]), a2 = add(x[2], x[6]),
                a3 = sub(x[2], x[6]), a4 = add(x[1], x[5]), a5 = sub(x[1], x[5]),
                a6 = add(x[3], x[7]), a7 = sub(x[3], x[7]);
        const C e0 = add(a0, a2), e2 = sub(a0, a2), e1 = add(a1, minusI(a3)),
                e3 = add(a1, plusI(a3));
        const C o0 = add(a4, a6), o2 = sub(a4, a6), o1 = add(a5, minusI(a7)),
                o3 = add(a5, plusI(a7));
        const C w1 = {half(wrap(o1.re + o1.im)), half(wrap(o1.im - o1.re))};
        const C w3 = {half(wrap(o3.im - o3.re)), half(wrap(-(o3.re + o3.im)))};
        C* r = &z[8 * g];
        r[0] = add(e0, o0), r[4] = sub(e0, o0), r[1] = add(e1, w1), r[5] = sub(e1, w1);
        r[2] = add(e2, minusI(o2)), r[6] = add(e2, plusI(o2)), r[3] = add(e3, w3);
        r[7] = sub(e3, w3);
    }
    for (int span : {8, 32, 128}) {
        const int step = 256 / span;
        for (int k = 0; k < span; ++k)
            for (int base = k; base < 512; base += 4 * span) {
                const C a0 = z[base], a1 = rotate(z[base + span], k * step),
                        a2 = rotate(z[base + 2 * span], 2 * k * step),
                        a3 = rotate(z[base + 3 * span], 3 * k * step);
                const C t0 = add(a0, a2), t1 = sub(a0, a2), t2 = add(a1, a3), t3 = sub(a1, a3);
                z[base] = add(t0, t2), z[base + 2 * span] = sub(t0, t2);
                z[base + span] = add(t1, minusI(t3)), z[base + 3 * span] = add(t1, plusI(t3));
            }
    }
    std::vector<ComplexBin> out(512);
    out[0] = {static_cast<int32_t>(z[0].re + z[0].im), 0};
    for (int k = 1; k <= 256; ++k) {
        const C zk = z[k], zm = z[512 - k];
        const int64_t er = (zk.re + zm.re) >> 1, ei = (zk.im - zm.im) >> 1;
        const int64_t orr = (zk.re - zm.re) >> 1, oi = (zk.im + zm.im) >> 1;
        const int64_t c = twiddleCos(k), s = twiddleSin(k);
        const int64_t re = (oi * c - orr * s) >> 30, im = (orr * c + oi * s) >> 30;
        out[k] = {static_cast<int32_t>(er + re), static_cast<int32_t>(ei - im)};
        if (k != 256)
            out[512 - k] = {static_cast<int32_t>(er - re), static_cast<int32_t>(-ei - im)};
    }
    return out;
}

} // namespace

// The quadrant reduction of the twiddles is exact only if the table is
// symmetric under quarter turns; the last pass reads its own rows.
TEST(EngineTables, TwiddlesTurnByExactQuarters) {
    for (int i = 0; i < 1024; ++i) {
        const int j = (i + 256) % 1024;
        ASSERT_EQ(twiddleCos(j), -twiddleSin(i)) << i;
        ASSERT_EQ(twiddleSin(j), twiddleCos(i)) << i;
    }
    for (int j = 1; j <= 3; ++j)
        for (int k = 0; k < kLastPassSpan; ++k) {
            const int i = (2 * j * k) % 256;
            EXPECT_EQ(kLastPassTwiddles[(j - 1) * kLastPassSpan + k], twiddleCos(i)) << j << k;
            EXPECT_EQ(kLastPassTwiddles[(3 + j - 1) * kLastPassSpan + k], twiddleSin(i)) << j << k;
            const int whole = 2 * j * k;
            EXPECT_EQ(kLastPassSignedTwiddles[(j - 1) * kLastPassSpan + k], twiddleCos(whole));
            EXPECT_EQ(kLastPassSignedTwiddles[(3 + j - 1) * kLastPassSpan + k], twiddleSin(whole));
        }
}

TEST(FixedTransform, AgreesToTheBitWithTheInPlaceArrangement) {
    std::vector<Signal> cases = signals();
    std::mt19937 rng(11);
    for (int32_t amplitude : {1, 1000, 20000, 32768}) {
        std::vector<int32_t> frame(1024);
        for (int32_t& v : frame)
            v = static_cast<int32_t>(rng() % (2 * uint32_t(amplitude) + 1)) - amplitude;
        cases.push_back({"noise", frame});
    }
    for (const Signal& s : cases) {
        std::vector<int32_t> y(1024);
        FixedTransform::window(s.frame.data(), 0, y.data());
        std::vector<ComplexBin> bins(512);
        ASSERT_TRUE(FixedTransform::realTransform(y.data(), 1024, bins.data()));
        const std::vector<ComplexBin> expected = inPlaceTransform(y);
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(bins[k].re, expected[k].re) << s.name << ", bin " << k;
            ASSERT_EQ(bins[k].im, expected[k].im) << s.name << ", bin " << k;
        }
    }
}

// The whole chain from the framer's ring, for every start position of the
// ring: window, transform, energy and logarithm.
TEST(FixedTransform, SpectrumOfTheRingMatchesItsParts) {
    std::mt19937 rng(5);
    std::vector<int32_t> ring(1024);
    for (int32_t& v : ring)
        v = static_cast<int32_t>(rng() % 65536) - 32768;
    for (uint32_t start = 0; start < 1024; start += 64) {
        std::vector<int32_t> frame(1024), y(1024), scratch(1024);
        for (uint32_t n = 0; n < 1024; ++n)
            frame[n] = ring[(start + n) % 1024];
        FixedTransform::window(frame.data(), 0, y.data());
        const std::vector<ComplexBin> expected = inPlaceTransform(y);
        std::vector<ComplexBin> bins(512);
        std::vector<uint16_t> spectrum(512);
        FixedTransform::spectrum(ring.data(), start, scratch.data(), bins.data(), spectrum.data());
        for (int k = 0; k < 512; ++k) {
            ASSERT_EQ(bins[k].re, expected[k].re) << "start " << start << ", bin " << k;
            ASSERT_EQ(bins[k].im, expected[k].im) << "start " << start << ", bin " << k;
            const int64_t energy =
                int64_t{expected[k].re} * expected[k].re + int64_t{expected[k].im} * expected[k].im;
            ASSERT_EQ(spectrum[k], IntegerLog::of(static_cast<uint64_t>(energy)))
                << "start " << start << ", bin " << k;
        }
    }
}

// Every build of the kernels, not only the one this processor picks, gives
// the in-place arrangement's bits.
TEST(TransformKernels, EveryBuildAgreesToTheBit) {
    std::vector<const TransformKernels*> builds = {&TransformKernels::baseline()};
    if (TransformKernels::avx2() != nullptr)
        builds.push_back(TransformKernels::avx2());
    RecordProperty("kernel_builds", static_cast<int>(builds.size()));
    std::mt19937 rng(17);
    std::vector<int32_t> ring(1024);
    for (int32_t& v : ring)
        v = static_cast<int32_t>(rng() % 65536) - 32768;
    for (const TransformKernels* kernels : builds) {
        for (uint32_t start : {0u, 64u, 512u, 960u}) {
            std::vector<int32_t> frame(1024), y(1024), expectedY(1024);
            for (uint32_t n = 0; n < 1024; ++n)
                frame[n] = ring[(start + n) % 1024];
            // The window against its definition.
            kernels->windowRing(ring.data(), start, y.data());
            for (int n = 0; n < 1024; ++n) {
                const int64_t w = kWindow[n < 512 ? n : 1023 - n];
                ASSERT_EQ(y[n], static_cast<int32_t>((int64_t{frame[n]} * 128 * w) >> 32))
                    << "start " << start << ", n " << n;
            }
            SplitBins bins;
            kernels->transform(y.data(), bins);
            const std::vector<ComplexBin> expected = inPlaceTransform(y);
            for (int k = 0; k <= 256; ++k) {
                ASSERT_EQ(bins.lowRe[k], expected[k].re) << "bin " << k;
                ASSERT_EQ(bins.lowIm[k], expected[k].im) << "bin " << k;
            }
            for (int k = 1; k < 256; ++k) {
                ASSERT_EQ(bins.highRe[k], expected[512 - k].re) << "bin " << 512 - k;
                ASSERT_EQ(bins.highIm[k], expected[512 - k].im) << "bin " << 512 - k;
            }
        }
    }
}

// Every build's log spectrum is IntegerLog::of of each bin's energy, in bin
// order: parts of every magnitude (each bit length from 0 to 31, both signs),
// zero, one and the largest parts the transform can give.
TEST(TransformKernels, EveryBuildTakesTheLogarithmOfEachBin) {
    std::vector<const TransformKernels*> builds = {&TransformKernels::baseline()};
    if (TransformKernels::avx2() != nullptr)
        builds.push_back(TransformKernels::avx2());
    std::mt19937 rng(23);
    auto part = [&](int round) -> int32_t {
        const int bits = static_cast<int>(rng() % 32);
        if (round == 0)
            return static_cast<int32_t>(rng() % 3) - 1;
        if (round == 1)
            return (rng() & 1) != 0 ? INT32_MAX : -INT32_MAX;
        const int32_t v = static_cast<int32_t>(rng() >> (32 - bits)) >> 1;
        return (rng() & 1) != 0 ? v : -v;
    };
    for (int round = 0; round < 400; ++round) {
        SplitBins bins{};
        for (int k = 0; k <= SplitBins::kHalf; ++k) {
            bins.lowRe[k] = part(round), bins.lowIm[k] = part(round);
            bins.highRe[k] = part(round), bins.highIm[k] = part(round);
        }
        for (const TransformKernels* kernels : builds) {
            uint16_t out[512];
            kernels->logSpectrum(bins, out);
            for (int k = 0; k < 512; ++k) {
                const int32_t re = k <= 256 ? bins.lowRe[k] : bins.highRe[512 - k];
                const int32_t im = k <= 256 ? bins.lowIm[k] : bins.highIm[512 - k];
                const uint64_t energy = static_cast<uint64_t>(int64_t{re} * re) +
                                        static_cast<uint64_t>(int64_t{im} * im);
                ASSERT_EQ(out[k], IntegerLog::of(energy))
                    << "round " << round << ", bin " << k << ", re " << re << ", im " << im;
            }
        }
    }
}
