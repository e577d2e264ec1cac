// The index and matcher on synthetic landmark sets whose answer is known:
// excerpts of indexed sets are found at their offset, also thinned out, with
// spurious landmarks and at a changed speed; unrelated sets are not matched;
// the tables survive removal, compaction, concurrent queries and a restart.
#include "service/index/SvcTrackIndex.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "service/index/SvcIndexFiles.h"
#include "service/index/SvcIndexManifest.h"
#include "service/index/SvcLandmarkKeys.h"
#include "service/index/SvcMappedIndex.h"
#include "service/index/SvcMatcher.h"
#include "service/index/SvcPostingTable.h"
#include "service/index/SvcTrackLandmarkTables.h"
#include "tests/support/TempFolder.h"

namespace {

constexpr double kFramesPerSecond = SvcLandmarkUnits::kFramesPerSecond;

// About 20 landmarks a second over the engine's three bands, as the engine
// finds in music.
SvcLandmarks randomTrack(uint32_t seed, uint32_t frames) {
    std::mt19937 rng(seed);
    // Needs at least one frame, since frames - 1 would wrap at 0.
    std::uniform_int_distribution<uint32_t> time(0, frames - 1);
    // The range is 2048 to 28608, which fits the 16 bits of a frequency and leaves room for
    // atSpeed() to raise it.
    std::uniform_int_distribution<uint32_t> frequency(32 * 64, 447 * 64);
    std::uniform_int_distribution<uint32_t> magnitude(1000, 9000);
    // Three minutes, 22500 frames, give 3600 landmarks; a ten-second query of 1250 frames gives
    // 200.
    SvcLandmarks out(static_cast<size_t>(frames / kFramesPerSecond * 20));
    for (SvcLandmark& landmark : out)
        landmark = {time(rng), static_cast<uint16_t>(frequency(rng)),
                    static_cast<uint16_t>(magnitude(rng))};
    // The same order the index uses, so these sets are taken as they are, without another sort.
    std::sort(out.begin(), out.end(), [](const SvcLandmark& a, const SvcLandmark& b) {
        return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
    });
    return out;
}

// The landmarks of [start, start + length) frames, moved to start at 0.
SvcLandmarks excerpt(const SvcLandmarks& track, uint32_t start, uint32_t length) {
    // Landmarks keep their order, and the range is half open: with start 100 and length 50, frame
    // 100 becomes 0 and frame 149 becomes 49, while 150 is left out.
    SvcLandmarks out;
    for (const SvcLandmark& landmark : track)
        if (landmark.time >= start && landmark.time < start + length)
            out.push_back({landmark.time - start, landmark.frequency, landmark.magnitude});
    return out;
}

// Keeps each landmark with probability `keep` and adds `spurious` random ones
// per kept one.
SvcLandmarks degraded(const SvcLandmarks& query, double keep, double spurious, uint32_t seed) {
    // The seed fixes both which landmarks are lost and which are made up, so a failure can be
    // repeated.
    std::mt19937 rng(seed);
    std::bernoulli_distribution kept(keep);
    SvcLandmarks out;
    for (const SvcLandmark& landmark : query)
        if (kept(rng))
            out.push_back(landmark);
    // Takes the last landmark as the latest, so the query passed in must be sorted by time. An
    // empty one counts as a single frame, which randomTrack() still accepts.
    const uint32_t frames = query.empty() ? 1 : query.back().time + 1;
    // The shifted seed keeps the noise apart from the indexed tracks, whose seeds are their small
    // ids: id 2 gets noise from seed 79. Noise equal to an indexed track would be evidence for it.
    SvcLandmarks noise = randomTrack(seed + 77, frames);
    // With 100 landmarks kept and spurious at 1.0, 100 are added. The smaller size is taken
    // because resize() would otherwise pad with default landmarks.
    noise.resize(std::min(noise.size(), static_cast<size_t>(out.size() * spurious)));
    out.insert(out.end(), noise.begin(), noise.end());
    return out; // unsorted on purpose: the index sorts queries itself
}

// The landmarks of a sound `db` quieter: each peak's magnitude (512 log2 of
// its energy) lower.
SvcLandmarks quieter(SvcLandmarks landmarks, double db) {
    const double steps = db / (10 * std::log10(2.0)) * 512;
    for (SvcLandmark& landmark : landmarks)
        landmark.magnitude =
            static_cast<uint16_t>(std::max(0.0, std::round(landmark.magnitude - steps)));
    return landmarks;
}

// A query played `speed` times as fast as the track.
SvcLandmarks atSpeed(const SvcLandmarks& query, double speed) {
    // Faster playback shortens times and raises frequencies by the same factor: at 1.02, time 1000
    // becomes 980 and frequency 10000 becomes 10200.
    SvcLandmarks out;
    for (const SvcLandmark& landmark : query)
        out.push_back({static_cast<uint32_t>(std::lround(landmark.time / speed)),
                       static_cast<uint16_t>(std::lround(landmark.frequency * speed)),
                       landmark.magnitude});
    return out;
}

constexpr uint32_t kTrackFrames = 180 * 125; // three minutes
constexpr uint32_t kQueryFrames = 10 * 125;

std::string bytesOf(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Thirty unrelated three-minute tracks in an index in memory, built anew for each test, so a test
// may add and remove freely.
class TrackIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        index = SvcTrackIndex::createInMemory();
        for (uint32_t id = 1; id <= 30; ++id) {
            // The id is also the seed, so tests that need other music take seeds outside 1 to 30.
            tracks.push_back(randomTrack(id, kTrackFrames));
            ASSERT_TRUE(index->add(id, tracks.back()).isOk());
        }
    }
    std::unique_ptr<SvcTrackIndex> index;
    std::vector<SvcLandmarks> tracks; // tracks[id - 1]
};

TEST_F(TrackIndexTest, FindsExcerptsAtTheirOffset) {
    struct Case {
        uint32_t id;
        uint32_t start;
    };
    // Covers a track's very beginning, two places inside, one of them at no whole second, and the
    // last full window: 22500 - 1250 = 21250, which ends with the track.
    const Case cases[] = {{1, 0}, {7, 1234}, {30, kTrackFrames - kQueryFrames}, {15, 11111}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const SvcMatchResult result =
            index->query(excerpt(tracks[c.id - 1], c.start, kQueryFrames));
        ASSERT_TRUE(result.matched);
        EXPECT_EQ(result.trackId, c.id);
        // At 125 frames a second, 0.02 seconds is two and a half frames, so the place must be
        // right almost to the frame.
        EXPECT_NEAR(result.offsetSeconds, c.start / kFramesPerSecond, 0.02);
        // Exact, not near: an excerpt at the track's own pace must not be given a speed slightly
        // off 1.
        EXPECT_DOUBLE_EQ(result.speed, 1.0);
        EXPECT_GE(result.score, index->threshold());
    }
}

TEST_F(TrackIndexTest, SurvivesLostAndSpuriousLandmarks) {
    // Half the peaks lost and as many again made up: what a noisy room does.
    for (uint32_t id : {2u, 9u, 21u}) {
        // About 200 landmarks become 100 true and 100 random ones, and the result is no longer in
        // time order.
        const SvcLandmarks query =
            degraded(excerpt(tracks[id - 1], 5000, kQueryFrames), 0.5, 1.0, id);
        const SvcMatchResult result = index->query(query);
        ASSERT_TRUE(result.matched) << id;
        EXPECT_EQ(result.trackId, id);
        // 5000 frames at 125 a second are 40 seconds.
        EXPECT_NEAR(result.offsetSeconds, 40.0, 0.02);
    }
}

TEST_F(TrackIndexTest, FindsQueriesPlayedAtAnotherSpeed) {
    // Faster and slower, and one change of less than a hundredth, which must still be told from
    // 1.0 to within 0.003.
    for (double speed : {1.02, 0.987, 1.008}) {
        SCOPED_TRACE(speed);
        const SvcMatchResult result =
            index->query(atSpeed(excerpt(tracks[4], 8000, kQueryFrames), speed));
        ASSERT_TRUE(result.matched);
        EXPECT_EQ(result.trackId, 5u);
        EXPECT_NEAR(result.speed, speed, 0.003);
        // 8000 frames are 64 seconds, counted in the track's own time, not in the query's. The
        // allowance is wider than at normal speed, because an error in the speed also shifts the
        // start.
        EXPECT_NEAR(result.offsetSeconds, 64.0, 0.1);
    }
}

