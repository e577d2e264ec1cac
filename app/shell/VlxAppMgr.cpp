/*
 * Owns the screen, settings store, resources, core logic and panels, and carries work between the
 * UI thread and the worker threads. initialisePhase1 builds the store, window and user interface,
 * initialisePhase2 starts the core on top of them and sets m_ready, and run then shows the splash
 * screen and enters the frame loop. Calls from other threads reach the UI thread through
 * m_dispatcher, and much of the code tests ready() before it touches the core. Panels are kept by
 * screen id in m_panels, with m_current pointing at the shown one. exit cancels, waits and saves;
 * the destructor ends the threads before what they use.
 */
#include "shell/VlxAppMgr.h"

#include "device/VlxLauncher.h"
#include "device/VlxVibrator.h"
#include "imaging/WmImage.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "logic/VlxAudioSourceSetting.h"
#include "logic/VlxResMessageSource.h"
#include "platform/Clock.h"
#include "platform/ResourceDir.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxConfigMgrImpl.h"
#include "settings/VlxDeviceProfile.h"
#include "settings/VlxResMgr.h"
#include "platform/Locale.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"
#include "shell/VlxPhoneIndicators.h"
#include "shell/VlxScreenUserInterface.h"
#include "shell/VlxUiScreenPanel.h"
#include "storage/VlxAppData.h"
#include "storage/VlxTrack.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiPopup.h"
#include "wire/UrlEncode.h"

#include <algorithm>
#include <cstdio>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Not an owner: the constructor stores the object here and the destructor clears it as its last
// step, so getInstance() can return null.
std::atomic<VlxAppMgr*> g_manager{nullptr};


constexpr uint32_t MessageLanguageCode = 0x40000002;
constexpr uint32_t MessageDeviceUnidentified = 0xC0020004;
constexpr uint32_t MessageNoChartTitle = 0x4001007A;
constexpr uint32_t MessageNoChartText = 0x4001007B;

// Works in 64 bits and adds half the divisor to round to the nearest, for values that are not
// negative: 12 points at 131 dpi give (1572 + 36) / 72 = 22, where plain division would give 21.
int32_t mulDiv(int32_t a, int32_t b, int32_t c) {
    return static_cast<int32_t>((int64_t{a} * b + c / 2) / c);
}

// A pixel size kept between two point sizes at the screen's dpi.
int32_t keepBetween(int32_t pixels, int32_t dpi, int32_t lowPoints, int32_t highPoints) {
    // At 96 dpi the limits 9 and 12 points are 12 and 16 pixels, so 28 comes back as 16 and 14
    // stays 14.
    return std::clamp(pixels, mulDiv(dpi, lowPoints, 72), mulDiv(dpi, highPoints, 72));
}

} // namespace

