// The index and matcher on synthetic landmark sets whose answer is known:
// excerpts of indexed sets are found at their offset, also thinned out, with
// spurious landmarks and at a changed speed; unrelated sets are not matched;
// the tables survive removal, compaction, concurrent queries and a restart.
#include "service/index/SvcTrackIndex.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "service/index/SvcIndexStore.h"
#include "service/index/SvcTrackLandmarkTables.h"

namespace {

constexpr double kFramesPerSecond = SvcLandmarkUnits::kFramesPerSecond;

// About 20 landmarks a second over the engine's three bands, as the engine
// finds in music.
SvcLandmarks randomTrack(uint32_t seed, uint32_t frames) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<uint32_t> time(0, frames - 1);
    std::uniform_int_distribution<uint32_t> frequency(32 * 64, 447 * 64);
    std::uniform_int_distribution<uint32_t> magnitude(1000, 9000);
    SvcLandmarks out(static_cast<size_t>(frames / kFramesPerSecond * 20));
    for (SvcLandmark& landmark : out)
        landmark = {time(rng), static_cast<uint16_t>(frequency(rng)),
                    static_cast<uint16_t>(magnitude(rng))};
    std::sort(out.begin(), out.end(), [](const SvcLandmark& a, const SvcLandmark& b) {
        return a.time != b.time ? a.time < b.time : a.frequency < b.frequency;
    });
    return out;
}

// The landmarks of [start, start + length) frames, moved to start at 0.
SvcLandmarks excerpt(const SvcLandmarks& track, uint32_t start, uint32_t length) {
    SvcLandmarks out;
    for (const SvcLandmark& landmark : track)
        if (landmark.time >= start && landmark.time < start + length)
            out.push_back({landmark.time - start, landmark.frequency, landmark.magnitude});
    return out;
}

// Keeps each landmark with probability `keep` and adds `spurious` random ones
// per kept one.
SvcLandmarks degraded(const SvcLandmarks& query, double keep, double spurious, uint32_t seed) {
    std::mt19937 rng(seed);
    std::bernoulli_distribution kept(keep);
    SvcLandmarks out;
    for (const SvcLandmark& landmark : query)
        if (kept(rng))
            out.push_back(landmark);
    const uint32_t frames = query.empty() ? 1 : query.back().time + 1;
    SvcLandmarks noise = randomTrack(seed + 77, frames);
    noise.resize(std::min(noise.size(), static_cast<size_t>(out.size() * spurious)));
    out.insert(out.end(), noise.begin(), noise.end());
    return out; // unsorted on purpose: the index sorts queries itself
}

// A query played `speed` times as fast as the track.
SvcLandmarks atSpeed(const SvcLandmarks& query, double speed) {
    SvcLandmarks out;
    for (const SvcLandmark& landmark : query)
        out.push_back({static_cast<uint32_t>(std::lround(landmark.time / speed)),
                       static_cast<uint16_t>(std::lround(landmark.frequency * speed)),
                       landmark.magnitude});
    return out;
}

constexpr uint32_t kTrackFrames = 180 * 125; // three minutes
constexpr uint32_t kQueryFrames = 10 * 125;

class TrackIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        index = SvcTrackIndex::createInMemory();
        for (uint32_t id = 1; id <= 30; ++id) {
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
    const Case cases[] = {{1, 0}, {7, 1234}, {30, kTrackFrames - kQueryFrames}, {15, 11111}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const SvcMatchResult result =
            index->query(excerpt(tracks[c.id - 1], c.start, kQueryFrames));
        ASSERT_TRUE(result.matched);
        EXPECT_EQ(result.trackId, c.id);
        EXPECT_NEAR(result.offsetSeconds, c.start / kFramesPerSecond, 0.02);
        EXPECT_DOUBLE_EQ(result.speed, 1.0);
        EXPECT_GE(result.score, index->threshold());
    }
}

TEST_F(TrackIndexTest, SurvivesLostAndSpuriousLandmarks) {
    // Half the peaks lost and as many again made up: what a noisy room does.
    for (uint32_t id : {2u, 9u, 21u}) {
        const SvcLandmarks query =
            degraded(excerpt(tracks[id - 1], 5000, kQueryFrames), 0.5, 1.0, id);
        const SvcMatchResult result = index->query(query);
        ASSERT_TRUE(result.matched) << id;
        EXPECT_EQ(result.trackId, id);
        EXPECT_NEAR(result.offsetSeconds, 40.0, 0.02);
    }
}

