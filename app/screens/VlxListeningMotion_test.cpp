/*
 * Checks the listening motion with made-up tick counts, so no test waits for real time. The first
 * three tests share a helper that starts a listening run at a fixed tick and then step it to
 * chosen moments or in even frames. They cover the grow-in and sweep, the creeping start angle and
 * the pulse bounds; the last one covers the minimum diameter and reset().
 */
#include "screens/VlxListeningMotion.h"

#include <gtest/gtest.h>

namespace {

constexpr uint32_t Start = 100000;
constexpr uint32_t Frame = 28;

VlxListeningMotion listening(uint32_t durationMs) {
    VlxListeningMotion motion;
    motion.setDuration(durationMs);
    motion.setSize(208, 0); // R = 200, R65 = 130, R80 = 160
    motion.setState(VlxListeningMotion::Listening, Start);
    return motion;
}

TEST(ListeningMotionTest, GrowsInThenSweepsOverTheListeningTime) {
    VlxListeningMotion motion = listening(10000);
    EXPECT_EQ(motion.R(), 200);
    // Halfway through the grow-in: 200 * 500 / 1000 is 100, and the sweep has not left its initial
    // 20.
    motion.step(Start + 500);
    EXPECT_EQ(motion.diameter(), 100);
    EXPECT_EQ(motion.sweep(), 20);
    motion.step(Start + 1000);
    EXPECT_EQ(motion.sweep(), 20);
    EXPECT_EQ(motion.diameter(), 200); // the pulse starts from the full circle
    motion.step(Start + 5500);
    EXPECT_EQ(motion.sweep(), 20 + 4500 * 340 / 9000);
    motion.step(Start + 10000);
    EXPECT_EQ(motion.sweep(), 360);
    // Past the listening time the sweep must stay capped at 360.
    motion.step(Start + 14000);
    EXPECT_EQ(motion.sweep(), 360);
}

TEST(ListeningMotionTest, StartAngleCreepsOneDegreeAQuarterSecond) {
    VlxListeningMotion motion = listening(10000);
    // The first step falls on the frame at 1008 ms and 35 more follow by 9996 ms, 36 in all, which
    // is the upper limit checked below.
    for (uint32_t t = 0; t <= 10000; t += Frame) {
        motion.step(Start + t);
    }
    // 9 s after the grow-in at one step per 252 ms of 28 ms frames.
    EXPECT_GE(motion.startAngle(), -90 + 34);
    EXPECT_LE(motion.startAngle(), -90 + 36);
}

TEST(ListeningMotionTest, PulseStaysWithinItsBoundsInEveryState) {
    VlxListeningMotion motion = listening(8000);
    uint32_t t = 0;
    // Time is captured by reference, so each call carries on where the last one stopped. A failing
    // ASSERT leaves just this lambda, not the whole test.
    const auto run = [&](uint32_t untilMs, int32_t lower, bool& flipped) {
        const int32_t direction = motion.pulseDirection();
        for (; t <= untilMs; t += Frame) {
            motion.step(Start + t);
            // During the grow-in the diameter rises from 0, so the lower bound does not apply yet.
            if (t >= 1000) {
                ASSERT_GE(motion.diameter(), lower) << t;
            }
            ASSERT_LE(motion.diameter(), motion.R()) << t;
            flipped = flipped || motion.pulseDirection() != direction;
        }
    };
    bool flipped = false;
    // At 8000 ms of listening half a pulse lasts 3500 ms, so the first turn comes soon after 4500
    // ms, inside this run.
    run(6000, motion.R65(), flipped);
    EXPECT_TRUE(flipped);
    motion.setState(VlxListeningMotion::Sending, Start + t);
    flipped = false;
    run(12000, motion.R65(), flipped);
    EXPECT_TRUE(flipped);
    motion.setState(VlxListeningMotion::Matching, Start + t);
    run(16000, motion.R65(), flipped);
    // The direction is kept and its half restarted, so the first frame is at R or R80, both within
    // the tighter bound.
    motion.setState(VlxListeningMotion::Finishing, Start + t);
    flipped = false;
    run(17000, motion.R80(), flipped);
    EXPECT_TRUE(flipped); // 100 ms beats
}

TEST(ListeningMotionTest, LogoWidthBoundsTheDiameters) {
    VlxListeningMotion motion;
    motion.setSize(108, 90);
    EXPECT_EQ(motion.R(), 100);
    EXPECT_EQ(motion.R80(), 90);
    EXPECT_EQ(motion.R65(), 90);
    motion.reset();
    EXPECT_EQ(motion.state(), VlxListeningMotion::Idle);
    EXPECT_EQ(motion.diameter(), 0);
}

} // namespace
