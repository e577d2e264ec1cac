#pragma once
// The one screen of the program: the window (an SDL window, or none for the
// headless screen that tests and screenshots use), the back buffer (a Cairo
// image surface copied to the window once per painted frame), the frame loop,
// the keyboard focus and the pen-down target, and the chrome that is not made
// of components: the title bar with its indicators, the softkey bar with two
// labels, and the softkey menus that slide up above it. Between the bars it
// shows the current UiScreenPanel; above the panel a stack of overlay popups.
//
// What it is for: a front end creates one screen (createWindow or
// createHeadless), installs panels, bars and listeners, and calls run() on
// the thread that created it, the UI thread. Everything that touches
// components happens on that thread.
//
// What other threads may do: post(task) runs a task on the UI thread at the
// start of the next frame (this is how work from workers reaches components);
// postKey/postPointer feed input as the window would; invalidateRect,
// markDirty and quit are safe from any thread; waitPumping and lockPumping
// on another thread are plain waits.
//
// Keys are virtual keys (toolkit/UiTypes.h): F1 and F2 are the soft keys,
// Escape is Back. Frames are paced to 28 ms; an idle frame (nothing animating
// and nothing dirty) paints nothing.

#include "platform/Event.h"
#include "platform/HResult.h"
#include "platform/Text.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiMenuSpec.h"
#include "toolkit/UiTypes.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class UiCanvas;
class UiComponent;
class UiFont;
class UiPopup;
class UiScreenBackend;
class UiScreenPanel;
class WmImage;

struct UiScreenOptions {
    int32_t width = 480;  // client size in pixels, as the device profile gives it
    int32_t height = 640;
    int32_t dpi = 192;
    int32_t zoom = 1;     // the window shows each pixel as zoom x zoom (desktop screens)
    bool smartphone = false; // keypad device ("SmartPhone" platform)
    uint32_t quirkGroup = 0;
    bool pace = true;     // sleep out the rest of each 28 ms frame
    std::string windowTitle;
};

class UiScreen {
public:
    class ScreenEventHandler {
    public:
        virtual ~ScreenEventHandler() = default;
        virtual void resized(UiScreen& screen, int32_t width, int32_t height, int32_t orientation) = 0;
        virtual void activated(UiScreen&) {}
        virtual void deactivated(UiScreen&) {}
    };
    class InputEventHandler {
    public:
        virtual ~InputEventHandler() = default;
        // Keys and pen events no component consumed.
        virtual bool key(UiScreen& screen, uint32_t key, bool isDown) = 0;
        virtual bool pointer(UiScreen& screen, int32_t x, int32_t y, PenPhase phase) = 0;
        virtual void help(UiScreen&) {}
        // The item identifier to preselect when a menu opens (0: none).
        virtual uint32_t initialMenuItem(UiScreen&, const UiMenuSpec&) { return 0; }
    };
    class SystemEventHandler {
    public:
        virtual ~SystemEventHandler() = default;
        virtual void systemEvent(UiScreen& screen) = 0;
    };
    // Where the title bar's indicator values come from: told which readings
    // the title bar shows (bit 0 battery, 1 signal, 2 connection type); it
    // reports them back with setIndicatorValues (from any thread).
    class IndicatorSource {
    public:
        virtual ~IndicatorSource() = default;
        virtual void subscribe(UiScreen& screen, uint32_t mask) = 0;
    };

    static constexpr uint32_t FrameMs = 28;
    static constexpr uint32_t MenuSlideMs = 800;
    static constexpr uint32_t IndicatorBattery = 1;
    static constexpr uint32_t IndicatorSignal = 2;
    static constexpr uint32_t IndicatorConnection = 4;

    // A screen with an SDL window of the options' size times zoom. Fails
    // (null, *result set) when no display can be opened or another screen exists.
    static std::unique_ptr<UiScreen> createWindow(const UiScreenOptions& options, HResult* result);
    // A screen without a window: frames render into the back buffer only.
    static std::unique_ptr<UiScreen> createHeadless(const UiScreenOptions& options);
    // A screen over any window system; null when a screen exists already.
    static std::unique_ptr<UiScreen> createWith(const UiScreenOptions& options,
                                                std::unique_ptr<UiScreenBackend> backend);
    // The screen, or null when none exists.
    static UiScreen* getInstance();
    ~UiScreen();
    UiScreen(const UiScreen&) = delete;
    UiScreen& operator=(const UiScreen&) = delete;