TEST_F(TrackIndexTest, FindsQueriesPlayedAtAnotherSpeed) {
    for (double speed : {1.02, 0.987, 1.008}) {
        SCOPED_TRACE(speed);
        const SvcMatchResult result =
            index->query(atSpeed(excerpt(tracks[4], 8000, kQueryFrames), speed));
        ASSERT_TRUE(result.matched);
        EXPECT_EQ(result.trackId, 5u);
        EXPECT_NEAR(result.speed, speed, 0.003);
        EXPECT_NEAR(result.offsetSeconds, 64.0, 0.1);
    }
}

TEST_F(TrackIndexTest, UnrelatedLandmarksDoNotMatch) {
    int matched = 0;
    double worst = 0;
    for (uint32_t seed = 1000; seed < 1100; ++seed) {
        const SvcMatchResult result = index->query(randomTrack(seed, kQueryFrames));
        matched += result.matched;
        worst = std::max(worst, result.bestScore);
    }
    EXPECT_EQ(matched, 0);
    EXPECT_LT(worst, index->threshold() / 2);
    EXPECT_FALSE(index->query({}).matched);
}

TEST_F(TrackIndexTest, EvidenceSharedEvenlyByTwoTracksIsNoMatch) {
    // Thinned excerpts of two tracks heard at once: each alone would clear
    // the threshold, but neither stands out from the other.
    for (uint32_t a : {3u, 12u, 25u}) {
        const uint32_t b = a + 1;
        SvcLandmarks both = degraded(excerpt(tracks[a - 1], 4000, kQueryFrames), 0.3, 0, a);
        const SvcLandmarks other = degraded(excerpt(tracks[b - 1], 9000, kQueryFrames), 0.3, 0, b);
        both.insert(both.end(), other.begin(), other.end());
        const SvcMatchResult result = index->query(both);
        SCOPED_TRACE(a);
        EXPECT_FALSE(result.matched) << result.score << " against " << result.runnerUpScore;
        EXPECT_TRUE(result.bestTrackId == a || result.bestTrackId == b);
        EXPECT_GE(result.bestScore, index->threshold());
        EXPECT_GE(result.runnerUpScore, index->threshold());

        // The same mixture with one of them much fainter is that one's match.
        SvcLandmarks louder = excerpt(tracks[a - 1], 4000, kQueryFrames);
        const SvcLandmarks fainter =
            degraded(excerpt(tracks[b - 1], 9000, kQueryFrames), 0.1, 0, b);
        louder.insert(louder.end(), fainter.begin(), fainter.end());
        const SvcMatchResult clear = index->query(louder);
        ASSERT_TRUE(clear.matched);
        EXPECT_EQ(clear.trackId, a);
        EXPECT_NEAR(clear.offsetSeconds, 4000 / kFramesPerSecond, 0.02);
    }
}

TEST_F(TrackIndexTest, RunnersUpAreNamedBestFirst) {
    // Two tracks at once, the first heard better: both are candidates, the
    // better heard first, each once and at its own place.
    SvcLandmarks query = degraded(excerpt(tracks[3], 2000, kQueryFrames), 0.9, 0.0, 4);
    const SvcLandmarks quieter = degraded(excerpt(tracks[16], 9000, kQueryFrames), 0.3, 0.0, 17);
    query.insert(query.end(), quieter.begin(), quieter.end());
    const SvcMatchResult result = index->query(query);
    ASSERT_GE(result.candidates.size(), 2u);
    EXPECT_EQ(result.candidates[0].trackId, 4u);
    EXPECT_EQ(result.candidates[0].score, result.bestScore);
    EXPECT_NEAR(result.candidates[0].offsetSeconds, 2000 / kFramesPerSecond, 0.02);
    EXPECT_EQ(result.candidates[1].trackId, 17u);
    EXPECT_NEAR(result.candidates[1].offsetSeconds, 9000 / kFramesPerSecond, 0.02);
    EXPECT_EQ(result.candidates[1].score, result.runnerUpScore);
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
    ASSERT_TRUE(index->add(102, degraded(tracks[7], 0.8, 0.2, 102)).isOk());
    struct Case {
        uint32_t id, copy;
    };
    for (const Case c : {Case{6, 101}, Case{8, 102}}) {
        SCOPED_TRACE(c.id);
        const SvcMatchResult result = index->query(excerpt(tracks[c.id - 1], 7000, kQueryFrames));
        ASSERT_TRUE(result.matched);
        EXPECT_TRUE(result.trackId == c.id || result.trackId == c.copy) << result.trackId;
        EXPECT_NEAR(result.offsetSeconds, 7000 / kFramesPerSecond, 0.02);
    }
}

