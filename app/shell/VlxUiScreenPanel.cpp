/*
 * Splits a toolkit panel into a header strip it paints itself and an inner container that takes
 * the children, colours and scroll settings callers give it. show() installs the title and both
 * bars and then hands the panel to the screen. Activation makes the panel the screen's input
 * handler and remembers a handler that is not itself a panel; deactivation or destruction puts
 * that one back. Keys and pen events go to the extra listener first, then to the Back key and
 * hidden code checks. The header gradients and the serial counter are shared between panels.
 */
#include "shell/VlxUiScreenPanel.h"

#include "shell/VlxAppMgr.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiMenuSpec.h"

#include <atomic>
#include <mutex>

namespace {

// Incremented before it is read, so serials start at 1.
std::atomic<uint64_t> g_panelCount{0};

// The header gradient, one per orientation, shared by every panel and made
// again when the strip's size changes.
std::unique_ptr<UiBitmap> g_headerGradient[2];

constexpr uint32_t KeyF6 = 0x75;
// Counts as Back only on a screen whose quirk group is 2.
constexpr uint32_t KeyQuirkBack = 0xC4;
constexpr uint32_t DiagnosticsMode = 6;

} // namespace

VlxUiScreenPanel::VlxUiScreenPanel(VlxAppMgr& manager)
    : UiScreenPanel(0, 0, 240, 320), m_manager(manager), m_serial(++g_panelCount) {
    m_content = std::make_unique<UiContainer>(0, 0, width(), height());
    m_content->setTransparent(false);
    m_content->setBackgroundColor(0);
    m_content->setAnchors(true, true, true, true);
    m_content->setEnabled(false);
    // The qualified call matters: this class's own addChild forwards to m_content, which would be
    // asked to take itself as a child.
    UiContainer::addChild(m_content.get());
    // The panel is its own event handler, which is how activated() and deactivated() get called.
    setPanelEventHandler(this);
}

VlxUiScreenPanel::~VlxUiScreenPanel() {
    UiScreen& screen = m_manager.screen();
    // A panel destroyed while it still receives input would leave the screen with a dangling
    // handler. If another handler has taken over since, it is left alone.
    if (screen.inputEventHandler() == this) {
        screen.setInputEventHandler(m_savedInputHandler);
    }
    // The base must let go of the content here: the unique_ptr member frees it before the base
    // class destructor runs.
    UiContainer::removeChild(m_content.get());
}

void VlxUiScreenPanel::show() {
    // Only the UI thread shows panels (other threads post), so no lock is
    // taken here: one would be taken inside the screen's menu lock when a
    // menu command navigates, and outside it otherwise.
    UiScreen& screen = m_manager.screen();
    const VlxAppMgr::Metrics& metrics = m_manager.metrics();
    screen.setWindowTitle(windowTitle());
    // A panel without a title bar passes height 0; the softkey bar below does the same.
    screen.setTitleBar(hasTitleBar() ? metrics.titleBarHeight : 0, Text(), m_manager.titleIcon(),
                       m_manager.indicatorMask(),
                       VlxAppMgr::ColourBarTop, VlxAppMgr::ColourBarBottom, VlxAppMgr::ColourText,
                       metrics.titleFont.get());
    const UiMenuSpec* menu = hasSoftkeyBar() ? softkeyMenu() : nullptr;
    screen.setSoftkeyBar(hasSoftkeyBar() ? metrics.softkeyBarHeight : 0, menu,
                         m_manager.message(VlxAppMgr::MessageSelect),
                         m_manager.message(VlxAppMgr::MessageCancel), VlxAppMgr::ColourBarTop,
                         VlxAppMgr::ColourBarBottom, VlxAppMgr::ColourText,
                         VlxAppMgr::ColourDisabled, VlxAppMgr::ColourAccent,
                         metrics.softkeyFont.get());
    // This comes last, so the title and both bars already belong to this panel when the screen
    // takes it.
    screen.setPanel(this);
}

void VlxUiScreenPanel::showHelp() {
    if (const std::optional<std::u16string> topic = helpTopic()) {
        m_manager.showHelp(*topic);
    }
}

// --- header strip ---

