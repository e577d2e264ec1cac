/*
 * Tests loading and saving of the device profile on a temporary registry file: defaults from an
 * empty store, a round trip between two stores, and stored values that Load has to refuse.
 */
#include "settings/testing/TempConfigHome.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/VlxDeviceProfile.h"

#include <gtest/gtest.h>

namespace {
std::unique_ptr<VlxConfigMgrImpl> openStore(const TempConfigHome& home) {
    return std::make_unique<VlxConfigMgrImpl>(
        u"Vellix",
        std::make_unique<WmRegistry>(std::make_shared<WmRegistryFile>(home.registryPath())));
}
} // namespace

TEST(VlxDeviceProfile, MissingProfileGivesTheDefaults) {
    TempConfigHome home;
    auto store = openStore(home);
    const auto p = VlxDeviceProfile::Load(*store);
    EXPECT_EQ(p.screenWidth, 480u);
    EXPECT_EQ(p.screenHeight, 640u);
    EXPECT_EQ(p.dpi, 192u);
    EXPECT_EQ(p.zoom, 1u);
    EXPECT_FALSE(p.isSmartphone());
    EXPECT_EQ(p.platformType(), u"PocketPC");
    EXPECT_FALSE(p.imei || p.imsi);
}

TEST(VlxDeviceProfile, SavedProfileLoadsBackAndBadValuesKeepDefaults) {
    TempConfigHome home;
    {
        auto store = openStore(home);
        auto p = VlxDeviceProfile::Demo();
        // The four fields changed here all differ from their defaults, so a value that was not
        // saved or not read would show up.
        p.screenWidth = 240;
        p.screenHeight = 320;
        p.dpi = 96;
        p.input = VlxDeviceProfile::Input::Keypad;
        ASSERT_EQ(p.Save(*store), hr::Ok);
    }
    auto store = openStore(home);
    auto p = VlxDeviceProfile::Load(*store);
    EXPECT_EQ(p.screenWidth, 240u);
    EXPECT_EQ(p.screenHeight, 320u);
    EXPECT_EQ(p.dpi, 96u);
    EXPECT_TRUE(p.isSmartphone());
    EXPECT_EQ(p.platformType(), u"SmartPhone");
    ASSERT_TRUE(p.imsi.has_value());
    EXPECT_EQ(p.imsi->substr(0, 5), u"00101"); // test network: MCC 001, MNC 01
    EXPECT_EQ(p.imsi->size(), 15u);
    EXPECT_EQ(p.imei->size(), 15u);

    // Load left no group open, so the group is opened again. The four entries fail in different
    // ways: 0 lies below the lower bound, 100000 above 1200, "joystick" matches neither input
    // name, and the height is a text where a number is expected.
    ASSERT_EQ(store->OpenGroup(VlxConfigMgr::GroupProfile), hr::Ok);
    ASSERT_EQ(store->SetNumber(u"width", 0), hr::Ok);
    ASSERT_EQ(store->SetNumber(u"dpi", 100000), hr::Ok);
    ASSERT_EQ(store->SetText(u"input", u"joystick"), hr::Ok);
    ASSERT_EQ(store->SetText(u"height", u"320"), hr::Ok);
    p = VlxDeviceProfile::Load(*store);
    EXPECT_EQ(p.screenWidth, 480u);
    EXPECT_EQ(p.screenHeight, 640u);
    EXPECT_EQ(p.dpi, 192u);
    EXPECT_FALSE(p.isSmartphone());
}
