#pragma once
// Who and what the phone is: the maker's product text, the platform type
// ("PocketPC" for touch, "SmartPhone" for keypad), the operating system text
// for the user agent, and the telephony line (serial and subscriber numbers).
//
// The line comes from ModemManager when a modem is present, else from the
// device profile's simulated line; with neither there is none. Created and
// filled at start-up; read afterwards from any thread.

#include "platform/HResult.h"
#include "platform/Text.h"
#include "settings/VlxDeviceProfile.h"

#include <optional>
#include <string>

class DeviceInfo {
public:
    struct TelephonyLine {
        Text manufacturer;
        Text model;
        Text revision;
        Text serialNumber;     // the equipment identifier (IMEI)
        Text subscriberNumber; // the SIM's subscriber identity (IMSI)
    };

    enum class Telephony { Without, With };

    // Where the facts come from; tests point the files elsewhere and leave
    // the modem out.
    struct Sources {
        std::string productNameFile = "/sys/class/dmi/id/product_name";
        std::string deviceTreeModelFile = "/proc/device-tree/model";
        bool askModemManager = true;
    };

    explicit DeviceInfo(VlxDeviceProfile profile);
    DeviceInfo(VlxDeviceProfile profile, Sources sources);

    // Always reads the OEM and platform texts; with telephony also the line.
    // With telephony and no line at all: 0x80070490 (not found), no record kept.
    HResult Fill(Telephony telephony);

    // E_POINTER (0x80004003) without a line record, E_FAIL (0x80004005) for
    // an empty field; text changes only on success.
    HResult GetSerialNumber(Text& text) const;
    HResult GetSubscriberNumber(Text& text) const;
    // The same rules for the OEM text.
    HResult GetOemInfo(Text& text) const;
    HResult GetPlatformType(Text& text) const;
    // "Linux <major>.<minor>; <platform type>".
    Text GetOsText() const;
    const std::optional<TelephonyLine>& Line() const { return m_line; }

private:
    const VlxDeviceProfile m_profile;
    const Sources m_sources;
    OptText m_oemInfo;
    OptText m_platformType;
    std::optional<TelephonyLine> m_line;
};
