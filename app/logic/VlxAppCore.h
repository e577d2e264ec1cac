#pragma once
// The start-up every front end shares: the composition root that builds the
// settings, the device information, the record store with the application
// data, the application logic and the request client, in that order, and
// hands them to the front end. The window program's application manager runs
// it as its phase 2; the terminal client and the logic's test harness run it
// as their start-up. It is not a host: the front end implements
// VlxAppLogicHost (user interface, browser, vibration, the last-tag slot) and
// answers the host's accessors from the core's.
//
// Use:
//     class MyHost final : public VlxAppLogicHost {
//         VlxAppCore m_core{*this};
//         VlxAppSettings& GetSettings() override { return m_core.Settings(); }
//         ...
//     };
//     VlxAppCore::Options options;            // or VlxAppCore::ProgramOptions()
//     std::string error;
//     if (!m_core.Start(options, error)) { show error; stop }
//     m_core.Logic().StartupCheck();          // the front end decides when
//
// Start(options, error): false with a sentence in `error` when the program
// cannot run (no device information, no device identity while the logic
// requires one, no tag store, unusable cipher settings, no request client, no
// machine identity); Failure() then holds the code and the objects made so
// far stay and are destroyed with the core. The accessors are valid after a successful
// Start only; Device() is null when Options::readDevice was off. The core is
// destroyed before (or by) its host: the logic's requests end before the
// client, the data layer and the store go.
//
// Download(url, cancellable, body) is the one HTTP GET of a whole resource
// every front end uses (advert pictures, cover art): the core's user agent,
// port 80 when the address names none, status 200 required (else E_FAIL), the
// host's connection indicator on while connected, and with Cancellable::Yes
// the logic's cancel state polled before every step (E_ABORT).
//
// Threads: Start runs once, on one thread, before the logic is used (the
// window program runs it on its splash thread); the objects keep their own
// rules afterwards. Download may run on any thread after Start.

#include "platform/DeviceUniqueId.h"
#include "platform/HResult.h"
#include "platform/Text.h"
#include "settings/VlxAppSettings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

class DeviceInfo;
class VlxAppData;
class VlxAppLogicHost;
class VlxAppLogicMarketplace;
class VlxConfigMgr;
class VlxStorageMgr;
class VlxStorageMgrImpl;
class VwsPivraClient;

class VlxAppCore {
public:
    struct Options {
        // The configuration store; null: the process-wide one.
        VlxConfigMgr* config = nullptr;
        // The program's version and build constants; ProgramOptions() fills
        // them from the build.
        VlxAppSettings::Environment environment;
        // The device-unique value the settings are tied to; none: this
        // machine's.
        std::optional<DeviceUniqueIdBytes> deviceUniqueId;
        // The tag store's file; empty: the per-user default.
        std::string volumeFile;
        // Read the device profile, the OEM text and the telephony line.
        bool readDevice = true;
        // The request client's user agent; none: "<OEM>/<OS text> (<application id>)".
        OptText userAgent;
        // The language code the requests name; empty: the one of the messages in use.
        Text language;
    };

    // The options of the installed program: the build's version, the
    // process-wide store, this machine.
    static Options ProgramOptions();

    explicit VlxAppCore(VlxAppLogicHost& host);
    ~VlxAppCore();
    VlxAppCore(const VlxAppCore&) = delete;
    VlxAppCore& operator=(const VlxAppCore&) = delete;

    [[nodiscard]] bool Start(const Options& options, std::string& error);
    // The code of the step that failed Start; hr::Ok before and after a good start.
    HResult Failure() const { return m_failure; }
    // Start failed because the telephony line gave no identity and the logic needs one.
    bool DeviceUnidentified() const { return m_deviceUnidentified; }

    enum class Cancellable { No, Yes };
    [[nodiscard]] HResult Download(const Text& url, Cancellable cancellable,
                                   std::vector<uint8_t>& body);

    VlxConfigMgr& ConfigStore() { return *m_config; }
    VlxAppSettings& Settings() { return *m_settings; }
    DeviceInfo* Device() { return m_device.get(); }
    VlxStorageMgr& Storage();
    VlxAppData& Data() { return *m_data; }
    VwsPivraClient& Client() { return *m_client; }
    VlxAppLogicMarketplace& Logic() { return *m_logic; }
    // "<OEM>/<OS text> (<application id>)", at most 260 characters, or the one the options named.
    const Text& UserAgent() const { return m_userAgent; }
    // Where a damaged tag store was moved at start-up; empty when none was.
    const std::string& SetAsideVolume() const { return m_setAsideVolume; }

    // The OEM text of the device information; "Linux" when unknown.
    Text OemInfo() const;
    // The telephony line's numbers; none when unknown or not read.
    OptText SerialNumber() const;
    OptText SubscriberNumber() const;

private:
    VlxAppLogicHost& m_host;
    VlxConfigMgr* m_config = nullptr;
    std::unique_ptr<VlxAppSettings> m_settings;
    std::unique_ptr<DeviceInfo> m_device;
    std::unique_ptr<VlxStorageMgrImpl> m_storage;
    std::unique_ptr<VlxAppData> m_data;
    std::unique_ptr<VwsPivraClient> m_client;
    std::unique_ptr<VlxAppLogicMarketplace> m_logic;
    std::string m_setAsideVolume;
    Text m_userAgent;
    HResult m_failure;
    bool m_deviceUnidentified = false;
};
