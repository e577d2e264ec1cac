// The waveform test the accuracy benchmark uses to tell a shared recording
// from a false positive.
#include "service/index/testing/SvcSharedRecording.h"

#include <gtest/gtest.h>

#include <cmath>

#include "service/index/testing/SvcAudioDegrade.h"
#include "tests/support/TestMusic.h"

namespace {

constexpr size_t kRate = 8000;

std::vector<int16_t> cut(const std::vector<int16_t>& audio, double fromSeconds, double seconds) {
    return SvcAudioDegrade::excerpt(audio, static_cast<size_t>(fromSeconds * kRate),
                                    static_cast<size_t>(seconds * kRate));
}

// `audio` played `speed` times as fast (linear interpolation).
std::vector<int16_t> faster(const std::vector<int16_t>& audio, double speed) {
    std::vector<int16_t> out;
    for (double at = 0; at + 1 < static_cast<double>(audio.size()); at += speed) {
        const size_t k = static_cast<size_t>(at);
        const double fraction = at - static_cast<double>(k);
        out.push_back(
            static_cast<int16_t>(std::lround(audio[k] * (1 - fraction) + audio[k + 1] * fraction)));
    }
    return out;
}

TEST(SharedRecordingTest, FindsTheSameRecordingNearThePlaceEvenUnderOtherMusic) {
    const std::vector<int16_t> track = TestMusic::piece(11, 40);
    const std::vector<int16_t> other = TestMusic::piece(12, 40);
    const std::vector<int16_t> clip = cut(track, 12, 10);
    struct Case {
        const char* what;
        std::vector<int16_t> clip;
        double offset;
        double lag;
    };
    const Case cases[] = {
        {"in place", clip, 12.0, 0.0},
        {"0.1 s after the place given", clip, 12.1, -0.1},
        // A stem of the track under a louder, different piece.
        {"under other music", SvcAudioDegrade::mixedWith(clip, cut(other, 3, 10), 6), 12.0, 0.0},
        {"half of the clip",
         [&] {
             std::vector<int16_t> half = cut(other, 20, 10);
             std::copy(clip.begin(), clip.begin() + 5 * kRate, half.begin());
             return half;
         }(),
         12.0, 0.0},
    };
    for (const Case& c : cases) {
        const SvcSharedRecording::Link link = SvcSharedRecording::compare(c.clip, track, c.offset);
        EXPECT_TRUE(SvcSharedRecording::shared(link)) << c.what << ": peak " << link.peak;
        EXPECT_NEAR(link.lagSeconds, c.lag, 0.002) << c.what;
    }
}

TEST(SharedRecordingTest, OtherMusicOrAnotherSpeedIsNoSharedRecording) {
    const std::vector<int16_t> track = TestMusic::piece(21, 40);
    const std::vector<int16_t> clip = cut(track, 12, 10);
    const std::vector<int16_t> sped = faster(cut(track, 12, 10.3), 1.02);
    struct Case {
        const char* what;
        const std::vector<int16_t>& clip;
        std::vector<int16_t> track;
        double offset;
        double speed;
        bool shared;
    };
    const Case cases[] = {
        {"another piece", clip, TestMusic::piece(22, 40), 12.0, 1.0, false},
        {"a clip 2 % fast, read at one speed", sped, track, 12.0, 1.0, false},
        {"a clip 2 % fast, read as fast", sped, track, 12.0, 1.02, true},
        {"silence", clip, std::vector<int16_t>(40 * kRate), 12.0, 1.0, false},
    };
    for (const Case& c : cases) {
        const SvcSharedRecording::Link link =
            SvcSharedRecording::compare(c.clip, c.track, c.offset, c.speed);
        EXPECT_EQ(SvcSharedRecording::shared(link), c.shared) << c.what << ": peak " << link.peak;
    }
}

} // namespace
