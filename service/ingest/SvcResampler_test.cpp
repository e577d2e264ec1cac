// The resampler's band, level, timing and lengths at the rates files come
// in, and its streaming: the same output whether the input comes whole or in
// pieces.
#include "service/ingest/SvcResampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace {

constexpr double kPi = 3.14159265358979323846;

std::vector<float> tone(double hertz, int rate, double seconds, double level) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = static_cast<float>(level * std::sin(2 * kPi * hertz * double(n) / rate));
    return out;
}

std::vector<int16_t> resample(const std::vector<float>& input, int rate, size_t piece = 0) {
    SvcResampler resampler(rate);
    std::vector<int16_t> out;
    if (piece == 0)
        piece = input.size();
    for (size_t at = 0; at < input.size(); at += piece)
        resampler.push(input.data() + at, std::min(piece, input.size() - at), out);
    resampler.finish(out);
    return out;
}

// Level in dB against full scale of the middle of a signal (away from the
// edges, where the filter reaches past the input).
double levelDb(const std::vector<int16_t>& samples) {
    double power = 0;
    const size_t from = samples.size() / 4, to = samples.size() * 3 / 4;
    for (size_t n = from; n < to; ++n)
        power += double(samples[n]) * samples[n];
    return 10 * std::log10(power / double(to - from) / (32768.0 * 32768.0) + 1e-30);
}

const int kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000, 37800};

TEST(ResamplerTest, TonesInTheBandPassAtTheirLevelAndAboveItAreCut) {
    const double sineDb = 20 * std::log10(0.5 / std::sqrt(2.0)); // a sine at half scale
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        for (const double hertz : {100.0, 1000.0, 2500.0, 3400.0}) {
            SCOPED_TRACE(hertz);
            EXPECT_NEAR(levelDb(resample(tone(hertz, rate, 2, 0.5), rate)), sineDb, 0.05);
        }
        // Above the band: 4.4 kHz and up are at least 60 dB down; nothing
        // between 4 and 4.4 kHz is louder than it was.
        for (const double hertz : {4000.0, 4200.0, 4400.0, 5000.0, 7000.0, 10000.0, 20000.0}) {
            if (hertz >= rate / 2.0 || rate == 8000)
                continue;
            SCOPED_TRACE(hertz);
            const double db = levelDb(resample(tone(hertz, rate, 2, 0.5), rate));
            if (hertz >= 4400)
                EXPECT_LT(db, sineDb - 60);
            else
                EXPECT_LT(db, sineDb - 5);
        }
    }
}

TEST(ResamplerTest, FilterResponseMatchesItsBand) {
    for (const int rate : kRates) {
        if (rate == 8000)
            continue;
        SCOPED_TRACE(rate);
        const SvcResampler resampler(rate);
        const double lower = std::min(rate, 8000);
        for (double f = 0; f <= 0.425 * lower; f += lower / 400)
            EXPECT_NEAR(20 * std::log10(resampler.gainAt(f)), 0, 0.05) << f;
        EXPECT_NEAR(20 * std::log10(resampler.gainAt(0.4875 * lower)), -6, 0.5);
        for (double f = 0.55 * lower; f < rate / 2.0; f += lower / 400)
            EXPECT_LT(20 * std::log10(resampler.gainAt(f)), -60) << f;
    }
}

TEST(ResamplerTest, OutputsFallAtTheirMomentsWithoutDelay) {
    // A 1 kHz tone resampled matches the same tone computed at 8000 Hz.
    for (const int rate : kRates) {
        SCOPED_TRACE(rate);
        const std::vector<int16_t> out = resample(tone(1000, rate, 1, 0.5), rate);
        const std::vector<float> ideal = tone(1000, 8000, 1, 0.5);
        double error = 0, power = 0;
        for (size_t n = 1000; n < 7000; ++n) {
            const double want = ideal[n] * 32768.0;
            error += (out[n] - want) * (out[n] - want);
            power += want * want;
        }
        EXPECT_LT(10 * std::log10(error / power), -55);
    }
}

TEST(ResamplerTest, LengthsAndPiecesGiveTheSameOutput) {
    struct Case {
        int rate;
        size_t input;
        size_t output;
    };
    for (const Case& c :
         {Case{44100, 0, 0}, Case{44100, 1, 1}, Case{44100, 441, 80}, Case{44100, 442, 81},
          Case{48000, 6, 1}, Case{48000, 7, 2}, Case{8000, 1234, 1234}, Case{11025, 44100, 32000},
          Case{6000, 3, 4}, Case{37800, 37800 * 3, 24000}}) {
        SCOPED_TRACE(c.rate);
        SCOPED_TRACE(c.input);
        EXPECT_EQ(SvcResampler::outputLength(c.input, c.rate), c.output);
        std::vector<float> input(c.input, 0.25f);
        EXPECT_EQ(resample(input, c.rate).size(), c.output);
    }

    std::mt19937 rng(3);
    std::uniform_real_distribution<float> uniform(-1, 1);
    std::vector<float> noise(3 * 44100 + 17);
    for (float& v : noise)
        v = uniform(rng) * 0.7f;
    for (const int rate : {44100, 48000, 22050, 37800, 8000}) {
        SCOPED_TRACE(rate);
        const std::vector<int16_t> whole = resample(noise, rate);
        EXPECT_EQ(whole.size(), SvcResampler::outputLength(noise.size(), rate));
        for (const size_t piece : {1, 2, 3, 7, 63, 64, 65, 1023, 1024, 4096, 70000})
            EXPECT_EQ(resample(noise, rate, piece), whole) << piece;
    }
}

TEST(ResamplerTest, FullScaleClipsInsteadOfWrapping) {
    // A square wave overshoots after the low-pass; the peaks clip at the
    // 16-bit limits and keep their sign.
    std::vector<float> square(44100);
    for (size_t n = 0; n < square.size(); ++n)
        square[n] = (n / 100) % 2 == 0 ? 1.f : -1.f;
    const std::vector<int16_t> out = resample(square, 44100);
    size_t top = 0, bottom = 0;
    for (size_t n = 200; n + 200 < out.size(); ++n) {
        top += out[n] == 32767;
        bottom += out[n] == -32768;
        // Away from the edges, the sign is the square's.
        const double position = double(n) * 44100 / 8000;
        const double within = std::fmod(position, 100);
        if (within > 20 && within < 80) {
            EXPECT_EQ(out[n] > 0, std::fmod(position, 200) < 100) << n;
        }
    }
    EXPECT_GT(top, 100u);
    EXPECT_GT(bottom, 100u);
}

} // namespace
