#include "settings/VlxAppSettings.h"

#include "platform/Clock.h"
#include "wire/PivraKeys.h"
#include "settings/VlxConfigMgr.h"
#include "settings/VlxSettingsCipher.h"

#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t MaxVersionText = 14;
// The identifier's first part is formatted in a buffer of 64 characters.
constexpr size_t MaxIdentifierStem = 63;

Text decimal(uint32_t n) {
    return text::fromAscii(std::to_string(n));
}

HResult firstFailure(HResult a, HResult b) {
    return a.failed() ? a : b;
}

} // namespace

VlxAppSettings::VlxAppSettings(VlxConfigMgr& config, Environment environment)
    : m_config(config), m_environment(std::move(environment)) {
    const auto data = deviceid::applicationData(u"Vellix");
    if (deviceid::get(data, m_deviceUniqueId).failed()) {
        m_deviceUniqueId.fill(0);
    }
    m_keyDerivationKey = pivra::DefaultKeyDerivationKey;
    m_keyMaterial = pivra::DefaultKeyMaterial;
}

VlxAppSettings::VlxAppSettings(VlxConfigMgr& config, Environment environment,
                               const DeviceUniqueIdBytes& deviceUniqueId)
    : m_config(config), m_environment(std::move(environment)), m_deviceUniqueId(deviceUniqueId) {
    m_keyDerivationKey = pivra::DefaultKeyDerivationKey;
    m_keyMaterial = pivra::DefaultKeyMaterial;
}

VlxAppSettings& VlxAppSettings::GetInstance(const Environment& environment) {
    static VlxAppSettings instance(VlxConfigMgr::GetInstance(), environment);
    return instance;
}

OptText VlxAppSettings::readText(std::u16string_view name) {
    Text value;
    if (m_config.GetText(name, value).failed()) {
        return std::nullopt;
    }
    return value;
}

OptText VlxAppSettings::readEnciphered(std::u16string_view name) {
    uint32_t size = 0;
    if (m_config.GetBinary(name, nullptr, &size).failed()) {
        return std::nullopt;
    }
    std::vector<uint8_t> data(size);
    if (m_config.GetBinary(name, data.data(), &size).failed()) {
        return std::nullopt;
    }
    data.resize(size);
    Text value;
    if (VlxSettingsCipher(m_deviceUniqueId).Decipher(std::move(data), value).failed()) {
        return std::nullopt;
    }
    return value;
}

