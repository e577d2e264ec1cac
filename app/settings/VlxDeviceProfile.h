#pragma once
// What kind of phone the program presents itself as: screen size and density,
// touch screen or keypad, the quirk group, and an optional simulated
// telephony line for machines without a modem. Kept in the configuration
// store's "profile" group; every value is optional and falls back to the
// defaults (480 x 640 at 192 dpi, touch, zoom 1, no simulated line).

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>

class VlxConfigMgr;

class VlxDeviceProfile {
public:
    enum class Input { Touch, Keypad };

    uint32_t screenWidth = 480;
    uint32_t screenHeight = 640;
    uint32_t dpi = 192;
    Input input = Input::Touch;
    uint32_t zoom = 1;
    uint32_t quirkGroup = 0;
    // The simulated telephony line: equipment identifier and subscriber number.
    OptText imei;
    OptText imsi;

    // A keypad phone is a smartphone; a touch phone is not.
    bool isSmartphone() const { return input == Input::Keypad; }
    // "SmartPhone" or "PocketPC".
    Text platformType() const;

    // Reads the profile group; missing or out-of-range values keep their
    // defaults. Never fails.
    static VlxDeviceProfile Load(VlxConfigMgr& config);
    // Writes every value of the profile group and commits it.
    HResult Save(VlxConfigMgr& config) const;
    // The demonstration profile: the defaults with a simulated line whose
    // subscriber number lies in the test network (MCC 001, MNC 01).
    static VlxDeviceProfile Demo();
};
