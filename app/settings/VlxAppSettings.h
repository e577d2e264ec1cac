#pragma once
// Everything the application remembers about itself and the service between
// runs, apart from tags and lists: the values of the service's configuration
// reply, the identity the service gave the device, the user's two options,
// the expiry times of the configuration and the chart, and the values
// installed with the program (channel, URL launcher, server address, the
// request cipher's secrets). Loaded once at start-up, kept in memory, saved in
// groups when a flow changes something.
//
// Group 1 (the application's key): "check", "ver", "user", "chartexp" and the
// installed "channel", "urllaunchexe", "urllaunchcmd", "pivrahost", "kdkey",
// "keymat". Group 2 ("vellix"): "configexp", "model", "app", "secs", "chart",
// "brain", "searchurl", "portalurl", "sda". Group 4 ("reg"): "id". Group 16
// ("opts"): "startuptag", "vibrate". "app", "chart", "brain" and "id" are
// enciphered under a key from the device-unique value (VlxSettingsCipher).
//
// "check" is 1 only after a save completed; a store whose "check" is not 1 is
// ignored as a whole, so an interrupted save costs the configuration (fetched
// again) and never leaves a mixture of old and new values.
//
// Takes no lock: read from the user-interface and worker threads, written by
// one flow at a time. The secrets are never logged or shown.

#include "platform/DeviceUniqueId.h"
#include "platform/HResult.h"
#include "platform/Text.h"

#include <array>
#include <cstdint>
#include <optional>

class VlxConfigMgr;

class VlxAppSettings {
public:
    // Group bits for Save.
    static constexpr uint32_t GroupApplication = 1;
    static constexpr uint32_t GroupService = 2;
    static constexpr uint32_t GroupRegistration = 4;
    static constexpr uint32_t GroupOptions = 16;

    static constexpr uint32_t DefaultRecordSeconds = 10;
    static constexpr uint32_t SampleRate = 8000;
    // The recognition service's address when "pivrahost" is not installed.
    static constexpr const char16_t* DefaultServerHost = u"localhost:8080";

    // What the settings take from the application manager and the application
    // logic: the program's version and the build variant's constants.
    struct Environment {
        uint32_t versionMajor = 0;
        uint32_t versionMinor = 0;
        uint32_t versionBuild = 0;
        Text buildTag;
        Text productIdentifier;
        Text defaultChannel;
        Text configServiceName;
    };

    // Obtains the device-unique value for the application name "Vellix"; when
    // the machine has no identity the value stays all zero (the enciphered
    // settings still work, but are not tied to the machine).
    VlxAppSettings(VlxConfigMgr& config, Environment environment);
    VlxAppSettings(VlxConfigMgr& config, Environment environment,
                   const DeviceUniqueIdBytes& deviceUniqueId);
    VlxAppSettings(const VlxAppSettings&) = delete;
    VlxAppSettings& operator=(const VlxAppSettings&) = delete;

    // The process-wide settings on the process-wide configuration store,
    // created on the first call (later calls ignore the environment).
    static VlxAppSettings& GetInstance(const Environment& environment);

    // Reads the stored values; always 0.
    HResult Load();
    // Writes the groups whose bits are set. The first failure to encipher or
    // store a value is the result; "check" returns to 1 only without one.
    HResult Save(uint32_t groups);
    // Forgets what the service configured: services, lists, addresses, the
    // record length and the advert screens. Model, device id and expiry times stay.
    void ResetServerConfig();
    bool IsSettingsVersionCurrent() const;
    // True with no configuration expiry, or at or after it.
    bool ConfigNeeded() const;
    // "<major>.<minor>.<build>.<tag>", at most 14 characters.
    Text CurrentVersionText() const;
    // "<product>__<major>.<minor>.<build>", then "/<channel>" when a channel
    // is known (installed, else the variant's default). Built once.
    const Text& GetApplicationIdentifier();

