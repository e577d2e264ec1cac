// Shared recognition results against a PostgreSQL server of the test's own:
// clearing expired rows never waits for rows another request holds.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "service/pg/SvcPgPool.h"
#include "service/pg/testing/SvcPgTestServer.h"
#include "service/server/SvcPgResults.h"

namespace {

TEST(PgResultsTest, ClearingExpiredRowsSkipsThoseAnotherRequestHolds) {
    std::string error;
    const std::string address = SvcPgTestServer::sharedDatabase(error);
    ASSERT_FALSE(address.empty()) << error;
    std::shared_ptr<SvcPgPool> pool;
    {
        std::unique_ptr<SvcPgPool> made;
        ASSERT_EQ(SvcPgPool::create(address, 3, made, error), hr::Ok) << error;
        pool = std::move(made);
    }
    std::unique_ptr<SvcPgResults> results;
    ASSERT_EQ(SvcPgResults::open(pool, results, error), hr::Ok) << error;

    SvcPgPool::Lease holder = pool->acquire();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder
                    ->run("test_expired",
                          "INSERT INTO recognition_results(request_id, context, expires) "
                          "SELECT g, 'device', now() - interval '1 hour' "
                          "FROM generate_series(1, 5) AS g")
                    .ok());
    // Another request is in the middle of clearing the first expired row.
    SvcPgTransaction held(*holder);
    ASSERT_TRUE(held.open());
    ASSERT_TRUE(holder
                    ->run("test_hold",
                          "SELECT request_id FROM recognition_results WHERE request_id = 1 "
                          "FOR UPDATE")
                    .ok());

    std::future<HResult> reserved =
        std::async(std::launch::async, [&results] { return results->reserve(100, "device", 60); });
    // Waiting for the held row would last until the statement limit (30 s).
    const bool done = reserved.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    SvcPgPool::Lease reader = pool->acquire();
    ASSERT_TRUE(reader);
    SvcPgResult left =
        reader->run("test_left", "SELECT request_id FROM recognition_results ORDER BY request_id");
    ASSERT_TRUE(left.ok()) << left.message();
    held.commit();
    EXPECT_TRUE(done) << "the reservation waited for a row another request held";
    EXPECT_EQ(reserved.get(), hr::Ok);
    // The held row stays for its holder; the other expired rows are gone.
    ASSERT_EQ(left.rows(), 2);
    EXPECT_EQ(left.integer(0, 0), 1);
    EXPECT_EQ(left.integer(1, 0), 100);
}

} // namespace