    // --- loop ---
    // Runs frames until quit; returns the exit code.
    int run();
    // One frame; false when a quit message ended it (*exitCode set).
    bool runFrame(int* exitCode = nullptr);
    // Index of the signalled event, WaitTimeout, or -1 on quit or without a running loop.
    int32_t waitPumping(uint32_t count, Event* const* events, uint32_t timeoutMs);
    void lockPumping(std::mutex& mutex);
    // Ends run() (from any thread).
    void quit(int exitCode = 0);
    // Hands a quit seen by a nested loop on to the loop outside it.
    void repostQuit(int exitCode);
    // The window's close button (UI thread): runs the close handler when one
    // is set, so the program can end itself in order; otherwise quit(0).
    void requestClose();
    void setCloseHandler(std::function<void()> handler) { m_closeHandler = std::move(handler); }
    bool isUiThread() const;
    bool isRunning() const { return m_uiThreadRunning.load(); }

    // --- posting (any thread) ---
    void post(std::function<void()> task);
    void postKey(uint32_t key, bool isDown);
    void postPointer(int32_t x, int32_t y, PenPhase phase);
    void postResize(int32_t width, int32_t height);
    void postActivate(bool active);
    void postHelp();
    void postSystemEvent();

    // --- window ---
    void show();
    void hide();
    HResult setFullScreen(bool on, bool skipResize = false);
    void setWindowTitle(const Text& title);
    void setCursorVisible(bool visible);
    UiPoint dpi() const { return {m_options.dpi, m_options.dpi}; }
    int32_t screenWidth() const { return m_client.width(); }
    int32_t screenHeight() const { return m_client.height(); }
    // 0 natural (portrait as the profile gives it), 1 rotated.
    int32_t orientation() const { return m_client.width() > m_client.height() ? 1 : 0; }
    bool isSmartphone() const { return m_options.smartphone; }
    uint32_t quirkGroup() const { return m_options.quirkGroup; }
    UiRect clientRect() const { return m_client; }
    const UiBitmap* backBuffer() const { return m_backBuffer.get(); }
    bool isHeadless() const;

    // --- content ---
    void setPanel(UiScreenPanel* panel);
    UiScreenPanel* panel() const { return m_panel; }
    void addPopup(UiPopup* popup);
    void removePopup(UiPopup* popup);
    const std::vector<UiPopup*>& popups() const { return m_popups; }
    // The rectangle between the bars, in window coordinates.
    UiRect panelRect() const;

    // --- focus ---
    UiComponent* focused() const { return m_focus; }
    UiComponent* penDownTarget() const { return m_penTarget; }
    void moveFocus(UiComponent* from, UiComponent* to);
    // Drops every reference to a component that is going away.
    void forgetComponent(UiComponent* component);

    // --- painting (invalidateRect and markDirty from any thread) ---
    void invalidateRect(const UiRect& rect);
    void invalidateAll() { invalidateRect(m_client); }
    void markDirty();
    void updateNow();
    void setPaintingEnabled(bool enabled);
    bool isPaintingEnabled() const { return m_paintingEnabled; }
    // True after the last frame painted something (tests, benchmarks).
    bool lastFramePainted() const { return m_lastFramePainted; }
    bool isIdle() const { return m_idle; }
    void setIdleSkip(bool on) { m_idleSkip = on; }
    // Paints the whole window into the back buffer now (screenshots, benchmarks).
    void paintAll();

    // --- title bar ---
    void setTitleBar(int32_t height, const Text& text, const WmImage* icon, uint32_t indicatorMask,
                     UiColour top, UiColour bottom, UiColour textColour, const UiFont* font);
    void setIndicators(uint32_t mask);
    void setIndicatorImages(const UiBitmap* battery, const UiBitmap* signal,
                            const UiBitmap* connection);
    void setIndicatorSource(IndicatorSource* source) { m_indicatorSource = source; }
    // Readings (any thread): battery flags (bit 0 charging, bit 1 no battery)
    // and level 0 to 100, signal strength 0 to 100, connection type 0 to 3.
    void setIndicatorValues(uint32_t batteryFlags, uint32_t batteryLevel, uint32_t signal,
                            uint32_t connection);
    struct IndicatorValues {
        uint32_t batteryFlags = 0;
        uint32_t batteryLevel = 0;
        uint32_t signal = 0;
        uint32_t connection = 0;
    };
    // The last readings (any thread) and the bits the title bar shows.
    IndicatorValues indicatorValues() const {
        return {m_batteryFlags.load(), m_batteryLevel.load(), m_signal.load(), m_connection.load()};
    }
    uint32_t indicatorMask() const { return m_indicatorMask; }
    int32_t titleBarHeight() const { return m_titleHeight; }