TEST_F(TrackIndexTest, UnrelatedLandmarksDoNotMatch) {
    int matched = 0;
    double worst = 0;
    // Seeds 1000 to 1099 share nothing with the indexed tracks, so any score here is chance.
    for (uint32_t seed = 1000; seed < 1100; ++seed) {
        const SvcMatchResult result = index->query(randomTrack(seed, kQueryFrames));
        matched += result.matched;
        worst = std::max(worst, result.bestScore);
    }
    EXPECT_EQ(matched, 0);
    // Asks for more than no match: chance must stay below half the threshold, 6.5 with the default
    // of 13, so that a drift towards false matches shows before one happens.
    EXPECT_LT(worst, index->threshold() / 2);
    // An empty query has no last landmark and no time span; it must be answered, not fail.
    EXPECT_FALSE(index->query({}).matched);
}

TEST_F(TrackIndexTest, WeakEvidenceSharedEvenlyByTwoTracksIsNoMatch) {
    // Faint excerpts of two tracks at once: each alone would clear the
    // threshold, but neither stands out, and neither is strong enough to be
    // a song heard for certain.
    for (uint32_t a : {3u, 12u, 25u}) {
        const uint32_t b = a + 1;
        // 0.12 of about 200 landmarks leaves some 24 of each track.
        SvcLandmarks both = degraded(excerpt(tracks[a - 1], 4000, kQueryFrames), 0.12, 0, a);
        const SvcLandmarks other = degraded(excerpt(tracks[b - 1], 9000, kQueryFrames), 0.12, 0, b);
        both.insert(both.end(), other.begin(), other.end());
        const SvcMatchResult result = index->query(both);
        SCOPED_TRACE(a);
        EXPECT_FALSE(result.matched) << result.score << " against " << result.runnerUpScore;
        // Which of the two comes out ahead is left open, as they are meant to be about even.
        EXPECT_TRUE(result.bestTrackId == a || result.bestTrackId == b);
        // These bounds make sure the refusal has the intended cause: both scores clear the
        // threshold, so a lone track would have matched, and the runner-up stays under the score
        // that marks a second song.
        EXPECT_GE(result.bestScore, index->threshold());
        EXPECT_GE(result.runnerUpScore, index->threshold());
        EXPECT_LT(result.runnerUpScore, SvcMatcher::kSecondSongScore);

        // The same mixture with one of them much fainter is that one's match.
        SvcLandmarks louder = excerpt(tracks[a - 1], 4000, kQueryFrames);
        // Some 20 landmarks against the full 200 of the other track.
        const SvcLandmarks fainter =
            degraded(excerpt(tracks[b - 1], 9000, kQueryFrames), 0.1, 0, b);
        louder.insert(louder.end(), fainter.begin(), fainter.end());
        const SvcMatchResult clear = index->query(louder);
        ASSERT_TRUE(clear.matched);
        EXPECT_EQ(clear.trackId, a);
        EXPECT_NEAR(clear.offsetSeconds, 4000 / kFramesPerSecond, 0.02);
    }
}

TEST_F(TrackIndexTest, AMatchFarAboveTheQuerysChanceScoresNeedsLessLeadOverTheRunnerUp) {
    // A short stretch of one track heard clearly and a shorter one of
    // another: the first scores under twice the second, so the runner-up
    // ratio alone refuses it, but it stands far out of the scores chance
    // gives this query, and is the match.
    // The first `count` landmarks of track `id` from frame `from` on, placed
    // at frame `at` of the query.
    auto stretch = [&](uint32_t id, uint32_t from, size_t count, uint32_t at) {
        SvcLandmarks out = excerpt(tracks[id - 1], from, kQueryFrames);
        out.resize(count);
        for (SvcLandmark& landmark : out)
            landmark.time += at;
        return out;
    };
    // What chance gives a query of music the catalogue lacks: here and
    // there a few landmarks that some track has too.
    std::mt19937 rng(44);
    SvcLandmarks chance;
    for (int i = 0; i < 150; ++i) {
        const uint32_t id = 1 + rng() % 30;
        const SvcLandmarks bit = stretch(id, rng() % (kTrackFrames - 200), 4, rng() % 1200);
        chance.insert(chance.end(), bit.begin(), bit.end());
    }
    SvcLandmarks query = stretch(7, 5000, 34, 0);
    const SvcLandmarks runnerUp = stretch(20, 9000, 20, 400);
    query.insert(query.end(), runnerUp.begin(), runnerUp.end());
    query.insert(query.end(), chance.begin(), chance.end());
    const SvcMatchResult result = index->query(query);
    ASSERT_TRUE(result.matched) << result.bestScore << " against " << result.runnerUpScore;
    EXPECT_EQ(result.trackId, 7u);
    EXPECT_NEAR(result.offsetSeconds, 5000 / kFramesPerSecond, 0.02);
    EXPECT_LT(result.score, SvcMatcher::kSecondSongScore);
    EXPECT_LT(result.score, SvcMatcher::kRunnerUpRatio * result.runnerUpScore);
    EXPECT_GE(result.score, SvcMatcher::kOutstandingRatio * result.runnerUpScore);

    // The same stretch among shorter ones of eight other tracks: the query
    // meets many tracks about as well, its chance scores spread wide, and
    // the same lead over the runner-up is no match.
    SvcLandmarks crowd = stretch(7, 5000, 34, 0);
    crowd.insert(crowd.end(), chance.begin(), chance.end());
    for (uint32_t i = 0; i < 8; ++i) {
        const SvcLandmarks other = stretch(20 + i, 9000, 20, 240 + 125 * i);
        crowd.insert(crowd.end(), other.begin(), other.end());
    }
    const SvcMatchResult crowded = index->query(crowd);
    EXPECT_FALSE(crowded.matched) << crowded.score << " against " << crowded.runnerUpScore;
    EXPECT_EQ(crowded.bestTrackId, 7u);
    EXPECT_GE(crowded.bestScore, SvcMatcher::kOutstandingRatio * crowded.runnerUpScore);
    EXPECT_GE(crowded.bestScore, index->threshold());
}

TEST_F(TrackIndexTest, OfTwoSongsHeardAtOnceTheLouderIsTheAnswer) {
    // Two tracks clearly present, one 6 dB below the other (its peaks'
    // magnitudes lower by 6 dB): the louder is the answer, the other its
    // runner-up, whichever keeps more peaks. A quieter song whose sound lies
    // where the louder has little keeps more of its peaks than the louder
    // does, and the count alone would name it.
    struct Case {
        uint32_t louder;
        double louderKept, quieterKept;
    };
    for (const Case& c : {Case{5, 0.6, 0.4}, Case{18, 0.6, 0.4}, Case{5, 0.35, 0.6},
                          Case{18, 0.35, 0.6}, Case{25, 0.3, 0.55}}) {
        const uint32_t a = c.louder, b = a + 2;
        SvcLandmarks mix = degraded(excerpt(tracks[a - 1], 3000, kQueryFrames), c.louderKept, 0, a);
        const SvcLandmarks other =
            quieter(degraded(excerpt(tracks[b - 1], 7000, kQueryFrames), c.quieterKept, 0, b), 6);
        mix.insert(mix.end(), other.begin(), other.end());
        SCOPED_TRACE(testing::Message() << a << " keeping " << c.louderKept);
        const SvcMatchResult result = index->query(mix);
        ASSERT_TRUE(result.matched);
        EXPECT_EQ(result.trackId, a);
        EXPECT_NEAR(result.offsetSeconds, 3000 / kFramesPerSecond, 0.02);
        EXPECT_GE(result.runnerUpScore, SvcMatcher::kSecondSongScore);
        EXPECT_LT(result.score, SvcMatcher::kRunnerUpRatio * result.runnerUpScore);
        ASSERT_GE(result.candidates.size(), 2u);
        EXPECT_EQ(result.candidates[0].trackId, a);
        EXPECT_EQ(result.candidates[1].trackId, b);
        EXPECT_EQ(result.candidates[1].score, result.runnerUpScore);
    }
}

