#pragma once
// The terminal client's stand-in for the application manager: the shared
// start-up (VlxAppCore) builds the same settings, record store, request client
// and application logic as the window program, on the same files, and this
// host serves the logic's needs on the terminal (messages, the browser as a
// printed address, no vibration motor unless the machine has one).

#include "logic/VlxAppCore.h"
#include "logic/VlxAppLogicHost.h"
#include "cli/VlxTerminalUi.h"

#include <atomic>
#include <memory>
#include <optional>
#include <string>

class VlxAppLogicMarketplace;
class VlxLauncher;
class VlxStorageMgr;
class VlxTrack;
class VlxVibrator;

class VlxCliHost final : public VlxAppLogicHost {
public:
    struct LastTag {
        uint32_t requestNumber = 0;
        std::unique_ptr<VlxTrack> track;
    };

    explicit VlxCliHost(VlxTerminalUi& ui);
    ~VlxCliHost() override;

    // Start-up: settings, device, store, request client, logic. False with a
    // message in `error` when the program cannot run.
    bool Start(std::string& error);

    VlxAppLogicMarketplace& Logic() { return m_core.Logic(); }
    VlxTerminalUi& Terminal() { return m_ui; }
    // A source for this run only (tag --file).
    void OverrideAudioSource(WaveInSource source) { m_audioOverride = std::move(source); }
    LastTag TakeLastTag();
    bool ExitRequested() const { return m_exitRequested.load(); }

    // Where a damaged My Tags file was moved at start-up; empty when none was.
    const std::string& SetAsideVolume() const { return m_core.SetAsideVolume(); }
    // The server as the settings name it ("localhost:8080").
    std::string ServerText();
    // A wait for the service begins now (the seconds a cause names count from here).
    void MarkWaitStart();
    uint32_t SecondsWaited() const;
    // What the terminal adds beneath an error box: the server, the file or
    // the device behind a failure, and the seconds waited; empty when the
    // code's cause is not known.
    std::string ExplainFailure(uint32_t code);

    VlxUserInterface& GetUserInterface() override { return m_ui; }
    const VlxMessageSource& GetMessages() override;
    VlxAppSettings& GetSettings() override { return m_core.Settings(); }
    VlxConfigMgr& GetConfigStore() override { return m_config; }
    VlxAppData& GetAppData() override { return m_core.Data(); }
    VwsPivraClient& GetClient() override { return m_core.Client(); }
    OptText GetSerialNumber() override;
    OptText GetSubscriberNumber() override;
    Text GetOemInfo() override;
    WaveInSource GetAudioSource() override;
    ResultOptions GetResultOptions() override { return {}; }
    void SetLastTag(uint32_t requestNumber, const VlxTrack& track) override;
    void RequestExit() override { m_exitRequested.store(true); }
    HResult LaunchUrl(const Text& url) override;
    void Vibrate(uint32_t milliseconds) override;
    HResult Download(const Text& url, std::vector<uint8_t>& body) override;
    void SetActivationHandler(std::function<void()> onActivated) override;

private:
    VlxTerminalUi& m_ui;
    VlxConfigMgr& m_config;
    std::unique_ptr<VlxLauncher> m_launcher;
    std::unique_ptr<VlxVibrator> m_vibrator;
    std::optional<WaveInSource> m_audioOverride;
    std::mutex m_lastTagMutex;
    LastTag m_lastTag;
    std::atomic<bool> m_exitRequested{false};
    std::atomic<int64_t> m_waitStartMs{0};
    // Last, so that it goes first: the logic's requests end before the
    // host's own objects that they use.
    VlxAppCore m_core;
};
