// The screen's life, frame loop, messages, focus, panel switching, painting
// order and input routing. Title bar and softkey bar drawing are in
// UiScreenChrome.cpp, the menus in UiScreenMenus.cpp, the SDL window and
// createWindow in UiSdlBackend.cpp.
#include "toolkit/UiScreen.h"

#include "platform/Clock.h"
#include "toolkit/UiCanvas.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiPopup.h"
#include "toolkit/UiScreenBackend.h"
#include "toolkit/UiScreenPanel.h"

#include <algorithm>
#include <cassert>
#include <chrono>

namespace {
// Makes the check for an existing screen and the registration of a new one a single step.
// getInstance reads the atomic pointer without it.
std::mutex g_instanceMutex;
std::atomic<UiScreen*> g_instance{nullptr};
} // namespace

std::unique_ptr<UiScreen> UiScreen::createWith(const UiScreenOptions& options,
                                               std::unique_ptr<UiScreenBackend> backend) {
    std::lock_guard lock(g_instanceMutex);
    // Only one screen can be registered at a time; a second request gets null until the first has
    // been destroyed.
    if (g_instance.load() || !backend) return nullptr;
    std::unique_ptr<UiScreen> screen(new UiScreen(options, std::move(backend)));
    g_instance = screen.get();
    return screen;
}

std::unique_ptr<UiScreen> UiScreen::createHeadless(const UiScreenOptions& options) {
    return createWith(options, std::make_unique<UiHeadlessBackend>());
}

UiScreen* UiScreen::getInstance() { return g_instance.load(); }

UiScreen::UiScreen(const UiScreenOptions& options, std::unique_ptr<UiScreenBackend> backend)
    : m_options(options), m_backend(std::move(backend)), m_uiThread(std::this_thread::get_id()) {
    // A size of at least 1 by 1 keeps the back buffer from being asked for with an empty or
    // negative size.
    m_client = {0, 0, std::max(options.width, 1), std::max(options.height, 1)};
    resizeBackBuffer();
}


UiScreen::~UiScreen() {
    std::lock_guard lock(g_instanceMutex);
    if (g_instance.load() == this) g_instance = nullptr;
    m_menus.clear();
}

bool UiScreen::isHeadless() const { return m_backend->isHeadless(); }
bool UiScreen::isUiThread() const { return std::this_thread::get_id() == m_uiThread; }

// --- loop ---

int UiScreen::run() {
    // The thread that calls run becomes the UI thread, even if another one built the screen. The
    // running flag tells waitPumping and lockPumping that frames are being made.
    m_uiThread = std::this_thread::get_id();
    m_uiThreadRunning = true;
    int code = 0;
    while (runFrame(&code)) {
    }
    m_uiThreadRunning = false;
    return code;
}

// One frame pumps the platform events, handles queued messages, paints, and only then animates, so
// what an animation invalidates is painted in the next frame. It returns false only when a Quit
// message was handled. waitPumping and lockPumping call it too, so a frame can run inside a
// handler of another frame.
bool UiScreen::runFrame(int* exitCode) {
    const auto start = std::chrono::steady_clock::now();
    m_backend->pump(*this);
    int code = 0;
    if (!drainMessages(&code)) {
        if (exitCode) *exitCode = code;
        return false;
    }
    m_lastFramePainted = false;
    if (!m_idle || m_dirty.load()) {
        // Cleared before painting, so a mark set by another thread during the paint survives and
        // brings another one.
        m_dirty = false;
        paintInvalid();
    }
    bool busy = stepMenus();
    // Popups may leave the list from their own animation (a dialog ending).
    for (size_t i = 0; i < m_popups.size(); ++i) {
        if (m_popups[i]->animate()) busy = true;
    }
    if (m_panel && m_panel->isLive() && m_panel->animate()) busy = true;
    // After a frame in which nothing was animated, painting is skipped until markDirty is called.
    if (m_idleSkip) m_idle = !busy;
    if (m_options.pace) {
        // Sleeps only for the rest of the frame time; a frame that ran over is followed at once by
        // the next, and the lost time is not made up.
        const auto spent = std::chrono::steady_clock::now() - start;
        const auto frame = std::chrono::milliseconds(FrameMs);
        if (spent < frame) std::this_thread::sleep_for(frame - spent);
    }
    return true;
}

