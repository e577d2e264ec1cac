// The shared analysis must give each alignment exactly what a separate
// engine pass over the samples from its start puts in its signature.
#include "service/index/SvcAlignedPasses.h"

#include <gtest/gtest.h>

#include "engine/reader/VxSignatureReader.h"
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

TEST(AlignedPassesTest, StartsMustRiseFromZero) {
    const std::vector<int16_t> music = TestMusic::piece(2, 5);
    std::vector<SvcLandmarks> out;
    for (const std::vector<uint32_t>& starts :
         {std::vector<uint32_t>{}, std::vector<uint32_t>{125}, std::vector<uint32_t>{0, 125, 3}})
        EXPECT_EQ(SvcAlignedPasses::run(music.data(), music.size(), starts, out), hr::InvalidArg);
}

} // namespace
