// The title bar's readings reach the screen from a real battery folder laid
// out as the kernel's power_supply class is, and from the route to a real
// address on this machine.
#include "shell/VlxPhoneIndicators.h"

#include "device/PhoneState.h"
#include "tests/support/TempFolder.h"
#include "toolkit/UiScreen.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

namespace {

// Parent folders are made on demand, so the first file written for a supply also creates its
// folder. The temporary stream closes at the end of its statement, so the new content is on disk
// when the function returns.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text << "\n";
}

// Polls every 20 ms for up to 5 seconds and returns as soon as the condition holds. A passing test
// therefore costs little time, and only a failing one waits out the full limit.
bool eventually(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST(VlxPhoneIndicators, SplitsTheServiceAddress) {
    using Split = std::pair<std::string, uint16_t>;
    // A missing, zero, non-numeric or too large port falls back to 80 while the host is kept.
    // 70000 matters because it would wrap to 4464 if it were simply cut down to 16 bits.
    const struct {
        const char* address;
        Split expected;
    } cases[] = {
        {"127.0.0.1:8080", {"127.0.0.1", 8080}},
        {"tags.example", {"tags.example", 80}},
        {"tags.example:0", {"tags.example", 80}},
        {"tags.example:x9", {"tags.example", 80}},
        {"tags.example:70000", {"tags.example", 80}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VlxPhoneIndicators::splitHostPort(c.address), c.expected) << c.address;
    }
}

TEST(VlxPhoneIndicators, ReadingsFollowTheBatteryAndTheConnectionBit) {
    TempFolder folder("indicators");
    const std::filesystem::path power = folder.path() / "power_supply";
    writeFile(power / "AC" / "type", "Mains");
    writeFile(power / "AC" / "online", "0");
    writeFile(power / "BAT0" / "type", "Battery");
    writeFile(power / "BAT0" / "capacity", "57");
    writeFile(power / "BAT0" / "status", "Discharging");

    UiScreenOptions options;
    std::unique_ptr<UiScreen> screen = UiScreen::createHeadless(options);
    ASSERT_TRUE(screen);
    // Counts the calls for the service address, which show when the connection type is looked up.
    int asked = 0;
    VlxPhoneIndicators indicators(
        [&] {
            ++asked;
            return std::pair<std::string, uint16_t>("127.0.0.1", 9);
        },
        power.string());
    screen->setIndicatorSource(&indicators);

    screen->setIndicators(UiScreen::IndicatorBattery);
    // Flags of zero mean neither charging nor missing, as expected for a battery that is
    // discharging.
    EXPECT_TRUE(eventually([&] {
        const auto v = screen->indicatorValues();
        return v.batteryLevel == 57 && v.batteryFlags == 0;
    }));
    // Read again while shown: the charger is plugged in.
    writeFile(power / "BAT0" / "capacity", "58");
    // Capacity and status are separate files, so a reading may fall between the two writes. The
    // condition below waits until both new values appear in the same reading.
    writeFile(power / "BAT0" / "status", "Charging");
    EXPECT_TRUE(eventually([&] {
        const auto v = screen->indicatorValues();
        return v.batteryLevel == 58 && (v.batteryFlags & phonestate::BatteryCharging) != 0;
    }));

    // The connection type is found when its bit comes on: loopback is "other".
    EXPECT_EQ(asked, 0);
    screen->setIndicators(UiScreen::IndicatorBattery | UiScreen::IndicatorConnection);
    // Checked without waiting: the address must have been asked for by the time setIndicators
    // returns.
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(eventually(
        [&] { return screen->indicatorValues().connection == phonestate::ConnectionOther; }));
    screen->setIndicators(UiScreen::IndicatorBattery | UiScreen::IndicatorConnection);
    EXPECT_EQ(asked, 1) << "asked again although the bit was already on";
    screen->setIndicators(UiScreen::IndicatorBattery);
    EXPECT_TRUE(eventually(
        [&] { return screen->indicatorValues().connection == phonestate::ConnectionNone; }));

    // Without a battery the readings say so.
    std::filesystem::remove_all(power / "BAT0");
    EXPECT_TRUE(eventually([&] {
        return (screen->indicatorValues().batteryFlags & phonestate::BatteryNotPresent) != 0;
    }));
    // The source is detached first because indicators is declared after screen and so is destroyed
    // before it; the screen must not be left pointing at it.
    screen->setIndicatorSource(nullptr);
}

} // namespace