TEST_F(TrackIndexTest, RunnersUpAreNamedBestFirst) {
    // Two tracks at once, the first heard better: both are candidates, the
    // better heard first, each once and at its own place.
    SvcLandmarks query = degraded(excerpt(tracks[3], 2000, kQueryFrames), 0.9, 0.0, 4);
    // Index 16 holds id 17, as index 3 above holds id 4. About 180 landmarks stand against 60, so
    // the order of the two is not in doubt.
    const SvcLandmarks quieter = degraded(excerpt(tracks[16], 9000, kQueryFrames), 0.3, 0.0, 17);
    query.insert(query.end(), quieter.begin(), quieter.end());
    const SvcMatchResult result = index->query(query);
    ASSERT_GE(result.candidates.size(), 2u);
    EXPECT_EQ(result.candidates[0].trackId, 4u);
    // Compared exactly, because the list and the summary fields must report the same figure for
    // the same track.
    EXPECT_EQ(result.candidates[0].score, result.bestScore);
    EXPECT_NEAR(result.candidates[0].offsetSeconds, 2000 / kFramesPerSecond, 0.02);
    EXPECT_EQ(result.candidates[1].trackId, 17u);
    EXPECT_NEAR(result.candidates[1].offsetSeconds, 9000 / kFramesPerSecond, 0.02);
    EXPECT_EQ(result.candidates[1].score, result.runnerUpScore);
    // Checks the whole list, beyond the two planted tracks: scores do not rise from one entry to
    // the next, and no track appears twice.
    for (size_t i = 1; i < result.candidates.size(); ++i) {
        EXPECT_LE(result.candidates[i].score, result.candidates[i - 1].score);
        for (size_t j = 0; j < i; ++j)
            EXPECT_NE(result.candidates[i].trackId, result.candidates[j].trackId);
    }
}

TEST_F(TrackIndexTest, CopiesOfOneRecordingStillMatch) {
    // The same recording under a second id, exactly and as a second copy
    // that lost some peaks and gained others (another encoding of it): the
    // query matches one of them rather than neither.
    ASSERT_TRUE(index->add(101, tracks[5]).isOk());
    // Of 3600 landmarks about 2880 are kept and 576 made up. They go in unsorted, so this also
    // relies on add() sorting what it is given.
    ASSERT_TRUE(index->add(102, degraded(tracks[7], 0.8, 0.2, 102)).isOk());
    struct Case {
        uint32_t id, copy;
    };
    for (const Case c : {Case{6, 101}, Case{8, 102}}) {
        SCOPED_TRACE(c.id);
        const SvcMatchResult result = index->query(excerpt(tracks[c.id - 1], 7000, kQueryFrames));
        ASSERT_TRUE(result.matched);
        // Either id is a right answer; what must not happen is that the copies cancel each other
        // out as winner and close runner-up.
        EXPECT_TRUE(result.trackId == c.id || result.trackId == c.copy) << result.trackId;
        EXPECT_NEAR(result.offsetSeconds, 7000 / kFramesPerSecond, 0.02);
    }
}

TEST_F(TrackIndexTest, AnotherVersionOfThePieceBacksTheMatchUp) {
    // A second version of a piece (a remaster, a longer cut) has its loud
    // peaks but quieter ones of its own, so that it is no copy of the
    // recording. A noisy recording keeps mostly the loud peaks, which both
    // versions have: it matches one of them rather than neither.
    constexpr uint16_t kLoud = 7000;
    auto loud = [&](const SvcLandmarks& landmarks) {
        SvcLandmarks out;
        for (const SvcLandmark& landmark : landmarks)
            if (landmark.magnitude >= kLoud)
                out.push_back(landmark);
        return out;
    };
    for (uint32_t id : {9u, 21u}) {
        SvcLandmarks version = loud(tracks[id - 1]);
        for (SvcLandmark landmark : randomTrack(900 + id, kTrackFrames)) {
            landmark.magnitude = static_cast<uint16_t>(landmark.magnitude % kLoud);
            version.push_back(landmark);
        }
        std::sort(version.begin(), version.end(), [](const SvcLandmark& a, const SvcLandmark& b) {
            return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
        });
        ASSERT_TRUE(index->add(100 + id, version).isOk());
        SCOPED_TRACE(id);
        const SvcMatchResult result = index->query(
            degraded(loud(excerpt(tracks[id - 1], 4000, kQueryFrames)), 0.45, 1.0, id));
        ASSERT_TRUE(result.matched) << result.bestScore << " against " << result.runnerUpScore;
        EXPECT_TRUE(result.trackId == id || result.trackId == 100 + id) << result.trackId;
        EXPECT_NEAR(result.offsetSeconds, 4000 / kFramesPerSecond, 0.02);
        ASSERT_GE(result.candidates.size(), 2u);
        EXPECT_EQ(result.candidates[1].trackId, result.trackId == id ? 100 + id : id);
        EXPECT_GT(result.candidates[1].score, result.score / SvcMatcher::kRunnerUpRatio);
    }
}

// A passage that a track repeats gives each of its keys as many entries as
// repeats: too many for the first pass, which reads only rare keys, but not
// for the second, which reads them again. What the search reports of each
// key adds up to what it says it read.
TEST_F(TrackIndexTest, KeysTooCommonForTheFirstPassAreReadAgainInTheSecond) {
    constexpr uint32_t kRepeats = 6, kPassageFrames = 12 * 125;
    const SvcLandmarks passage = randomTrack(99, kPassageFrames);
    SvcLandmarks repeated;
    for (uint32_t r = 0; r < kRepeats; ++r)
        for (const SvcLandmark& landmark : passage)
            repeated.push_back(
                {landmark.time + r * kPassageFrames, landmark.frequency, landmark.magnitude});
    ASSERT_TRUE(index->add(31, repeated).isOk());
    const uint64_t entries = index->stats().hashes;
    const uint32_t firstLimit = SvcMatcher::keyLimit(SvcKeyRead::Lookup::FirstPass, entries);
    const uint32_t ownLimit = SvcMatcher::keyLimit(SvcKeyRead::Lookup::Own, entries);
    ASSERT_LT(firstLimit, kRepeats);
    ASSERT_GE(ownLimit, kRepeats);

    std::vector<SvcKeyRead> reads;
    const SvcMatchResult result =
        index->query(excerpt(repeated, 2 * kPassageFrames + 100, kQueryFrames), &reads);
    ASSERT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, 31u);

    EXPECT_EQ(reads.size(), result.keysRead);
    uint64_t read = 0;
    size_t passedOver = 0, readAgain = 0, onAnswer = 0;
    for (const SvcKeyRead& r : reads) {
        read += std::min<uint64_t>(r.count, SvcMatcher::keyLimit(r.lookup, entries) + 1);
        const bool between = r.count > firstLimit && r.count <= ownLimit;
        passedOver += r.lookup == SvcKeyRead::Lookup::FirstPass && between;
        readAgain += r.lookup == SvcKeyRead::Lookup::Own && r.pass == 1 && between;
        onAnswer += r.onAnswer == kRepeats;
    }
    EXPECT_EQ(read, result.entriesRead);
    EXPECT_GT(passedOver, 100u);
    // The second pass's own keys of longer span come on top.
    EXPECT_GT(readAgain, passedOver);
    EXPECT_GT(onAnswer, passedOver);
}

TEST_F(TrackIndexTest, RemovedAndReplacedTracksAreForgotten) {
    const SvcLandmarks query = excerpt(tracks[2], 3000, kQueryFrames);
    // Shows that the query matches beforehand, so that the missing match after the removal means
    // something.
    ASSERT_TRUE(index->query(query).matched);
    ASSERT_TRUE(index->remove(3).isOk());
    EXPECT_FALSE(index->contains(3));
    EXPECT_FALSE(index->query(query).matched);
    // A second removal finds nothing, and says so instead of reporting success.
    EXPECT_EQ(index->remove(3), hr::NothingFound);

    // Id 4 gets new landmarks: the old ones no longer lead to it.
    const SvcLandmarks old = excerpt(tracks[3], 3000, kQueryFrames);
    const SvcLandmarks fresh = randomTrack(4444, kTrackFrames);
    ASSERT_TRUE(index->add(4, fresh).isOk());
    EXPECT_FALSE(index->query(old).matched);
    const SvcMatchResult result = index->query(excerpt(fresh, 100, kQueryFrames));
    ASSERT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, 4u);
    // Thirty tracks less the removed one; replacing id 4 does not add to the count.
    EXPECT_EQ(index->stats().tracks, 29u);
    EXPECT_EQ(index->add(5, {}), hr::InvalidArg);
}

