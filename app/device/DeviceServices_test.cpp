#include "device/DeviceInfo.h"
#include "device/PhoneState.h"
#include "device/VlxVibrator.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

namespace fs = std::filesystem;

namespace {

// A temporary folder laid out as the system's device files are.
struct DeviceFolder : TempFolder {
    DeviceFolder() : TempFolder("device") {}
    void write(const std::string& relative, const std::string& content) const {
        fs::create_directories((path() / relative).parent_path());
        std::ofstream(path() / relative, std::ios::binary) << content;
    }
};

DeviceInfo::Sources sourcesIn(const DeviceFolder& t) {
    DeviceInfo::Sources s;
    s.productNameFile = (t.path() / "product_name").string();
    s.deviceTreeModelFile = (t.path() / "model").string();
    s.askModemManager = false;
    return s;
}

} // namespace

TEST(VlxVibrator, WithoutARumbleDeviceNothingHappens) {
    DeviceFolder input;
    input.write("event0", "not a device");
    input.write("mouse0", "");
    VlxVibrator vibrator(input.path().string());
    EXPECT_FALSE(vibrator.Device().has_value());
    EXPECT_EQ(vibrator.Vibrate(500), hr::Ok);
    VlxVibrator missing((input.path() / "absent").string());
    EXPECT_EQ(missing.Vibrate(100), hr::Ok);
}

TEST(DeviceInfo, OemTextFromTheProductNameElseTheDeviceTree) {
    DeviceFolder t;
    t.write("model", std::string("PINE64 PinePhone\0", 17));
    DeviceInfo fromTree(VlxDeviceProfile(), sourcesIn(t));
    ASSERT_EQ(fromTree.Fill(DeviceInfo::Telephony::Without), hr::Ok);
    Text oem;
    ASSERT_EQ(fromTree.GetOemInfo(oem), hr::Ok);
    EXPECT_EQ(oem, u"PINE64 PinePhone");

    t.write("product_name", "Laptop 13 \n");
    DeviceInfo fromDmi(VlxDeviceProfile(), sourcesIn(t));
    ASSERT_EQ(fromDmi.Fill(DeviceInfo::Telephony::Without), hr::Ok);
    ASSERT_EQ(fromDmi.GetOemInfo(oem), hr::Ok);
    EXPECT_EQ(oem, u"Laptop 13");

    DeviceFolder empty;
    DeviceInfo nameless(VlxDeviceProfile(), sourcesIn(empty));
    ASSERT_EQ(nameless.Fill(DeviceInfo::Telephony::Without), hr::Ok);
    ASSERT_EQ(nameless.GetOemInfo(oem), hr::Ok);
    EXPECT_EQ(oem.substr(0, 6), u"Linux ");
}

TEST(DeviceInfo, GettersBeforeFillAndWithoutALine) {
    DeviceFolder t;
    DeviceInfo info(VlxDeviceProfile(), sourcesIn(t));
    Text out = u"keep";
    EXPECT_EQ(info.GetOemInfo(out), hr::Pointer);
    EXPECT_EQ(info.GetSerialNumber(out), hr::Pointer);
    EXPECT_EQ(info.Fill(DeviceInfo::Telephony::With), hr::NotFound);
    EXPECT_EQ(info.GetSerialNumber(out), hr::Pointer);
    EXPECT_EQ(info.GetSubscriberNumber(out), hr::Pointer);
    EXPECT_EQ(out, u"keep");
    EXPECT_EQ(info.GetPlatformType(out), hr::Ok); // the rest is filled all the same
    EXPECT_EQ(out, u"PocketPC");
}

TEST(DeviceInfo, SimulatedLineFromTheProfile) {
    DeviceFolder t;
    auto profile = VlxDeviceProfile::Demo();
    profile.imei = u"";
    profile.input = VlxDeviceProfile::Input::Keypad;
    DeviceInfo info(profile, sourcesIn(t));
    ASSERT_EQ(info.Fill(DeviceInfo::Telephony::With), hr::Ok);
    Text out;
    ASSERT_EQ(info.GetSubscriberNumber(out), hr::Ok);
    EXPECT_EQ(out, u"001010000000001");
    EXPECT_EQ(info.GetSerialNumber(out), hr::Fail); // empty field
    ASSERT_EQ(info.GetPlatformType(out), hr::Ok);
    EXPECT_EQ(out, u"SmartPhone");
    EXPECT_TRUE(std::regex_match(text::toUtf8(info.GetOsText()),
                                 std::regex("Linux [0-9]+\\.[0-9]+; SmartPhone")));
}

TEST(PhoneState, BatteryReadings) {
    DeviceFolder none;
    EXPECT_EQ(phonestate::readBattery(none.path().string()).flags, phonestate::BatteryNotPresent);

    DeviceFolder supplies;
    supplies.write("AC/type", "Mains\n");
    supplies.write("AC/online", "0\n");
    supplies.write("BAT0/type", "Battery\n");
    supplies.write("BAT0/present", "1\n");
    supplies.write("BAT0/capacity", "57\n");
    supplies.write("BAT0/status", "Discharging\n");
    auto b = phonestate::readBattery(supplies.path().string());
    EXPECT_EQ(b.flags, 0);
    EXPECT_EQ(b.level, 57);
    EXPECT_EQ(b.packed(), (57u << 16));

    supplies.write("AC/online", "1\n");
    supplies.write("BAT0/status", "Charging\n");
    supplies.write("BAT0/capacity", "250\n");
    b = phonestate::readBattery(supplies.path().string());
    EXPECT_EQ(b.flags, phonestate::BatteryCharging);
    EXPECT_EQ(b.level, 100);
}

TEST(PhoneState, ConnectionTypeOfTheRouteInterface) {
    DeviceFolder net;
    net.write("wlan0/wireless/x", "");
    net.write("wwan0/uevent", "DEVTYPE=wwan\nINTERFACE=wwan0\n");
    net.write("usb0/uevent", "DEVTYPE=wwan\n");
    net.write("eth0/uevent", "INTERFACE=eth0\n");
    const std::string root = net.path().string();
    EXPECT_EQ(phonestate::classifyInterface("wlan0", root), phonestate::ConnectionWifi);
    EXPECT_EQ(phonestate::classifyInterface("wwan0", root), phonestate::ConnectionCellular);
    EXPECT_EQ(phonestate::classifyInterface("usb0", root), phonestate::ConnectionCellular);
    EXPECT_EQ(phonestate::classifyInterface("eth0", root), phonestate::ConnectionOther);
    EXPECT_EQ(phonestate::classifyInterface("../etc", root), phonestate::ConnectionNone);
    // The loopback route of a local service is an "other" connection.
    EXPECT_EQ(phonestate::connectionType("127.0.0.1", 8080), phonestate::ConnectionOther);
}
