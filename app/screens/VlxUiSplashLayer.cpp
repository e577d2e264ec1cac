/*
 * Fades a snapshot out above the current panel while holding the screen's input. start() adds the
 * layer as popup and input handler, and animate() then derives the alpha from the clock. The fade
 * ends in finish(), called by animate() when time is up or by a key or pen release, which passes
 * input on to the panel.
 */
#include "screens/VlxUiSplashLayer.h"

#include "platform/Clock.h"
#include "shell/VlxAppMgr.h"
#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"

VlxUiSplashLayer::VlxUiSplashLayer(VlxAppMgr& manager, std::unique_ptr<UiBitmap> snapshot)
    : UiPopup(0, 0, manager.screen().clientRect().width(), manager.screen().clientRect().height(),
              100, 0),
      m_manager(manager), m_snapshot(std::move(snapshot)) {}

// Covers a layer destroyed before finish(), so the screen keeps no pointer to it.
VlxUiSplashLayer::~VlxUiSplashLayer() {
    UiScreen& screen = m_manager.screen();
    if (screen.inputEventHandler() == this) {
        screen.setInputEventHandler(nullptr);
    }
    if (shownOn() != nullptr) {
        screen.removePopup(this);
    }
}

void VlxUiSplashLayer::start() {
    UiScreen& screen = m_manager.screen();
    m_alpha = 255;
    m_startTick = Clock::current().tickCount();
    m_started = true;
    screen.setInputEnabled(false);
    screen.setInputEventHandler(this);
    screen.addPopup(this);
}

void VlxUiSplashLayer::finish() {
    if (m_finished) {
        return;
    }
    m_finished = true;
    UiScreen& screen = m_manager.screen();
    screen.removePopup(this);
    screen.setInputEnabled(true);
    // Input goes to the panel now showing; it paints live again.
    auto* panel = dynamic_cast<VlxUiScreenPanel*>(screen.panel());
    screen.setInputEventHandler(panel);
    if (screen.panel() != nullptr) {
        screen.panel()->dropCache();
        screen.panel()->repaint();
    }
    // Comes last: no member is touched once the manager has been told to release the layer.
    m_manager.releaseOverlay(this);
}

bool VlxUiSplashLayer::animate() {
    if (!m_started || m_finished) {
        return false;
    }
    // Unsigned subtraction stays right when the tick count wraps.
    const uint32_t elapsed = Clock::current().tickCount() - m_startTick;
    if (elapsed >= FadeMs) {
        finish();
        return false;
    }
    // At 500 ms, 500 * 255 / 1000 is 127, so alpha is 128; at 999 ms it is 1.
    const auto alpha = static_cast<uint32_t>((255 - elapsed * 255 / FadeMs) & 0xFF);
    if (alpha != m_alpha) {
        m_alpha = alpha;
        repaint();
    }
    return true;
}

void VlxUiSplashLayer::paint(UiCanvas& canvas) {
    if (m_snapshot) {
        uidraw::blendBitmap(canvas, *m_snapshot, 0, 0, m_alpha);
    }
}

bool VlxUiSplashLayer::key(UiScreen&, uint32_t, bool isDown) {
    if (!isDown) {
        finish();
    }
    return true;
}

bool VlxUiSplashLayer::pointer(UiScreen&, int32_t, int32_t, PenPhase phase) {
    if (phase == PenPhase::Up) {
        finish();
    }
    return true;
}