std::optional<uint64_t> VlxAppSettings::readFileTime(std::u16string_view name) {
    uint8_t bytes[8] = {};
    uint32_t size = sizeof bytes;
    if (m_config.GetBinary(name, bytes, &size).failed() || size != sizeof bytes) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

void VlxAppSettings::loadInstalled() {
    m_channel = readText(u"channel");
    m_urlLaunchProgram = readText(u"urllaunchexe");
    m_urlLaunchCommand = readText(u"urllaunchcmd");
    m_serverHost = readText(u"pivrahost");
    if (m_serverHost && m_serverHost->empty()) {
        m_serverHost.reset();
    }
    // Secrets of another size than the cipher needs are ignored, not cut.
    uint32_t size = m_keyDerivationKey.size();
    std::array<uint8_t, 8> key{};
    if (m_config.GetBinary(u"kdkey", key.data(), &size).succeeded() && size == key.size()) {
        m_keyDerivationKey = key;
    }
    key.fill(0);
    std::array<uint8_t, 32> material{};
    size = material.size();
    if (m_config.GetBinary(u"keymat", material.data(), &size).succeeded() &&
        size == material.size()) {
        m_keyMaterial = material;
    }
    material.fill(0);
}

void VlxAppSettings::loadStored() {
    m_settingsVersion = readText(u"ver");
    uint32_t n = 0;
    if (m_config.GetNumber(u"user", n).succeeded()) {
        m_setupState = n;
    }
    m_chartExpiry = readFileTime(u"chartexp");

    if (m_config.OpenGroup(VlxConfigMgr::GroupRegistration).succeeded()) {
        m_deviceId = readEnciphered(u"id");
    }

    if (m_config.OpenGroup(VlxConfigMgr::GroupService).succeeded()) {
        m_configExpiry = readFileTime(u"configexp");
        m_deviceModelName = readText(u"model");
        m_appService = readEnciphered(u"app");
        if (m_config.GetNumber(u"secs", n).succeeded()) {
            m_recordSeconds = n == 0 ? DefaultRecordSeconds : n;
        }
        m_chartList = readEnciphered(u"chart");
        m_similarList = readEnciphered(u"brain");
        m_searchUrl = readText(u"searchurl");
        m_portalUrl = readText(u"portalurl");
        if (m_config.GetNumber(u"sda", n).succeeded()) {
            m_noAdvertScreens = n;
        }
        m_sampleRate = SampleRate;
    }

    if (m_config.OpenGroup(VlxConfigMgr::GroupOptions).succeeded()) {
        if (m_config.GetNumber(u"startuptag", n).succeeded()) {
            m_tagOnStartup = n != 0;
        }
        if (m_config.GetNumber(u"vibrate", n).succeeded()) {
            m_vibrate = n != 0;
        }
    }
}

HResult VlxAppSettings::Load() {
    if (m_config.OpenGroup(VlxConfigMgr::GroupApplication).succeeded()) {
        loadInstalled();
        uint32_t check = 0;
        if (m_config.GetNumber(u"check", check).succeeded() && check == 1) {
            loadStored();
        }
    }
    m_config.CloseGroup().ignore();
    return hr::Ok;
}

HResult VlxAppSettings::writeText(std::u16string_view name, const OptText& value) {
    if (!value) {
        const HResult r = m_config.DeleteValue(name);
        return r == hr::FileNotFound ? HResult(hr::Ok) : r;
    }
    return m_config.SetText(name, *value);
}

HResult VlxAppSettings::writeEnciphered(std::u16string_view name, const OptText& value) {
    if (!value) {
        return writeText(name, value);
    }
    std::vector<uint8_t> data;
    const HResult r = VlxSettingsCipher(m_deviceUniqueId).Encipher(*value, data);
    if (r.failed()) {
        m_cipherResult = firstFailure(m_cipherResult, r);
        return r;
    }
    return m_config.SetBinary(name, data.data(), static_cast<uint32_t>(data.size()));
}

HResult VlxAppSettings::writeFileTime(std::u16string_view name, std::optional<uint64_t> value) {
    if (!value) {
        return writeText(name, std::nullopt);
    }
    uint8_t bytes[8];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<uint8_t>(*value >> (8 * i));
    }
    return m_config.SetBinary(name, bytes, sizeof bytes);
}

HResult VlxAppSettings::saveGroup(uint32_t group) {
    HResult r = m_config.OpenGroup(group);
    if (r.failed()) {
        return r;
    }
    switch (group) {
    case GroupRegistration:
        r = writeEnciphered(u"id", m_deviceId);
        break;
    case GroupService:
        r = firstFailure(r, writeFileTime(u"configexp", m_configExpiry));
        r = firstFailure(r, writeText(u"model", m_deviceModelName));
        r = firstFailure(r, writeEnciphered(u"app", m_appService));
        r = firstFailure(r, m_recordSeconds == 0 ? writeText(u"secs", std::nullopt)
                                                 : m_config.SetNumber(u"secs", m_recordSeconds));
        r = firstFailure(r, writeEnciphered(u"chart", m_chartList));
        r = firstFailure(r, writeEnciphered(u"brain", m_similarList));
        r = firstFailure(r, writeText(u"searchurl", m_searchUrl));
        r = firstFailure(r, writeText(u"portalurl", m_portalUrl));
        r = firstFailure(r, m_config.SetNumber(u"sda", m_noAdvertScreens));
        break;
    case GroupOptions:
        r = firstFailure(r, m_config.SetNumber(u"startuptag", m_tagOnStartup ? 1 : 0));
        r = firstFailure(r, m_config.SetNumber(u"vibrate", m_vibrate ? 1 : 0));
        break;
    case GroupApplication:
        r = firstFailure(r, m_config.SetNumber(u"user", m_setupState));
        r = firstFailure(r, writeFileTime(u"chartexp", m_chartExpiry));
        break;
    default:
        break;
    }
    return firstFailure(r, m_config.CommitGroup());
}

