/*
 * Shows the splash while a worker runs the manager's second start-up phase, then moves on to the
 * screen that the manager chooses. Panel and worker share a Startup block through a shared_ptr, so
 * the block survives whichever of them ends first. The worker reaches the panel only through
 * posted tasks, which look the splash up again and compare its serial before using it. Input on
 * the UI thread reaches the worker the other way, through the pause event.
 */
#include "screens/VlxUiSpnlSplash.h"

#include "imaging/WmImage.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "screens/VlxLoadingDots.h"
#include "screens/VlxUiSplashLayer.h"
#include "shell/VlxAppMgr.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiCanvas.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiLabel.h"

namespace {

constexpr uint32_t MessageLoading = 0x00010019;
constexpr int32_t ImageSplash = 8;
constexpr uint32_t PauseMs = 500;

} // namespace

// What the start-up thread and the UI thread share.
struct VlxUiSpnlSplash::Startup {
    // True from activation until loaded(); animate() moves the dots only in that time.
    std::atomic<bool> animating{false};
    VlxLoadingDots dots;
    // Present during the pause before the first screen; a key or a tap sets it.
    Event pause{Event::Reset::Auto, false};
    // True only around the worker's wait, so releases made while loading is still going on don't
    // signal the event and use up the pause in advance.
    std::atomic<bool> pausing{false};
};

VlxUiSpnlSplash::VlxUiSpnlSplash(VlxAppMgr& manager, uint32_t mode)
    : VlxUiScreenPanel(manager), m_startup(std::make_shared<Startup>()) {
    setMode(mode);
    setBackgroundColor(0);
    setTransparent(false);
    setClipChildren(false);
    UiScreenPanel::setClipChildren(false);
    setEventHandler(this);
    m_loadingText = manager.message(MessageLoading);
    const int32_t dpi = manager.screen().dpi().y;
    m_font = UiFont::create(static_cast<int32_t>((int64_t{dpi} * 12 + 36) / 72), 700);

    m_splashBitmap = manager.loadBitmap(ImageSplash);
    // The picture is left out when its bitmap could not be loaded, so layout() tests for it. The
    // loading line is made in either case.
    if (m_splashBitmap) {
        m_picture = std::make_unique<UiLabel>(0, 0, 1, 1, m_splashBitmap.get(), true, true);
        m_picture->setClip(false);
        addChild(m_picture.get());
    }
    m_loading = std::make_unique<UiLabel>(0, 0, content().width(), m_font->height() + 2, false,
                                          m_loadingText, m_font.get(), VlxAppMgr::ColourText, true);
    m_loading->setAutoSize(false);
    m_loading->setSize(content().width(), m_loading->height());
    m_loading->setAlignment(UiLabel::Align::Centre);
    m_loading->setColours(VlxAppMgr::ColourText, true, 0);
    m_loading->setAnchors(true, false, true, true);
    addChild(m_loading.get());
    m_loadingShown = true;
    layout();
}

VlxUiSpnlSplash::~VlxUiSpnlSplash() {
    // Ends the worker's pause at once. The worker holds its own reference to the block, and its
    // last task then finds no splash with this serial.
    m_startup->pause.set();
    removeAllChildren();
}

const UiLabel* VlxUiSpnlSplash::loadingLabel() const {
    // The label object outlives its time on screen, so the flag decides and not the pointer.
    return m_loadingShown ? m_loading.get() : nullptr;
}

void VlxUiSpnlSplash::layout() {
    const int32_t w = content().width();
    const int32_t h = content().height();
    if (m_picture) {
        m_picture->setPosition(w / 2, h / 2);
    }
    m_loading->setSize(w, m_loading->height());
    m_loading->setPosition(0, h - m_loading->height());
}

void VlxUiSpnlSplash::resized(UiComponent& component, int32_t width, int32_t height) {
    if (&component == this) {
        layout();
    }
    UiComponent::EventHandler::resized(component, width, height);
}