    // --- softkey bar and menus ---
    // False (nothing changed) for a bar menu with more than two items or a
    // non-zero identifier of its own.
    bool setSoftkeyBar(int32_t height, const UiMenuSpec* barMenu, const Text& selectLabel,
                       const Text& cancelLabel, UiColour top, UiColour bottom, UiColour textColour,
                       UiColour disabledColour, UiColour pressedColour, const UiFont* font);
    bool setMenuBar(const UiMenuSpec* barMenu, bool repaint = true);
    const UiMenuSpec* menuBar() const { return m_barMenu ? &*m_barMenu : nullptr; }
    void setMenuStyle(const UiFont* font, int32_t itemHeight, UiColour background, UiColour border,
                      UiColour selectedBackground, UiColour openParentBackground, UiColour text,
                      UiColour disabledText, UiColour selectedText);
    int32_t softkeyBarHeight() const { return m_softkeyHeight; }
    UiRect softkeyBarRect() const;
    // Menus (open from the left or right soft key).
    void openMenu(const UiMenuSpec& menu, bool fromLeft);
    void closeMenu();
    void closeAllMenus();
    int32_t menuDepth() const { return static_cast<int32_t>(m_menus.size()); }
    UiRect menuRect(int32_t level) const;
    int32_t menuSelection() const { return m_selection; }
    bool menuSliding() const;
    int32_t pressedSoftkey() const { return m_pressedSoftkey; }

    // --- listeners ---
    void setInputEnabled(bool enabled) { m_inputEnabled = enabled; }
    bool isInputEnabled() const { return m_inputEnabled; }
    void setScreenEventHandler(ScreenEventHandler* h) { m_screenHandler = h; }
    void setInputEventHandler(InputEventHandler* h) { m_inputHandler = h; }
    void setSystemEventHandler(SystemEventHandler* h) { m_systemHandler = h; }
    ScreenEventHandler* screenEventHandler() const { return m_screenHandler; }
    InputEventHandler* inputEventHandler() const { return m_inputHandler; }
    // Sees each message first (key, pen) and may consume it.
    using MessageHook = std::function<bool(uint32_t kind, int32_t a, int32_t b, int32_t c)>;
    void setMessageHook(MessageHook hook) { m_hook = std::move(hook); }

    // --- input, as the window delivers it (UI thread; tests call these directly) ---
    void handleKey(uint32_t key, bool isDown);
    void handlePointer(int32_t x, int32_t y, PenPhase phase);
    void handleResize(int32_t width, int32_t height);

private:
    friend class UiSdlBackend;
    struct Message {
        enum class Kind { Task, Key, Pointer, Resize, Quit, Activate, Help, System } kind;
        int32_t a = 0;
        int32_t b = 0;
        int32_t c = 0;
        std::function<void()> task;
    };
    struct MenuLevel {
        const UiMenuSpec* spec;
        UiRect rect;
        bool hasSubMenus = false;
        int32_t slideFrom = 0;
        int32_t slideTo = 0;
        uint32_t slideStartTick = 0;
        int32_t slideDirection = 0;
        int32_t parentIndex = -1; // item of the level below that opened it
    };

    UiScreen(const UiScreenOptions& options, std::unique_ptr<UiScreenBackend> backend);
    void enqueue(Message message);
    // Runs queued messages; false on quit.
    bool drainMessages(int* exitCode);
    void paintInvalid();
    void paintRegion(UiCanvas& canvas, const UiRect& region);
    void paintTitleBar(UiCanvas& canvas);
    void paintSoftkeyBar(UiCanvas& canvas);
    void paintMenus(UiCanvas& canvas);
    void resizeBackBuffer();
    void layoutPanel();
    UiComponent* hitTest(int32_t x, int32_t y);
    void dispatchPen(UiComponent* target, int32_t x, int32_t y, PenPhase phase);
    bool menuKey(uint32_t key, bool isDown);
    void softkeyAction(bool left);
    void activateSelection();
    bool stepMenus();
    int32_t menuItemAt(int32_t level, int32_t x, int32_t y) const;
    void moveSelection(int direction);
    void restoreSavedFocus();
    void repaintSoftkeyBar();
    void repaintTitleBar();
    bool barItemUsable(int32_t index) const;
    const UiMenuSpec* topMenuItem(int32_t index) const;