void VlxUiScreenPanel::setHeader(const OptText& text, bool shown) {
    m_headerText = text;
    // Compared before m_headerShown is overwritten; the result decides below how much is
    // repainted.
    const bool changed = shown != m_headerShown;
    m_headerShown = shown;
    const int32_t headerHeight = m_manager.metrics().headerHeight;
    if (shown) {
        m_content->setPosition(0, headerHeight);
        // At least one pixel high, even if the strip is as tall as the panel. With a height of 320
        // and a strip of 24 the content would get 296.
        m_content->setSize(width(), std::max(height() - headerHeight, 1));
    } else {
        m_content->setPosition(0, 0);
        m_content->setSize(width(), height());
    }
    // The content keeps its distance to every edge from here on.
    m_content->setAnchors(true, true, true, true);
    // Showing or hiding the strip moves the content, so everything is repainted. New text in a
    // visible strip needs only the strip, and text for a hidden one is just stored.
    if (changed) {
        repaint();
    } else if (shown) {
        repaintHeader();
    }
}

void VlxUiScreenPanel::setPageIndicator(uint32_t index, uint32_t count) {
    m_pageIndex = index;
    m_pageCount = count;
    // Index 0 means no page indicator: the label is empty and paintHeader gives the text the full
    // width.
    m_pageLabel = index != 0 ? std::to_string(index) + " / " + std::to_string(count) : std::string();
    if (m_headerShown) {
        repaintHeader();
    }
}

void VlxUiScreenPanel::repaintHeader() {
    UiPoint origin;
    // Without a screen position there is no rectangle to invalidate, so the request is dropped.
    if (!getScreenPosition(&origin)) {
        return;
    }
    m_manager.screen().invalidateRect(
        UiRect::fromSize(origin.x, origin.y, width(), m_manager.metrics().headerHeight));
    m_manager.screen().markDirty();
}

void VlxUiScreenPanel::paint(UiCanvas& canvas) {
    // The base paints first, so the header strip is drawn over its result.
    UiContainer::paint(canvas);
    if (m_headerShown) {
        paintHeader(canvas);
    }
}

void VlxUiScreenPanel::paintHeader(UiCanvas& canvas) {
    const VlxAppMgr::Metrics& metrics = m_manager.metrics();
    const int32_t h = metrics.headerHeight;
    const UiRect strip = UiRect::fromSize(0, 0, width(), h);
    if (!canvas.clipBox().intersects(strip)) {
        return;
    }
    if (VlxAppMgr::ColourHeaderTop == VlxAppMgr::ColourHeaderBottom) {
        uidraw::fillRect(canvas, strip, VlxAppMgr::ColourHeaderTop);
    } else {
        // One slot per orientation, so turning the screen back and forth does not rebuild the
        // bitmap each time. Panels of another width or strip height replace it.
        std::unique_ptr<UiBitmap>& gradient = g_headerGradient[m_manager.screen().orientation() ? 1 : 0];
        if (!gradient || gradient->width() != width() || gradient->height() != h) {
            gradient = uidraw::gradientBitmap(width(), h, VlxAppMgr::ColourHeaderTop,
                                              VlxAppMgr::ColourHeaderBottom);
        }
        // If no bitmap could be made, the text is still drawn, only without the gradient.
        if (gradient) {
            uidraw::drawBitmap(canvas, *gradient, 0, 0);
        }
    }
    if (!metrics.headerFont) {
        return;
    }
    const std::string text = m_headerText ? text::toUtf8(*m_headerText) : std::string();
    const uint32_t flags = uitext::SingleLine | uitext::VCentre | uitext::EndEllipsis;
    if (m_pageIndex != 0) {
        // Text and page label share the strip inside margins of 5 pixels. At width 240 the middle
        // is 230 / 2 + 5 = 120, so the text gets 5 to 120 and the label 120 to 235.
        const int32_t middle = (width() - 10) / 2 + 5;
        uidraw::drawText(canvas, text, UiRect{5, 0, middle, h}, *metrics.headerFont,
                         VlxAppMgr::ColourText, flags | uitext::Left);
        uidraw::drawText(canvas, m_pageLabel, UiRect{middle, 0, width() - 5, h},
                         *metrics.headerFont, VlxAppMgr::ColourText, flags | uitext::Right);
    } else {
        uidraw::drawText(canvas, text, UiRect{5, 0, width() - 5, h}, *metrics.headerFont,
                         VlxAppMgr::ColourText, flags | uitext::Left);
    }
}

// --- content forwarding ---

void VlxUiScreenPanel::addChild(UiComponent* child) {
    // Positions of children therefore count from the content's corner, which lies below the header
    // strip while that is shown.
    m_content->addChild(child);
}

void VlxUiScreenPanel::insertChild(UiComponent* child, UiComponent* reference, bool after) {
    m_content->insertChild(child, reference, after);
}

void VlxUiScreenPanel::removeChild(UiComponent* child) {
    m_content->removeChild(child);
}

void VlxUiScreenPanel::removeAllChildren() {
    m_content->removeAllChildren();
}

