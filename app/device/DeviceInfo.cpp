#include "device/DeviceInfo.h"

#include "device/WmModemManager.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <sys/utsname.h>

namespace {

// The first line of a small system file, without trailing white space or
// NULs (device-tree strings end in one); none when unreadable or empty.
OptText firstLineOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\0' || line.back() == ' ' || line.back() == '\r' ||
                             line.back() == '\t')) {
        line.pop_back();
    }
    if (line.size() > 256) {
        line.resize(256);
    }
    if (line.empty()) {
        return std::nullopt;
    }
    return text::fromUtf8(line);
}

HResult fieldOf(const OptText& field, bool recordPresent, Text& out) {
    if (!recordPresent) {
        return hr::Pointer;
    }
    if (!field || field->empty()) {
        return hr::Fail;
    }
    out = *field;
    return hr::Ok;
}

} // namespace

DeviceInfo::DeviceInfo(VlxDeviceProfile profile) : DeviceInfo(std::move(profile), Sources()) {}

DeviceInfo::DeviceInfo(VlxDeviceProfile profile, Sources sources)
    : m_profile(std::move(profile)), m_sources(std::move(sources)) {}

HResult DeviceInfo::Fill(Telephony telephony) {
    if (telephony == Telephony::With) {
        m_line.reset();
        if (m_sources.askModemManager) {
            if (const auto modem = WmModemManager::FirstModem()) {
                m_line = TelephonyLine{modem->manufacturer, modem->model, modem->revision,
                                       modem->equipmentIdentifier, modem->subscriberIdentity};
            }
        }
        if (!m_line && (m_profile.imei || m_profile.imsi)) {
            m_line =
                TelephonyLine{u"Vellix", u"Simulated line", u"1", m_profile.imei.value_or(Text()),
                              m_profile.imsi.value_or(Text())};
        }
    }

    m_oemInfo = firstLineOf(m_sources.productNameFile);
    if (!m_oemInfo) {
        m_oemInfo = firstLineOf(m_sources.deviceTreeModelFile);
    }
    if (!m_oemInfo) {
        // Machines that name themselves nowhere still need a model text.
        utsname u{};
        m_oemInfo =
            uname(&u) == 0 ? text::fromUtf8(std::string("Linux ") + u.machine) : Text(u"Linux");
    }
    m_platformType = m_profile.platformType();

    if (telephony == Telephony::With && !m_line) {
        return hr::NotFound;
    }
    return hr::Ok;
}

HResult DeviceInfo::GetSerialNumber(Text& text) const {
    return fieldOf(m_line ? OptText(m_line->serialNumber) : std::nullopt, m_line.has_value(), text);
}

HResult DeviceInfo::GetSubscriberNumber(Text& text) const {
    return fieldOf(m_line ? OptText(m_line->subscriberNumber) : std::nullopt, m_line.has_value(),
                   text);
}

HResult DeviceInfo::GetOemInfo(Text& text) const {
    return fieldOf(m_oemInfo, m_oemInfo.has_value(), text);
}

HResult DeviceInfo::GetPlatformType(Text& text) const {
    return fieldOf(m_platformType, m_platformType.has_value(), text);
}

Text DeviceInfo::GetOsText() const {
    int major = 0;
    int minor = 0;
    utsname u{};
    if (uname(&u) == 0) {
        std::sscanf(u.release, "%d.%d", &major, &minor);
    }
    return text::fromAscii("Linux " + std::to_string(major) + "." + std::to_string(minor) + "; ") +
           m_profile.platformType();
}
