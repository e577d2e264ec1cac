/*
 * Checks the queue without a screen: each test binds its own thread as the UI thread and drains by
 * hand, while other threads post or invoke.
 */
#include "shell/VlxUiDispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

TEST(UiDispatcherTest, PostedWorkRunsOnTheUiThreadInOrderAndLaterPostsWaitForTheNextDrain) {
    VlxUiDispatcher dispatcher;
    dispatcher.bindToCurrentThread();
    std::vector<int> ran;
    std::thread worker([&] {
        for (int i = 0; i < 3; ++i) {
            dispatcher.post([&, i] {
                EXPECT_TRUE(dispatcher.onUiThread());
                ran.push_back(i);
                if (i == 2) {
                    // Posted while the first drain is running, after it counted three pieces of
                    // work, so 99 is left for the second drain.
                    dispatcher.post([&] { ran.push_back(99); });
                }
            });
        }
    });
    // Joining first means that all three posts are queued and that ran is touched by one thread
    // only.
    worker.join();
    EXPECT_FALSE(std::async(std::launch::async, [&] { return dispatcher.onUiThread(); }).get());
    EXPECT_EQ(dispatcher.drain(), 3u);
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(dispatcher.drain(), 1u);
    EXPECT_EQ(ran.back(), 99);
    EXPECT_EQ(dispatcher.drain(), 0u);
}

TEST(UiDispatcherTest, InvokeWaitsForTheUiThreadAndIsReleasedByClose) {
    VlxUiDispatcher dispatcher;
    dispatcher.bindToCurrentThread();
    std::atomic<bool> ranOnUi{false};
    auto answered = std::async(std::launch::async, [&] {
        return dispatcher.invoke([&] { ranOnUi = dispatcher.onUiThread(); });
    });
    // The worker stays blocked until the UI thread drains.
    EXPECT_EQ(answered.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // The worker may not have posted yet, so the drain is repeated until it has run something.
    while (dispatcher.drain() == 0) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(answered.get());
    EXPECT_TRUE(ranOnUi.load());

    bool direct = false;
    // Runs at once with no drain; a queued call would block the very thread that has to drain it.
    EXPECT_TRUE(dispatcher.invoke([&] { direct = true; }));
    EXPECT_TRUE(direct);

    std::atomic<bool> neverRan{true};
    auto late = std::async(std::launch::async,
                           [&] { return dispatcher.invoke([&] { neverRan = false; }); });
    // Normally gives the worker time to queue its call. The result is the same if close comes
    // first, because the post is then refused and invoke also returns false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    dispatcher.close();
    EXPECT_FALSE(late.get());
    EXPECT_TRUE(neverRan.load());
    EXPECT_FALSE(dispatcher.post([] {}));
    EXPECT_EQ(dispatcher.drain(), 0u);
}

TEST(UiDispatcherTest, WorkQueuedBehindANestedLoopRunsInsideIt) {
    VlxUiDispatcher dispatcher;
    dispatcher.bindToCurrentThread();
    std::vector<int> ran;
    // The first piece of work runs a nested loop that drains, as a message box does.
    dispatcher.post([&] {
        ran.push_back(1);
        dispatcher.drain();
        ran.push_back(3);
    });
    dispatcher.post([&] { ran.push_back(2); });
    // Two pieces were pending, but the nested drain ran the second, so the outer one finds the
    // queue empty and counts 1.
    EXPECT_EQ(dispatcher.drain(), 1u);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

} // namespace