TEST_F(TrackIndexTest, ConcurrentQueriesWhileTracksAreAdded) {
    // The readers count their failures, and the main thread judges them after the join.
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            for (int i = 0; i < 40; ++i) {
                // The readers start at ids 1, 11, 21 and 1 and go round all thirty, so different
                // tracks are asked for at once.
                const uint32_t id = 1 + static_cast<uint32_t>((r * 40 + i) % 30);
                // The latest excerpt starts at 2000 + 50 * 39 = 3950, well inside a track.
                const SvcMatchResult result =
                    index->query(excerpt(tracks[id - 1], 2000 + 50u * i, kQueryFrames));
                if (!result.matched || result.trackId != id)
                    ++wrong;
                ++done;
            }
        });
    }
    // New ids with their own seeds: the additions change the tables under the readers but must not
    // change any answer about ids 1 to 30.
    for (uint32_t id = 100; id < 120; ++id)
        ASSERT_TRUE(index->add(id, randomTrack(id, kTrackFrames)).isOk());
    for (std::thread& reader : readers)
        reader.join();
    // Four readers of 40 queries each.
    EXPECT_EQ(done.load(), 160);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(index->stats().tracks, 50u);
}

// A reference keeps more landmarks than a query, so its anchors reach the
// limit of keys per anchor sooner. Up to the span where a crowded anchor
// stopped, it must still have every key that a query holding some of the
// same landmarks forms with that anchor: otherwise the query's keys miss.
TEST(LandmarkKeysTest, ACrowdedAnchorKeepsTheQuerysKeysUpToWhereItStopped) {
    SvcLandmarks reference;
    for (uint32_t seed : {1u, 2u, 3u}) { // 60 landmarks a second
        const SvcLandmarks part = randomTrack(seed, 20 * 125);
        reference.insert(reference.end(), part.begin(), part.end());
    }
    std::sort(reference.begin(), reference.end(), [](const SvcLandmark& a, const SvcLandmark& b) {
        return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
    });
    std::mt19937 rng(5);
    std::bernoulli_distribution kept(0.4);
    SvcLandmarks query;
    for (const SvcLandmark& landmark : reference)
        if (kept(rng))
            query.push_back(landmark);

    // Keys by anchor (time and bin), with the span of each.
    using Anchor = std::pair<uint32_t, uint64_t>;
    auto byAnchor = [](const SvcLandmarks& landmarks) {
        std::vector<SvcLandmarkHash> hashes;
        SvcLandmarkKeys::build(landmarks, hashes);
        std::map<Anchor, std::map<uint64_t, uint32_t>> out;
        for (const SvcLandmarkHash& hash : hashes)
            out[{hash.anchorTime, hash.key >> 29}][hash.key] = SvcLandmarkKeys::spanOf(hash.key);
        return out;
    };
    const auto referenceKeys = byAnchor(reference);
    const auto queryKeys = byAnchor(query);
    size_t crowded = 0, checked = 0;
    for (const auto& [anchor, keys] : queryKeys) {
        const auto found = referenceKeys.find(anchor);
        ASSERT_NE(found, referenceKeys.end());
        const auto& kept = found->second;
        if (kept.size() < SvcLandmarkKeys::kMaxKeysPerAnchor)
            continue; // not crowded: the zone holds the same keys either way
        ++crowded;
        uint32_t reached = 0;
        for (const auto& [key, span] : kept)
            reached = std::max(reached, span);
        for (const auto& [key, span] : keys) {
            if (span >= reached)
                continue;
            ++checked;
            EXPECT_TRUE(kept.count(key)) << "anchor at " << anchor.first << ", span " << span;
        }
    }
    EXPECT_GT(crowded, 100u);
    EXPECT_GT(checked, 1000u);
}

TEST(PostingTableTest, KeysLookedUpTogetherGiveWhatEachGivesAlone) {
    // Two tables of many keys, some shared; the requests mix keys of either,
    // of both, of neither and one out of range, in no order, and are enough
    // for the lookup to be shared out with helper threads.
    std::mt19937_64 rng(5);
    const uint64_t keyMask = (uint64_t{1} << SvcPostingTable::kKeyBits) - 1;
    std::vector<uint64_t> keys;
    for (int i = 0; i < 12000; ++i)
        keys.push_back(rng() & keyMask);
    std::vector<SvcPostingTable> tables(2);
    for (size_t t = 0; t < tables.size(); ++t)
        tables[t].build(4000, [&](auto&& emit) {
            for (uint32_t i = 0; i < 4000; ++i)
                emit(keys[(i * (t + 3)) % (t == 0 ? 2000 : keys.size())], i * 7 + t);
        });
    std::vector<SvcKeyRequest> requests;
    for (size_t i = 0; i < keys.size(); i += 2)
        requests.push_back({keys[i], 0});
    for (int i = 0; i < 2000; ++i)
        requests.push_back({rng() & keyMask, 0});
    requests.push_back({keyMask + 1, 0});
    std::shuffle(requests.begin(), requests.end(), rng);
    const std::vector<SvcPostingTable::View> views = {tables[0].view(), tables[1].view()};
    std::vector<SvcPostingTable::Run> runs;
    SvcPostingTable::find(views, requests, runs);
    ASSERT_EQ(runs.size(), views.size() * requests.size());
    size_t found = 0;
    for (size_t t = 0; t < views.size(); ++t)
        for (size_t r = 0; r < requests.size(); ++r) {
            const std::span<const uint32_t> alone = views[t].entries(requests[r].key);
            const SvcPostingTable::Run run = runs[t * requests.size() + r];
            ASSERT_EQ(run.count, alone.size()) << "table " << t << ", request " << r;
            if (!alone.empty()) {
                EXPECT_EQ(views[t].positions.data() + run.from, alone.data());
                ++found;
            }
        }
    EXPECT_GT(found, 1500u);
}

TEST(TrackLandmarkTablesTest, CompactingKeepsEveryAnswer) {
    // Works on the tables directly, since the index offers no call to compact them. The threshold
    // is therefore passed with each query, here 16 rather than the index's default.
    SvcTrackLandmarkTables tables;
    std::vector<SvcLandmarks> tracks;
    for (uint32_t id = 1; id <= 12; ++id) {
        tracks.push_back(randomTrack(id, kTrackFrames));
        ASSERT_TRUE(tables.add(id, tracks.back()));
    }
    // Leaves a removed track in the tables, so that compaction has something to drop.
    ASSERT_TRUE(tables.remove(6));
    std::vector<SvcMatchResult> before;
    for (uint32_t id = 1; id <= 12; ++id)
        before.push_back(tables.query(excerpt(tracks[id - 1], 700 * id, kQueryFrames), 16));
    const size_t hashes = tables.stats().hashes;
    tables.compact();
    // The count is the same before and after, so the entries of the removed track were already
    // left out of it.
    EXPECT_EQ(tables.stats().hashes, hashes);
    for (uint32_t id = 1; id <= 12; ++id) {
        const SvcMatchResult after =
            tables.query(excerpt(tracks[id - 1], 700 * id, kQueryFrames), 16);
        EXPECT_EQ(after.matched, before[id - 1].matched);
        EXPECT_EQ(after.trackId, before[id - 1].trackId);
        EXPECT_EQ(after.score, before[id - 1].score);
        // Pins down the answers themselves; without this, tables that matched nothing before and
        // after would pass as well.
        EXPECT_EQ(after.matched, id != 6);
    }
    // Tracks added after compaction sit beside the array until the next one.
    const SvcLandmarks late = randomTrack(99, kTrackFrames);
    ASSERT_TRUE(tables.add(99, late));
    const SvcMatchResult result = tables.query(excerpt(late, 9000, kQueryFrames), 16);
    EXPECT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, 99u);
}

class TrackIndexFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }

    std::filesystem::path indexFolder() const { return folder / SvcTrackIndex::kFolderName; }

    std::unique_ptr<SvcTrackIndex> makeIndex(const std::vector<SvcLandmarks>& tracks) {
        std::unique_ptr<SvcTrackIndex> index;
        std::string error;
        EXPECT_TRUE(SvcTrackIndex::create(folder.string(), binding, index, error).isOk()) << error;
        for (uint32_t i = 0; index && i < tracks.size(); ++i)
            EXPECT_TRUE(index->add(i + 1, tracks[i]).isOk());
        return index;
    }
    std::unique_ptr<SvcTrackIndex> reopen(HResult expected = hr::Ok) {
        std::unique_ptr<SvcTrackIndex> index;
        std::string error;
        EXPECT_EQ(SvcTrackIndex::open(folder.string(), binding, index, error), expected) << error;
        return index;
    }
    // Every file of the index folder and its bytes.
    std::map<std::string, std::string> files() const {
        std::map<std::string, std::string> out;
        for (const auto& entry : std::filesystem::directory_iterator(indexFolder()))
            out[entry.path().filename().string()] = bytesOf(entry.path());
        return out;
    }
    // The index as its files hold it now.
    std::shared_ptr<const SvcMappedIndex> mappedState() const {
        SvcIndexManifest manifest;
        std::string error;
        std::shared_ptr<const SvcMappedIndex> state;
        EXPECT_TRUE(manifest.parse(bytesOf(indexFolder() / SvcIndexManifest::kFileName), error))
            << error;
        EXPECT_TRUE(SvcMappedIndex::open(indexFolder().string(), manifest, {}, state, error).isOk())
            << error;
        return state;
    }
    // The files of the folder that are neither the manifest, the lock nor a
    // segment it names.
    std::vector<std::string> leftovers() const {
        const std::shared_ptr<const SvcMappedIndex> state = mappedState();
        std::vector<std::string> out;
        for (const auto& [name, bytes] : files())
            if (name != SvcIndexManifest::kFileName && name != "lock" &&
                (!state || state->segments().count(name) == 0))
                out.push_back(name);
        return out;
    }
    // A child process that opens the index and returns work(index, fds[1])
    // as its exit status; the parent reads what it reports from fds[0].
    pid_t writer(int fds[2], const std::function<int(SvcTrackIndex&, int)>& work) {
        if (::pipe(fds) != 0)
            return -1;
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(fds[0]);
            std::unique_ptr<SvcTrackIndex> index;
            std::string error;
            if (SvcTrackIndex::open(folder.string(), binding, index, error).failed())
                ::_exit(1);
            ::_exit(work(*index, fds[1]));
        }
        ::close(fds[1]);
        return child;
    }
    std::filesystem::path onlySegment() const {
        for (const auto& entry : std::filesystem::directory_iterator(indexFolder()))
            if (entry.path().extension() == ".vxs")
                return entry.path();
        return {};
    }

    SvcIndexBinding binding{"0123456789abcdef0123456789abcdef", 3};
    TempFolder temp{"index"};
    // Set from temp, which must therefore be declared before it: members are initialised in the
    // order of their declaration.
    std::filesystem::path folder = temp.path();
};

TEST_F(TrackIndexFileTest, TracksSurviveARestart) {
    std::vector<SvcLandmarks> tracks;
    for (uint32_t id = 1; id <= 3; ++id)
        tracks.push_back(randomTrack(id, kTrackFrames));
    // The returned handle is dropped at once, so what follows can come only from the files.
    makeIndex(tracks);
    {
        // The block ends this handle before the next one opens, so the removal is read back from
        // disk too.
        std::unique_ptr<SvcTrackIndex> index = reopen();
        ASSERT_NE(index, nullptr);
        EXPECT_EQ(index->stats().tracks, 3u);
        const SvcMatchResult result = index->query(excerpt(tracks[1], 4000, kQueryFrames));
        ASSERT_TRUE(result.matched);
        EXPECT_EQ(result.trackId, 2u);
        ASSERT_TRUE(index->remove(2).isOk());
        EXPECT_EQ(index->remove(2), hr::NothingFound);
    }
    std::unique_ptr<SvcTrackIndex> index = reopen();
    ASSERT_NE(index, nullptr);
    EXPECT_FALSE(index->contains(2));
    EXPECT_TRUE(index->contains(3));
    EXPECT_EQ(index->trackIds(), (std::vector<uint32_t>{1, 3}));
    EXPECT_FALSE(index->query(excerpt(tracks[1], 4000, kQueryFrames)).matched);
    EXPECT_TRUE(index->query(excerpt(tracks[2], 4000, kQueryFrames)).matched);
}

TEST_F(TrackIndexFileTest, MappedAndInMemoryIndexesAnswerAlike) {
    // The same tracks, added one by one, in batches and replaced, in both
    // stores: every answer, score, place and runner-up the same.
    std::vector<SvcLandmarks> tracks;
    // The shifted seeds keep these sets different from the noise that degraded() draws for ids 1
    // to 24.
    for (uint32_t id = 1; id <= 24; ++id)
        tracks.push_back(randomTrack(id + 500, kTrackFrames));
    std::unique_ptr<SvcTrackIndex> mapped = makeIndex({});
    std::unique_ptr<SvcTrackIndex> memory = SvcTrackIndex::createInMemory();
    std::vector<std::pair<uint32_t, SvcLandmarks>> batch;
    for (uint32_t id = 1; id <= 24; ++id) {
        ASSERT_TRUE(memory->add(id, tracks[id - 1]).isOk());
        // Ten changes of one track and then one change of fourteen, so the mapped index goes
        // through merging as well as a large segment.
        if (id <= 10)
            ASSERT_TRUE(mapped->add(id, tracks[id - 1]).isOk());
        else
            batch.push_back({id, tracks[id - 1]});
    }
    ASSERT_TRUE(mapped->addMany(batch).isOk());
    // The stored set is replaced too, so the query for id 5 below is cut from the new landmarks.
    tracks[4] = randomTrack(999, kTrackFrames);
    ASSERT_TRUE(mapped->add(5, tracks[4]).isOk());
    ASSERT_TRUE(memory->add(5, tracks[4]).isOk());
    ASSERT_TRUE(mapped->remove(9).isOk());
    ASSERT_TRUE(memory->remove(9).isOk());
    mapped = reopen();
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped->stats().tracks, 23u);
    // Entries of the replaced and the removed copy must be left out of both counts, though the two
    // stores drop them in different ways.
    EXPECT_EQ(mapped->stats().hashes, memory->stats().hashes - 0);
    for (uint32_t id = 1; id <= 24; ++id) {
        SCOPED_TRACE(id);
        // Every id gets another start, from 97 to 2328, and noise on top, so that runners-up and
        // chance scores are compared and not just clear wins.
        const SvcLandmarks query =
            degraded(excerpt(tracks[id - 1], 97 * id, kQueryFrames), 0.6, 0.8, id);
        const SvcMatchResult a = mapped->query(query);
        const SvcMatchResult b = memory->query(query);
        EXPECT_EQ(a.matched, id != 9);
        EXPECT_EQ(a.matched, b.matched);
        EXPECT_EQ(a.trackId, b.trackId);
        // Exact equality of the scores is intended: it shows that both stores hand the matcher the
        // same entries, where a tolerance could hide a lost one.
        EXPECT_EQ(a.score, b.score);
        EXPECT_EQ(a.offsetSeconds, b.offsetSeconds);
        EXPECT_EQ(a.runnerUpScore, b.runnerUpScore);
        // Compares every field of every candidate, in order.
        EXPECT_EQ(a.candidates, b.candidates);
    }
}

TEST_F(TrackIndexFileTest, AnotherHandleSeesTracksAddedMeanwhile) {
    // What `serve` sees while `add` runs in another process: the new
    // tracks, without being reopened, and the index before meanwhile.
    const std::vector<SvcLandmarks> tracks = {randomTrack(1, kTrackFrames),
                                              randomTrack(2, kTrackFrames)};
    std::unique_ptr<SvcTrackIndex> writer = makeIndex({tracks[0]});
    std::unique_ptr<SvcTrackIndex> reader = reopen();
    ASSERT_NE(reader, nullptr);
    const SvcLandmarks query = excerpt(tracks[1], 3000, kQueryFrames);
    // Before the addition the query has no match, so the later match must come from the refresh.
    EXPECT_FALSE(reader->query(query).matched);
    // The two segments are about the same size, so this change merges them and deletes the file
    // the reader has mapped. The reader must get through that as well.
    ASSERT_TRUE(writer->add(2, tracks[1]).isOk());
    std::string error;
    ASSERT_TRUE(reader->refresh(error).isOk()) << error;
    const SvcMatchResult result = reader->query(query);
    ASSERT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, 2u);
    // And without asking: query() looks for changes now and then.
    ASSERT_TRUE(writer->remove(2).isOk());
    // Longer than the pause between checks, so the next query is sure to look.
    std::this_thread::sleep_for(
        std::chrono::milliseconds(SvcTrackIndex::kRefreshMilliseconds + 50));
    EXPECT_FALSE(reader->query(query).matched);
    // contains() does not look for changes itself; it relies on the refresh the query above has
    // just made.
    EXPECT_FALSE(reader->contains(2));
}

