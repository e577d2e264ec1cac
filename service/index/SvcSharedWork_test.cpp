// Work shared with the helpers: every piece runs exactly once and the caller
// returns only when all have, however many callers share at once.
#include "service/index/SvcSharedWork.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ProcessMemory.h"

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

namespace {

// In a fresh process, whose helpers are not started yet: shares work with
// only `spare` bytes of address space left, so that none, some or all of
// the helpers' stacks fit. Returns what went wrong, or nothing.
std::string shareWithLittleAddressSpace(size_t spare) {
    const size_t used = processMemoryBytes("VmSize");
    if (used == 0)
        return "no VmSize";
    const rlimit limit{used + spare, RLIM_INFINITY};
    if (setrlimit(RLIMIT_AS, &limit) != 0)
        return "setrlimit failed";
    std::vector<std::atomic<int>> runs(200);
    try {
        for (int round = 0; round < 3; ++round)
            SvcSharedWork::forEach(runs.size(), [&](size_t i) { ++runs[i]; });
    } catch (const std::exception& e) {
        return std::string("threw: ") + e.what();
    }
    for (const std::atomic<int>& r : runs)
        if (r != 3)
            return "a piece ran " + std::to_string(r) + " times";
    return {};
}

} // namespace

TEST(SharedWorkDeathTest, HelpersThatCannotStartAreDoneWithout) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' own memory does not keep to an address space limit";
#else
    // A process short of threads or address space still shares work: the
    // callers do it alone, rather than the first shared work failing, or
    // ending the process with helpers half started.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const size_t spareMb : {2, 5, 9, 12, 15, 18, 21, 25, 40}) {
        SCOPED_TRACE(spareMb);
        EXPECT_EXIT(
            {
                const std::string fault = shareWithLittleAddressSpace(spareMb << 20);
                std::fprintf(stderr, "%s\n", fault.c_str());
                std::_Exit(fault.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
#endif
}
