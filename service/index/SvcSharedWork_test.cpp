// Work shared with the helpers: every piece runs exactly once and the caller
// returns only when all have, however many callers share at once.
#include "service/index/SvcSharedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <new>
#include <random>
#include <thread>
#include <vector>

TEST(SharedWorkTest, EveryPieceRunsOnceWhileManyCallersShareAtOnce) {
    constexpr int kCallers = 8, kRounds = 100;
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < kCallers; ++c)
        callers.emplace_back([&, c] {
            std::mt19937 rng(c);
            for (int round = 0; round < kRounds; ++round) {
                // On the caller's stack, gone when it returns: a piece run
                // late or twice would be counted wrong (or be a fault).
                std::vector<int> runs(rng() % 40);
                SvcSharedWork::forEach(runs.size(), [&](size_t i) {
                    // Some pieces outlast the caller's own.
                    if (i % 5 == 1)
                        std::this_thread::sleep_for(std::chrono::microseconds(50));
                    ++runs[i];
                });
                for (const int r : runs)
                    wrong += r != 1;
            }
        });
    for (std::thread& caller : callers)
        caller.join();
    EXPECT_EQ(wrong, 0);
}

TEST(SharedWorkTest, APieceThatThrowsFailsOnlyItsCallerOnceEveryPieceHasReturned) {
    // A query that runs out of memory fails its own request only: what a
    // piece throws, on the caller or on a helper, reaches the caller, and
    // only once no piece is still at work on the caller's data.
    constexpr size_t kPieces = 48;
    for (size_t thrower = 0; thrower < kPieces; thrower += 5) {
        SCOPED_TRACE(thrower);
        std::atomic<int> inFlight{0};
        std::vector<std::atomic<int>> runs(kPieces);
        bool caught = false;
        try {
            SvcSharedWork::forEach(kPieces, [&](size_t i) {
                ++inFlight;
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                ++runs[i];
                --inFlight;
                if (i == thrower)
                    throw std::bad_alloc();
            });
        } catch (const std::bad_alloc&) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        EXPECT_EQ(inFlight, 0);
        for (size_t i = 0; i < kPieces; ++i)
            EXPECT_EQ(runs[i], 1) << i;
    }
}
