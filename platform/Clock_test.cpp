#include "platform/Clock.h"

#include <gtest/gtest.h>

TEST(Clock, FileTimeOfTheUnixEpoch) {
    EXPECT_EQ(filetime::fromUnixSeconds(0), 116444736000000000ull);
    EXPECT_EQ(filetime::toUnixSeconds(116444736000000000ull), 0);
    // 2026-12-18T00:00:00Z
    EXPECT_EQ(filetime::toUnixSeconds(filetime::fromUnixSeconds(1797552000)), 1797552000);
}

namespace {
class FixedClock final : public Clock {
public:
    uint32_t tickCount() const override { return 42; }
    uint64_t fileTimeNow() const override { return filetime::fromUnixSeconds(1000); }
    int32_t utcOffsetSeconds(uint64_t) const override { return 3600; }
};
} // namespace

TEST(Clock, TestsCanInstallAFakeClock) {
    FixedClock fake;
    Clock::setCurrent(&fake);
    EXPECT_EQ(Clock::current().tickCount(), 42u);
    Clock::setCurrent(nullptr);
    EXPECT_EQ(&Clock::current(), &Clock::system());
    const uint64_t now = Clock::system().fileTimeNow();
    EXPECT_GT(filetime::toUnixSeconds(now), 1700000000); // after 2023
}
