#pragma once
// The window program's top-level object: it builds every subsystem in a fixed
// order (phase 1 before the frame loop runs, phase 2 on the splash's thread),
// navigates between the seven full-screen panels, listens to the screen's
// resize and system events, owns the shared fonts and bar metrics, and holds
// the version and user-agent texts. It is also the host of the application
// logic (the last-tag slot, exit, the browser, downloads, vibration).
//
// Threads: the manager's navigation, its panels and the screen belong to the
// UI thread, the one that ran phase 1. Other threads (the tag, the splash's
// start-up work, set-up, deferred adverts) reach them only through post(),
// which queues work for the next frame. A panel that is left without being
// kept is deleted by a posted message too, after the frame in which it was
// replaced, so a panel never goes while one of its own callbacks or a paint
// is using it.
//
// Not for: what a screen shows, which is its panel's business.

#include "logic/VlxAppCore.h"
#include "logic/VlxAppLogicHost.h"
#include "platform/HResult.h"
#include "platform/Text.h"
#include "shell/VlxUiDispatcher.h"
#include "shell/VlxVersionTag.h"
#include "toolkit/UiScreen.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class DeviceInfo;
class UiBitmap;
class UiFont;
class UiPopup;
class VlxAppData;
class VlxAppLogicMarketplace;
class VlxAppSettings;
class VlxConfigMgr;
class VlxResMgr;
class VlxMessageSource;
class VlxLauncher;
class VlxScreenUserInterface;
class VlxStorageMgr;
class VlxTrack;
class VlxPhoneIndicators;
class VlxUiScreenPanel;
class VlxVibrator;
class VwsPivraClient;
class WmImage;

