/*
 * Pins down what Cancel does in each situation a request can be in: nothing running, a network
 * request, a tag before its network part, and the advert with a request queued behind it. A helper
 * thread takes the locks and sets the state; the test thread then calls Cancel and reads the three
 * flags and the count of connection aborts. The last test covers the way back, where WaitForIdle
 * polls until the running request has gone and leaves flags and locks ready for the next one.
 */
#include "logic/VlxOperationLocks.h"

#include "platform/Event.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

// Runs `body` on a thread that holds the given locks until released.
class Holder {
public:
    // Returns only once the thread has its locks and has set the state, so a test can call Cancel
    // at once without racing it. The tag lock is taken before the network lock and given back
    // after it.
    Holder(VlxOperationLocks& locks, bool tag, bool network, int32_t state)
        : m_thread([&locks, tag, network, state, this] {
              if (tag) {
                  locks.EnterTag();
              }
              if (network) {
                  locks.EnterNetwork();
              }
              locks.SetState(state);
              m_holding.set();
              m_release.wait();
              locks.SetState(VlxOperationLocks::StateNone);
              if (network) {
                  locks.LeaveNetwork();
              }
              if (tag) {
                  locks.LeaveTag();
              }
          }) {
        m_holding.wait();
    }
    ~Holder() { release(); }
    // May run twice: the destructor calls it again after an explicit release, and by then the
    // thread is no longer joinable.
    void release() {
        m_release.set();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    Event m_holding{Event::Reset::Manual};
    Event m_release{Event::Reset::Manual};
    // Must stay below the two events: members are initialised in this order, and the thread uses
    // both events as soon as it starts.
    std::thread m_thread;
};

bool anyFlag(VlxOperationLocks& locks) {
    return locks.NetworkCancel().load() != 0 || locks.TagCancel().load() != 0 ||
           locks.AbortRequest().load() != 0;
}

TEST(VlxOperationLocks, CancelWithNothingRunningAnswersFalseAndSetsNothing) {
    VlxOperationLocks locks;
    int aborts = 0;
    EXPECT_FALSE(locks.Cancel([&] { ++aborts; }));
    EXPECT_FALSE(anyFlag(locks));
    EXPECT_EQ(aborts, 0);
    EXPECT_FALSE(locks.IsCancelled());
}

TEST(VlxOperationLocks, CancelOfANetworkRequestSetsItsFlagAndAbortsTheConnection) {
    VlxOperationLocks locks;
    Holder chart(locks, false, true, VlxOperationLocks::StateChart);
    int aborts = 0;
    EXPECT_TRUE(locks.Cancel([&] { ++aborts; }));
    EXPECT_EQ(locks.NetworkCancel().load(), 1);
    EXPECT_EQ(locks.TagCancel().load(), 0);
    EXPECT_EQ(aborts, 1);
    EXPECT_TRUE(locks.IsCancelled());
}

TEST(VlxOperationLocks, CancelOfATagBeforeItsNetworkPartSetsOnlyTheTagFlag) {
    VlxOperationLocks locks;
    Holder tag(locks, true, false, VlxOperationLocks::StateTag);
    int aborts = 0;
    EXPECT_TRUE(locks.Cancel([&] { ++aborts; }));
    EXPECT_EQ(locks.TagCancel().load(), 1);
    EXPECT_EQ(locks.NetworkCancel().load(), 0);
    EXPECT_EQ(aborts, 0);
    EXPECT_TRUE(locks.IsCancelled());
}

TEST(VlxOperationLocks, TheAdvertIsNotCancelledButARequestWaitingBehindItIs) {
    VlxOperationLocks locks;
    Holder advert(locks, false, true, VlxOperationLocks::StateAdvert);
    int aborts = 0;
    EXPECT_TRUE(locks.Cancel([&] { ++aborts; }));
    EXPECT_FALSE(anyFlag(locks));
    EXPECT_EQ(aborts, 0);

    std::thread waiter([&] {
        locks.EnterNetwork();
        locks.LeaveNetwork();
    });
    // Without this wait Cancel could run before the waiter is queued, find only the advert and set
    // no flag, as in the call above.
    while (!locks.HasNetworkWaiter()) {
        std::this_thread::yield();
    }
    EXPECT_TRUE(locks.Cancel([&] { ++aborts; }));
    EXPECT_EQ(locks.AbortRequest().load(), 1);
    EXPECT_EQ(locks.NetworkCancel().load(), 0);
    EXPECT_EQ(aborts, 0);
    advert.release();
    waiter.join();
}

TEST(VlxOperationLocks, WaitForIdleWaitsForTheRunningRequestAndClearsEveryFlag) {
    VlxOperationLocks locks;
    auto tag = std::make_unique<Holder>(locks, true, true, VlxOperationLocks::StateTag);
    EXPECT_TRUE(locks.Cancel({}));
    // Set by hand, as no request waits behind the holder, so that WaitForIdle has this flag to
    // clear too.
    locks.AbortRequest().store(1);
    std::thread releaser([&] {
        // 20 ms against a poll each millisecond leaves room for several polls before the locks
        // come free.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        tag->release();
    });
    int polls = 0;
    locks.WaitForIdle([&](const std::function<bool()>& done) {
        while (!done()) {
            ++polls;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    releaser.join();
    EXPECT_GT(polls, 0); // it really waited, serving the interface meanwhile
    EXPECT_FALSE(anyFlag(locks));
    EXPECT_FALSE(locks.IsCancelled());
    // Both locks are free again.
    EXPECT_TRUE(locks.TryEnterTag());
    EXPECT_TRUE(locks.TryEnterNetwork());
    locks.LeaveNetwork();
    locks.LeaveTag();
}

} // namespace
