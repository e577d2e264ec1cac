// End to end through the engine: a catalogue of generated pieces, indexed
// from their audio as the service indexes files, and ten-second recordings
// of them as a client makes them: clean, noisy, and of music the catalogue
// does not hold.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "service/index/SvcFingerprinter.h"
#include "service/index/SvcTrackIndex.h"
#include "service/index/testing/SvcAudioDegrade.h"
#include "tests/support/TestMusic.h"

namespace {

constexpr int kRate = 8000;
constexpr size_t kPieces = 8;
constexpr double kPieceSeconds = 120;
constexpr size_t kClipSamples = 10 * kRate;
constexpr size_t kClipsPerPiece = 5;

class AccuracyTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        index = SvcTrackIndex::createInMemory().release();
        pieces = new std::vector<std::vector<int16_t>>;
        for (uint32_t id = 1; id <= kPieces; ++id) {
            pieces->push_back(TestMusic::piece(id, kPieceSeconds));
            SvcLandmarks landmarks;
            ASSERT_TRUE(SvcFingerprinter::forReference(pieces->back().data(), pieces->back().size(),
                                                       landmarks)
                            .isOk());
            ASSERT_TRUE(index->add(id, landmarks).isOk());
        }
    }
    static void TearDownTestSuite() {
        delete index;
        delete pieces;
    }

    struct Clip {
        uint32_t id;
        size_t start;
        std::vector<int16_t> audio;
    };
    // Clips at random sample offsets (so off the engine's frame grid).
    static std::vector<Clip> clips(uint32_t seed) {
        std::mt19937 rng(seed);
        std::vector<Clip> out;
        for (uint32_t id = 1; id <= kPieces; ++id) {
            const std::vector<int16_t>& piece = (*pieces)[id - 1];
            std::uniform_int_distribution<size_t> start(0, piece.size() - kClipSamples);
            for (size_t c = 0; c < kClipsPerPiece; ++c) {
                const size_t at = start(rng);
                out.push_back({id, at, SvcAudioDegrade::excerpt(piece, at, kClipSamples)});
            }
        }
        return out;
    }
    static SvcMatchResult query(const std::vector<int16_t>& audio) {
        SvcLandmarks landmarks;
        EXPECT_TRUE(SvcFingerprinter::forQuery(audio.data(), audio.size(), landmarks).isOk());
        return index->query(landmarks);
    }

    static SvcTrackIndex* index;
    static std::vector<std::vector<int16_t>>* pieces;
};

SvcTrackIndex* AccuracyTest::index = nullptr;
std::vector<std::vector<int16_t>>* AccuracyTest::pieces = nullptr;

TEST_F(AccuracyTest, CleanExcerptsAreAllIdentifiedInPlace) {
    for (const Clip& clip : clips(1)) {
        const SvcMatchResult result = query(clip.audio);
        ASSERT_TRUE(result.matched) << "piece " << clip.id << " at " << clip.start;
        EXPECT_EQ(result.trackId, clip.id);
        EXPECT_NEAR(result.offsetSeconds, double(clip.start) / kRate, 0.05);
    }
}

TEST_F(AccuracyTest, NoisyExcerptsAreIdentified) {
    // 10 dB below the music: white noise (hiss) and pink noise (a room).
    size_t identified = 0, total = 0, wrong = 0;
    uint32_t seed = 100;
    for (const SvcAudioDegrade::Noise noise :
         {SvcAudioDegrade::Noise::White, SvcAudioDegrade::Noise::Pink}) {
        for (const Clip& clip : clips(seed)) {
            const SvcMatchResult result =
                query(SvcAudioDegrade::withNoise(clip.audio, 10, noise, ++seed));
            ++total;
            identified += result.matched && result.trackId == clip.id;
            wrong += result.matched && result.trackId != clip.id;
        }
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GE(identified * 100, total * 95) << identified << " of " << total;
}

TEST_F(AccuracyTest, APhoneInARoomAndTwoSongsAtOnceAreIdentified) {
    // A loudspeaker across a generated room, heard by a phone's microphone
    // and its automatic gain; and another catalogue piece mixed in 6 dB
    // below the one asked for, whose answer is the louder piece.
    size_t room = 0, louder = 0, quieter = 0, total = 0, wrongInRoom = 0;
    uint32_t seed = 300;
    for (const Clip& clip : clips(seed)) {
        ++total;
        const SvcMatchResult heard = query(SvcAudioDegrade::phoneInRoom(clip.audio, ++seed));
        room += heard.matched && heard.trackId == clip.id;
        wrongInRoom += heard.matched && heard.trackId != clip.id;
        const uint32_t otherId = clip.id % kPieces + 1;
        const std::vector<int16_t>& other = (*pieces)[otherId - 1];
        const std::vector<int16_t> mixed = SvcAudioDegrade::mixedWith(
            clip.audio,
            SvcAudioDegrade::excerpt(other, (clip.start * 7) % (other.size() - kClipSamples),
                                     kClipSamples),
            -6);
        const SvcMatchResult both = query(mixed);
        louder += both.matched && both.trackId == clip.id;
        quieter += both.matched && both.trackId == otherId;
    }
    EXPECT_EQ(wrongInRoom, 0u);
    EXPECT_GE(room * 100, total * 90) << room << " of " << total;
    EXPECT_GE(louder * 100, total * 90) << louder << " of " << total;
    EXPECT_LE(quieter, 1u);
}

TEST_F(AccuracyTest, MusicNotInTheCatalogueIsNotMatched) {
    std::mt19937 rng(5);
    for (uint32_t seed = 1000; seed < 1006; ++seed) {
        const std::vector<int16_t> other = TestMusic::piece(seed, 40);
        for (size_t start : {size_t{0}, size_t{12345}, size_t{170000}}) {
            std::vector<int16_t> clip = SvcAudioDegrade::excerpt(other, start, kClipSamples);
            // Clean, or in pink noise 10 dB or 0 dB below it: in heavy noise
            // a match may lead its runner-up by less, and must still stand
            // far above what chance gives the clip.
            if (const uint32_t kind = rng() % 3; kind != 0)
                clip = SvcAudioDegrade::withNoise(clip, kind == 1 ? 10 : 0,
                                                  SvcAudioDegrade::Noise::Pink, rng());
            const SvcMatchResult result = query(clip);
            EXPECT_FALSE(result.matched)
                << "piece " << seed << " matched " << result.trackId << " at " << result.score;
        }
    }
    // Noise alone, and silence.
    EXPECT_FALSE(query(SvcAudioDegrade::withNoise(std::vector<int16_t>(kClipSamples, 100), 0,
                                                  SvcAudioDegrade::Noise::Pink, 9))
                     .matched);
    EXPECT_FALSE(query(std::vector<int16_t>(kClipSamples, 0)).matched);
}

} // namespace
