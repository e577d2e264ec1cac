#include "platform/NetRoute.h"

#include <gtest/gtest.h>

TEST(NetRoute, LoopbackRouteUsesTheLoopbackInterface) {
    const auto name = netroute::interfaceTo("127.0.0.1", 8080);
    ASSERT_TRUE(name.has_value());
    EXPECT_EQ(*name, "lo");
    EXPECT_TRUE(netroute::hasRoute("localhost", 80));
    // A port alone needs no host: nothing to resolve, no route.
    EXPECT_FALSE(netroute::interfaceTo("", 80).has_value());
}
