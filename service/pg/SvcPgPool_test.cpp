// The pool and connection against a PostgreSQL server of the test's own:
// spare connections leave one free for others, statements started on
// several connections each give their own rows, and arrays sent in binary
// form reach the server as the values they were.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "service/pg/SvcPgPool.h"
#include "service/pg/testing/SvcPgTestServer.h"

namespace {

class PgPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        m_address = SvcPgTestServer::sharedDatabase(error);
        ASSERT_FALSE(m_address.empty()) << error;
    }
    std::string m_address;
};

TEST_F(PgPoolTest, SpareConnectionsLeaveOneFreeForOthers) {
    std::unique_ptr<SvcPgPool> pool;
    std::string error;
    ASSERT_EQ(SvcPgPool::create(m_address, 3, pool, error), hr::Ok) << error;
    SvcPgPool::Lease first = pool->acquire();
    ASSERT_TRUE(first);
    {
        SvcPgPool::Lease spare = pool->acquireSpare();
        ASSERT_TRUE(spare);
        EXPECT_TRUE(spare->run("spare_select", "SELECT 1").ok());
        // The last free connection is not a spare: it stays for an acquire.
        EXPECT_FALSE(pool->acquireSpare());
        SvcPgPool::Lease last = pool->acquire(std::chrono::milliseconds(0));
        EXPECT_TRUE(last);
        EXPECT_FALSE(pool->acquire(std::chrono::milliseconds(0)));
    }
    // The spare came back and may be lent again.
    EXPECT_TRUE(pool->acquireSpare());
}

TEST_F(PgPoolTest, StatementsStartedOnSeveralConnectionsGiveTheirOwnRows) {
    std::unique_ptr<SvcPgPool> pool;
    std::string error;
    ASSERT_EQ(SvcPgPool::create(m_address, 4, pool, error), hr::Ok) << error;
    std::vector<SvcPgPool::Lease> leases;
    for (int i = 0; i < 3; ++i) {
        leases.push_back(pool->acquire());
        ASSERT_TRUE(leases.back());
    }
    // Values at both ends of each type's range, sent in binary form, come
    // back as they went, from each connection its own.
    const std::vector<std::vector<uint64_t>> big = {
        {0, 1, (uint64_t{1} << 38) - 1}, {uint64_t{INT64_MAX}, 42}, {}};
    const std::vector<std::vector<uint32_t>> small = {{7, 0, 2147483647u}, {5, 6}, {}};
    for (size_t c = 0; c < leases.size(); ++c) {
        SvcPgParams p;
        p.addInt8Array(big[c]).addInt4Array(small[c]).add(static_cast<int64_t>(c));
        leases[c]->start("pool_arrays",
                         "SELECT $3::bigint, cardinality($1::bigint[]), u.b, u.s "
                         "FROM unnest($1::bigint[], $2::integer[]) WITH ORDINALITY AS u(b, s, n) "
                         "ORDER BY u.n",
                         p);
    }
    for (size_t c = 0; c < leases.size(); ++c) {
        SvcPgResult r = leases[c]->finish();
        ASSERT_TRUE(r.ok()) << r.message();
        const size_t rows = std::max(big[c].size(), small[c].size());
        ASSERT_EQ(r.rows(), static_cast<int>(rows)) << c;
        for (size_t row = 0; row < rows; ++row) {
            const int i = static_cast<int>(row);
            EXPECT_EQ(r.binaryInteger(i, 0), static_cast<int64_t>(c));
            EXPECT_EQ(r.binaryInteger(i, 1), static_cast<int64_t>(big[c].size()));
            if (row < big[c].size())
                EXPECT_EQ(static_cast<uint64_t>(r.binaryInteger(i, 2)), big[c][row]) << c;
            else
                EXPECT_TRUE(r.isNull(i, 2));
            if (row < small[c].size())
                EXPECT_EQ(static_cast<uint32_t>(r.binaryInteger(i, 3)), small[c][row]) << c;
            else
                EXPECT_TRUE(r.isNull(i, 3));
        }
    }
    // A statement that fails gives a failed result, and the connection
    // serves the next one.
    leases[0]->start("pool_fails", "SELECT 1 / ($1::integer - 1)", SvcPgParams().add(1));
    SvcPgResult failed = leases[0]->finish();
    EXPECT_FALSE(failed.ok());
    EXPECT_EQ(failed.state(), "22012"); // division by zero
    EXPECT_TRUE(leases[0]->healthy());
    EXPECT_EQ(leases[0]->run("pool_after", "SELECT 2").integer(0, 0), 2);
    // finish() without start() has nothing to give.
    EXPECT_FALSE(leases[1]->finish().ok());
}

} // namespace