class VlxAppMgr final : public VlxAppLogicHost,
                        public UiScreen::ScreenEventHandler,
                        public UiScreen::SystemEventHandler {
public:
    // Screen ids.
    static constexpr uint32_t ScreenSplash = 1;
    static constexpr uint32_t ScreenWelcome = 2;
    static constexpr uint32_t ScreenTagNow = 3;
    static constexpr uint32_t ScreenNoMatch = 4;
    static constexpr uint32_t ScreenTagList = 5;
    static constexpr uint32_t ScreenTrackDetails = 6;
    static constexpr uint32_t ScreenOptions = 7;
    static constexpr uint32_t ScreenCount = 7;

    // Shared colours (0x00BBGGRR).
    static constexpr uint32_t ColourBarTop = 0x767676;
    static constexpr uint32_t ColourBarBottom = 0x000000;
    static constexpr uint32_t ColourText = 0xFFFFFF;
    static constexpr uint32_t ColourDisabled = 0x999999;
    static constexpr uint32_t ColourAccent = 0xAE5F00;
    static constexpr uint32_t ColourHeaderTop = 0xE48B14;
    static constexpr uint32_t ColourHeaderBottom = 0x683700;

    // The labels the panels share.
    static constexpr uint32_t MessageSelect = 0x00010007;
    static constexpr uint32_t MessageBack = 0x00010008;
    static constexpr uint32_t MessageExit = 0x00010009;
    static constexpr uint32_t MessageCancel = 0x0001000A;
    static constexpr uint32_t MessageTagNow = 0x00010010;
    static constexpr uint32_t MessageMenu = 0x00010011;
    static constexpr uint32_t MessageHome = 0x00010012;
    static constexpr uint32_t MessageMyTags = 0x00010013;
    static constexpr uint32_t MessageTagChart = 0x00010014;
    static constexpr uint32_t MessageSearch = 0x00010015;
    static constexpr uint32_t MessageHelp = 0x00010016;
    static constexpr uint32_t MessageSettings = 0x00010017;
    static constexpr uint32_t MessageExitMenu = 0x00010018;

    using PanelFactory =
        std::function<std::unique_ptr<VlxUiScreenPanel>(VlxAppMgr&, uint32_t id, uint32_t mode)>;

    struct Options {
        // A screen without a window (tests, screenshots, benchmarks).
        bool headless = false;
        // Frames sleep out the rest of their 28 ms.
        bool pace = true;
        // Makes the panel of each screen id.
        PanelFactory panelFactory;
        // Where the help pages and images are; empty: the program's resources folder.
        std::string resourceFolder;
    };

    // The texts of the version, fixed for the build.
    struct Version {
        std::string product;     // "Vellix"
        std::string text;        // "2.1.0"
        uint32_t major = 0;
        uint32_t minor = 0;
        uint32_t patch = 0;
        std::string buildLabel;  // "B5276"
    };

    // The shared fonts and bar metrics, made again on every resize.
    struct Metrics {
        int32_t titleBarHeight = 0;
        int32_t softkeyBarHeight = 0;
        int32_t headerHeight = 0;
        int32_t menuItemHeight = 0;
        int32_t advertHeight = 0;
        std::unique_ptr<UiFont> titleFont;
        std::unique_ptr<UiFont> softkeyFont;
        std::unique_ptr<UiFont> headerFont;
        std::unique_ptr<UiFont> smallFont;
        std::unique_ptr<UiFont> menuFont;
        std::unique_ptr<UiFont> boxTitleFont;
        std::unique_ptr<UiFont> boxTextFont;
        std::unique_ptr<UiFont> boxButtonFont;
    };

    explicit VlxAppMgr(Options options);
    ~VlxAppMgr() override;
    VlxAppMgr(const VlxAppMgr&) = delete;
    VlxAppMgr& operator=(const VlxAppMgr&) = delete;

    // The manager of this process, or null before one is made and after it is gone.
    static VlxAppMgr* getInstance();

    // Phase 1, on the thread that becomes the UI thread: version, screen,
    // configuration store and resources, storage manager, logic, fonts.
    HResult initialisePhase1();
    // Phase 2, driven by the splash (on its thread): the shared start-up
    // (VlxAppCore: settings, device identity, record store, application data,
    // logic, request client), then the logic's own checks. The subsystems it
    // makes are used only after it succeeded (ready()).
    HResult initialisePhase2();
    // True once phase 2 has built the subsystems (any thread).
    bool ready() const { return m_ready.load(std::memory_order_acquire); }
    // Shows the splash and runs the frame loop until exit; the loop's exit code.
    int run();

    // --- navigation (UI thread) ---
    void showScreen(uint32_t id, uint32_t mode, bool keepPrevious);
    VlxUiScreenPanel* getScreen(uint32_t id) const;
    HResult destroyScreen(uint32_t id);
    struct StartupChoice {
        uint32_t screen = ScreenWelcome;
        uint32_t mode = 4;
    };
    StartupChoice startupScreen(bool homeOnly) const;
    void showTagNow(bool keepPrevious);
    void showTagChart(bool keepPrevious);
    uint32_t currentScreenId() const { return m_currentId; }
    uint32_t previousScreenId() const { return m_previousId; }
    uint32_t previousMode() const { return m_previousMode; }
    VlxUiScreenPanel* currentPanel() const { return m_current; }
    // True while the panel with this serial number exists.
    bool panelAlive(uint64_t serial) const;

    // --- threads ---
    // Queues work for the UI thread (any thread); false once the program is ending.
    bool post(std::function<void()> work);
    // Runs work on the UI thread and waits for it; false when the program ended first.
    bool invokeOnUiThread(const std::function<void()>& work);
    bool onUiThread() const { return m_dispatcher.onUiThread(); }
    // Runs work on a thread of its own (a tag, the start-up work, set-up). The
    // manager joins these threads when it goes, after posted work stops being
    // accepted, so a thread may post and use the subsystems until it ends.
    void startWorker(std::function<void()> work);

    // --- exit ---
    // Stops the logic's work, saves, and ends the frame loop.
    void exit();
    bool exiting() const { return m_exiting.load(); }

    // --- services for the panels ---
    // The terms-of-use address: "<base>?locale=<language>&app=<identifier>".
    HResult termsOfUseUrl(Text& url) const;
    HResult openUrl(const Text& url);
    void openSearchPage();
    // Fetches a whole resource with HTTP GET; E_ABORT when cancellable and the
    // logic's work is cancelled meanwhile, E_FAIL for a status other than 200.
    HResult download(const Text& url, VlxAppCore::Cancellable cancellable,
                     std::vector<uint8_t>& body);
    // The advert of a screen: when the four parameters (screen value, width,
    // height, track id) are those asked last and their fetch has ended, the
    // callback runs at once with the cached result and the call returns true.
    // Otherwise the fetch starts after 500 ms on a thread of its own (later
    // requests within that time replace it), the call returns false, and the
    // callback runs on the UI thread when the fetch ends, only while the
    // cookie panel is still current and the parameters were not changed.
    // The picture is decoded at the asked size and shared with the cache.
    using DeferredCallback = std::function<void(HResult, std::shared_ptr<WmImage>, OptText text,
                                                OptText location)>;
    bool deferAction(uint32_t a, uint32_t b, uint32_t c, uint32_t d, DeferredCallback callback,
                     const VlxUiScreenPanel* cookie);
    void showHelp(std::u16string_view topic);
    // Keeps an overlay that outlives the panel that made it (the splash's
    // fade); released, it is deleted after the current frame.
    void adoptOverlay(std::unique_ptr<UiPopup> overlay);
    void releaseOverlay(UiPopup* overlay);
    UiPopup* overlay() const { return m_overlay.get(); }
    void minimise();
    bool minimised() const { return m_minimised; }

    // --- shared state ---
    const Version& version() const { return m_version; }
    const Text& userAgent() const { return m_userAgent; }
    const Text& deviceModel() const { return m_deviceModel; }
    static constexpr const char* AcceptedAudioTypes = "audio/mid, audio/mpeg, audio/x-wav";
    const Metrics& metrics() const { return m_metrics; }
    // The localised text of a message id; empty when there is none.
    Text message(uint32_t id) const;
    VlxResMgr& resources() { return *m_resources; }
    // The image of an index (1 to 35) for this screen as a bitmap; null when missing.
    std::unique_ptr<UiBitmap> loadBitmap(int32_t index) const;
    const std::string& resourceFolder() const { return m_options.resourceFolder; }
    // The title bar's icon; null without one.
    const WmImage* titleIcon() const;
    bool messageBoxShowing() const;
    // The title bar's indicators: battery and signal, and the connection type
    // while a request is connected.
    uint32_t indicatorMask() const;
    UiScreen& screen() { return *m_screen; }
    VlxAppLogicMarketplace& logic() { return m_core->Logic(); }
    VlxAppData& data() { return m_core->Data(); }
    VlxAppSettings& settings() { return m_core->Settings(); }
    // The outcome of the last tag, shown by the track details.
    VlxTrack& currentTrack() { return *m_currentTrack; }
    uint32_t currentTrackRecord() const { return m_currentTrackRecord; }
    void setCurrentTrackRecord(uint32_t id) { m_currentTrackRecord = id; }
    // Takes the track the last tag handed over; null when none came.
    std::unique_ptr<VlxTrack> takeTaggedTrack();
    uint32_t similarTracksKey() const { return m_similarKey; }
    void setSimilarTracksKey(uint32_t trackId) { m_similarKey = trackId; }
    uint32_t selectedRecord(uint32_t listMode) const;
    void setSelectedRecord(uint32_t listMode, uint32_t recordId);

    // --- VlxAppLogicHost ---
    VlxUserInterface& GetUserInterface() override;
    VlxScreenUserInterface& userInterface() { return *m_ui; }
    const VlxMessageSource& GetMessages() override;
    VlxAppSettings& GetSettings() override { return m_core->Settings(); }
    VlxConfigMgr& GetConfigStore() override { return *m_config; }
    VlxAppData& GetAppData() override { return m_core->Data(); }
    VwsPivraClient& GetClient() override { return m_core->Client(); }
    OptText GetSerialNumber() override;
    OptText GetSubscriberNumber() override;
    Text GetOemInfo() override;
    WaveInSource GetAudioSource() override;
    ResultOptions GetResultOptions() override;
    void SetLastTag(uint32_t requestNumber, const VlxTrack& track) override;
    void RequestExit() override;
    HResult LaunchUrl(const Text& url) override;
    void Vibrate(uint32_t milliseconds) override;
    HResult Download(const Text& url, std::vector<uint8_t>& body) override;
    void SetActivationHandler(std::function<void()> onActivated) override;

    // --- UiScreen listeners ---
    void resized(UiScreen& screen, int32_t width, int32_t height, int32_t orientation) override;
    void activated(UiScreen& screen) override;
    void systemEvent(UiScreen& screen) override;

    // Called by the single-instance guard's thread: brings the window forward.
    void raiseWindow();

private:
    std::unique_ptr<VlxUiScreenPanel> createPanel(uint32_t id, uint32_t mode);
    void setupMetrics();
    void deletePanelLater(std::unique_ptr<VlxUiScreenPanel> panel);
    void runDeferred(uint64_t generation);

    Options m_options;
    Version m_version;
    VlxUiDispatcher m_dispatcher;
    std::unique_ptr<UiScreen> m_screen;
    std::unique_ptr<VlxConfigMgr> m_config;
    std::unique_ptr<VlxResMgr> m_resources;
    std::unique_ptr<VlxMessageSource> m_messages;
    std::unique_ptr<VlxScreenUserInterface> m_ui;
    // Settings, device information, record store, data, logic and request
    // client; built by phase 2, published by m_ready.
    std::unique_ptr<VlxAppCore> m_core;
    std::atomic<bool> m_ready{false};
    std::unique_ptr<VlxLauncher> m_launcher;
    std::unique_ptr<VlxVibrator> m_vibrator;
    Metrics m_metrics;
    std::unique_ptr<VlxPhoneIndicators> m_indicators;
    std::array<std::unique_ptr<UiBitmap>, 3> m_indicatorImages;
    std::unique_ptr<UiPopup> m_overlay;
    Text m_userAgent;
    Text m_deviceModel;
    uint16_t m_uiLanguage = 0;

    // Navigation (UI thread).
    std::array<std::unique_ptr<VlxUiScreenPanel>, ScreenCount + 1> m_panels;
    uint32_t m_currentId = 0;
    uint32_t m_previousId = 0;
    uint32_t m_previousMode = 0;
    VlxUiScreenPanel* m_current = nullptr;
    std::atomic<uint32_t> m_tagNowGuard{0};
    std::atomic<uint32_t> m_tagChartGuard{0};

    // The last tag's track, handed over by the tag thread.
    mutable std::mutex m_tagMutex;
    std::unique_ptr<VlxTrack> m_taggedTrack;
    std::unique_ptr<VlxTrack> m_currentTrack;
    uint32_t m_currentTrackRecord = 0;
    uint32_t m_similarKey = 0;
    uint32_t m_selectedMyTag = 0;
    uint32_t m_selectedChartTrack = 0;
    uint32_t m_selectedSimilarTrack = 0;

    // Deferred advert fetches: the latest parameters win.
    struct Deferred;
    std::shared_ptr<Deferred> m_deferred;

    std::function<void()> m_onActivated;
    std::mutex m_workersMutex;
    std::vector<std::thread> m_workers;
    std::vector<std::thread::id> m_finishedWorkers;
    std::atomic<bool> m_exiting{false};
    bool m_minimised = false;
};
