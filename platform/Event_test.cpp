#include "platform/Event.h"

#include <gtest/gtest.h>
#include <thread>

TEST(Event, ManualResetStaysSignalledAutoResetReleasesOnce) {
    Event manual(Event::Reset::Manual);
    EXPECT_EQ(manual.wait(0), WaitTimeout);
    manual.set();
    EXPECT_EQ(manual.wait(0), WaitObject0);
    EXPECT_EQ(manual.wait(0), WaitObject0);
    manual.reset();
    EXPECT_EQ(manual.wait(10), WaitTimeout);

    Event automatic(Event::Reset::Auto, true);
    EXPECT_EQ(automatic.wait(0), WaitObject0);
    EXPECT_EQ(automatic.wait(0), WaitTimeout);
}

TEST(Event, WakesAWaiterOnAnotherThread) {
    Event done(Event::Reset::Auto);
    std::thread t([&] { done.set(); });
    EXPECT_EQ(done.wait(5000), WaitObject0);
    t.join();
}