    const OptText& GetSettingsVersion() const { return m_settingsVersion; }
    uint32_t GetSetupState() const { return m_setupState; }
    const OptText& GetChannel() const { return m_channel; }
    const OptText& GetUrlLaunchProgram() const { return m_urlLaunchProgram; }
    const OptText& GetUrlLaunchCommand() const { return m_urlLaunchCommand; }
    std::optional<uint64_t> GetChartExpiry() const { return m_chartExpiry; }
    std::optional<uint64_t> GetConfigExpiry() const { return m_configExpiry; }
    const OptText& GetDeviceModelName() const { return m_deviceModelName; }
    const OptText& GetAppService() const { return m_appService; }
    uint32_t GetRecordSeconds() const { return m_recordSeconds; }
    uint32_t GetSampleRate() const { return m_sampleRate; }
    const OptText& GetChartList() const { return m_chartList; }
    const OptText& GetSimilarList() const { return m_similarList; }
    const OptText& GetSearchUrl() const { return m_searchUrl; }
    const OptText& GetPortalUrl() const { return m_portalUrl; }
    uint32_t GetNoAdvertScreens() const { return m_noAdvertScreens; }
    const OptText& GetDeviceId() const { return m_deviceId; }
    // The device id, or "unknown" when there is none.
    Text GetDeviceIdText() const;
    bool GetTagOnStartup() const { return m_tagOnStartup; }
    bool GetVibrate() const { return m_vibrate; }
    const DeviceUniqueIdBytes& GetDeviceUniqueId() const { return m_deviceUniqueId; }
    const Text& GetConfigServiceName() const { return m_environment.configServiceName; }
    // The installed "pivrahost" ("host" or "host:port"), else DefaultServerHost.
    Text GetServerHostName() const;
    // The request cipher's secrets: installed values of the right size, else
    // the defaults shared with the recognition service.
    const std::array<uint8_t, 8>& GetKeyDerivationKey() const { return m_keyDerivationKey; }
    const std::array<uint8_t, 32>& GetKeyMaterial() const { return m_keyMaterial; }

    void SetSetupState(uint32_t state) { m_setupState = state; }
    void SetDeviceId(OptText id) { m_deviceId = std::move(id); }
    void SetDeviceModelName(OptText name) { m_deviceModelName = std::move(name); }
    void SetAppService(OptText service) { m_appService = std::move(service); }
    void SetChartList(OptText list) { m_chartList = std::move(list); }
    void SetSimilarList(OptText list) { m_similarList = std::move(list); }
    void SetSearchUrl(OptText url) { m_searchUrl = std::move(url); }
    void SetPortalUrl(OptText url) { m_portalUrl = std::move(url); }
    void SetNoAdvertScreens(uint32_t screens) { m_noAdvertScreens = screens; }
    void SetConfigExpiry(std::optional<uint64_t> fileTime) { m_configExpiry = fileTime; }
    void SetChartExpiry(std::optional<uint64_t> fileTime) { m_chartExpiry = fileTime; }
    void SetTagOnStartup(bool on) { m_tagOnStartup = on; }
    void SetVibrate(bool on) { m_vibrate = on; }
    // Keeps 8 to 12 seconds; anything else becomes 10.
    void SetRecordSeconds(uint32_t seconds);

private:
    void loadInstalled();
    void loadStored();
    OptText readText(std::u16string_view name);
    OptText readEnciphered(std::u16string_view name);
    std::optional<uint64_t> readFileTime(std::u16string_view name);
    HResult writeText(std::u16string_view name, const OptText& value);
    HResult writeEnciphered(std::u16string_view name, const OptText& value);
    HResult writeFileTime(std::u16string_view name, std::optional<uint64_t> value);
    HResult saveGroup(uint32_t group);

    VlxConfigMgr& m_config;
    const Environment m_environment;
    DeviceUniqueIdBytes m_deviceUniqueId{};

    OptText m_settingsVersion;
    uint32_t m_setupState = 0;
    OptText m_channel;
    OptText m_urlLaunchProgram;
    OptText m_urlLaunchCommand;
    OptText m_serverHost;
    std::array<uint8_t, 8> m_keyDerivationKey{};
    std::array<uint8_t, 32> m_keyMaterial{};
    std::optional<uint64_t> m_chartExpiry;
    std::optional<uint64_t> m_configExpiry;
    OptText m_deviceModelName;
    OptText m_appService;
    uint32_t m_recordSeconds = DefaultRecordSeconds;
    uint32_t m_sampleRate = SampleRate;
    OptText m_chartList;
    OptText m_similarList;
    OptText m_searchUrl;
    OptText m_portalUrl;
    uint32_t m_noAdvertScreens = 0;
    OptText m_deviceId;
    bool m_tagOnStartup = false;
    bool m_vibrate = true;
    std::optional<Text> m_applicationIdentifier;
    // The first enciphering failure of the save in progress.
    HResult m_cipherResult;
};
