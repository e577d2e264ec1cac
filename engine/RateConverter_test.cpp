#include "engine/EngineTables.h"
#include "engine/EngineTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vxprint;
using namespace vxprint::test;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kWorkingRate11025 = 11025.0 * 8 / 11;

// Feeds samples one by one and lists after which inputs (counting from 1)
// a working-rate sample came out.
std::vector<int> outputsAfterInputs(int32_t rate, int inputs) {
    ContextPtr ctx = makeContext(rate, 1 << 20);
    std::vector<int> after;
    int16_t sample = 100;
    for (int i = 1; i <= inputs; ++i) {
        const int32_t before = ctx->framer().sampleCount();
        EXPECT_EQ(ctx->flow(&sample, 1), 0);
        for (int32_t k = before; k < ctx->framer().sampleCount(); ++k)
            after.push_back(i);
    }
    return after;
}

// Amplitude of the component at frequency f in the 1024 newest working-rate
// samples, by a least-squares fit of sine, cosine and offset.
double amplitudeAt(const Framer& framer, double f, double rate) {
    double m[3][3] = {}, v[3] = {};
    const int32_t end = framer.sampleCount();
    for (int32_t i = end - 1024; i < end; ++i) {
        const double b[3] = {std::sin(2 * kPi * f * i / rate), std::cos(2 * kPi * f * i / rate), 1};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                m[r][c] += b[r] * b[c];
            v[r] += b[r] * framer.recentSample(i);
        }
    }
    // Solve the 3 x 3 system by Cramer's rule.
    auto det = [](double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double d = det(m);
    double x[2];
    for (int k = 0; k < 2; ++k) {
        double t[3][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                t[r][c] = c == k ? v[r] : m[r][c];
        x[k] = det(t) / d;
    }
    return std::hypot(x[0], x[1]);
}

// Gain in dB of the 11025 Hz path for an input sine at f, relative to the
// DC gain, measured through the engine's integer code.
double measuredGain(double f, double dcGain) {
    ContextPtr ctx = makeContext(11025, 1 << 20);
    const double amplitude = 20000;
    std::vector<int16_t> in(3000);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * f * i / 11025)));
    EXPECT_EQ(ctx->flow(in.data(), static_cast<int32_t>(in.size())), 0);
    // Above the output Nyquist frequency the tone shows up as its alias.
    const double seen = f < kWorkingRate11025 / 2 ? f : kWorkingRate11025 - f;
    const double a = amplitudeAt(ctx->framer(), seen, kWorkingRate11025);
    return 20 * std::log10(a / (amplitude * dcGain));
}

} // namespace

TEST(RateConverter, SelectsModesByRate) {
    EXPECT_EQ(RateConverter::modeForRate(8000), RateConverter::kPass8000);
    EXPECT_EQ(RateConverter::modeForRate(11025), RateConverter::kResample11025);
    EXPECT_EQ(RateConverter::modeForRate(44100), RateConverter::kDecimate44100);
    for (int32_t rate : {0, -8000, 16000, 22050, 48000, 8001})
        EXPECT_EQ(RateConverter::modeForRate(rate), RateConverter::kUnsupported) << rate;
}

TEST(RateConverter, ElevenInputsAt11025GiveEightOutputs) {
    EXPECT_EQ(outputsAfterInputs(11025, 11), (std::vector<int>{1, 2, 3, 5, 6, 7, 9, 10}));
    EXPECT_EQ(outputsAfterInputs(11025, 1100).size(), 800u);
}

TEST(RateConverter, FortyFourInputsAt44100GiveEightOutputs) {
    // 11 decimated samples (inputs 1, 5, 9, ...), of which 8 leave the resampler.
    EXPECT_EQ(outputsAfterInputs(44100, 44), (std::vector<int>{1, 5, 9, 17, 21, 25, 33, 37}));
}

TEST(RateConverter, EightThousandPassesStraightThrough) {
    ContextPtr ctx = makeContext(8000, 100);
    const int16_t in[5] = {-32768, -1, 0, 1, 32767};
    ASSERT_EQ(ctx->flow(in, 5), 0);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(ctx->framer().recentSample(i), in[i]);
}

TEST(RateConverter, DcGainsMatchTheFilterDesign) {
    double resamplerGain = 0, decimatorGain = 0;
    for (int32_t c : kResamplerCoefficients)
        resamplerGain += c;
    resamplerGain = 2 * resamplerGain / 8 / std::ldexp(1.0, 32); // per phase
    for (int32_t c : kDecimatorCoefficients)
        decimatorGain += 2.0 * c;
    decimatorGain /= std::ldexp(1.0, 32);
    EXPECT_NEAR(resamplerGain, 0.49, 0.01);
    EXPECT_NEAR(decimatorGain, 1.039, 0.001);
    EXPECT_EQ(kResamplerCoefficients[143], 1519769045);
    EXPECT_EQ(kResamplerCoefficients[17], 629982292);

    // Through the integer code: a constant input settles at input x gain.
    for (int32_t rate : {11025, 44100}) {
        ContextPtr ctx = makeContext(rate, 1 << 20);
        std::vector<int16_t> in(rate == 11025 ? 2000 : 8000, 10000);
        ASSERT_EQ(ctx->flow(in.data(), static_cast<int32_t>(in.size())), 0);
        const double expected = 10000 * resamplerGain * (rate == 44100 ? decimatorGain : 1);
        EXPECT_NEAR(ctx->framer().recentSample(ctx->framer().sampleCount() - 1), expected, 2)
            << rate;
    }
}

// The resampler's response measured with sines through the engine: flat
// within 0.3 dB to 3.5 kHz, 3 dB down at 3.8 kHz, about 10 dB down at 4 kHz
// and at least 55 dB down above 4.5 kHz (seen as aliases).
TEST(RateConverter, ResamplerResponseMeetsItsDesign) {
    double dcGain = 0;
    for (int32_t c : kResamplerCoefficients)
        dcGain += c;
    dcGain = 2 * dcGain / 8 / std::ldexp(1.0, 32);
    for (double f : {100.0, 500.0, 1000.0, 2000.0, 2900.0, 3300.0, 3500.0})
        EXPECT_NEAR(measuredGain(f, dcGain), 0, 0.3) << f << " Hz";
    EXPECT_NEAR(measuredGain(3800, dcGain), -3, 0.5);
    EXPECT_NEAR(measuredGain(4000, dcGain), -10, 1.0);
    for (double f : {4550.0, 4800.0, 5000.0, 5400.0})
        EXPECT_LE(measuredGain(f, dcGain), -55) << f << " Hz";
}