TEST_F(TrackIndexFileTest, IndexOfAnotherCatalogueOrGenerationOrNoneIsRefused) {
    std::unique_ptr<SvcTrackIndex> index;
    std::string error;
    EXPECT_EQ(SvcTrackIndex::open(folder.string(), binding, index, error), hr::NothingFound);
    EXPECT_NE(error.find("no landmark index"), std::string::npos) << error;
    // The old file changes the message, not the result: there is still no index that can be
    // opened.
    std::ofstream(folder / SvcTrackIndex::kEarlierFileName) << "an index of an earlier format";
    EXPECT_EQ(SvcTrackIndex::open(folder.string(), binding, index, error), hr::NothingFound);
    EXPECT_NE(error.find("earlier format"), std::string::npos) << error;

    makeIndex({randomTrack(1, kTrackFrames)});
    const auto before = files();
    SvcIndexBinding other = binding;
    // One changed character is enough to make it another catalogue, with the generation still
    // right.
    other.catalogueIdentity[0] = 'f';
    EXPECT_EQ(SvcTrackIndex::open(folder.string(), other, index, error), hr::InvalidData);
    EXPECT_NE(error.find("another catalogue"), std::string::npos) << error;
    // Set back first, so that the generation is the one thing that differs.
    other = binding;
    other.generation = 4;
    EXPECT_EQ(SvcTrackIndex::open(folder.string(), other, index, error), hr::InvalidData);
    EXPECT_NE(error.find("generation"), std::string::npos) << error;
    // A refusal must not touch the files, as they may be right for another catalogue.
    EXPECT_EQ(files(), before);
}

TEST_F(TrackIndexFileTest, DamagedTruncatedOrForeignFilesAreRefusedAndLeftAlone) {
    makeIndex({randomTrack(1, kTrackFrames), randomTrack(2, kTrackFrames)});
    const std::filesystem::path segment = onlySegment();
    ASSERT_FALSE(segment.empty());
    const std::filesystem::path manifest = indexFolder() / SvcIndexManifest::kFileName;
    const auto good = files();
    auto put = [](const std::filesystem::path& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    };
    const std::string segmentBytes = bytesOf(segment);
    const std::string manifestBytes = bytesOf(manifest);
    // The formats of pair keys (1) and of keys taken nearest first (2).
    std::string firstVersion = segmentBytes, secondVersion = segmentBytes;
    firstVersion[8] = 1;
    secondVersion[8] = 2;
    std::string flipped = segmentBytes;
    flipped[segmentBytes.size() / 2] ^= 0x10;
    std::string flippedHeader = segmentBytes;
    flippedHeader[20] ^= 1;
    std::string manifestFlipped = manifestBytes;
    manifestFlipped[manifestBytes.find("next-base") + 10] ^= 1;
    struct Case {
        const char* what;
        std::filesystem::path file;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"segment truncated", segment, segmentBytes.substr(0, segmentBytes.size() - 100),
         "truncated"},
        {"segment cut to its header", segment, segmentBytes.substr(0, 40), "too short"},
        {"segment byte damaged", segment, flipped, "checksum"},
        {"segment header damaged", segment, flippedHeader, "checksum"},
        {"segment of pair keys", segment, firstVersion, "version 1"},
        {"segment of keys taken nearest first", segment, secondVersion, "version 2"},
        {"segment of another program", segment, std::string(4096, 'x'), "not an index"},
        {"manifest damaged", manifest, manifestFlipped, "checksum"},
        {"manifest of another program", manifest, "[section]\nkey = value\n", "not a landmark"},
        {"manifest emptied", manifest, "", "not a landmark"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        put(c.file, c.bytes);
        const auto before = files();
        std::unique_ptr<SvcTrackIndex> index;
        std::string error;
        EXPECT_EQ(SvcTrackIndex::open(folder.string(), binding, index, error), hr::InvalidData);
        EXPECT_EQ(index, nullptr);
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        EXPECT_EQ(files(), before);
        put(c.file, c.file == segment ? segmentBytes : manifestBytes);
    }
    std::filesystem::remove(segment);
    std::unique_ptr<SvcTrackIndex> index;
    std::string error;
    EXPECT_EQ(SvcTrackIndex::open(folder.string(), binding, index, error), hr::InvalidData);
    EXPECT_NE(error.find(segment.filename().string()), std::string::npos) << error;
    put(segment, segmentBytes);
    EXPECT_EQ(files(), good);
    EXPECT_NE(reopen(), nullptr);
}

TEST_F(TrackIndexFileTest, AQueryTrustingTheBulkNeverReadsAstrayInADamagedOne) {
    // A one-shot query checks the tables, not the bulk: whatever a damaged
    // bulk holds, lookups stay inside the file, and a whole check refuses it.
    const std::vector<SvcLandmarks> tracks = {randomTrack(1, kTrackFrames),
                                              randomTrack(2, kTrackFrames)};
    makeIndex(tracks);
    const std::filesystem::path segment = onlySegment();
    std::string bytes = bytesOf(segment);
    std::mt19937 rng(3);
    // Past the header and the two tracks' records and bin counts.
    const size_t bulk = 80 + 2 * 32 + 2 * 513 * 4 + 8;
    for (int i = 0; i < 2000; ++i)
        bytes[bulk + rng() % (bytes.size() - bulk)] = static_cast<char>(rng());
    std::ofstream(segment, std::ios::binary | std::ios::trunc) << bytes;
    std::unique_ptr<SvcTrackIndex> index;
    std::string error;
    EXPECT_EQ(SvcTrackIndex::open(folder.string(), binding, index, error), hr::InvalidData);
    ASSERT_TRUE(SvcTrackIndex::open(folder.string(), binding, index, error,
                                    SvcIndexSegment::Check::TrustBulk)
                    .isOk())
        << error;
    for (uint32_t start : {0u, 5000u, 20000u})
        index->query(degraded(excerpt(tracks[0], start, kQueryFrames), 0.8, 0.5, start));
}

TEST_F(TrackIndexFileTest, AKillDuringAddLeavesThePreviousIndexUsable) {
    // A child adds tracks and reports each one added; it is killed at a
    // random moment, again and again. The index always opens, and holds
    // every track reported.
    std::vector<SvcLandmarks> tracks;
    for (uint32_t id = 1; id <= 40; ++id)
        tracks.push_back(randomTrack(id, kTrackFrames / 4));
    makeIndex({});
    std::mt19937 rng(7);
    uint32_t next = 1;
    std::vector<uint32_t> reported;
    for (int round = 0; round < 12 && next <= 40; ++round) {
        int fds[2];
        const pid_t child = writer(fds, [&](SvcTrackIndex& index, int report) {
            for (uint32_t id = next; id <= 40; ++id) {
                if (index.add(id, tracks[id - 1]).failed())
                    return 2;
                if (::write(report, &id, sizeof id) != sizeof id)
                    return 3;
            }
            return 0;
        });
        ASSERT_GE(child, 0);
        // The kill falls while the child writes a later track: after its
        // first is reported, at a random moment.
        uint32_t first = 0;
        if (::read(fds[0], &first, sizeof first) == sizeof first) {
            reported.push_back(first);
            next = first + 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 80));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        for (uint32_t id; ::read(fds[0], &id, sizeof id) == sizeof id;) {
            reported.push_back(id);
            next = id + 1;
        }
        ::close(fds[0]);
        std::unique_ptr<SvcTrackIndex> index = reopen();
        ASSERT_NE(index, nullptr) << "round " << round;
        for (uint32_t id : reported)
            EXPECT_TRUE(index->contains(id)) << id;
        // A track the kill cut off is either whole or absent; the next
        // child adds it again.
        if (index->contains(next))
            ++next;
    }
    std::unique_ptr<SvcTrackIndex> index = reopen();
    ASSERT_NE(index, nullptr);
    ASSERT_FALSE(reported.empty());
    const uint32_t last = reported.back();
    const SvcMatchResult result = index->query(excerpt(tracks[last - 1], 500, kQueryFrames));
    EXPECT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, last);
}

