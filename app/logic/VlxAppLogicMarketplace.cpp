/*
 * Answers the base logic's questions about server, key data and device identity from the host's
 * settings and the device identifier service. The two key getters lend pointers to bytes held by
 * the settings, with the size in `length`; the caller neither frees them nor keeps them past a
 * change of the settings.
 */
#include "logic/VlxAppLogicMarketplace.h"

#include "settings/VlxAppSettings.h"

#include <cstdio>

VlxAppLogicMarketplace::VlxAppLogicMarketplace(VlxAppLogicHost& host)
    : VlxAppLogicVellixV2(host), m_host(host) {}

Text VlxAppLogicMarketplace::GetDefaultServerHost() const {
    return VlxAppSettings::DefaultServerHost;
}

const uint8_t* VlxAppLogicMarketplace::GetKeyDerivationKey(uint32_t& length) const {
    const auto& key = m_host.GetSettings().GetKeyDerivationKey();
    length = static_cast<uint32_t>(key.size());
    return key.data();
}

const uint8_t* VlxAppLogicMarketplace::GetKeyMaterial(uint32_t& length) const {
    const auto& material = m_host.GetSettings().GetKeyMaterial();
    length = static_cast<uint32_t>(material.size());
    return material.data();
}

Text VlxAppLogicMarketplace::FormatDeviceUniqueId(const DeviceUniqueIdBytes& b) {
    // The GUID's first three fields are little-endian numbers.
    char out[64];
    // 40 digits and 5 hyphens make 45 characters, 46 with the terminator, so `out` has room to
    // spare.
    std::snprintf(out, sizeof out,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X-"
                  "%02X%02X%02X%02X",
                  b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6], b[8], b[9], b[10], b[11], b[12],
                  b[13], b[14], b[15], b[16], b[17], b[18], b[19]);
    return text::fromAscii(out);
}

HResult VlxAppLogicMarketplace::ComputeDeviceUniqueId() {
    if (RequiresDeviceIdentity()) {
        return hr::Ok;
    }
    DeviceUniqueIdBytes bytes{};
    const HResult result = deviceid::get(deviceid::applicationData(DeviceIdApplication), bytes);
    if (result.failed()) {
        return result;
    }
    // Bytes and text are set together, and only after success, so a failed call leaves the former
    // pair in place.
    m_deviceUniqueIdBytes = bytes;
    m_deviceUniqueIdText = FormatDeviceUniqueId(bytes);
    return hr::Ok;
}
