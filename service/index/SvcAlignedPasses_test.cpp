// The shared analysis must give each alignment exactly what a separate
// engine pass over the samples from its start puts in its signature.
#include "service/index/SvcAlignedPasses.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/reader/VxSignatureReader.h"
#include "service/index/SvcPinkNoise.h"
#include "service/index/SvcSpectralNoise.h"
#include "tests/support/TestMusic.h"
#include "vxprint.h"

namespace {

// One engine pass through the public interface, its signature read back, in
// the signature's order, times moved by `startFrame`.
SvcLandmarks separatePass(const int16_t* samples, size_t count, uint32_t startFrame) {
    SvcLandmarks out;
    const size_t first = size_t{startFrame} * 64;
    if (first >= count)
        return out;
    const int32_t n = static_cast<int32_t>(count - first);
    VellixContext* ctx = VELLIX_init(8000, n);
    EXPECT_EQ(VELLIX_flow(ctx, samples + first, n), VELLIX_OK);
    const int32_t size = VELLIX_freeze(ctx);
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    EXPECT_EQ(VELLIX_flushTo(ctx, bytes.data(), size), VELLIX_OK);
    VELLIX_destroy(ctx);
    VxSignature signature;
    EXPECT_EQ(VxSignatureReader::read(bytes.data(), bytes.size(), signature), VxReadError::Ok);
    for (const VxBandStream& band : signature.bands)
        for (const VxLandmark& landmark : band.landmarks)
            out.push_back({landmark.time + startFrame, landmark.frequency, landmark.magnitude});
    return out;
}

TEST(AlignedPassesTest, EachAlignmentIsASeparateEnginePass) {
    const std::vector<int16_t> music = TestMusic::piece(5, 23);
    struct Case {
        size_t count; // samples of the stretch
        std::vector<uint32_t> starts;
    };
    const Case cases[] = {
        {music.size(), {0, 125}},
        {music.size() - 37, {0, 1, 64, 125, 249, 250, 251}}, // not a whole number of frames
        {64 * 1100 + 5, {0, 125, 1090, 5000}}, // a pass with too few frames, one past the end
        {64 * 1100 + 5, {0, 125, 1000, 1084}}, // passes that end within their first 90 frames
        {64 * 16 - 1, {0, 125}},               // shorter than one frame
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        std::vector<SvcLandmarks> shared;
        ASSERT_TRUE(SvcAlignedPasses::run(music.data(), c.count, c.starts, shared).isOk());
        ASSERT_EQ(shared.size(), c.starts.size());
        for (size_t k = 0; k < c.starts.size(); ++k) {
            SCOPED_TRACE(c.starts[k]);
            EXPECT_EQ(shared[k], separatePass(music.data(), c.count, c.starts[k]));
        }
    }
    std::vector<SvcLandmarks> whole;
    ASSERT_TRUE(
        SvcAlignedPasses::run(music.data(), music.size(), std::vector<uint32_t>{0, 125}, whole)
            .isOk());
    EXPECT_GT(whole[0].size(), 300u);
    EXPECT_GT(whole[1].size(), 300u);
}

TEST(AlignedPassesTest, NoisyCopyIsTheEnginePassOverTheNoisySamples) {
    // The tables' own noise added to the samples (scale 1), against the
    // same noise added to the transform: the same landmarks but for the
    // rounding of the two ways. A stretch later in the track takes the
    // noise of its own frames, each table repeating at its own length.
    const uint32_t seed = 0x5EED0000u;
    std::vector<long> noise[2];
    for (int k = 0; k < 2; ++k) {
        const std::vector<float> unit = SvcPinkNoise::generate(
            (SvcSpectralNoise::kFrames[k] - 1) * 64 + 1024, SvcSpectralNoise::tableSeed(seed, k));
        for (const float v : unit)
            noise[k].push_back(std::lround(SvcSpectralNoise::kTableRms * v));
    }
    const auto table = SvcSpectralNoise::forSeed(seed);
    // A copy at scale 0 is the samples as they are.
    const SvcNoisyCopy copies[] = {{table.get(), 0, 1.0f}, {table.get(), 1, 0.0f}};
    const std::vector<uint32_t> starts = {0, 125};
    const std::vector<int16_t> music = TestMusic::piece(8, 7);
    for (const uint64_t firstFrame :
         {uint64_t{0}, uint64_t{100}, 3 * SvcSpectralNoise::kFrames[0] + 61}) {
        SCOPED_TRACE(firstFrame);
        const size_t from[2] = {(firstFrame % SvcSpectralNoise::kFrames[0]) * 64,
                                (firstFrame % SvcSpectralNoise::kFrames[1]) * 64};
        ASSERT_GT(noise[0].size(), from[0] + music.size());
        ASSERT_GT(noise[1].size(), from[1] + music.size());
        std::vector<int16_t> noisySamples(music.size());
        for (size_t n = 0; n < music.size(); ++n)
            noisySamples[n] = static_cast<int16_t>(std::clamp(
                music[n] + noise[0][from[0] + n] + noise[1][from[1] + n], -32768L, 32767L));
        std::vector<SvcLandmarks> out;
        ASSERT_TRUE(
            SvcAlignedPasses::run(music.data(), music.size(), starts, copies, firstFrame, out)
                .isOk());
        ASSERT_EQ(out.size(), 6u);
        for (size_t k = 0; k < starts.size(); ++k) {
            SCOPED_TRACE(starts[k]);
            const SvcLandmarks plain = separatePass(music.data(), music.size(), starts[k]);
            EXPECT_EQ(out[k], plain);
            EXPECT_EQ(out[4 + k], plain);
            const SvcLandmarks engine =
                separatePass(noisySamples.data(), noisySamples.size(), starts[k]);
            const SvcLandmarks& copy = out[2 + k];
            ASSERT_GT(engine.size(), 100u);
            size_t same = 0;
            for (const SvcLandmark& landmark : copy)
                same += std::find(engine.begin(), engine.end(), landmark) != engine.end();
            EXPECT_GE(same * 100, engine.size() * 97) << same << " of " << engine.size();
            EXPECT_LE(copy.size() * 100, engine.size() * 103);
        }
    }
}

TEST(AlignedPassesTest, StartsMustRiseFromZero) {
    const std::vector<int16_t> music = TestMusic::piece(2, 5);
    std::vector<SvcLandmarks> out;
    for (const std::vector<uint32_t>& starts :
         {std::vector<uint32_t>{}, std::vector<uint32_t>{125}, std::vector<uint32_t>{0, 125, 3}})
        EXPECT_EQ(SvcAlignedPasses::run(music.data(), music.size(), starts, out), hr::InvalidArg);
}

} // namespace
