// Signatures written by the engine itself, read back: what the reader
// recovers must be exactly what the engine selected and encoded.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

#include "engine/EngineContext.h"
#include "engine/LandmarkBuilder.h"
#include "engine/reader/VxSignatureReader.h"
#include "engine/reader/testing/VxTestAudio.h"

namespace {

namespace Fmt = VxSignatureFormat;

constexpr uint32_t kTick = 0x00BC614Eu;

uint32_t fixedTick(void*) {
    return kTick;
}

struct Signed {
    std::vector<uint8_t> bytes;
    std::array<std::vector<VxLandmark>, Fmt::kBandCount> engineBands;
    int32_t workingSamples = 0;
};

// Signs `audio` in blocks through the engine's context and keeps the band
// lists it encoded.
Signed sign(int rate, const std::vector<int16_t>& audio) {
    Signed out;
    vxprint::EngineContext* ctx =
        vxprint::EngineContext::create(rate, static_cast<int32_t>(audio.size()));
    EXPECT_NE(ctx, nullptr);
    if (!ctx)
        return out;
    ctx->setTickSource(fixedTick, nullptr);
    for (size_t at = 0; at < audio.size(); at += 1000) {
        const size_t n = std::min<size_t>(1000, audio.size() - at);
        EXPECT_EQ(ctx->flow(audio.data() + at, static_cast<int32_t>(n)), 0);
    }
    const int32_t size = ctx->freeze();
    EXPECT_GT(size, 0);
    for (int b = 0; b < 3; ++b) {
        uint32_t count = 0;
        const vxprint::LandmarkRecord* records = ctx->bandLandmarks(b, &count);
        for (uint32_t i = 0; i < count; ++i)
            out.engineBands[b].push_back(
                {records[i].time, records[i].magnitude, records[i].frequency});
    }
    out.bytes.assign(static_cast<size_t>(size), 0);
    EXPECT_EQ(ctx->flushTo(out.bytes.data(), size), 0);
    vxprint::EngineContext::destroy(ctx);
    return out;
}

VxSignature read(const Signed& s) {
    VxSignature signature;
    const VxReadError error = VxSignatureReader::read(s.bytes.data(), s.bytes.size(), signature);
    EXPECT_EQ(error, VxReadError::Ok) << VxSignatureReader::errorText(error);
    return signature;
}

TEST(VxSignatureRoundTrip, RecoversTheEngineLandmarksOfAMelody) {
    const std::vector<int16_t> audio = VxTestAudio::melody(8000, 10);
    const Signed signed_ = sign(8000, audio);
    const VxSignature s = read(signed_);

    EXPECT_EQ(s.size(), signed_.bytes.size());
    EXPECT_EQ(s.tick(), kTick);
    EXPECT_EQ(s.sampleCount, 80000u);
    ASSERT_EQ(s.chunks.size(), 4u);
    EXPECT_EQ(s.chunks[0].type, Fmt::kHeaderChunkType);
    for (size_t b = 0; b < Fmt::kBandCount; ++b) {
        SCOPED_TRACE("band " + std::to_string(b));
        EXPECT_EQ(s.chunks[b + 1].type, Fmt::kBandChunkTypeBase + b);
        EXPECT_EQ(s.bands[b].landmarks, signed_.engineBands[b]);
        EXPECT_GT(s.bands[b].landmarks.size(), 10u);
    }

    // Candidate frames run up to the last frame minus 45; 80000 samples make
    // frames 0 .. 1234.
    const uint32_t lastCandidate = (80000 - 1024) / 64 - 45;
    for (size_t b = 0; b < Fmt::kBandCount; ++b) {
        std::map<uint32_t, int> perWindow;
        uint32_t previous = 0;
        for (const VxLandmark& l : s.bands[b].landmarks) {
            EXPECT_LE(l.time, lastCandidate);
            EXPECT_GE(l.time, previous); // streams are in time order
            previous = l.time;
            const uint32_t bin = (l.frequency + 32) / 64;
            EXPECT_GE(bin, Fmt::kBandFirstBin[b]);
            EXPECT_LT(bin, Fmt::kBandFirstBin[b + 1]);
            ++perWindow[l.time / 250];
        }
        for (const auto& [window, count] : perWindow)
            EXPECT_LE(count, 24) << "band " << b << " window " << window;
    }

    // The strongest landmarks of the two lower bands sit on harmonics of the
    // note that was playing.
    const double hzPerStep = 8000.0 / 1024 / 64;
    int onHarmonic = 0;
    int total = 0;
    for (size_t b = 0; b < 2; ++b) {
        for (const VxLandmark& l : s.bands[b].landmarks) {
            const double centre = (64.0 * l.time + 512) / 8000;
            const double hz = l.frequency * hzPerStep;
            bool near = false;
            for (double when : {centre - 0.06, centre, centre + 0.06}) {
                const double f0 = VxTestAudio::noteFrequency(std::max(0.0, when));
                const double harmonic = std::round(hz / f0);
                near = near || (harmonic >= 1 && std::abs(hz - harmonic * f0) < 8.0);
            }
            onHarmonic += near ? 1 : 0;
            ++total;
        }
    }
    EXPECT_GT(onHarmonic, total * 3 / 4) << onHarmonic << " of " << total;
}

TEST(VxSignatureRoundTrip, ReadsSignaturesOfEveryRateAndOfSilence) {
    // Five seconds; 11025 and 44100 Hz reach the framer at 8/11 of 11025 Hz.
    struct Case {
        int rate;
        double workingSamples;
    };
    for (const Case c : {Case{8000, 40000}, Case{11025, 5 * 11025 * 8 / 11.0},
                         Case{44100, 5 * 44100 * 2 / 11.0}}) {
        SCOPED_TRACE(c.rate);
        const Signed signed_ = sign(c.rate, VxTestAudio::melody(c.rate, 5));
        const VxSignature s = read(signed_);
        EXPECT_NEAR(s.sampleCount, c.workingSamples, 2);
        for (size_t b = 0; b < Fmt::kBandCount; ++b)
            EXPECT_EQ(s.bands[b].landmarks, signed_.engineBands[b]);
        EXPECT_GT(s.landmarkCount(), 30u);
    }

    const Signed silence = sign(8000, std::vector<int16_t>(16000, 0));
    ASSERT_EQ(silence.bytes.size(), 184u);
    const VxSignature s = read(silence);
    EXPECT_EQ(s.payloadLength, 144u);
    EXPECT_EQ(s.landmarkCount(), 0u);
    EXPECT_EQ(s.sampleCount, 16000u);
}

} // namespace