TEST(IndexFilesTest, ChecksumInPiecesIsTheChecksumOfTheWhole) {
    std::mt19937 rng(5);
    std::string bytes(10007, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng());
    const uint64_t whole = SvcIndexFiles::of(bytes.data(), bytes.size());
    for (size_t piece : {1, 2, 3, 7, 31, 32, 33, 63, 64, 65, 1023, 1024, 4096, 0}) {
        SCOPED_TRACE(piece);
        SvcIndexFiles::Checksum checksum;
        for (size_t at = 0; at < bytes.size();) {
            const size_t n = std::min(bytes.size() - at, piece ? piece : 1 + rng() % 200);
            checksum.add(bytes.data() + at, n);
            at += n;
        }
        EXPECT_EQ(checksum.value(), whole);
    }
    EXPECT_EQ(SvcIndexFiles::Checksum().value(), SvcIndexFiles::of(nullptr, 0));
    // And read back from a file, from an offset on.
    TempFolder temp("checksum");
    std::ofstream(temp.file("f"), std::ios::binary) << bytes;
    const int fd = ::open(temp.file("f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    SvcIndexFiles::Checksum read;
    EXPECT_TRUE(SvcIndexFiles::addFileBytes(fd, 10, bytes.size() - 10, read));
    EXPECT_EQ(read.value(), SvcIndexFiles::of(bytes.data() + 10, bytes.size() - 10));
    SvcIndexFiles::Checksum pastTheEnd;
    EXPECT_FALSE(SvcIndexFiles::addFileBytes(fd, 10, bytes.size(), pastTheEnd));
    ::close(fd);
}

// Segments written and merged by hand: nine tracks placed on one timeline as
// the index places them.
class SegmentMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(temp.path().empty());
        uint32_t base = SvcPostingSource::kTrackGapFrames;
        for (uint32_t id = 1; id <= 9; ++id) {
            tracks.push_back(randomTrack(id + 40, kTrackFrames / 4));
            placed.push_back({id, base, nullptr});
            base += tracks.back().back().time + 1 + SvcPostingSource::kTrackGapFrames;
        }
        for (size_t t = 0; t < tracks.size(); ++t)
            placed[t].landmarks = &tracks[t];
    }
    // Writes the tracks of `ids` (1-based) as one segment and maps it.
    std::shared_ptr<const SvcIndexSegment> written(const std::string& name,
                                                   const std::vector<uint32_t>& ids) {
        std::vector<SvcIndexSegment::NewTrack> writes;
        for (uint32_t id : ids)
            writes.push_back(placed[id - 1]);
        std::string error;
        EXPECT_TRUE(SvcIndexSegment::write(temp.file(name), writes, error).isOk()) << error;
        std::shared_ptr<const SvcIndexSegment> segment;
        EXPECT_TRUE(SvcIndexSegment::open(temp.file(name), segment, error).isOk()) << error;
        return segment;
    }

    TempFolder temp{"segments"};
    std::vector<SvcLandmarks> tracks;
    std::vector<SvcIndexSegment::NewTrack> placed;
};

TEST_F(SegmentMergeTest, AMergeHasTheBytesOfOneWriteOfItsTracks) {
    const std::shared_ptr<const SvcIndexSegment> sources[] = {
        written("a", {1, 2, 3}), written("b", {4, 5}), written("c", {6, 7, 8, 9})};
    // Every track of a, b and c, then some left out, then one source whole,
    // then none.
    const std::vector<std::vector<uint32_t>> cases = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9}, {1, 3, 4, 5, 6, 8, 9}, {2, 6}, {4, 5}, {}};
    for (const std::vector<uint32_t>& ids : cases) {
        SCOPED_TRACE(::testing::PrintToString(ids));
        std::vector<SvcIndexSegment::StoredTrack> stored;
        for (uint32_t id : ids) {
            const size_t source = id <= 3 ? 0 : id <= 5 ? 1 : 2;
            const size_t first = source == 0 ? 1 : source == 1 ? 4 : 6;
            stored.push_back({sources[source].get(), id - first});
        }
        std::string error;
        ASSERT_TRUE(SvcIndexSegment::writeMerged(temp.file("merged"), stored, error).isOk())
            << error;
        const std::shared_ptr<const SvcIndexSegment> whole = written("whole", ids);
        const std::string merged = bytesOf(temp.file("merged"));
        EXPECT_EQ(merged.size(), bytesOf(temp.file("whole")).size());
        EXPECT_TRUE(merged == bytesOf(temp.file("whole")));
        size_t points = 0;
        for (uint32_t id : ids)
            points += tracks[id - 1].size();
        EXPECT_EQ(merged.size(),
                  SvcIndexSegment::fileBytesFor(ids.size(), points, whole->entryCount()));
        std::shared_ptr<const SvcIndexSegment> segment;
        EXPECT_TRUE(SvcIndexSegment::open(temp.file("merged"), segment, error).isOk()) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(temp.file("merged.new")));
}

