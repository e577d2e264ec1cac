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

bool waitDone(SvcRecognitionQueue& q, uint32_t id, SvcMatchOutcome& out,
              const std::string& device = "device") {
    for (int i = 0; i < 2000; ++i) {
        if (q.poll(id, device, out) == SvcRecognitionQueue::State::Done)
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
    EXPECT_EQ(q.poll(hit, "device", out), SvcRecognitionQueue::State::Pending);
    EXPECT_EQ(q.poll(hit ^ 1u, "device", out), SvcRecognitionQueue::State::Unknown);
    gate.open = true;
    ASSERT_TRUE(waitDone(q, hit, out));
    EXPECT_TRUE(out.matched);
    EXPECT_EQ(out.trackId, 7u);
    ASSERT_TRUE(waitDone(q, miss, out));
    EXPECT_FALSE(out.matched);
    // A finished result can be asked for again until it expires.
    EXPECT_EQ(q.poll(hit, "device", out), SvcRecognitionQueue::State::Done);
}

TEST(SvcRecognitionQueue, RefusesWhenFullAndForgetsExpiredResults) {
    Gate gate;
    SvcRecognitionQueue q(1, std::chrono::milliseconds(100), 3, std::ref(gate));
    std::set<uint32_t> ids;
    for (int i = 0; i < 3; ++i)
        ids.insert(q.submit(withLandmarks(1), "device"));
    EXPECT_EQ(ids.size(), 3u);
    EXPECT_EQ(ids.count(0), 0u);
    // Pending requests never expire: the fourth is refused.
    EXPECT_EQ(q.submit(withLandmarks(1), "other"), 0u);
    gate.open = true;
    SvcMatchOutcome out;
    for (uint32_t id : ids)
        ASSERT_TRUE(waitDone(q, id, out));
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    EXPECT_EQ(q.poll(*ids.begin(), "device", out), SvcRecognitionQueue::State::Unknown);
    // Expired results make room again.
    EXPECT_NE(q.submit(withLandmarks(1), "device"), 0u);
    EXPECT_LE(q.size(), 3u);
}

// A flood from one device or one address takes only its share: the queue
// (room for 1000) still takes the requests of everyone else, and the share
// comes back as requests finish.
TEST(SvcRecognitionQueue, OneDeviceOrAddressTakesOnlyItsShare) {
    Gate gate;
    SvcRecognitionQueue q(1, std::chrono::seconds(60), 1000, std::ref(gate),
                          SvcRecognitionBounds{2, 5});
    size_t accepted = 0;
    for (int i = 0; i < 500; ++i)
        accepted += q.submit(withLandmarks(1), "flooder", "127.0.0.2") != 0;
    EXPECT_EQ(accepted, 2u);
    accepted = 0;
    for (int i = 0; i < 500; ++i)
        accepted +=
            q.submit(withLandmarks(1), "forged-" + std::to_string(i), "127.0.0.3") != 0;
    EXPECT_EQ(accepted, 5u);
    uint32_t honest = q.submit(withLandmarks(9), "honest", "127.0.0.1");
    ASSERT_NE(honest, 0u);
    gate.open = true;
    SvcMatchOutcome out;
    ASSERT_TRUE(waitDone(q, honest, out, "honest"));
    EXPECT_EQ(out.trackId, 9u);
    // Once its requests are done, the flooder may ask again.
    for (int i = 0; i < 2000 && q.submit(withLandmarks(1), "flooder", "127.0.0.2") == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_LE(q.size(), 2u + 5u + 1u + 1u);
}

// A result is given to the device that asked for it, whoever knows the number.
TEST(SvcRecognitionQueue, ResultsBelongToTheAskingDevice) {
    Gate gate;
    gate.open = true;
    SvcRecognitionQueue q(1, std::chrono::seconds(60), 10, std::ref(gate));
    uint32_t id = q.submit(withLandmarks(7), "owner", "127.0.0.1");
    SvcMatchOutcome out;
    ASSERT_TRUE(waitDone(q, id, out, "owner"));
    for (const char* other : {"", "intruder", "owner ", "OWNER"}) {
        SCOPED_TRACE(other);
        SvcMatchOutcome theirs;
        EXPECT_EQ(q.poll(id, other, theirs), SvcRecognitionQueue::State::Unknown);
        EXPECT_FALSE(theirs.matched);
    }
    EXPECT_EQ(q.poll(id, "owner", out), SvcRecognitionQueue::State::Done);
}