TEST_F(TrackIndexTest, RemovedAndReplacedTracksAreForgotten) {
    const SvcLandmarks query = excerpt(tracks[2], 3000, kQueryFrames);
    ASSERT_TRUE(index->query(query).matched);
    ASSERT_TRUE(index->remove(3).isOk());
    EXPECT_FALSE(index->contains(3));
    EXPECT_FALSE(index->query(query).matched);
    EXPECT_EQ(index->remove(3), hr::NothingFound);

    // Id 4 gets new landmarks: the old ones no longer lead to it.
    const SvcLandmarks old = excerpt(tracks[3], 3000, kQueryFrames);
    const SvcLandmarks fresh = randomTrack(4444, kTrackFrames);
    ASSERT_TRUE(index->add(4, fresh).isOk());
    EXPECT_FALSE(index->query(old).matched);
    const SvcMatchResult result = index->query(excerpt(fresh, 100, kQueryFrames));
    ASSERT_TRUE(result.matched);
    EXPECT_EQ(result.trackId, 4u);
    EXPECT_EQ(index->stats().tracks, 29u);
    EXPECT_EQ(index->add(5, {}), hr::InvalidArg);
}

TEST_F(TrackIndexTest, ConcurrentQueriesWhileTracksAreAdded) {
    std::atomic<int> wrong{0};
    std::atomic<int> done{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&, r] {
            for (int i = 0; i < 40; ++i) {
                const uint32_t id = 1 + static_cast<uint32_t>((r * 40 + i) % 30);
                const SvcMatchResult result =
                    index->query(excerpt(tracks[id - 1], 2000 + 50u * i, kQueryFrames));
                if (!result.matched || result.trackId != id)
                    ++wrong;
                ++done;
            }
        });
    }
    for (uint32_t id = 100; id < 120; ++id)
        ASSERT_TRUE(index->add(id, randomTrack(id, kTrackFrames)).isOk());
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(done.load(), 160);
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(index->stats().tracks, 50u);
}