void VlxUiScreenPanel::setTransparent(bool transparent) {
    m_content->setTransparent(transparent);
}

void VlxUiScreenPanel::setBackgroundColor(UiColour colour) {
    m_content->setBackgroundColor(colour);
}

void VlxUiScreenPanel::setClipChildren(bool clip) {
    m_content->setClipChildren(clip);
}

void VlxUiScreenPanel::setScrollIndicators(bool on) {
    m_content->setScrollIndicators(on);
}

void VlxUiScreenPanel::setScrollIndicatorsWhenFocusedOnly(bool on) {
    m_content->setScrollIndicatorsWhenFocusedOnly(on);
}

bool VlxUiScreenPanel::hasOverflow() const {
    return m_content->hasOverflow();
}

void VlxUiScreenPanel::setScrollIndicatorStyle(UiColour fill, UiColour outline, uint32_t size) {
    m_content->setScrollIndicatorStyle(fill, outline, size);
}

// --- activation and input ---

void VlxUiScreenPanel::activated(UiScreenPanel&) {
    UiScreen& screen = m_manager.screen();
    UiScreen::InputEventHandler* installed = screen.inputEventHandler();
    // Another panel's input side is never put back: that panel may be gone.
    if (dynamic_cast<VlxUiScreenPanel*>(installed) == nullptr) {
        m_savedInputHandler = installed;
    } else {
        m_savedInputHandler = nullptr;
    }
    screen.setInputEventHandler(this);
    onPanelActivated();
}

void VlxUiScreenPanel::deactivated(UiScreenPanel&) {
    UiScreen& screen = m_manager.screen();
    // If the next panel was activated before this one is deactivated, the handler is already that
    // panel and must stay.
    if (screen.inputEventHandler() == this) {
        screen.setInputEventHandler(m_savedInputHandler);
    }
    onPanelDeactivated();
}

void VlxUiScreenPanel::setHiddenCodesEnabled(bool enabled) {
    m_hiddenCodesEnabled = enabled;
    // Forgets a half-entered code, so input from before the switch cannot complete one after it.
    m_codes.Clear();
}

void VlxUiScreenPanel::openDiagnostics() {
    // With the options screen already current, its panel only changes mode; otherwise the manager
    // is asked to show that screen in the diagnostics mode.
    if (m_manager.currentScreenId() == VlxAppMgr::ScreenOptions && m_manager.currentPanel()) {
        m_manager.currentPanel()->refresh(DiagnosticsMode);
    } else {
        m_manager.showScreen(VlxAppMgr::ScreenOptions, DiagnosticsMode, true);
    }
}

bool VlxUiScreenPanel::key(UiScreen& screen, uint32_t key, bool isDown) {
    if (m_extra != nullptr && m_extra->key(screen, key, isDown)) {
        return true;
    }
    const bool backKey = key == vk::Back || key == KeyF6 ||
                         (screen.quirkGroup() == 2 && key == KeyQuirkBack);
    // Only the release acts. The press of a Back key falls through to the code check below like
    // any other key press.
    if (backKey && !isDown) {
        // While a message box is up the release is reported as not consumed, and onBack is not
        // called.
        if (m_manager.messageBoxShowing()) {
            return false;
        }
        onBack();
        return true;
    }
    // Presses are fed to the matcher only while codes are enabled. It is cleared on a match, so
    // the next code starts from nothing.
    if (isDown && m_hiddenCodesEnabled && m_codes.AddKey(key)) {
        m_codes.Clear();
        openDiagnostics();
        return true;
    }
    return false;
}

bool VlxUiScreenPanel::pointer(UiScreen& screen, int32_t x, int32_t y, PenPhase phase) {
    if (m_extra != nullptr && m_extra->pointer(screen, x, y, phase)) {
        return true;
    }
    // A tap counts when the pen lifts. The client size goes along with the position, so the
    // matcher can relate the two.
    if (phase == PenPhase::Up && m_hiddenCodesEnabled) {
        const UiRect client = screen.clientRect();
        if (m_codes.AddTap(x, y, client.width(), client.height())) {
            m_codes.Clear();
            openDiagnostics();
            return true;
        }
    }
    return false;
}

void VlxUiScreenPanel::help(UiScreen& screen) {
    // Unlike key and pointer, the listener cannot consume this event: the panel's help opens as
    // well.
    if (m_extra != nullptr) {
        m_extra->help(screen);
    }
    showHelp();
}

uint32_t VlxUiScreenPanel::initialMenuItem(UiScreen&, const UiMenuSpec&) {
    return 0;
}