    UiScreenOptions m_options;
    std::unique_ptr<UiScreenBackend> m_backend;
    UiRect m_client;
    bool m_doubleBuffer = true;
    bool m_idleSkip = true;
    bool m_paintingEnabled = true;
    bool m_fullScreen = false;
    bool m_inputEnabled = true;
    bool m_idle = false;
    std::atomic<bool> m_dirty{false};
    bool m_activationPending = true;
    bool m_lastFramePainted = false;
    bool m_painting = false;
    std::thread::id m_uiThread;
    std::atomic<bool> m_uiThreadRunning{false};
    std::unique_ptr<UiBitmap> m_backBuffer;
    UiScreenPanel* m_panel = nullptr;
    std::vector<UiPopup*> m_popups;
    UiComponent* m_focus = nullptr;
    UiComponent* m_savedFocus = nullptr;
    UiComponent* m_penTarget = nullptr;
    bool m_penCaptured = false;

    // Title bar.
    int32_t m_titleHeight = 0;
    Text m_titleText;
    std::string m_titleUtf8;
    const WmImage* m_titleIcon = nullptr;
    UiColour m_titleTop = 0;
    UiColour m_titleBottom = 0;
    UiColour m_titleTextColour = 0xFFFFFF;
    const UiFont* m_titleFont = nullptr;
    uint32_t m_indicatorMask = 0;
    const UiBitmap* m_indicatorImages[3] = {nullptr, nullptr, nullptr}; // battery, signal, connection
    std::atomic<uint32_t> m_batteryFlags{0};
    std::atomic<uint32_t> m_batteryLevel{100};
    std::atomic<uint32_t> m_signal{0};
    std::atomic<uint32_t> m_connection{0};
    std::unique_ptr<UiBitmap> m_titleGradient[2];
    IndicatorSource* m_indicatorSource = nullptr;
    std::function<void()> m_closeHandler;

    // Softkey bar.
    int32_t m_softkeyHeight = 0;
    const UiFont* m_softkeyFont = nullptr;
    UiColour m_softkeyTop = 0;
    UiColour m_softkeyBottom = 0;
    UiColour m_softkeyText = 0xFFFFFF;
    UiColour m_softkeyDisabled = 0x808080;
    UiColour m_softkeyPressed = 0xAE5F00;
    std::unique_ptr<UiMenuSpec> m_barMenu;
    Text m_selectLabel;
    Text m_cancelLabel;
    std::string m_selectUtf8;
    std::string m_cancelUtf8;
    int32_t m_pressedSoftkey = 0; // 0 none, 1 left, 3 right
    std::unique_ptr<UiBitmap> m_softkeyGradient[2];

    // Menus.
    const UiFont* m_menuFont = nullptr;
    int32_t m_itemHeight = 35;
    UiColour m_menuBackground = 0xFFFFFF;
    UiColour m_menuBorder = 0x808080;
    UiColour m_menuSelectedBackground = 0xAE5F00;
    UiColour m_menuOpenParentBackground = 0xAE5F00;
    UiColour m_menuText = 0x000000;
    UiColour m_menuDisabledText = 0x999999;
    UiColour m_menuSelectedText = 0xFFFFFF;
    int32_t m_digitWidth = 10;
    int32_t m_textMargin = 10;
    int32_t m_arrowGap = 10;
    int32_t m_arrowWidth = 10;
    std::vector<MenuLevel> m_menus;
    bool m_menuFromLeft = true;
    int32_t m_selection = -1;

    ScreenEventHandler* m_screenHandler = nullptr;
    InputEventHandler* m_inputHandler = nullptr;
    SystemEventHandler* m_systemHandler = nullptr;
    MessageHook m_hook;

    std::mutex m_queueMutex;
    std::deque<Message> m_queue;
    std::mutex m_invalidMutex;
    UiRect m_invalid;
    std::recursive_mutex m_panelLock;
    std::recursive_mutex m_menuLock;
};