TEST(TrackLandmarkTablesTest, CompactingKeepsEveryAnswer) {
    SvcTrackLandmarkTables tables;
    std::vector<SvcLandmarks> tracks;
    for (uint32_t id = 1; id <= 12; ++id) {
        tracks.push_back(randomTrack(id, kTrackFrames));
        ASSERT_TRUE(tables.add(id, tracks.back()));
    }
    ASSERT_TRUE(tables.remove(6));
    std::vector<SvcMatchResult> before;
    for (uint32_t id = 1; id <= 12; ++id)
        before.push_back(tables.query(excerpt(tracks[id - 1], 700 * id, kQueryFrames), 16));
    const size_t hashes = tables.stats().hashes;
    tables.compact();
    EXPECT_EQ(tables.stats().hashes, hashes);
    for (uint32_t id = 1; id <= 12; ++id) {
        const SvcMatchResult after =
            tables.query(excerpt(tracks[id - 1], 700 * id, kQueryFrames), 16);
        EXPECT_EQ(after.matched, before[id - 1].matched);
        EXPECT_EQ(after.trackId, before[id - 1].trackId);
        EXPECT_EQ(after.score, before[id - 1].score);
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
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("vellix-index-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    std::filesystem::path file() const { return folder / SvcIndexStore::kFileName; }

    void makeIndex(const std::vector<SvcLandmarks>& tracks) {
        std::unique_ptr<SvcTrackIndex> index;
        std::string error;
        ASSERT_TRUE(SvcTrackIndex::open(folder.string(), index, error).isOk()) << error;
        for (uint32_t i = 0; i < tracks.size(); ++i)
            ASSERT_TRUE(index->add(i + 1, tracks[i]).isOk());
    }

    std::filesystem::path folder;
};

TEST_F(TrackIndexFileTest, TracksSurviveARestart) {
    std::vector<SvcLandmarks> tracks;
    for (uint32_t id = 1; id <= 3; ++id)
        tracks.push_back(randomTrack(id, kTrackFrames));
    makeIndex(tracks);
    {
        std::unique_ptr<SvcTrackIndex> index;
        std::string error;
        ASSERT_TRUE(SvcTrackIndex::open(folder.string(), index, error).isOk()) << error;
        EXPECT_EQ(index->stats().tracks, 3u);
        const SvcMatchResult result = index->query(excerpt(tracks[1], 4000, kQueryFrames));
        ASSERT_TRUE(result.matched);
        EXPECT_EQ(result.trackId, 2u);
        ASSERT_TRUE(index->remove(2).isOk());
    }
    std::unique_ptr<SvcTrackIndex> index;
    std::string error;
    ASSERT_TRUE(SvcTrackIndex::open(folder.string(), index, error).isOk()) << error;
    EXPECT_FALSE(index->contains(2));
    EXPECT_TRUE(index->contains(3));
    EXPECT_FALSE(index->query(excerpt(tracks[1], 4000, kQueryFrames)).matched);
    EXPECT_TRUE(index->query(excerpt(tracks[2], 4000, kQueryFrames)).matched);
}

TEST_F(TrackIndexFileTest, DamagedFilesAreRefusedAndLeftAlone) {
    auto contents = [&] {
        std::ifstream in(file(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    auto refused = [&](const char* what) {
        SCOPED_TRACE(what);
        const std::string before = contents();
        std::unique_ptr<SvcTrackIndex> index;
        std::string error;
        EXPECT_EQ(SvcTrackIndex::open(folder.string(), index, error), hr::InvalidData);
        EXPECT_EQ(index, nullptr);
        EXPECT_FALSE(error.empty());
        EXPECT_EQ(contents(), before);
    };

    { // Not a database at all.
        std::ofstream out(file(), std::ios::binary);
        out << std::string(8192, 'x');
    }
    refused("garbage");

    // Another program's database.
    std::filesystem::remove(file());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE songs (x)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    refused("foreign database");

    // One track's record cut short.
    std::filesystem::remove(file());
    makeIndex({randomTrack(1, kTrackFrames), randomTrack(2, kTrackFrames)});
    ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "UPDATE index_tracks SET landmarks = substr(landmarks, 1, 13) "
                           "WHERE track_id = 2",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    refused("short record");

    // A file cut in the middle of its pages.
    std::filesystem::remove(file());
    makeIndex({randomTrack(1, kTrackFrames), randomTrack(2, kTrackFrames)});
    const std::string whole = contents();
    {
        std::ofstream out(file(), std::ios::binary | std::ios::trunc);
        out << whole.substr(0, whole.size() / 2 + 100);
    }
    refused("truncated file");
}

TEST(IndexStoreTest, RecordsRoundTripAndRejectNonsense) {
    const SvcLandmarks landmarks = {{0, 2048, 5}, {7, 64 * 447, 65535}, {1u << 29, 4000, 1}};
    SvcLandmarks back;
    ASSERT_TRUE(SvcIndexStore::decode(SvcIndexStore::encode(landmarks), back));
    EXPECT_EQ(back, landmarks);

    const SvcLandmarks unsorted = {{9, 2048, 5}, {3, 2048, 5}};
    const SvcLandmarks beyondSpectrum = {{9, 64 * 512, 5}};
    EXPECT_FALSE(SvcIndexStore::decode(SvcIndexStore::encode(unsorted), back));
    EXPECT_FALSE(SvcIndexStore::decode(SvcIndexStore::encode(beyondSpectrum), back));
    EXPECT_FALSE(SvcIndexStore::decode(std::string(9, '\0'), back));
}

} // namespace
