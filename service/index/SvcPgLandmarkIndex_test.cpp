// The index in PostgreSQL against the local index on the same tracks: every
// query gets the same decision, track, scores, offset and runners-up, since
// both feed the one matcher; tracks added and removed through one handle
// are seen at once through another (another node).
#include <gtest/gtest.h>

#include <random>

#include "service/index/SvcFingerprinter.h"
#include "service/index/SvcPgLandmarkIndex.h"
#include "service/index/SvcTrackIndex.h"
#include "service/index/testing/SvcAudioDegrade.h"
#include "service/pg/SvcPgPool.h"
#include "service/pg/testing/SvcPgTestServer.h"
#include "tests/support/TestMusic.h"

namespace {

constexpr int kRate = 8000;
constexpr size_t kClipSamples = 10 * kRate;

void expectSame(const SvcMatchResult& local, const SvcMatchResult& pg, const std::string& what) {
    EXPECT_EQ(local.matched, pg.matched) << what;
    EXPECT_EQ(local.trackId, pg.trackId) << what;
    EXPECT_EQ(local.bestTrackId, pg.bestTrackId) << what;
    EXPECT_DOUBLE_EQ(local.score, pg.score) << what;
    EXPECT_DOUBLE_EQ(local.bestScore, pg.bestScore) << what;
    EXPECT_DOUBLE_EQ(local.runnerUpScore, pg.runnerUpScore) << what;
    EXPECT_DOUBLE_EQ(local.offsetSeconds, pg.offsetSeconds) << what;
    EXPECT_DOUBLE_EQ(local.speed, pg.speed) << what;
    EXPECT_EQ(local.candidates, pg.candidates) << what;
}

class PgIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_address = SvcPgTestServer::sharedDatabase(error);
        ASSERT_FALSE(m_address.empty()) << error;
        std::unique_ptr<SvcPgPool> pool;
        ASSERT_EQ(SvcPgPool::create(m_address, 2, pool, error), hr::Ok) << error;
        m_pool = std::move(pool);
        ASSERT_EQ(SvcPgLandmarkIndex::open(m_pool, m_index, error), hr::Ok) << error;
        m_local = SvcTrackIndex::createInMemory();
    }

    void addPiece(uint32_t id, double seconds) {
        m_pieces[id] = TestMusic::piece(id, seconds);
        SvcLandmarks landmarks;
        ASSERT_TRUE(
            SvcFingerprinter::forReference(m_pieces[id].data(), m_pieces[id].size(), landmarks)
                .isOk());
        ASSERT_EQ(m_local->add(id, landmarks), hr::Ok);
        ASSERT_EQ(m_index->add(id, landmarks), hr::Ok);
    }

    SvcLandmarks clip(const std::vector<int16_t>& audio, size_t at, double snr, uint32_t seed) {
        std::vector<int16_t> part = SvcAudioDegrade::excerpt(audio, at, kClipSamples);
        if (snr < 100)
            part = SvcAudioDegrade::withNoise(part, snr, SvcAudioDegrade::Noise::Pink, seed);
        SvcLandmarks landmarks;
        EXPECT_TRUE(SvcFingerprinter::forQuery(part.data(), part.size(), landmarks).isOk());
        return landmarks;
    }

    std::string m_address;
    std::shared_ptr<SvcPgPool> m_pool;
    std::unique_ptr<SvcPgLandmarkIndex> m_index;
    std::unique_ptr<SvcTrackIndex> m_local;
    std::map<uint32_t, std::vector<int16_t>> m_pieces;
};

TEST_F(PgIndexTest, DecidesAsTheLocalIndexDoes) {
    // The keys go straight to their partitions: the service places them as
    // this server does.
    EXPECT_TRUE(m_index->readsPartitionsDirectly());
    for (uint32_t id = 1; id <= 6; ++id)
        addPiece(id, 60);
    std::mt19937 rng(17);
    struct Case {
        uint32_t piece; // 0: music the catalogue lacks
        double snr;     // dB; 100: clean
    };
    const std::vector<Case> cases = {{1, 100}, {2, 100}, {3, 6},   {4, 0},
                                     {5, -3},  {6, 3},   {0, 100}, {0, 3}};
    size_t matched = 0;
    for (size_t c = 0; c < cases.size(); ++c) {
        const Case& k = cases[c];
        const std::vector<int16_t> audio =
            k.piece ? m_pieces[k.piece] : TestMusic::piece(900 + static_cast<uint32_t>(c), 30);
        std::uniform_int_distribution<size_t> start(0, audio.size() - kClipSamples);
        const SvcLandmarks query = clip(audio, start(rng), k.snr, static_cast<uint32_t>(c));
        SvcMatchResult pg;
        SvcPgQueryCost cost;
        ASSERT_EQ(m_index->query(query, pg, &cost), hr::Ok);
        const SvcMatchResult local = m_local->query(query);
        expectSame(local, pg, "case " + std::to_string(c));
        if (k.piece == 0) {
            EXPECT_FALSE(pg.matched) << c;
        }
        matched += pg.matched && pg.trackId == k.piece;
        EXPECT_GT(cost.postingRows, 0u);
    }
    // The comparison means something only if most known pieces are found.
    EXPECT_GE(matched, 4u);
}

