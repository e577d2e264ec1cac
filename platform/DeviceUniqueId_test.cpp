#include "platform/DeviceUniqueId.h"

#include <gtest/gtest.h>

TEST(DeviceUniqueId, KnownAnswerIsTheCutHmac) {
    // HMAC-SHA256 with the key "0123456789abcdef0123456789abcdef" over the
    // UTF-16LE bytes of "Vellix", computed independently with openssl dgst.
    const DeviceUniqueIdBytes expected = {0x98, 0xb3, 0x98, 0xd2, 0x00, 0xaf, 0x4f,
                                          0x7f, 0x0f, 0x34, 0xa2, 0x76, 0x35, 0xbc,
                                          0x13, 0x7d, 0xd6, 0x17, 0x5b, 0xc2};
    DeviceUniqueIdBytes out{};
    ASSERT_EQ(deviceid::derive("0123456789abcdef0123456789abcdef\n",
                               deviceid::applicationData(u"Vellix"), out),
              hr::Ok);
    EXPECT_EQ(out, expected);
}

TEST(DeviceUniqueId, StablePerMachineAndDistinctPerApplication) {
    DeviceUniqueIdBytes a{}, b{}, c{};
    ASSERT_EQ(deviceid::get(deviceid::applicationData(u"Vellix"), a), hr::Ok);
    ASSERT_EQ(deviceid::get(deviceid::applicationData(u"Vellix"), b), hr::Ok);
    ASSERT_EQ(deviceid::get(deviceid::applicationData(u"Marketplace"), c), hr::Ok);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
}

TEST(DeviceUniqueId, EmptyMachineIdentityIsRefused) {
    DeviceUniqueIdBytes out{};
    EXPECT_EQ(deviceid::derive(" \n", deviceid::applicationData(u"Vellix"), out), hr::InvalidArg);
}

TEST(DeviceUniqueId, ApplicationDataIsUtf16LittleEndianWithoutTerminator) {
    EXPECT_EQ(deviceid::applicationData(u"Ab"), (std::vector<uint8_t>{'A', 0, 'b', 0}));
}
