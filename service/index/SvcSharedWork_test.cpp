// Work shared with the helpers: every piece runs exactly once and the caller
// returns only when all have, however many callers share at once.
#include "service/index/SvcSharedWork.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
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