// The deferred advert fetch: the parameters of the latest request, its
// callback and panel, and what the last completed fetch brought.
struct VlxAppMgr::Deferred {
    // deferAction and runDeferred hold this while they touch the request, the cached answer or the
    // thread list; the atomic flags are read without it.
    std::mutex mutex;
    // Serialises the fetches; one at a time in its critical part.
    Event serialiser{Event::Reset::Auto, true};
    // Rises with each request that the cache cannot answer. A fetch carries the number it was
    // started with and gives up once the two differ.
    uint64_t generation = 0;
    uint32_t params[4] = {0, 0, 0, 0};
    bool haveParams = false;
    DeferredCallback callback;
    // A serial instead of a pointer, because the panel may be deleted while the fetch runs; 0
    // stands for no panel.
    uint64_t cookieSerial = 0;
    bool cached = false;
    HResult cachedResult;
    std::shared_ptr<WmImage> cachedImage;
    OptText cachedText;
    OptText cachedLocation;
    struct Fetch {
        std::thread thread;
        // Shared by the thread, which sets it as its last act, and this entry, which reads it to
        // tell whether a join would be short.
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::vector<Fetch> threads;
    std::atomic<bool> stopping{false};
};

VlxAppMgr::VlxAppMgr(Options options)
    : m_options(std::move(options)), m_core(std::make_unique<VlxAppCore>(*this)),
      m_currentTrack(std::make_unique<VlxTrack>()),
      m_deferred(std::make_shared<Deferred>()) {
    if (m_options.resourceFolder.empty()) {
        m_options.resourceFolder = paths::resourceDir();
    }
    g_manager.store(this);
}

VlxAppMgr::~VlxAppMgr() {
    // Work still queued for the UI thread is dropped; waiting workers are released.
    m_dispatcher.close();
    // The deferred-action state: its threads end before anything they use goes.
    m_deferred->stopping.store(true);
    // The event resets itself, so this wakes one waiting fetch; that one sees stopping, sets the
    // event again and so passes the wake-up on to the next.
    m_deferred->serialiser.set();
    for (Deferred::Fetch& fetch : m_deferred->threads) {
        if (fetch.thread.joinable()) {
            fetch.thread.join();
        }
    }
    m_deferred.reset();
    // Worker threads end (their posts are refused now) before anything they use goes.
    std::vector<std::thread> workers;
    {
        // The list is swapped out under the lock and joined without it, because each ending worker
        // takes m_workersMutex to enter its id.
        std::lock_guard lock(m_workersMutex);
        workers.swap(m_workers);
    }
    for (std::thread& worker : workers) {
        worker.join();
    }
    // The panels (their own threads end in their destructors), then what they use.
    if (m_screen) {
        m_screen->setPanel(nullptr);
    }
    m_current = nullptr;
    m_overlay.reset();
    for (auto& panel : m_panels) {
        panel.reset();
    }
    m_metrics = Metrics{};
    // The logic, the request client, the data, the store, the settings.
    m_ready.store(false);
    m_core.reset();
    m_ui.reset();
    m_messages.reset();
    m_resources.reset();
    m_config.reset();
    if (m_screen) {
        // The screen was given raw pointers to the indicator source and the images, so they are
        // withdrawn before their owners go.
        m_screen->setIndicatorSource(nullptr);
        m_screen->setIndicatorImages(nullptr, nullptr, nullptr);
    }
    m_indicators.reset();
    m_screen.reset();
    g_manager.store(nullptr);
}

VlxAppMgr* VlxAppMgr::getInstance() {
    return g_manager.load();
}

// --- start-up ---

HResult VlxAppMgr::initialisePhase1() {
    const VlxVersionTag tag = VlxVersionTag::parse(VlxVersionTag::buildTag());
    m_version.product = tag.project;
    m_version.major = tag.major;
    m_version.minor = tag.minor;
    m_version.patch = tag.patch;
    m_version.text = tag.versionText();
    m_version.buildLabel = tag.label;

    // Ties the dispatcher to the calling thread, so this phase has to run on the thread that later
    // calls run().
    m_dispatcher.bindToCurrentThread();

    // The configuration store comes first here: the device profile in it
    // gives the window its size and resolution.
    m_config = std::make_unique<VlxConfigMgrImpl>();
    const VlxDeviceProfile profile = VlxDeviceProfile::Load(*m_config);
    // 0 stays in place when the group cannot be opened or holds no such number. Only the low 16
    // bits are kept below: 0x10409 would become 0x0409.
    uint32_t language = 0;
    if (m_config->OpenGroup(VlxConfigMgr::GroupApplication).succeeded()) {
        if (m_config->GetNumber(u"ui_lang", language).failed()) {
            language = 0;
        }
        m_config->CloseGroup().ignore();
    }
    m_uiLanguage = static_cast<uint16_t>(language & 0xFFFF);

    UiScreenOptions screenOptions;
    screenOptions.width = static_cast<int32_t>(profile.screenWidth);
    screenOptions.height = static_cast<int32_t>(profile.screenHeight);
    screenOptions.dpi = static_cast<int32_t>(profile.dpi);
    screenOptions.zoom = static_cast<int32_t>(profile.zoom);
    screenOptions.smartphone = profile.isSmartphone();
    screenOptions.quirkGroup = profile.quirkGroup;
    screenOptions.pace = m_options.pace;
    screenOptions.windowTitle = "Vellix";
    if (m_options.headless) {
        m_screen = UiScreen::createHeadless(screenOptions);
    } else {
        // Starts as a failure and is checked again below, so that a missing window is reported as
        // a failure even if the result says otherwise.
        HResult created = hr::Fail;
        m_screen = UiScreen::createWindow(screenOptions, &created);
        if (!m_screen) {
            return created.failed() ? created : HResult(hr::Fail);
        }
    }
    // Posted work runs at the start of the screen's next frame, in every loop
    // that runs frames (message boxes and pumping waits included).
    UiScreen* screen = m_screen.get();
    m_dispatcher.setWake([this, screen] { screen->post([this] { m_dispatcher.drain(); }); });
    m_resources = std::make_unique<VlxResMgr>(m_options.resourceFolder, locale::userLanguageId());
    const HResult loaded = m_resources->SetLanguage(m_uiLanguage);
    if (loaded.failed()) {
        return loaded;
    }
    m_resources->SetScreen(m_screen->screenWidth(), m_screen->screenHeight(),
                           m_screen->isSmartphone());
    m_messages = std::make_unique<VlxResMessageSource>(*m_resources);
    m_ui = std::make_unique<VlxScreenUserInterface>(*this);
    // Images 16 to 18 are the battery, signal and connection strips.
    for (size_t i = 0; i < m_indicatorImages.size(); ++i) {
        m_indicatorImages[i] = loadBitmap(static_cast<int32_t>(16 + i));
    }
    m_screen->setIndicatorImages(m_indicatorImages[0].get(), m_indicatorImages[1].get(),
                                 m_indicatorImages[2].get());
    // The host name comes from the core's settings, which are not usable before phase 2; until
    // then the callback gives an empty host and port 0.
    m_indicators = std::make_unique<VlxPhoneIndicators>([this] {
        return ready() ? VlxPhoneIndicators::splitHostPort(
                             text::toUtf8(m_core->Settings().GetServerHostName()))
                       : std::pair<std::string, uint16_t>();
    });
    m_screen->setIndicatorSource(m_indicators.get());
    // Comes after m_ui is built, because it calls applyStyle() on it without a null test, and
    // before show(), so that the sizes are set when the window appears.
    setupMetrics();
    m_screen->show();
    m_screen->setFullScreen(true, true).ignore();
    m_screen->setScreenEventHandler(this);
    m_screen->setSystemEventHandler(this);
    // Closing the window ends the program as its Exit command does.
    m_screen->setCloseHandler([this] { exit(); });
    return hr::Ok;
}

// Needs the store, messages and user interface of phase 1. Once it has got as far as setting
// m_ready, a further call returns Ok without starting anything again; after a failed start it can
// be called again, as m_ready is still false.
HResult VlxAppMgr::initialisePhase2() {
    if (ready()) {
        return hr::Ok;
    }
    VlxAppCore::Options options = VlxAppCore::ProgramOptions();
    options.config = m_config.get();
    options.language = message(MessageLanguageCode);
    if (options.language.empty()) {
        options.language = u"en_US";
    }
    std::string error;
    if (!m_core->Start(options, error)) {
        // This failure is also shown to the user in a box; the others reach only stderr and the
        // returned code.
        if (m_core->DeviceUnidentified()) {
            m_ui->ShowMessageBox(u"Vellix", message(MessageDeviceUnidentified),
                                 VlxUserInterface::TypeOk, VlxUserInterface::AnswerOk);
        }
        std::fprintf(stderr, "vellix: %s\n", error.c_str());
        return m_core->Failure();
    }
    m_deviceModel = m_core->OemInfo();
    m_userAgent = m_core->UserAgent();
    m_launcher = std::make_unique<VlxLauncher>(VlxLauncher::FromSettings(m_core->Settings()));
    m_vibrator = std::make_unique<VlxVibrator>();
    // From here the UI thread may use the subsystems.
    m_ready.store(true, std::memory_order_release);
    // m_ready is already set here, so a failing result from this check can come with ready() true,
    // unlike a failure of Start.
    return m_core->Logic().StartupCheck();
}

int VlxAppMgr::run() {
    showScreen(ScreenSplash, 0, false);
    const int code = m_screen->run();
    // Nothing runs on the UI thread any more: workers waiting for it go on.
    m_dispatcher.close();
    return code;
}

// Runs in phase 1 and again on each resize. All sizes and fonts are worked out in a fresh Metrics
// and then swapped in; the old set lives until the end of the method, so the menu, the current
// panel and the message box style have been given the new fonts before the old ones are destroyed.
void VlxAppMgr::setupMetrics() {
    const int32_t dpi = m_screen->dpi().y;
    const UiRect client = m_screen->clientRect();
    const int32_t h = client.height();
    const int32_t screenHeight = m_screen->screenHeight();
    const auto points = [dpi](int32_t p) { return mulDiv(dpi, p, 72); };

    Metrics next;
    next.titleFont = UiFont::create(points(12), 800);
    next.softkeyFont = UiFont::create(points(12), 800);
    next.headerFont = UiFont::create(points(12), 700);
    next.smallFont = UiFont::create(points(10), 400);
    const int32_t iconHeight = 30;
    // The tallest of three needs wins. On a screen 320 high, 8 % is 25, so the icon's 32 decides
    // unless the font needs more; on 640 high, 8 % is 51.
    next.titleBarHeight = std::max({screenHeight * 8 / 100,
                                    next.titleFont ? next.titleFont->height() + 2 : 0,
                                    iconHeight + 2});
    next.softkeyBarHeight = next.softkeyFont ? next.softkeyFont->height() + 2 : 0;
    // Other devices get two bars of equal height, the larger of both needs; a smartphone keeps a
    // softkey bar just high enough for its font.
    if (!m_screen->isSmartphone()) {
        next.softkeyBarHeight = std::max(next.softkeyBarHeight, screenHeight * 8 / 100);
        const int32_t both = std::max(next.titleBarHeight, next.softkeyBarHeight);
        next.titleBarHeight = both;
        next.softkeyBarHeight = both;
    }
    next.headerHeight = std::max(next.headerFont ? next.headerFont->height() + 6 : 0,
                                 screenHeight * 6 / 100);
    const double itemLimit = dpi * (m_screen->isSmartphone() ? 0.25 : 0.45);
    // Eight items fill the space between the bars unless the limit of 0.25 or 0.45 inch is
    // smaller. With a client height of 640, two bars of 51 and 192 dpi on a non-smartphone: 538 /
    // 8 = 67, below the limit of 86. The menu font then wants 53 pixels and is held to 12 points,
    // which is 32.
    next.menuItemHeight = std::min<int32_t>(
        (h - next.titleBarHeight - next.softkeyBarHeight) / 8, static_cast<int32_t>(itemLimit));
    next.menuFont = UiFont::create(keepBetween(next.menuItemHeight * 80 / 100, dpi, 9, 12), 700);
    next.boxTitleFont = UiFont::create(keepBetween(h * 5 / 100, dpi, 11, 12), 700);
    next.boxTextFont = UiFont::create(keepBetween(h * 4 / 100, dpi, 10, 12), 400);
    next.boxButtonFont = UiFont::create(keepBetween(h * 5 / 100, dpi, 9, 12), 400);
    next.advertHeight = std::max(h * 10 / 100, 30);

    m_screen->setMenuStyle(next.menuFont.get(), next.menuItemHeight, 0xFFFFFF, ColourAccent,
                           ColourAccent, ColourAccent, ColourAccent, ColourDisabled, 0xFFFFFF);
    // The old fonts go only after the bars hold the new ones.
    Metrics old = std::exchange(m_metrics, std::move(next));
    // Null on the first call, from phase 1; on a resize the panel is shown again to take up the
    // new sizes.
    if (m_current != nullptr) {
        m_current->show();
    }
    m_ui->applyStyle();
}

// --- navigation ---

std::unique_ptr<VlxUiScreenPanel> VlxAppMgr::createPanel(uint32_t id, uint32_t mode) {
    // Null, here or from the factory, makes showScreen return with the current screen unchanged.
    if (!m_options.panelFactory) {
        return nullptr;
    }
    return m_options.panelFactory(*this, id, mode);
}

// Makes screen id the current one, creating its panel on first use and refreshing it with the mode
// otherwise. From another thread it posts itself and returns before the switch has happened, so
// such a caller cannot rely on the new screen yet. Ids outside 1..ScreenCount and calls made once
// the exit has begun are ignored.
void VlxAppMgr::showScreen(uint32_t id, uint32_t mode, bool keepPrevious) {
    if (!onUiThread()) {
        post([this, id, mode, keepPrevious] { showScreen(id, mode, keepPrevious); });
        return;
    }
    if (id < 1 || id > ScreenCount || m_exiting.load()) {
        return;
    }
    std::unique_ptr<VlxUiScreenPanel>& slot = m_panels[id];
    if (!slot) {
        slot = createPanel(id, mode);
        if (!slot) {
            return;
        }
    } else {
        slot->refresh(mode);
    }
    VlxUiScreenPanel* previous = m_current;
    const uint32_t previousId = m_currentId;
    if (previous != nullptr) {
        m_previousId = previousId;
        m_previousMode = previous->mode();
    }
    m_currentId = id;
    m_current = slot.get();

    // Painting stays off until the new panel is complete, so that no half-built state is drawn.
    m_screen->setPaintingEnabled(false);
    m_current->show();
    if (previous != nullptr && previousId == ScreenSplash &&
        (id == ScreenWelcome || id == ScreenTagList)) {
        // The new panel is drawn into its cache first, so its picture exists when the splash panel
        // hands over to it. The splash panel must still be alive here; it is given up only further
        // down.
        m_current->renderToCache();
        previous->handOverTo(*m_current);
    }
    m_screen->setPaintingEnabled(true);

    // Showing the current screen again gives previous == m_current, and that panel must not be
    // deleted. With keepPrevious the old panel stays in its slot and is refreshed when it is next
    // shown.
    if (previous != nullptr && previous != m_current && !keepPrevious) {
        deletePanelLater(std::move(m_panels[previousId]));
    }
}

void VlxAppMgr::deletePanelLater(std::unique_ptr<VlxUiScreenPanel> panel) {
    if (!panel) {
        return;
    }
    // The panel may be inside one of its own callbacks; it goes after this
    // frame, on the UI thread, when nothing of it is on the stack.
    auto* released = panel.release();
    // A raw pointer is captured because std::function needs a callable that can be copied, which a
    // unique_ptr prevents. If the post is refused the panel is still owned here and is deleted at
    // once.
    if (!post([released] { delete released; })) {
        delete released;
    }
}

// The pointer is borrowed and ends with the panel; code that has to outlast a screen change keeps
// the serial and asks panelAlive().
VlxUiScreenPanel* VlxAppMgr::getScreen(uint32_t id) const {
    return id >= 1 && id <= ScreenCount ? m_panels[id].get() : nullptr;
}

HResult VlxAppMgr::destroyScreen(uint32_t id) {
    if (getScreen(id) == nullptr) {
        return hr::InvalidArg;
    }
    // The screen and m_current must let go of the panel before it leaves its slot, or both would
    // point at a deleted object.
    if (m_panels[id].get() == m_current) {
        m_screen->setPanel(nullptr);
        m_current = nullptr;
        m_currentId = 0;
    }
    deletePanelLater(std::move(m_panels[id]));
    return hr::Ok;
}

// Looks only at the slots, so a panel already handed to deletePanelLater counts as gone although
// its object may exist for a little longer.
bool VlxAppMgr::panelAlive(uint64_t serial) const {
    for (const auto& panel : m_panels) {
        if (panel && panel->serial() == serial) {
            return true;
        }
    }
    return false;
}

// The order of the tests matters: settings are read only when the core is ready, and an unfinished
// setup (state 0) wins over the wish to tag on start-up, so that user gets the welcome screen in
// mode 1 and not the tagging screen.
VlxAppMgr::StartupChoice VlxAppMgr::startupScreen(bool homeOnly) const {
    if (homeOnly || !ready()) {
        return {ScreenWelcome, 4};
    }
    if (m_core->Settings().GetSetupState() == 0) {
        return {ScreenWelcome, 1};
    }
    if (m_core->Settings().GetTagOnStartup()) {
        return {ScreenTagNow, 1};
    }
    return {ScreenWelcome, 4};
}

void VlxAppMgr::showTagNow(bool keepPrevious) {
    uint32_t expected = 0;
    // Only the call that turns the guard from 0 to 1 goes on; one that arrives while it is held,
    // nested or from another thread, returns without doing anything.
    if (!m_tagNowGuard.compare_exchange_strong(expected, 1)) {
        return;
    }
    showScreen(ScreenTagNow, 1, keepPrevious);
    m_tagNowGuard.store(0);
}

void VlxAppMgr::showTagChart(bool keepPrevious) {
    uint32_t expected = 0;
    if (!m_tagChartGuard.compare_exchange_strong(expected, 1)) {
        return;
    }
    if (!ready()) {
        m_tagChartGuard.store(0);
        return;
    }
    // Ok leads to the list in mode 2. On any other result a switched-off service is looked at
    // first and leads to the welcome screen, so the box for an empty chart appears only while the
    // service is on; the remaining results leave the screen as it is.
    const uint32_t result = logic().GetTagChart().code();
    if (result == hr::Ok) {
        showScreen(ScreenTagList, 2, keepPrevious);
    } else if (!settings().GetAppService()) {
        showScreen(ScreenWelcome, 1, false);
    } else if (result == hr::NothingFound) {
        m_ui->ShowMessageBox(message(MessageNoChartTitle), message(MessageNoChartText),
                             VlxUserInterface::TypeOk, VlxUserInterface::AnswerOk);
    }
    // Released only after the message box has been answered, so its loop cannot start a second
    // chart request.
    m_tagChartGuard.store(0);
}

// --- threads ---

bool VlxAppMgr::post(std::function<void()> work) {
    // False means that the dispatcher refused the work and it will not run; callers that pass
    // ownership of an object along must then free it themselves.
    return m_dispatcher.post(std::move(work));
}

// Waits for the work to finish, which is why it may capture the caller's locals by reference. The
// wait also ends when the dispatcher is closed, so results need a starting value that is right for
// work that never ran.
bool VlxAppMgr::invokeOnUiThread(const std::function<void()>& work) {
    return m_dispatcher.invoke(work);
}

void VlxAppMgr::startWorker(std::function<void()> work) {
    std::lock_guard lock(m_workersMutex);
    // Threads that have ended are joined here, so that none piles up.
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        // A worker enters its id under this same mutex as its last act. An id found here therefore
        // belongs to a thread that needs the lock no more, and joining it with the lock held
        // cannot block for long.
        const auto done = std::find(m_finishedWorkers.begin(), m_finishedWorkers.end(), it->get_id());
        if (done != m_finishedWorkers.end()) {
            m_finishedWorkers.erase(done);
            it->join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
    // The lock is still held while the thread starts, so even a very short worker cannot enter its
    // id before its thread object is in m_workers.
    m_workers.emplace_back([this, work = std::move(work)] {
        work();
        std::lock_guard inner(m_workersMutex);
        m_finishedWorkers.push_back(std::this_thread::get_id());
    });
}

// --- exit ---

void VlxAppMgr::exit() {
    if (!onUiThread()) {
        post([this] { exit(); });
        return;
    }
    if (m_exiting.load()) {
        return;
    }
    // Inside a message box's loop (the window closed while a box shows), the
    // logic's worker may be waiting for the box's answer, and waiting for the
    // worker here would never end: stop the work, end the box, and exit once
    // its loop has returned.
    if (messageBoxShowing()) {
        if (ready()) {
            logic().Cancel();
        }
        m_ui->CloseMessageBox(VlxUserInterface::AnswerClosed);
        // Posted work also runs inside the box's own loop. If this one runs before that loop has
        // returned, the box still counts as showing and the same steps are taken again.
        post([this] { exit(); });
        return;
    }
    // From here on showScreen ignores requests, and a repeated exit returns early.
    m_exiting.store(true);
    if (ready()) {
        logic().Cancel();
        // The logic has to be idle before the similar tracks are deleted and the settings saved,
        // so that its worker does not change them at the same time.
        logic().WaitForIdle(VlxAppLogic::Block::Yes);
        if (m_similarKey != 0) {
            data().DeleteAllTryTheseTracks().ignore();
            m_similarKey = 0;
        }
        // A failed save is ignored, so it cannot keep the program from ending.
        settings()
            .Save(VlxConfigMgr::GroupApplication | VlxConfigMgr::GroupService |
                   VlxConfigMgr::GroupRegistration)
            .ignore();
    }
    m_screen->quit(0);
}

// --- services ---

HResult VlxAppMgr::termsOfUseUrl(Text& url) const {
    if (!ready()) {
        return hr::Unexpected;
    }
    Text locale = message(MessageLanguageCode);
    if (locale.empty()) {
        locale = u"en_US";
    }
    const std::string base = "http://" + text::toUtf8(m_core->Settings().GetServerHostName()) + "/terms";
    const std::string address =
        base + "?locale=" + UrlEncode(text::toUtf8(locale), UrlEncodeMode::Url) +
        "&app=" + UrlEncode(text::toUtf8(m_core->Settings().GetApplicationIdentifier()), UrlEncodeMode::Url);
    // Counts the encoded bytes: 512 still pass, 513 do not. On each failure url is left untouched.
    if (address.size() > 512) {
        return hr::InsufficientBuffer;
    }
    url = text::fromUtf8(address);
    return hr::Ok;
}

HResult VlxAppMgr::openUrl(const Text& url) {
    m_ui->BeginWaitCursor();
    const HResult result = LaunchUrl(url);
    m_ui->EndWaitCursor();
    return result;
}

void VlxAppMgr::openSearchPage() {
    if (ready() && settings().GetSearchUrl()) {
        openUrl(*settings().GetSearchUrl()).ignore();
    }
}

HResult VlxAppMgr::download(const Text& url, VlxAppCore::Cancellable cancellable,
                            std::vector<uint8_t>& body) {
    if (!ready()) {
        return hr::Unexpected;
    }
    return m_core->Download(url, cancellable, body);
}

// Returns true when the cached answer fits, having called the callback on this thread before
// returning. Returns false when a fetch was started; the callback then comes later on the UI
// thread, and not at all if a newer request replaces this one or the panel with the cookie's
// serial is no longer current.
bool VlxAppMgr::deferAction(uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                            DeferredCallback callback, const VlxUiScreenPanel* cookie) {
    std::shared_ptr<Deferred> state = m_deferred;
    std::unique_lock lock(state->mutex);
    const bool same = state->haveParams && state->params[0] == a && state->params[1] == b &&
                      state->params[2] == c && state->params[3] == d;
    // The same four parameters without a cached answer start a new fetch, which makes the earlier
    // one obsolete. The answer is copied out because the callback may replace it through a new
    // request.
    if (same && state->cached) {
        const HResult result = state->cachedResult;
        std::shared_ptr<WmImage> image = state->cachedImage;
        const OptText text = state->cachedText;
        const OptText location = state->cachedLocation;
        // The callback may ask again: never under the lock.
        lock.unlock();
        if (callback) {
            callback(result, image, text, location);
        }
        return true;
    }
    state->params[0] = a;
    state->params[1] = b;
    state->params[2] = c;
    state->params[3] = d;
    state->haveParams = true;
    state->cached = false;
    state->cachedImage.reset();
    state->cachedText.reset();
    state->cachedLocation.reset();
    state->callback = std::move(callback);
    state->cookieSerial = cookie != nullptr ? cookie->serial() : 0;
    const uint64_t generation = ++state->generation;
    // Threads that have ended are joined here, so none piles up.
    std::erase_if(state->threads, [](Deferred::Fetch& fetch) {
        if (!fetch.done->load()) {
            return false;
        }
        // The thread sets done after runDeferred has returned, so it no longer needs the mutex
        // held here and the join is short.
        fetch.thread.join();
        return true;
    });
    auto done = std::make_shared<std::atomic<bool>>(false);
    state->threads.push_back({std::thread([this, state, generation, done] {
                                  runDeferred(generation);
                                  done->store(true);
                              }),
                              done});
    return false;
}

// Runs on a fetch thread. It waits, takes its turn at the serialiser, drops out if the request is
// outdated or its panel is not current, fetches, and posts the answer to the UI thread.
void VlxAppMgr::runDeferred(uint64_t generation) {
    std::shared_ptr<Deferred> state = m_deferred;
    if (!state) {
        return;
    }
    // Lets a burst of requests settle: of three made within half a second, the first two find a
    // newer generation after the pause and stop, and only the third fetches.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (state->stopping.load() || state->serialiser.wait() != WaitObject0 || state->stopping.load()) {
        state->serialiser.set();
        return;
    }
    uint32_t params[4];
    uint64_t cookie = 0;
    {
        std::lock_guard lock(state->mutex);
        if (state->generation != generation) {
            // The turn has been taken by the wait above, so each way out has to set the event
            // again; otherwise the next fetch would wait for ever.
            state->serialiser.set();
            return;
        }
        std::copy(std::begin(state->params), std::end(state->params), params);
        cookie = state->cookieSerial;
    }
    // Only for the panel that is still current.
    bool current = false;
    // m_current belongs to the UI thread and is compared there. If the dispatcher is closed
    // meanwhile, current stays false and the fetch is given up.
    invokeOnUiThread([&] { current = m_current != nullptr && m_current->serial() == cookie; });
    if (!current || !ready()) {
        state->serialiser.set();
        return;
    }
    std::unique_ptr<WmImage> image;
    OptText text;
    OptText location;
    const HResult result =
        logic().FetchAdvert(params[0], params[1], params[2], params[3], image, text, location);
    // Shared, because the posted callable must be copyable and the image goes both to the cache
    // and to the callback.
    std::shared_ptr<WmImage> decoded(std::move(image));
    post([this, state, generation, cookie, result, decoded, text, location] {
        DeferredCallback callback;
        {
            std::lock_guard lock(state->mutex);
            // Checked a second time because the request or the screen may have changed during the
            // fetch; an outdated answer is neither cached nor reported.
            if (state->generation != generation || m_current == nullptr ||
                m_current->serial() != cookie) {
                return;
            }
            state->cached = true;
            // Failures are cached as well, so the same parameters get the same failure again until
            // a different request replaces them.
            state->cachedResult = result;
            state->cachedImage = decoded;
            state->cachedText = text;
            state->cachedLocation = location;
            callback = state->callback;
        }
        // The callback may ask again: never under the lock.
        if (callback) {
            callback(result, decoded, text, location);
        }
    });
    state->serialiser.set();
}

void VlxAppMgr::showHelp(std::u16string_view topic) {
    if (ready() && m_launcher) {
        m_launcher->ShowHelp(topic);
    }
}

void VlxAppMgr::adoptOverlay(std::unique_ptr<UiPopup> overlay) {
    if (m_overlay) {
        // One overlay is held at a time; the one before is released before the new one takes its
        // place.
        releaseOverlay(m_overlay.get());
    }
    m_overlay = std::move(overlay);
}

void VlxAppMgr::releaseOverlay(UiPopup* overlay) {
    // A late release of an overlay that has already been replaced does nothing, so it cannot
    // destroy its successor. The deletion is posted, as for panels, so that the popup can ask for
    // it from its own callback.
    if (m_overlay.get() != overlay) {
        return;
    }
    UiPopup* released = m_overlay.release();
    if (!post([released] { delete released; })) {
        delete released;
    }
}

void VlxAppMgr::minimise() {
    m_minimised = true;
    m_screen->hide();
}

void VlxAppMgr::raiseWindow() {
    // Posted even on the UI thread, so it may be called from any thread; minimise() acts at once
    // on the thread that calls it.
    post([this] {
        m_minimised = false;
        m_screen->show();
    });
}

Text VlxAppMgr::message(uint32_t id) const {
    Text text;
    // An unknown id and a call before the resources exist both give an empty text, which is why
    // the language lookups fall back to en_US.
    if (m_resources && m_resources->GetText(id, &text).succeeded()) {
        return text;
    }
    return Text();
}

std::unique_ptr<UiBitmap> VlxAppMgr::loadBitmap(int32_t index) const {
    std::unique_ptr<WmImage> image;
    std::unique_ptr<UiBitmap> bitmap;
    // Each step may fail, and the result is then null, so callers have to allow for a missing
    // image.
    if (m_resources && m_resources->LoadImage(index, &image).succeeded() && image) {
        uiimage::createBitmap(*image, &bitmap).ignore();
    }
    return bitmap;
}

const WmImage* VlxAppMgr::titleIcon() const {
    return m_resources ? m_resources->GetSharedImage() : nullptr;
}

uint32_t VlxAppMgr::indicatorMask() const {
    const bool connected = m_ui && m_ui->connectionIndicator();
    return UiScreen::IndicatorBattery | UiScreen::IndicatorSignal |
           (connected ? UiScreen::IndicatorConnection : 0);
}

bool VlxAppMgr::messageBoxShowing() const {
    return m_ui && m_ui->messageBoxShowing();
}

std::unique_ptr<VlxTrack> VlxAppMgr::takeTaggedTrack() {
    std::lock_guard lock(m_tagMutex);
    // Moves the track out, so a second call gets null until SetLastTag stores another. The mutex
    // allows the two to run on different threads.
    return std::move(m_taggedTrack);
}

uint32_t VlxAppMgr::selectedRecord(uint32_t listMode) const {
    // Mode 2 is the chart, 3 the similar tracks, and any other mode falls to the user's own tags;
    // setSelectedRecord has to keep the same mapping.
    return listMode == 2 ? m_selectedChartTrack
                         : (listMode == 3 ? m_selectedSimilarTrack : m_selectedMyTag);
}

void VlxAppMgr::setSelectedRecord(uint32_t listMode, uint32_t recordId) {
    (listMode == 2 ? m_selectedChartTrack
                   : (listMode == 3 ? m_selectedSimilarTrack : m_selectedMyTag)) = recordId;
}

// --- VlxAppLogicHost ---

VlxUserInterface& VlxAppMgr::GetUserInterface() {
    return *m_ui;
}

const VlxMessageSource& VlxAppMgr::GetMessages() {
    if (m_messages) {
        return *m_messages;
    }
    // Used until phase 1 has built the resource messages, and again once the destructor has
    // dropped them.
    return VlxResMessageSource::Program();
}

OptText VlxAppMgr::GetSerialNumber() {
    return m_core->SerialNumber();
}

OptText VlxAppMgr::GetSubscriberNumber() {
    return m_core->SubscriberNumber();
}

Text VlxAppMgr::GetOemInfo() {
    return m_core->OemInfo();
}

WaveInSource VlxAppMgr::GetAudioSource() {
    return VlxAudioSourceSetting::Load(*m_config);
}

VlxAppLogicHost::ResultOptions VlxAppMgr::GetResultOptions() {
    ResultOptions options;
    // The small screens (up to 320 pixels on the long side) ask for smaller images.
    if (std::max(m_screen->screenWidth(), m_screen->screenHeight()) <= 320) {
        // 240 by 320 comes here; 240 by 400 keeps the defaults of ResultOptions.
        options.coverArtSize = 100;
        options.thumbnailSize = 48;
        options.addOnIconSize = 30;
    }
    return options;
}

void VlxAppMgr::SetLastTag(uint32_t, const VlxTrack& track) {
    std::lock_guard lock(m_tagMutex);
    // Stores a copy, so the caller's track may go; a track not yet taken is replaced.
    m_taggedTrack = std::make_unique<VlxTrack>(track);
}

void VlxAppMgr::RequestExit() {
    // Always posted, so the caller returns before exit() starts to wait for the logic to become
    // idle.
    post([this] { exit(); });
}

HResult VlxAppMgr::LaunchUrl(const Text& url) {
    // The launcher is made in phase 2; until then the call fails with Unexpected.
    return m_launcher ? m_launcher->LaunchUrl(url) : HResult(hr::Unexpected);
}

void VlxAppMgr::Vibrate(uint32_t milliseconds) {
    if (m_vibrator) {
        m_vibrator->Vibrate(milliseconds).ignore();
    }
}

HResult VlxAppMgr::Download(const Text& url, std::vector<uint8_t>& body) {
    return download(url, VlxAppCore::Cancellable::No, body);
}

void VlxAppMgr::SetActivationHandler(std::function<void()> onActivated) {
    m_onActivated = std::move(onActivated);
}

// --- screen listeners ---

void VlxAppMgr::resized(UiScreen&, int32_t, int32_t, int32_t) {
    setupMetrics();
}

void VlxAppMgr::activated(UiScreen&) {
    if (m_onActivated) {
        m_onActivated();
    }
}

void VlxAppMgr::systemEvent(UiScreen&) {
    if (!ready()) {
        return;
    }
    if (!logic().IsCancelled()) {
        logic().Cancel();
    }
    // Called with Block::No, unlike the blocking wait in exit(), and the welcome screen follows in
    // mode 3 whatever the logic was doing.
    logic().WaitForIdle(VlxAppLogic::Block::No);
    showScreen(ScreenWelcome, 3, false);
}
