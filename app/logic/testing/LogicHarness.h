#pragma once
// Test support: the application logic with everything it works on, real and
// private to one test: a configuration store and a record store in a fresh
// temporary folder, the settings over them, a request client pointed at a
// server on 127.0.0.1, and a scripted user interface. The host side records
// what the logic asked of the program (hand-over, browser, vibration, exit).

#include "logic/testing/ScriptedUi.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestWav.h"
#include "logic/VlxAppCore.h"
#include "logic/VlxAppLogicHost.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class VlxAppLogicMarketplace;
class VlxConfigMgr;
class VlxStorageMgr;
class VlxTrack;

// The shipped US English messages (resources/messages/Vellix.0409.msg).
const VlxMessageSource& UsEnglishMessages();

class LogicHarness final : public VlxAppLogicHost {
public:
    LogicHarness();
    ~LogicHarness() override;

    // Builds the objects for a server at "127.0.0.1:<port>"; false when
    // something could not be made. `recordSeconds` 0 keeps the default.
    bool Start(const std::string& serverAddress);

    VlxAppLogicMarketplace& Logic() { return m_core.Logic(); }
    ScriptedUi& Ui() { return m_ui; }
    const TempFolder& Folder() const { return m_folder; }

    // The phone's line; the default has a subscriber number.
    OptText subscriberNumber = Text(u"001010123456789");
    OptText serialNumber = Text(u"356938035643809");
    WaveInSource audioSource;
    // Answers Download; none: downloads fail.
    std::optional<std::vector<uint8_t>> downloadBody;

    // What the logic did.
    std::vector<std::string> LaunchedUrls() const;
    int Vibrations() const { return m_vibrations.load(); }
    bool ExitRequested() const { return m_exit.load(); }
    std::optional<uint32_t> HandedOverRequest() const;
    std::unique_ptr<VlxTrack> HandedOverTrack() const;

    // Number of records in one of the record store's databases.
    uint32_t RecordCount(const Text& database);

    VlxUserInterface& GetUserInterface() override { return m_ui; }
    const VlxMessageSource& GetMessages() override;
    VlxAppSettings& GetSettings() override { return m_core.Settings(); }
    VlxConfigMgr& GetConfigStore() override { return *m_config; }
    VlxAppData& GetAppData() override { return m_core.Data(); }
    VwsPivraClient& GetClient() override { return m_core.Client(); }
    OptText GetSerialNumber() override { return serialNumber; }
    OptText GetSubscriberNumber() override { return subscriberNumber; }
    Text GetOemInfo() override { return u"Test Phone"; }
    WaveInSource GetAudioSource() override { return audioSource; }
    ResultOptions GetResultOptions() override { return {}; }
    void SetLastTag(uint32_t requestNumber, const VlxTrack& track) override;
    void RequestExit() override { m_exit.store(true); }
    HResult LaunchUrl(const Text& url) override;
    void Vibrate(uint32_t milliseconds) override;
    HResult Download(const Text& url, std::vector<uint8_t>& body) override;
    void SetActivationHandler(std::function<void()> onActivated) override;

private:
    TempFolder m_folder;
    ScriptedUi m_ui;
    std::unique_ptr<VlxConfigMgr> m_config;

    mutable std::mutex m_mutex;
    std::vector<std::string> m_urls;
    std::optional<uint32_t> m_lastRequest;
    std::unique_ptr<VlxTrack> m_lastTrack;
    std::atomic<int> m_vibrations{0};
    std::atomic<bool> m_exit{false};
    // Last, so that it goes first: the logic's requests end before the
    // objects above that they use.
    VlxAppCore m_core{*this};
};