bool UiScreen::drainMessages(int* exitCode) {
    size_t pending = 0;
    {
        std::lock_guard lock(m_queueMutex);
        pending = m_queue.size();
    }
    // Only what was queued when the frame began: a task that posts again runs
    // in the next frame.
    for (size_t i = 0; i < pending; ++i) {
        Message m;
        {
            std::lock_guard lock(m_queueMutex);
            // The queue can be shorter than counted, because a handler may have run nested frames
            // that emptied it. The lock is held only while one message is taken out, so handlers
            // are free to post.
            if (m_queue.empty()) break;
            m = std::move(m_queue.front());
            m_queue.pop_front();
        }
        switch (m.kind) {
        case Message::Kind::Quit:
            *exitCode = m.a;
            // Messages behind the Quit stay in the queue.
            return false;
        case Message::Kind::Task:
            if (m.task) m.task();
            break;
        case Message::Kind::Key:
            handleKey(static_cast<uint32_t>(m.a), m.b != 0);
            break;
        case Message::Kind::Pointer:
            handlePointer(m.a, m.b, static_cast<PenPhase>(m.c));
            break;
        case Message::Kind::Resize:
            handleResize(m.a, m.b);
            break;
        case Message::Kind::Activate:
            if (m.a) {
                m_activationPending = false;
                if (m_screenHandler) m_screenHandler->activated(*this);
            } else if (m_screenHandler) {
                m_screenHandler->deactivated(*this);
            }
            break;
        case Message::Kind::Help:
            if (m_inputHandler) m_inputHandler->help(*this);
            break;
        case Message::Kind::System:
            if (m_systemHandler) m_systemHandler->systemEvent(*this);
            break;
        }
    }
    return true;
}

