/*
 * Moves a device profile between its fields and the named values of the store's profile group.
 * Load starts from the defaults and replaces a field when the stored value passes its check; Save
 * writes the fields under the same names and commits them. Both make the profile group current and
 * close it afterwards, so a caller working in another group has to open that one again.
 */
#include "settings/VlxDeviceProfile.h"

#include "settings/VlxConfigMgr.h"

namespace {

// Bounds outside which a stored value is taken for a typing mistake.
constexpr uint32_t MaxScreenSide = 8192;
constexpr uint32_t MaxDpi = 1200;
constexpr uint32_t MaxZoom = 8;

// Value and field are kept apart so that a missing, mistyped or out-of-range number leaves the
// default in place; both bounds are themselves allowed.
void readBounded(VlxConfigMgr& config, std::u16string_view name, uint32_t low, uint32_t high,
                 uint32_t& field) {
    uint32_t value = 0;
    if (config.GetNumber(name, value).succeeded() && value >= low && value <= high) {
        field = value;
    }
}

void readText(VlxConfigMgr& config, std::u16string_view name, OptText& field) {
    Text value;
    if (config.GetText(name, value).succeeded() && !value.empty()) {
        field = std::move(value);
    }
}

// b has been evaluated by the time of the call, so Save goes on writing after a failure and still
// reports the first one.
HResult firstFailure(HResult a, HResult b) {
    return a.failed() ? a : b;
}

} // namespace

Text VlxDeviceProfile::platformType() const {
    return isSmartphone() ? u"SmartPhone" : u"PocketPC";
}

VlxDeviceProfile VlxDeviceProfile::Load(VlxConfigMgr& config) {
    VlxDeviceProfile p;
    if (config.OpenGroup(VlxConfigMgr::GroupProfile).failed()) {
        return p;
    }
    readBounded(config, u"width", 1, MaxScreenSide, p.screenWidth);
    readBounded(config, u"height", 1, MaxScreenSide, p.screenHeight);
    readBounded(config, u"dpi", 1, MaxDpi, p.dpi);
    readBounded(config, u"zoom", 1, MaxZoom, p.zoom);
    readBounded(config, u"quirks", 0, UINT32_MAX, p.quirkGroup);
    Text input;
    if (config.GetText(u"input", input).succeeded()) {
        if (input == u"keypad") {
            p.input = Input::Keypad;
        } else if (input == u"touch") {
            p.input = Input::Touch;
        }
    }
    readText(config, u"imei", p.imei);
    readText(config, u"imsi", p.imsi);
    config.CloseGroup().ignore();
    return p;
}

HResult VlxDeviceProfile::Save(VlxConfigMgr& config) const {
    HResult r = config.OpenGroup(VlxConfigMgr::GroupProfile);
    if (r.failed()) {
        return r;
    }
    r = firstFailure(r, config.SetNumber(u"width", screenWidth));
    r = firstFailure(r, config.SetNumber(u"height", screenHeight));
    r = firstFailure(r, config.SetNumber(u"dpi", dpi));
    r = firstFailure(r, config.SetText(u"input", input == Input::Keypad ? u"keypad" : u"touch"));
    r = firstFailure(r, config.SetNumber(u"zoom", zoom));
    r = firstFailure(r, config.SetNumber(u"quirks", quirkGroup));
    for (const auto& [name, value] : {std::pair{u"imei", &imei}, std::pair{u"imsi", &imsi}}) {
        if (*value) {
            r = firstFailure(r, config.SetText(name, **value));
        } else {
            // An old value has to go, or the next Load would bring back a line this profile does
            // not have.
            config.DeleteValue(name).ignore(); // absent already is fine
        }
    }
    // Commit before close: with no group open CommitGroup reports success without having one to
    // write.
    r = firstFailure(r, config.CommitGroup());
    config.CloseGroup().ignore();
    return r;
}

VlxDeviceProfile VlxDeviceProfile::Demo() {
    VlxDeviceProfile p;
    // A made-up equipment identifier with a valid check digit, and a
    // subscriber in the test network 001-01 that no operator hands out.
    p.imei = u"350000000000006";
    p.imsi = u"001010000000001";
    return p;
}