TEST_F(SegmentMergeTest, ADamagedSourceIsRefusedAndNothingIsWritten) {
    const std::shared_ptr<const SvcIndexSegment> good = written("good", {1, 2, 3});
    const std::string bytes = bytesOf(temp.file("good"));
    const SvcPostingTable::View& table = good->table();
    ASSERT_LT(SvcPostingTable::kKeyBits - table.directoryBits, 32u);
    // The key sections end the file: directory, low keys, positions.
    const size_t keys = (good->entryCount() * 4 + 7) & ~size_t{7};
    const size_t lowKeysAt = bytes.size() - 2 * keys;
    const size_t directoryAt = lowKeysAt - ((table.directory.size() * 4 + 7) & ~size_t{7});
    auto put32 = [](std::string& to, size_t at, uint32_t value) {
        std::memcpy(&to[at], &value, 4);
    };
    // An entry of the first track moved outside every track: the tracks'
    // counts no longer add up.
    const auto& positions = table.positions;
    const uint32_t firstEnd = good->tracks()[0].base + good->tracks()[0].frames;
    const size_t astray = static_cast<size_t>(
        std::find_if(positions.begin(), positions.end(), [&](uint32_t p) { return p < firstEnd; }) -
        positions.begin());
    ASSERT_LT(astray, positions.size());
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        std::vector<size_t> merged; // of the source's tracks
    };
    const Case cases[] = {
        {"a low key wider than its slot leaves", lowKeysAt + 4 * 7, 0xFFFFFFFFu, {0, 1, 2}},
        {"the directory out of order",
         directoryAt + 4 * 3,
         static_cast<uint32_t>(good->entryCount()),
         {0, 1, 2}},
        {"an entry outside its track", lowKeysAt + keys + 4 * astray, 1, {0, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string damaged = bytes;
        put32(damaged, c.at, c.value);
        std::ofstream(temp.file("bad"), std::ios::binary | std::ios::trunc) << damaged;
        std::shared_ptr<const SvcIndexSegment> bad;
        std::string error;
        EXPECT_EQ(SvcIndexSegment::open(temp.file("bad"), bad, error), hr::InvalidData);
        ASSERT_TRUE(
            SvcIndexSegment::open(temp.file("bad"), bad, error, SvcIndexSegment::Check::TrustBulk)
                .isOk())
            << error;
        EXPECT_EQ(bad->verify(error), hr::InvalidData);
        EXPECT_NE(error.find("checksum"), std::string::npos) << error;
        // Merged without that check, the table itself gives it away.
        std::vector<SvcIndexSegment::StoredTrack> stored;
        for (size_t t : c.merged)
            stored.push_back({bad.get(), t});
        EXPECT_EQ(SvcIndexSegment::writeMerged(temp.file("merged"), stored, error),
                  hr::InvalidData);
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        EXPECT_FALSE(std::filesystem::exists(temp.file("merged")));
        EXPECT_FALSE(std::filesystem::exists(temp.file("merged.new")));
    }
    std::string error;
    EXPECT_TRUE(good->verify(error).isOk()) << error;
}

TEST(IndexMergeRuleTest, NewestSegmentsMergeWhileHalvingUpToWhatOneSegmentHolds) {
    // A segment of `units` tracks of 10,000 landmarks and 100,000 entries
    // each, its length as written.
    auto of = [](uint64_t tracks, uint64_t entries) {
        const uint64_t points = tracks * 10000;
        return SvcTrackIndex::SegmentSize{SvcIndexSegment::fileBytesFor(tracks, points, entries),
                                          tracks, points, entries};
    };
    auto units = [&](uint64_t n) { return of(n, n * 100000); };
    // Near the most entries one segment holds (2^32 - 1).
    const auto big = of(1000, 3000000000), half = of(500, 1500000000), quarter = of(250, 750000000);
    const struct {
        const char* what;
        std::vector<SvcTrackIndex::SegmentSize> segments;
        size_t merged;
    } cases[] = {
        {"none", {}, 0},
        {"one", {units(5)}, 1},
        {"the newest under half the one before", {units(16), units(7)}, 1},
        {"the newest half the one before", {units(16), units(8)}, 2},
        {"a run of halves, one at a time",
         {units(16), units(8), units(4), units(2), units(1), units(1)},
         6},
        {"the run stops where halving stops",
         {units(64), units(8), units(4), units(2), units(1), units(1)},
         5},
        {"two that one segment cannot hold", {big, half}, 1},
        {"a run that would outgrow one segment", {big, quarter, quarter}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SvcTrackIndex::segmentsToMerge(c.segments), c.merged);
    }
    EXPECT_GT(big.bytes, 0u);
    EXPECT_EQ(SvcIndexSegment::fileBytesFor(1500, 15000000, 4500000000), 0u);
}

TEST_F(TrackIndexFileTest, EverySegmentHoldsWhatOneWriteOfItsTracksGives) {
    // Tracks added one at a time, some removed or replaced on the way, so
    // that the segments are merged many times, several at once and with
    // removed copies left behind: each segment then has the bytes of one
    // write of the tracks it holds, and the index holds the tracks it should.
    std::unique_ptr<SvcTrackIndex> index = makeIndex({});
    ASSERT_NE(index, nullptr);
    for (uint32_t id = 1; id <= 40; ++id) {
        ASSERT_TRUE(index->add(id, randomTrack(id + 700, kTrackFrames / 4)).isOk());
        if (id == 12) {
            ASSERT_TRUE(index->remove(7).isOk());
        } else if (id == 20) {
            ASSERT_TRUE(index->add(3, randomTrack(3 + 900, kTrackFrames / 4)).isOk());
        } else if (id == 35) {
            ASSERT_TRUE(index->remove(30).isOk());
        }
    }
    const std::shared_ptr<const SvcMappedIndex> state = mappedState();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->trackIds().size(), 38u);
    EXPECT_FALSE(state->contains(7));
    EXPECT_FALSE(state->contains(30));
    // Merged: few segments for forty changes, the oldest holding most tracks.
    const auto& segments = state->manifest().segments;
    EXPECT_LE(segments.size(), 6u);
    EXPECT_GE(state->segments().at(segments.front().name)->tracks().size(), 16u);
    TempFolder scratch("rewrite");
    for (const SvcIndexManifest::Segment& listed : segments) {
        SCOPED_TRACE(listed.name);
        const SvcIndexSegment& segment = *state->segments().at(listed.name);
        std::vector<SvcLandmarks> stored;
        for (size_t t = 0; t < segment.tracks().size(); ++t)
            stored.push_back(segment.landmarks(t));
        std::vector<SvcIndexSegment::NewTrack> writes;
        for (size_t t = 0; t < segment.tracks().size(); ++t)
            writes.push_back({segment.tracks()[t].id, segment.tracks()[t].base, &stored[t]});
        std::string error;
        ASSERT_TRUE(SvcIndexSegment::write(scratch.file("whole"), writes, error).isOk()) << error;
        EXPECT_TRUE(bytesOf(scratch.file("whole")) == bytesOf(indexFolder() / listed.name));
    }
    const SvcMatchResult result =
        index->query(excerpt(randomTrack(3 + 900, kTrackFrames / 4), 900, kQueryFrames));
    EXPECT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, 3u);
}

TEST_F(TrackIndexFileTest, ASegmentDamagedSinceItWasOpenedIsNotMergedAndNothingIsLost) {
    // The next add merges the one segment there is with its own: the damage
    // (in the file, where the open index sees it) must not be copied under
    // a fresh checksum. The add fails and leaves the folder as it was.
    const SvcLandmarks first = randomTrack(1, kTrackFrames), second = randomTrack(2, kTrackFrames);
    std::unique_ptr<SvcTrackIndex> index = makeIndex({first});
    ASSERT_NE(index, nullptr);
    const std::filesystem::path segment = onlySegment();
    const size_t at = std::filesystem::file_size(segment) - 1000;
    char byte = 0;
    {
        std::fstream file(segment, std::ios::in | std::ios::out | std::ios::binary);
        file.seekg(static_cast<std::streamoff>(at));
        file.get(byte);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(static_cast<char>(byte ^ 0x40));
    }
    const auto before = files();
    EXPECT_EQ(index->add(2, second), hr::InvalidData);
    EXPECT_EQ(files(), before);
    {
        std::fstream file(segment, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(at));
        file.put(byte);
    }
    index = reopen();
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->trackIds(), std::vector<uint32_t>{1});
    ASSERT_TRUE(index->add(2, second).isOk());
    EXPECT_EQ(index->trackIds(), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(index->query(excerpt(first, 3000, kQueryFrames)).matched);
}

TEST_F(TrackIndexFileTest, AKillDuringAMergeLeavesThePreviousIndexUsable) {
    // A child adds a batch that the index merges with the one segment before
    // it, and is killed at a random moment of that add, again and again:
    // before, during or after the merged segment's write. The index always
    // opens with every track before, and with the batch either whole or not
    // at all; what a kill left behind goes with the next change.
    std::vector<std::pair<uint32_t, SvcLandmarks>> before, batch;
    for (uint32_t id = 1; id <= 24; ++id)
        before.push_back({id, randomTrack(id + 300, kTrackFrames)});
    for (uint32_t id = 25; id <= 48; ++id)
        batch.push_back({id, randomTrack(id + 300, kTrackFrames)});
    {
        std::unique_ptr<SvcTrackIndex> index = makeIndex({});
        ASSERT_NE(index, nullptr);
        ASSERT_TRUE(index->addMany(before).isOk());
    }
    // How long the add takes here, on a copy.
    double seconds = 0;
    {
        TempFolder copy("merge-copy");
        std::filesystem::copy(folder, copy.path(), std::filesystem::copy_options::recursive);
        std::unique_ptr<SvcTrackIndex> index;
        std::string error;
        ASSERT_TRUE(SvcTrackIndex::open(copy.string(), binding, index, error).isOk()) << error;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(index->addMany(batch).isOk());
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(index->stats().tracks, 48u);
        // The batch was merged with the segment before it.
        size_t segments = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(copy.path() / SvcTrackIndex::kFolderName))
            segments += entry.path().extension() == ".vxs";
        EXPECT_EQ(segments, 1u);
    }
    std::mt19937 rng(11);
    for (int round = 0; round < 10; ++round) {
        int fds[2];
        const pid_t child = writer(fds, [&](SvcTrackIndex& index, int report) {
            const char ready = 'r';
            if (::write(report, &ready, 1) != 1)
                return 3;
            return index.addMany(batch).failed() ? 2 : 0;
        });
        ASSERT_GE(child, 0);
        char ready = 0;
        EXPECT_EQ(::read(fds[0], &ready, 1), 1);
        ::close(fds[0]);
        std::this_thread::sleep_for(std::chrono::duration<double>(
            seconds * 1.2 * std::uniform_real_distribution<double>(0, 1)(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
        std::unique_ptr<SvcTrackIndex> index = reopen();
        ASSERT_NE(index, nullptr) << "round " << round;
        const size_t tracks = index->stats().tracks;
        EXPECT_TRUE(tracks == 24 || tracks == 48) << tracks;
        for (uint32_t id = 1; id <= 24; ++id)
            EXPECT_TRUE(index->contains(id)) << id;
    }
    // What a kill leaves: a segment half written, or one written in full
    // whose manifest never came.
    std::filesystem::copy_file(onlySegment(), indexFolder() / "seg-3-99-0000beef.vxs");
    std::ofstream(indexFolder() / "seg-3-98-0000cafe.vxs.new") << "half a segment";
    std::unique_ptr<SvcTrackIndex> index = reopen();
    ASSERT_NE(index, nullptr);
    ASSERT_TRUE(index->add(49, randomTrack(49 + 300, kTrackFrames)).isOk());
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
    const SvcMatchResult result = index->query(excerpt(before[3].second, 2000, kQueryFrames));
    EXPECT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, 4u);
}

} // namespace