// Returns the index of a signalled event, the lowest if several are, WaitTimeout, or -1 when the
// loop is not running or ends during the wait. On the UI thread the wait consists of frames, so
// the window stays alive and tasks posted by other threads still run.
int32_t UiScreen::waitPumping(uint32_t count, Event* const* events, uint32_t timeoutMs) {
    if (!m_uiThreadRunning.load()) return -1;
    const auto start = std::chrono::steady_clock::now();
    const auto elapsedMs = [&] {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count());
    };
    if (!isUiThread()) {
        // Another thread only waits; the UI thread goes on with its frames.
        for (;;) {
            for (uint32_t i = 0; i < count; ++i)
                if (events[i]->wait(0) == WaitObject0) return static_cast<int32_t>(i);
            if (timeoutMs != WaitInfinite && elapsedMs() > timeoutMs) return WaitTimeout;
            if (count == 1) {
                // Waits in short slices so that the timeout is checked again. With a timeout of
                // 120 and 100 ms gone the slice is 21 ms; the extra one carries the wait past the
                // test for more than the timeout. The inner minimum keeps the subtraction from
                // going below zero.
                const uint32_t left = timeoutMs == WaitInfinite ? 50 : static_cast<uint32_t>(std::min<uint64_t>(50, timeoutMs - std::min<uint64_t>(elapsedMs(), timeoutMs)) + 1);
                if (events[0]->wait(left) == WaitObject0) return 0;
            } else {
                // Several events are polled in turn, about once a millisecond, instead of blocking
                // on one of them and missing the rest.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }
    int code = 0;
    for (;;) {
        // A frame runs before the events are looked at, so even a timeout of 0 makes at least one
        // frame.
        if (!runFrame(&code)) {
            // This nested frame took the Quit out of the queue. Posting it again with the same
            // code lets the outer loop end as well.
            repostQuit(code);
            return -1;
        }
        for (uint32_t i = 0; i < count; ++i)
            if (events[i]->wait(0) == WaitObject0) return static_cast<int32_t>(i);
        if (timeoutMs != WaitInfinite && elapsedMs() > timeoutMs) return WaitTimeout;
    }
}

// Returns with the mutex held on every path, so the caller must unlock it. The UI thread tries the
// lock between frames instead of blocking, because the thread holding it may itself be waiting for
// something that only a frame can do.
void UiScreen::lockPumping(std::mutex& mutex) {
    if (!isUiThread() || !m_uiThreadRunning.load()) {
        mutex.lock();
        return;
    }
    int code = 0;
    while (!mutex.try_lock()) {
        if (!runFrame(&code)) {
            repostQuit(code);
            // The loop is ending; wait without frames.
            mutex.lock();
            return;
        }
    }
}

void UiScreen::repostQuit(int exitCode) { enqueue({Message::Kind::Quit, exitCode, 0, 0, {}}); }

void UiScreen::requestClose() {
    if (m_closeHandler) {
        m_closeHandler();
    } else {
        quit(0);
    }
}

void UiScreen::quit(int exitCode) {
    // Messages queued earlier are still handled before the loop ends. The flag drops at once, so a
    // new waitPumping returns -1 and a new lockPumping simply blocks.
    enqueue({Message::Kind::Quit, exitCode, 0, 0, {}});
    m_uiThreadRunning = false;
}

// --- posting ---

void UiScreen::enqueue(Message message) {
    // Messages go in at the back and are taken from the front, so they are handled in the order
    // posted, whichever thread they come from.
    std::lock_guard lock(m_queueMutex);
    m_queue.push_back(std::move(message));
}

void UiScreen::post(std::function<void()> task) {
    enqueue({Message::Kind::Task, 0, 0, 0, std::move(task)});
}
void UiScreen::postKey(uint32_t key, bool isDown) {
    enqueue({Message::Kind::Key, static_cast<int32_t>(key), isDown ? 1 : 0, 0, {}});
}
void UiScreen::postPointer(int32_t x, int32_t y, PenPhase phase) {
    enqueue({Message::Kind::Pointer, x, y, static_cast<int32_t>(phase), {}});
}
void UiScreen::postResize(int32_t width, int32_t height) {
    enqueue({Message::Kind::Resize, width, height, 0, {}});
}
void UiScreen::postActivate(bool active) { enqueue({Message::Kind::Activate, active ? 1 : 0, 0, 0, {}}); }
void UiScreen::postHelp() { enqueue({Message::Kind::Help, 0, 0, 0, {}}); }
void UiScreen::postSystemEvent() { enqueue({Message::Kind::System, 0, 0, 0, {}}); }

// --- window ---

void UiScreen::show() { m_backend->show(); }
void UiScreen::hide() { m_backend->hide(); }

HResult UiScreen::setFullScreen(bool on, bool skipResize) {
    if (on == m_fullScreen) return hr::Ok;
    m_fullScreen = on;
    m_backend->setFullScreen(on);
    // The size is the current one, so this closes the menus and tells the screen handler, but
    // leaves the gradients and the panel layout as they are unless the size really changes.
    if (!skipResize) handleResize(m_client.width(), m_client.height());
    invalidateAll();
    markDirty();
    return hr::Ok;
}

void UiScreen::setWindowTitle(const Text& title) { m_backend->setTitle(text::toUtf8(title)); }
void UiScreen::setCursorVisible(bool visible) { m_backend->setCursorVisible(visible); }

void UiScreen::resizeBackBuffer() {
    if (!m_doubleBuffer) return;
    if (m_backBuffer && m_backBuffer->width() == m_client.width() &&
        m_backBuffer->height() == m_client.height())
        return;
    m_backBuffer = UiBitmap::create(m_client.width(), m_client.height());
    if (!m_backBuffer) m_doubleBuffer = false;
}

void UiScreen::handleResize(int32_t width, int32_t height) {
    const UiRect previous = m_client;
    m_client = {0, 0, std::max(width, 1), std::max(height, 1)};
    resizeBackBuffer();
    closeAllMenus();
    // The handler runs when m_client is already new but before layoutPanel, so bar heights it
    // changes are counted when the panel is placed after a change of size.
    if (!previous.isEmpty() && m_screenHandler)
        m_screenHandler->resized(*this, m_client.width(), m_client.height(), orientation());
    if (previous.width() != m_client.width() || previous.height() != m_client.height()) {
        m_titleGradient[0].reset();
        m_titleGradient[1].reset();
        m_softkeyGradient[0].reset();
        m_softkeyGradient[1].reset();
        layoutPanel();
    }
    invalidateAll();
    markDirty();
}

UiRect UiScreen::panelRect() const {
    // The bottom is never above the top: a client height of 40 with two bars of 30 gives a
    // rectangle from 30 to 30, which layoutPanel then makes one pixel high.
    return {0, m_titleHeight, m_client.width(), std::max(m_titleHeight, m_client.height() - m_softkeyHeight)};
}

void UiScreen::layoutPanel() {
    if (!m_panel) return;
    const UiRect r = panelRect();
    m_panel->setPosition(r.left, r.top);
    m_panel->setSize(r.width(), std::max(r.height(), 1));
}

// --- content ---

void UiScreen::setPanel(UiScreenPanel* panel) {
    std::lock_guard lock(m_panelLock);
    if (panel == m_panel) return;
    UiScreenPanel* old = m_panel;
    // The old panel is told while it is still m_panel. The new one is laid out and made live
    // before it gets the focus and its notification, so its handlers see the final size.
    if (old) old->notifyDeactivated();
    m_panel = panel;
    if (panel) {
        layoutPanel();
        panel->setLive(true);
        // Passing the current focus as the source satisfies the check in moveFocus, so the move
        // goes through whoever holds the focus. Setting a null panel leaves the focus where it is.
        moveFocus(m_focus, panel);
        panel->notifyActivated();
    }
    invalidateAll();
    markDirty();
}

void UiScreen::addPopup(UiPopup* popup) {
    // The list holds plain pointers in stacking order, the last added on top, and a popup is
    // listed at most once. A popup must be removed before it is destroyed.
    if (!popup || std::find(m_popups.begin(), m_popups.end(), popup) != m_popups.end()) return;
    m_popups.push_back(popup);
    popup->setShownOn(this);
    invalidateRect(popup->rect());
    markDirty();
}

void UiScreen::removePopup(UiPopup* popup) {
    auto it = std::find(m_popups.begin(), m_popups.end(), popup);
    if (it == m_popups.end()) return;
    m_popups.erase(it);
    popup->setShownOn(nullptr);
    invalidateRect(popup->rect());
    markDirty();
}

// --- focus ---

void UiScreen::moveFocus(UiComponent* from, UiComponent* to) {
    // A component can only pass on the focus it holds; a request from one that has lost it
    // meanwhile is ignored. When nothing has the focus, the source does not matter.
    if (m_focus && m_focus != from) return;
    if (to == m_focus) return;
    UiComponent* old = m_focus;
    if (old) old->m_focused = false;
    if (to) to->m_focused = true;
    m_focus = to;
    // The handler for the lost focus may destroy the new component or move the focus again. The
    // token is therefore tested before the pointer is used, and the gain is reported only if the
    // focus is still there.
    std::shared_ptr<bool> toAlive = to ? to->aliveToken() : nullptr;
    if (old) old->emitFocusLost(to);
    if (to && *toAlive && m_focus == to) to->emitFocusGained(old);
}

void UiScreen::forgetComponent(UiComponent* component) {
    // Clears the references without sending focus events, so no later event reaches the component
    // through them.
    if (m_focus == component) m_focus = nullptr;
    if (m_savedFocus == component) m_savedFocus = nullptr;
    if (m_penTarget == component) m_penTarget = nullptr;
}

// --- painting ---

void UiScreen::invalidateRect(const UiRect& rect) {
    if (!m_paintingEnabled) return;
    // Painting never invalidates: what a paint would mark would be lost.
    assert(!(m_painting && isUiThread()));
    std::lock_guard lock(m_invalidMutex);
    // The marks are joined into one enclosing rectangle: 0 to 10 and 90 to 100 on both axes become
    // a single area of 100 by 100.
    m_invalid = m_invalid.unite(rect.intersect(m_client));
}

void UiScreen::markDirty() {
    // Separate from invalidateRect: the rectangle says what to paint, this flag makes an idle loop
    // paint it. Callers that may run while the loop is idle need both.
    if (m_paintingEnabled) m_dirty = true;
}

void UiScreen::updateNow() {
    // Off the UI thread, or from inside a paint, this does nothing and the marked area waits for a
    // later paint.
    if (m_paintingEnabled && isUiThread() && !m_painting) paintInvalid();
}

void UiScreen::setPaintingEnabled(bool enabled) {
    m_paintingEnabled = enabled;
    if (enabled) {
        // Marks made while painting was off were dropped, so the whole client area has to be
        // painted again.
        invalidateAll();
        markDirty();
    }
}

void UiScreen::paintAll() {
    invalidateAll();
    paintInvalid();
}

void UiScreen::paintInvalid() {
    UiRect region;
    {
        std::lock_guard lock(m_invalidMutex);
        // Taken and cleared under one lock, so what another thread marks during the paint is kept
        // for the next one.
        region = m_invalid.intersect(m_client);
        m_invalid = {};
    }
    if (region.isEmpty() || !m_backBuffer) return;
    m_painting = true;
    {
        UiCanvas canvas(m_backBuffer->surface());
        canvas.clipTo(region);
        paintRegion(canvas, region);
    }
    m_painting = false;
    m_lastFramePainted = true;
    m_backend->present(*m_backBuffer, region);
}

// Paints from back to front: panel, title bar, popups, menus. The softkey bar lies beneath the
// popups while input is disabled and on top of everything while it is enabled.
void UiScreen::paintRegion(UiCanvas& canvas, const UiRect& region) {
    if (!m_panel) {
        uidraw::fillRect(canvas, {0, m_titleHeight, m_client.width(), m_client.height()}, 0);
    } else if (m_panel->cache()) {
        uidraw::drawBitmap(canvas, *m_panel->cache(), m_panel->x(), m_panel->y());
    } else {
        UiCanvasSaver saver(canvas);
        canvas.translate(m_panel->x(), m_panel->y());
        m_panel->paint(canvas);
    }
    if (m_titleHeight > 0 && region.top < m_titleHeight) paintTitleBar(canvas);
    if (!m_inputEnabled) paintSoftkeyBar(canvas);
    for (UiPopup* popup : m_popups) {
        UiCanvasSaver saver(canvas);
        canvas.translate(popup->x(), popup->y());
        popup->paint(canvas);
    }
    paintMenus(canvas);
    if (m_inputEnabled) paintSoftkeyBar(canvas);
}

// --- input ---

UiComponent* UiScreen::hitTest(int32_t x, int32_t y) {
    // Searches against the painting order, so the topmost popup is asked first. One that reports
    // no hit lets the search go on to those beneath it and then to a live panel.
    for (auto it = m_popups.rbegin(); it != m_popups.rend(); ++it) {
        if (UiComponent* hit = (*it)->hitTest(x, y)) return hit;
    }
    if (m_panel && m_panel->isLive()) return m_panel->hitTest(x, y);
    return nullptr;
}

void UiScreen::dispatchPen(UiComponent* target, int32_t x, int32_t y, PenPhase phase) {
    bool handled = false;
    UiPoint p;
    // The component gets coordinates relative to its own corner, while the input handler, called
    // when nobody handled the event, gets window coordinates.
    if (target && target->getScreenPosition(&p)) handled = target->dispatchPointer(x - p.x, y - p.y, phase);
    if (!handled && m_inputHandler) m_inputHandler->pointer(*this, x, y, phase);
}

// The hook is asked first, then the softkey bar, then open menus, and the components last. A press
// taken by the bar or a menu captures the pen: moves are ignored until the release, and the
// release does not reach a component either.
void UiScreen::handlePointer(int32_t x, int32_t y, PenPhase phase) {
    if (!m_inputEnabled) return;
    if (m_hook && m_hook(1, x, y, static_cast<int32_t>(phase))) return;
    const UiRect bar = softkeyBarRect();
    const int32_t third = m_client.width() / 3;
    std::unique_lock menuLock(m_menuLock);
    switch (phase) {
    case PenPhase::Down:
        if (!bar.isEmpty() && bar.contains(x, y)) {
            // On a client 480 wide, x below 160 presses the left softkey and x from 320 the right
            // one. The middle presses neither, but the pen is still captured.
            if (x < third) m_pressedSoftkey = 1;
            else if (x >= m_client.width() - third) m_pressedSoftkey = 3;
            repaintSoftkeyBar();
            m_penCaptured = true;
            return;
        }
        if (!m_menus.empty()) {
            int32_t hitLevel = -1;
            // Goes from the deepest level up, so where a submenu covers its parent the submenu
            // gets the press.
            for (int32_t level = menuDepth() - 1; level >= 0; --level) {
                if (m_menus[static_cast<size_t>(level)].rect.contains(x, y)) {
                    hitLevel = level;
                    break;
                }
            }
            // A press outside the menus only closes them; what lies beneath does not react to it.
            if (hitLevel < 0) {
                closeAllMenus();
            } else {
                const int32_t item = menuItemAt(hitLevel, x, y);
                if (item >= 0) {
                    while (menuDepth() > hitLevel + 1) closeMenu();
                    // With the deeper levels closed, the pressed menu is the last in the list, so
                    // the selection and the repaint refer to it. The item is activated on release.
                    m_selection = item;
                    invalidateRect(m_menus.back().rect);
                    updateNow();
                }
            }
            m_penCaptured = true;
            return;
        }
        // Released before the hit test and dispatch, so component code does not run under this
        // lock; the other dispatches below do the same.
        menuLock.unlock();
        m_penTarget = hitTest(x, y);
        dispatchPen(m_penTarget, x, y, phase);
        return;
    case PenPhase::Move:
        if (m_penCaptured) return;
        menuLock.unlock();
        dispatchPen(hitTest(x, y), x, y, phase);
        return;
    case PenPhase::Up:
        break;
    }
    const bool captured = m_penCaptured;
    m_penCaptured = false;
    if (m_pressedSoftkey != 0) {
        const int32_t pressed = m_pressedSoftkey;
        // Reset before the action runs, so whatever the action does finds the softkey already
        // released.
        m_pressedSoftkey = 0;
        repaintSoftkeyBar();
        if (bar.contains(x, y)) {
            // Press and release must fall on the same softkey, so sliding off the bar or to the
            // other side cancels the action.
            if (pressed == 1 && x < third) softkeyAction(true);
            else if (pressed == 3 && x >= m_client.width() - third) softkeyAction(false);
        }
    } else if (!m_menus.empty()) {
        const int32_t top = menuDepth() - 1;
        if (m_menus.back().rect.contains(x, y)) {
            const int32_t item = menuItemAt(top, x, y);
            // An item is activated only when the pen is lifted over the one selected; lifting it
            // elsewhere leaves the menu open.
            if (item >= 0 && item == m_selection) activateSelection();
        }
    } else if (!captured) {
        menuLock.unlock();
        dispatchPen(hitTest(x, y), x, y, phase);
    }
    m_penTarget = nullptr;
}

// The hook can swallow a key before anyone else. With input disabled the rest goes straight to the
// input handler; otherwise softkeys come first, then open menus, then the focused component, and
// the input handler gets what none of them handled.
void UiScreen::handleKey(uint32_t key, bool isDown) {
    if (m_hook && m_hook(0, static_cast<int32_t>(key), isDown ? 1 : 0, 0)) return;
    if (!m_inputEnabled) {
        if (m_inputHandler) m_inputHandler->key(*this, key, isDown);
        return;
    }
    if (key == vk::SoftLeft || key == vk::SoftRight) {
        std::lock_guard lock(m_menuLock);
        const int32_t which = key == vk::SoftLeft ? 1 : 3;
        // The action comes on release, and only if the same softkey is still marked as pressed.
        // Softkeys are not passed on to menus, components or the input handler.
        if (isDown) {
            m_pressedSoftkey = which;
            repaintSoftkeyBar();
        } else if (m_pressedSoftkey == which) {
            m_pressedSoftkey = 0;
            repaintSoftkeyBar();
            softkeyAction(which == 1);
        }
        return;
    }
    {
        std::lock_guard lock(m_menuLock);
        if (!m_menus.empty() && menuKey(key, isDown)) return;
    }
    bool handled = false;
    UiComponent* focus = m_focus;
    if (focus) {
        bool blocked = false;
        // A focus inside a panel that is not live gets no keys, but one in a popup still does,
        // because its parents do not lead to the panel. A blocked key goes on to the input
        // handler.
        if (m_panel && !m_panel->isLive()) {
            for (UiComponent* c = focus; c; c = c->parent())
                if (c == m_panel) blocked = true;
        }
        if (!blocked) handled = focus->dispatchKey(key, isDown);
    }
    if (!handled && m_inputHandler) m_inputHandler->key(*this, key, isDown);
}
