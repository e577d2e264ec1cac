#include "device/PhoneState.h"

#include "platform/NetRoute.h"
#include "device/WmModemManager.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string readWord(const fs::path& path) {
    std::ifstream in(path);
    std::string word;
    in >> word;
    return word;
}

bool hasLine(const fs::path& path, const std::string& wanted) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        if (line == wanted) {
            return true;
        }
    }
    return false;
}

} // namespace

namespace phonestate {

Battery readBattery(const std::string& root) {
    Battery battery;
    std::error_code ec;
    std::vector<fs::path> supplies;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        supplies.push_back(entry.path());
    }
    std::sort(supplies.begin(), supplies.end());
    bool externalPower = false;
    for (const fs::path& supply : supplies) {
        const std::string type = readWord(supply / "type");
        if (type == "Mains" || type == "USB") {
            externalPower = externalPower || readWord(supply / "online") == "1";
        }
    }
    for (const fs::path& supply : supplies) {
        if (readWord(supply / "type") != "Battery" || readWord(supply / "present") == "0") {
            continue;
        }
        battery.flags = 0;
        int capacity = 0;
        try {
            capacity = std::stoi(readWord(supply / "capacity"));
        } catch (const std::exception&) {
            capacity = 0;
        }
        battery.level = static_cast<uint16_t>(std::clamp(capacity, 0, 100));
        const std::string status = readWord(supply / "status");
        if (status == "Charging" || (externalPower && status != "Discharging")) {
            battery.flags |= BatteryCharging;
        }
        break;
    }
    return battery;
}

uint32_t signalStrength() {
    const auto modem = WmModemManager::FirstModem();
    return modem ? modem->signalQuality : 0;
}

uint32_t classifyInterface(const std::string& name, const std::string& sysClassNet) {
    if (name.empty() || name.find('/') != std::string::npos) {
        return ConnectionNone;
    }
    const fs::path folder = fs::path(sysClassNet) / name;
    std::error_code ec;
    if (fs::exists(folder / "wireless", ec) || fs::exists(folder / "phy80211", ec) ||
        hasLine(folder / "uevent", "DEVTYPE=wlan")) {
        return ConnectionWifi;
    }
    if (hasLine(folder / "uevent", "DEVTYPE=wwan") || name.starts_with("wwan") ||
        name.starts_with("rmnet")) {
        return ConnectionCellular;
    }
    return ConnectionOther;
}

uint32_t connectionType(const std::string& host, uint16_t port) {
    const auto name = netroute::interfaceTo(host, port);
    return name ? classifyInterface(*name) : ConnectionNone;
}

} // namespace phonestate