void VlxUiSpnlSplash::onBack() {
    manager().minimise();
}

void VlxUiSpnlSplash::onPanelActivated() {
    std::shared_ptr<Startup> startup = m_startup;
    // The worker's tasks carry this number instead of a pointer to the panel, which may be gone by
    // the time they run.
    const uint64_t serial = this->serial();
    VlxAppMgr& mgr = manager();
    startup->dots.restart();
    startup->animating.store(true);
    mgr.startWorker([startup, serial, &mgr] {
        const HResult result = mgr.initialisePhase2();
        VlxAppMgr::StartupChoice choice;
        if (result.succeeded()) {
            choice = mgr.startupScreen(false);
        }
        // Posted before the result is tested, so the loading line goes on failure too.
        mgr.post([&mgr, serial] {
            auto* splash = static_cast<VlxUiSpnlSplash*>(mgr.getScreen(VlxAppMgr::ScreenSplash));
            if (splash != nullptr && splash->serial() == serial) {
                splash->loaded();
            }
        });
        if (result.failed()) {
            mgr.exit();
            return;
        }
        startup->pausing.store(true);
        // Returns after 500 ms, or sooner when key(), pointer() or the destructor sets the event.
        startup->pause.wait(PauseMs);
        startup->pausing.store(false);
        mgr.post([&mgr, serial, choice] {
            // Only the splash that started this work moves on.
            VlxUiScreenPanel* splash = mgr.getScreen(VlxAppMgr::ScreenSplash);
            // The last test leaves the user alone if another panel has come to the front during
            // the pause.
            if (splash != nullptr && splash->serial() == serial && mgr.currentPanel() == splash) {
                mgr.showScreen(choice.screen, choice.mode, false);
            }
        });
    });
}

void VlxUiSpnlSplash::loaded() {
    m_startup->animating.store(false);
    if (m_loadingShown) {
        // The label is only detached, not destroyed, because layout() goes on sizing it. The flag
        // makes a second call do nothing.
        removeChild(m_loading.get());
        m_loadingShown = false;
        repaint();
    }
}

bool VlxUiSpnlSplash::animate() {
    bool busy = VlxUiScreenPanel::animate();
    Startup& startup = *m_startup;
    if (startup.animating.load() && m_loadingShown && startup.dots.step(m_loadingText, *m_loading)) {
        busy = true;
    }
    return busy;
}

bool VlxUiSpnlSplash::key(UiScreen& screen, uint32_t key, bool isDown) {
    const bool handled = VlxUiScreenPanel::key(screen, key, isDown);
    // Only a release counts, and the base class has already handled the key, so ending the pause
    // doesn't swallow it.
    if (!isDown && m_startup->pausing.load()) {
        m_startup->pause.set();
    }
    return handled;
}

bool VlxUiSpnlSplash::pointer(UiScreen& screen, int32_t x, int32_t y, PenPhase phase) {
    const bool handled = VlxUiScreenPanel::pointer(screen, x, y, phase);
    if (phase == PenPhase::Up && m_startup->pausing.load()) {
        m_startup->pause.set();
    }
    return handled;
}

void VlxUiSpnlSplash::handOverTo(VlxUiScreenPanel&) {
    // The splash as it was last seen, painted into a bitmap of its own.
    std::unique_ptr<UiBitmap> snapshot = UiBitmap::create(width(), height());
    if (!snapshot) {
        return; // no fade: the new panel shows directly
    }
    {
        // The inner block ends the canvas before the bitmap it draws on is moved into the layer.
        UiCanvas canvas(snapshot->surface());
        paint(canvas);
    }
    auto layer = std::make_unique<VlxUiSplashLayer>(manager(), std::move(snapshot));
    // Taken before the move below, which leaves layer null.
    VlxUiSplashLayer* started = layer.get();
    manager().adoptOverlay(std::move(layer));
    started->start();
}