HResult VlxAppSettings::Save(uint32_t groups) {
    m_cipherResult = hr::Ok;
    // "check" drops to 0 on disk before anything else changes, so that a save
    // cut short is recognised at the next start.
    HResult result = m_config.OpenGroup(VlxConfigMgr::GroupApplication);
    if (result.succeeded()) {
        result = m_config.SetNumber(u"check", 0);
        result = firstFailure(result, m_config.CommitGroup());
    }
    if (result.failed()) {
        m_config.CloseGroup().ignore();
        return result;
    }
    for (const uint32_t group : {GroupRegistration, GroupService, GroupOptions, GroupApplication}) {
        if ((groups & group) != 0) {
            result = firstFailure(result, saveGroup(group));
        }
    }
    result = firstFailure(m_cipherResult, result);
    if (result.succeeded()) {
        m_settingsVersion = CurrentVersionText();
        result = m_config.OpenGroup(VlxConfigMgr::GroupApplication);
        result = firstFailure(result, m_config.SetText(u"ver", *m_settingsVersion));
        result = firstFailure(result, m_config.SetNumber(u"check", 1));
        result = firstFailure(result, m_config.CommitGroup());
    }
    m_config.CloseGroup().ignore();
    return result;
}

void VlxAppSettings::ResetServerConfig() {
    m_appService.reset();
    m_chartList.reset();
    m_similarList.reset();
    m_searchUrl.reset();
    m_portalUrl.reset();
    m_recordSeconds = DefaultRecordSeconds;
    m_sampleRate = SampleRate;
    m_noAdvertScreens = 0;
}

void VlxAppSettings::SetRecordSeconds(uint32_t seconds) {
    m_recordSeconds = (seconds >= 8 && seconds <= 12) ? seconds : DefaultRecordSeconds;
}

Text VlxAppSettings::CurrentVersionText() const {
    Text version = decimal(m_environment.versionMajor) + u"." +
                   decimal(m_environment.versionMinor) + u"." +
                   decimal(m_environment.versionBuild) + u"." + m_environment.buildTag;
    if (version.size() > MaxVersionText) {
        version.resize(MaxVersionText);
    }
    return version;
}

bool VlxAppSettings::IsSettingsVersionCurrent() const {
    return m_settingsVersion && *m_settingsVersion == CurrentVersionText();
}

bool VlxAppSettings::ConfigNeeded() const {
    return !m_configExpiry || Clock::current().fileTimeNow() >= *m_configExpiry;
}

const Text& VlxAppSettings::GetApplicationIdentifier() {
    if (!m_applicationIdentifier) {
        Text id = m_environment.productIdentifier + u"__" + decimal(m_environment.versionMajor) +
                  u"." + decimal(m_environment.versionMinor) + u"." +
                  decimal(m_environment.versionBuild);
        if (id.size() > MaxIdentifierStem) {
            id.resize(MaxIdentifierStem);
        }
        const Text& channel =
            m_channel && !m_channel->empty() ? *m_channel : m_environment.defaultChannel;
        if (!channel.empty()) {
            id += u"/" + channel;
        }
        m_applicationIdentifier = std::move(id);
    }
    return *m_applicationIdentifier;
}

Text VlxAppSettings::GetDeviceIdText() const {
    return m_deviceId ? *m_deviceId : Text(u"unknown");
}

Text VlxAppSettings::GetServerHostName() const {
    return m_serverHost ? *m_serverHost : Text(DefaultServerHost);
}