TEST_F(PgIndexTest, AnotherNodeSeesAddsAndRemovesAtOnce) {
    addPiece(1, 40);
    addPiece(2, 40);
    std::unique_ptr<SvcPgLandmarkIndex> other;
    std::string error;
    ASSERT_EQ(SvcPgLandmarkIndex::open(m_pool, other, error), hr::Ok) << error;
    const SvcLandmarks ofThird = [&] {
        addPiece(3, 40);
        return clip(m_pieces[3], 8000 * 12, 100, 1);
    }();
    SvcMatchResult r;
    ASSERT_EQ(other->query(ofThird, r), hr::Ok);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.trackId, 3u);
    EXPECT_TRUE(other->contains(3));

    // Checked once (so cached on that node), then removed on this one.
    ASSERT_EQ(m_index->remove(3), hr::Ok);
    ASSERT_EQ(m_local->remove(3), hr::Ok);
    EXPECT_EQ(m_index->remove(3), hr::NothingFound);
    ASSERT_EQ(other->query(ofThird, r), hr::Ok);
    EXPECT_FALSE(r.matched && r.trackId == 3);
    expectSame(m_local->query(ofThird), r, "after the remove");

    SvcIndexStats stats;
    ASSERT_EQ(other->stats(stats), hr::Ok);
    EXPECT_EQ(stats.tracks, 2u);
    EXPECT_GT(stats.hashes, 0u);
    EXPECT_GT(stats.audioSeconds, 70.0);
    EXPECT_GT(stats.fileBytes, 0u);
    EXPECT_EQ(m_index->add(4, {}), hr::InvalidArg);
}

// A database of the previous version holds postings under keys this
// program no longer forms (an anchor's keys were taken in another order);
// the migration drops them and leaves each track's landmarks, and the next
// node to open the index makes the postings anew from them. Here the old
// postings are stood in for by the same postings under other keys, and the
// database is set back to the previous version.
TEST_F(PgIndexTest, ADatabaseOfThePreviousKeysGetsItsPostingsMadeAnew) {
    addPiece(1, 40);
    addPiece(2, 40);
    const SvcLandmarks query = clip(m_pieces[2], 8000 * 9, 6, 3);
    SvcMatchResult before;
    ASSERT_EQ(m_index->query(query, before), hr::Ok);
    ASSERT_TRUE(before.matched);
    SvcIndexStats full;
    ASSERT_EQ(m_index->stats(full), hr::Ok);
    {
        SvcPgPool::Lease conn = m_pool->acquire();
        ASSERT_TRUE(conn);
        SvcPgResult version = conn->run(
            "test_index_version", "SELECT version FROM schema_versions WHERE component = 'index'");
        ASSERT_EQ(version.rows(), 1);
        EXPECT_EQ(version.integer(0, 0), 3);
        SvcPgResult type =
            conn->run("test_key_type", "SELECT data_type FROM information_schema.columns WHERE "
                                       "table_name = 'postings' AND column_name = 'key'");
        ASSERT_EQ(type.rows(), 1);
        EXPECT_EQ(type.text(0, 0), "bigint");
        for (const char* sql : {"UPDATE postings SET key = key # (1::bigint << 37)",
                                "UPDATE schema_versions SET version = 2 WHERE component = 'index'"})
            ASSERT_TRUE(conn->run(sql, sql).ok()) << sql;
    }
    SvcMatchResult without;
    ASSERT_EQ(m_index->query(query, without), hr::Ok);
    EXPECT_FALSE(without.matched);

    std::unique_ptr<SvcPgLandmarkIndex> restarted;
    std::string error;
    ASSERT_EQ(SvcPgLandmarkIndex::open(m_pool, restarted, error), hr::Ok) << error;
    SvcMatchResult after;
    ASSERT_EQ(restarted->query(query, after), hr::Ok);
    expectSame(before, after, "after the postings were made anew");
    expectSame(m_local->query(query), after, "against the local index");
    SvcIndexStats rebuilt;
    ASSERT_EQ(restarted->stats(rebuilt), hr::Ok);
    EXPECT_EQ(rebuilt.hashes, full.hashes);
    EXPECT_EQ(rebuilt.tracks, 2u);
    SvcPgPool::Lease conn = m_pool->acquire();
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->run("test_index_version_after",
                        "SELECT version FROM schema_versions WHERE component = 'index'")
                  .integer(0, 0),
              3);
}

// A request's statements have a short limit; writing a track's postings
// may take longer on a loaded server, and must not fail for it. Here the
// limit is made far shorter than any such write.
TEST_F(PgIndexTest, AddsAreNotHeldToTheRequestsLimit) {
    {
        SvcPgPool::Lease first = m_pool->acquire();
        SvcPgPool::Lease second = m_pool->acquire();
        ASSERT_TRUE(first && second);
        for (SvcPgConnection* conn : {&*first, &*second})
            ASSERT_TRUE(
                conn->run("test_short_limit", "SELECT set_config('statement_timeout', '50', false)")
                    .ok());
        SvcPgResult slow = first->run("test_slow", "SELECT pg_sleep(0.3)");
        ASSERT_FALSE(slow.ok()) << "the short limit does not hold";
    }
    addPiece(1, 360);
    addPiece(1, 300);
    SvcIndexStats stats;
    ASSERT_EQ(m_index->stats(stats), hr::Ok);
    EXPECT_EQ(stats.tracks, 1u);
    EXPECT_GT(stats.hashes, 100000u);
}

TEST_F(PgIndexTest, QueriesFailWhileTheServerIsDown) {
    addPiece(1, 30);
    const SvcLandmarks query = clip(m_pieces[1], 8000 * 5, 100, 2);
    std::string error;
    SvcPgTestServer* server = SvcPgTestServer::shared(error);
    ASSERT_TRUE(server->stop());
    SvcMatchResult r;
    EXPECT_EQ(m_index->query(query, r), hr::Fail);
    EXPECT_FALSE(r.matched);
    ASSERT_TRUE(server->restart());
    ASSERT_EQ(m_index->query(query, r), hr::Ok);
    EXPECT_TRUE(r.matched);
    EXPECT_EQ(r.trackId, 1u);
}

} // namespace
