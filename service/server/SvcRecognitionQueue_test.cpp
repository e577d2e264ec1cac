#include "service/server/SvcRecognitionQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

namespace {

VxSignature withLandmarks(uint16_t firstMagnitude) {
    VxSignature s;
    s.bands[0].landmarks.push_back({10, firstMagnitude, 64 * 40});
    return s;
}

// Answers the track named by the first landmark's magnitude, once released.
struct Gate {
    std::atomic<bool> open{false};
    SvcMatchOutcome operator()(const VxSignature& s, const std::string&) {
        while (!open)
            std::this_thread::yield();
        SvcMatchOutcome o;
        o.matched = s.bands[0].landmarks[0].magnitude != 0;
        o.trackId = s.bands[0].landmarks[0].magnitude;
        return o;
    }
};

bool waitDone(SvcRecognitionQueue& q, uint32_t id, SvcMatchOutcome& out) {
    for (int i = 0; i < 2000; ++i) {
        if (q.poll(id, out) == SvcRecognitionQueue::State::Done)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

} // namespace

TEST(SvcRecognitionQueue, PendingUntilMatchedThenDone) {
    Gate gate;
    SvcRecognitionQueue q(2, std::chrono::seconds(60), 10, std::ref(gate));
    uint32_t hit = q.submit(withLandmarks(7), "device");
    uint32_t miss = q.submit(withLandmarks(0), "device");
    ASSERT_NE(hit, 0u);
    ASSERT_NE(miss, 0u);
    EXPECT_NE(hit, miss);
    SvcMatchOutcome out;
    EXPECT_EQ(q.poll(hit, out), SvcRecognitionQueue::State::Pending);
    EXPECT_EQ(q.poll(hit ^ 1u, out), SvcRecognitionQueue::State::Unknown);
    gate.open = true;
    ASSERT_TRUE(waitDone(q, hit, out));
    EXPECT_TRUE(out.matched);
    EXPECT_EQ(out.trackId, 7u);
    ASSERT_TRUE(waitDone(q, miss, out));
    EXPECT_FALSE(out.matched);
    // A finished result can be asked for again until it expires.
    EXPECT_EQ(q.poll(hit, out), SvcRecognitionQueue::State::Done);
}

TEST(SvcRecognitionQueue, RefusesWhenFullAndForgetsExpiredResults) {
    Gate gate;
    SvcRecognitionQueue q(1, std::chrono::milliseconds(100), 3, std::ref(gate));
    std::set<uint32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.insert(q.submit(withLandmarks(1), ""));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count(0), 0u);
    // Pending requests never expire: the fourth is refused.
    EXPECT_EQ(q.submit(withLandmarks(1), ""), 0u);
    gate.open = true;
    SvcMatchOutcome out;
    for (uint32_t id : ids)
        ASSERT_TRUE(waitDone(q, id, out));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(q.poll(*ids.begin(), out), SvcRecognitionQueue::State::Unknown);
    // Expired results make room again.
    EXPECT_NE(q.submit(withLandmarks(1), ""), 0u);
    EXPECT_LE(q.size(), 3u);
}
