// The screen's title bar (gradient, icon, text, indicator strips) and softkey
// bar (two labels and the soft key actions).
#include "imaging/WmImage.h"
#include "toolkit/UiCanvas.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiScreen.h"

#include <algorithm>

namespace {
// A font for bars set up without one; made once.
const UiFont& fallbackFont() {
    // Built on the first call and kept until the program ends, so the reference returned stays
    // valid between paints.
    static const std::unique_ptr<UiFont> font = UiFont::create(24, 700);
    return *font;
}

// Fills a bar with one colour, or with a gradient kept in the caller's cache slot. The slot is
// rebuilt here when it is empty or the bar's size differs. A colour change is not noticed, so the
// setters must reset the slots when top or bottom changes, or the old gradient would go on being
// drawn.
void paintBarBackground(UiCanvas& canvas, const UiRect& rect, UiColour top, UiColour bottom,
                        std::unique_ptr<UiBitmap>& cached) {
    if (top == bottom) {
        uidraw::fillRect(canvas, rect, top);
        return;
    }
    if (!cached || cached->width() != rect.width() || cached->height() != rect.height())
        cached = uidraw::gradientBitmap(rect.width(), rect.height(), top, bottom);
    // A gradient that could not be made leaves the background undrawn for this paint, and the
    // empty slot makes the next paint try again.
    if (cached) uidraw::drawBitmap(canvas, *cached, rect.left, rect.top);
}
} // namespace

void UiScreen::setTitleBar(int32_t height, const Text& text, const WmImage* icon,
                           uint32_t indicatorMask, UiColour top, UiColour bottom,
                           UiColour textColour, const UiFont* font) {
    // The comparisons come before the assignments below, which overwrite the values they compare
    // with.
    const bool coloursChanged = top != m_titleTop || bottom != m_titleBottom;
    const bool changed = coloursChanged || text != m_titleText || icon != m_titleIcon ||
                         indicatorMask != m_indicatorMask || textColour != m_titleTextColour ||
                         font != m_titleFont;
    m_titleText = text;
    m_titleUtf8 = text::toUtf8(text);
    m_titleIcon = icon;
    m_titleTop = top;
    m_titleBottom = bottom;
    m_titleTextColour = textColour;
    m_titleFont = font;
    // The new mask goes through setIndicators, and not straight into the field, so that the
    // indicator source is told which readings are now wanted.
    if (indicatorMask != m_indicatorMask) setIndicators(indicatorMask);
    if (coloursChanged) {
        m_titleGradient[0].reset();
        m_titleGradient[1].reset();
    }
    if (height != m_titleHeight) {
        // The panel takes the new geometry at the next switch or resize.
        m_titleHeight = std::max(height, 0);
        // Both orientations' gradients were made for the old height. This branch asks for no
        // repaint of its own, as the bar's edge moves together with the panel's geometry.
        m_titleGradient[0].reset();
        m_titleGradient[1].reset();
    } else if (changed) {
        repaintTitleBar();
    }
}

void UiScreen::setIndicators(uint32_t mask) {
    m_indicatorMask = mask;
    if (m_indicatorSource) m_indicatorSource->subscribe(*this, mask);
    repaintTitleBar();
}

void UiScreen::setIndicatorImages(const UiBitmap* battery, const UiBitmap* signal,
                                  const UiBitmap* connection) {
    m_indicatorImages[0] = battery;
    m_indicatorImages[1] = signal;
    m_indicatorImages[2] = connection;
    repaintTitleBar();
}

void UiScreen::setIndicatorValues(uint32_t batteryFlags, uint32_t batteryLevel, uint32_t signal,
                                  uint32_t connection) {
    m_batteryFlags = batteryFlags;
    // The level and the signal are capped at 100 before they are stored; the values are unsigned,
    // so no lower bound is needed. The connection is stored as given, and paintTitleBar sorts out
    // values outside 1 to 3.
    m_batteryLevel = std::min<uint32_t>(batteryLevel, 100);
    m_signal = std::min<uint32_t>(signal, 100);
    m_connection = connection;
    // The readings are atomics; the dirty region is the UI thread's, so the
    // repaint is asked for as posted work (it runs at the next frame's start).
    post([this] { repaintTitleBar(); });
}

// Adds the bar to the invalid region and marks the screen dirty. Both are needed: the rectangle
// says what to paint, the flag keeps the next frame from being skipped as idle. A title bar of
// height 0 has nothing to repaint.
void UiScreen::repaintTitleBar() {
    if (m_titleHeight <= 0) return;
    invalidateRect({0, 0, m_client.width(), m_titleHeight});
    markDirty();
}

// Draws in layers: background, bottom line, icon, indicators, then the text. The text comes last
// because its rectangle is what the icon leaves on the left and the indicators leave on the right.
void UiScreen::paintTitleBar(UiCanvas& canvas) {
    const int32_t w = m_client.width();
    const int32_t h = m_titleHeight;
    UiCanvasSaver saver(canvas);
    canvas.clipTo({0, 0, w, h});
    // One cached gradient per orientation, so turning the screen back and forth does not rebuild
    // them each time.
    paintBarBackground(canvas, {0, 0, w, h}, m_titleTop, m_titleBottom, m_titleGradient[orientation()]);
    uidraw::fillRect(canvas, {0, h - 1, w, h}, 0);

    int32_t textLeft = 5;
    if (m_titleIcon && m_titleIcon->width() > 0) {
        const int32_t iy = (h - m_titleIcon->height()) / 2;
        // A failed icon draw is ignored: the rest of the bar is still painted, with the text
        // placed as if the icon were there.
        uiimage::draw(canvas, *m_titleIcon, 5, iy, -1, -1, 0, 0, -1, -1).ignore();
        textLeft = 5 + m_titleIcon->width() + 10;
    }

    // Indicators from the right edge leftwards: connection, signal, battery.
    const int32_t gap = std::max<int32_t>(8, w * 25 / 1000);
    int32_t x = w - 2;
    // A strip holds its frames side by side in equal widths. The space is taken before the frame
    // number is checked, so an indicator with nothing to show (-1) leaves a hole and its
    // neighbours stay where they are. For example, with w = 480 the gap is 12, and a connection
    // strip 72 wide with 3 frames moves x from 478 to 442.
    auto drawStrip = [&](uint32_t bit, int slot, int32_t frames, int32_t frame) {
        const UiBitmap* strip = m_indicatorImages[slot];
        if (!(m_indicatorMask & bit) || !strip) return;
        const int32_t fw = strip->width() / frames;
        x -= gap + fw;
        if (frame >= 0 && frame < frames)
            uidraw::drawStripFrame(canvas, *strip, frames, frame, x, (h - strip->height()) / 2);
    };
    const uint32_t connection = m_connection.load();
    drawStrip(IndicatorConnection, 2, 3, connection >= 1 && connection <= 3 ? static_cast<int32_t>(connection) - 1 : -1);
    const auto signal = static_cast<int32_t>(m_signal.load());
    // Signal 1 to 20 gives frame 0, 21 gives 1 and 100 gives 4. Signal 0 also gives frame 0, since
    // -1 / 20 truncates to 0.
    drawStrip(IndicatorSignal, 1, 5, std::clamp((signal - 1) / 20, 0, 4));
    const uint32_t flags = m_batteryFlags.load();
    const auto level = static_cast<int32_t>(m_batteryLevel.load());
    // Charging wins over no battery, and both win over the level. Otherwise the level picks frames
    // 2 to 6: 0 to 20 gives 2, 45 gives 44 / 20 + 2 = 4, and 100 gives 6.
    const int32_t batteryFrame = (flags & 1) ? 1 : (flags & 2) ? 0 : std::clamp((level - 1) / 20 + 2, 2, 6);
    drawStrip(IndicatorBattery, 0, 7, batteryFrame);

    const UiFont& font = m_titleFont ? *m_titleFont : fallbackFont();
    uidraw::drawText(canvas, m_titleUtf8, {textLeft, 1, x - 3, h - 2}, font, m_titleTextColour,
                     uitext::SingleLine | uitext::VCentre | uitext::EndEllipsis);
}

// A bar 50 high in a 480 x 640 window gives {0, 590, 480, 640}. Without a bar the rectangle is
// empty, which the painting and repainting code tests for.
UiRect UiScreen::softkeyBarRect() const {
    if (m_softkeyHeight <= 0) return {};
    return {0, m_client.height() - m_softkeyHeight, m_client.width(), m_client.height()};
}

bool UiScreen::setSoftkeyBar(int32_t height, const UiMenuSpec* barMenu, const Text& selectLabel,
                             const Text& cancelLabel, UiColour top, UiColour bottom,
                             UiColour textColour, UiColour disabledColour, UiColour pressedColour,
                             const UiFont* font) {
    // Checked before anything is touched, so a refused menu leaves the open menus and the old bar
    // as they were.
    if (barMenu && (barMenu->itemCount() > 2 || barMenu->identifier() != 0)) return false;
    // The lock is recursive: closeAllMenus and setMenuBar take it again on this thread.
    std::lock_guard lock(m_menuLock);
    closeAllMenus();
    const bool coloursChanged = top != m_softkeyTop || bottom != m_softkeyBottom;
    bool changed = coloursChanged || selectLabel != m_selectLabel || cancelLabel != m_cancelLabel ||
                   textColour != m_softkeyText || disabledColour != m_softkeyDisabled ||
                   pressedColour != m_softkeyPressed || font != m_softkeyFont;
    m_selectLabel = selectLabel;
    m_cancelLabel = cancelLabel;
    m_selectUtf8 = text::toUtf8(selectLabel);
    m_cancelUtf8 = text::toUtf8(cancelLabel);
    m_softkeyTop = top;
    m_softkeyBottom = bottom;
    m_softkeyText = textColour;
    m_softkeyDisabled = disabledColour;
    m_softkeyPressed = pressedColour;
    m_softkeyFont = font;
    if (coloursChanged) {
        m_softkeyGradient[0].reset();
        m_softkeyGradient[1].reset();
    }
    // Repainting is switched off here because it is decided once, below. The menu was checked
    // above, so false can only mean that there was no bar menu before and there is none now, which
    // is no change.
    if (setMenuBar(height > 0 ? barMenu : nullptr, false)) changed = true;
    if (height != m_softkeyHeight) {
        m_softkeyHeight = std::max(height, 0);
        m_softkeyGradient[0].reset();
        m_softkeyGradient[1].reset();
    } else if (changed) {
        repaintSoftkeyBar();
    }
    return true;
}

bool UiScreen::setMenuBar(const UiMenuSpec* barMenu, bool repaint) {
    if (barMenu && (barMenu->itemCount() > 2 || barMenu->identifier() != 0)) return false;
    std::lock_guard lock(m_menuLock);
    // Open menu levels hold plain pointers to the specs they were opened with, which may lie
    // inside m_barMenu. They must be closed before it is replaced, or they would point to freed
    // items.
    closeAllMenus();
    // A menu without items counts as no menu, so a non-null m_barMenu had at least one item when
    // it was set.
    if (barMenu && barMenu->itemCount() == 0) barMenu = nullptr;
    if (!barMenu && !m_barMenu) return false;
    // The screen keeps its own copy. It is made before the old one is released, so passing the
    // current menuBar() back in works too.
    m_barMenu = barMenu ? std::make_unique<UiMenuSpec>(*barMenu) : nullptr;
    if (repaint) repaintSoftkeyBar();
    return true;
}

void UiScreen::repaintSoftkeyBar() {
    const UiRect bar = softkeyBarRect();
    if (bar.isEmpty()) return;
    invalidateRect(bar);
    markDirty();
}

void UiScreen::paintSoftkeyBar(UiCanvas& canvas) {
    std::lock_guard lock(m_menuLock);
    const UiRect bar = softkeyBarRect();
    if (bar.isEmpty()) return;
    UiCanvasSaver saver(canvas);
    canvas.clipTo(bar);
    paintBarBackground(canvas, bar, m_softkeyTop, m_softkeyBottom, m_softkeyGradient[orientation()]);
    uidraw::fillRect(canvas, {bar.left, bar.top, bar.right, bar.top + 1}, 0);
    if (!m_barMenu) return;
    const UiFont& font = m_softkeyFont ? *m_softkeyFont : fallbackFont();
    // Each label gets a third of the width and the middle third stays empty: at 480 wide, 0 to 160
    // and 320 to 480.
    const int32_t third = bar.width() / 3;
    for (int side = 0; side < 2; ++side) {
        const std::string* label = nullptr;
        bool enabled = true;
        if (!m_menus.empty()) {
            // While a menu is open, the side that opened it shows the select label and the other
            // side the cancel label, matching what softkeyAction does with the two keys.
            label = (side == 0) == m_menuFromLeft ? &m_selectUtf8 : &m_cancelUtf8;
        } else if (const UiMenuSpec* item = m_barMenu->item(side)) {
            label = &item->utf8();
            enabled = item->enabled();
        }
        if (!label) continue;
        const UiRect r = side == 0 ? UiRect{0, bar.top + 2, third, bar.bottom - 1}
                                   : UiRect{bar.right - third, bar.top + 2, bar.right, bar.bottom - 1};
        // m_pressedSoftkey uses 1 for left and 3 for right, not the loop's 0 and 1.
        if (m_pressedSoftkey == (side == 0 ? 1 : 3)) uidraw::fillRect(canvas, r, m_softkeyPressed);
        uidraw::drawText(canvas, *label, r, font, enabled ? m_softkeyText : m_softkeyDisabled,
                         uitext::Centre | uitext::SingleLine | uitext::VCentre | uitext::EndEllipsis);
    }
}

bool UiScreen::barItemUsable(int32_t index) const {
    if (!m_barMenu) return false;
    const UiMenuSpec* item = m_barMenu->item(index);
    return item && item->enabled() && !item->isSeparator();
}

// With a menu open, the key on the side that opened it activates the selection and the other key
// closes one level. With none open, the key acts on its bar item: it opens the item's submenu or
// calls its handler. Disabled, missing and separator items do nothing.
void UiScreen::softkeyAction(bool left) {
    std::unique_lock lock(m_menuLock);
    if (!m_menus.empty()) {
        if (m_menuFromLeft == left) activateSelection();
        else closeMenu();
        return;
    }
    const int32_t index = left ? 0 : 1;
    if (!barItemUsable(index)) return;
    const UiMenuSpec* item = m_barMenu->item(index);
    if (item->hasSubItems()) {
        openMenu(*item, left);
        return;
    }
    // Handler, identifier and label are read out first, because the handler may install another
    // bar menu and so destroy the item.
    UiMenuSpec::EventHandler* handler = item->handler();
    const uint32_t id = item->identifier();
    const Text label = item->text();
    if (handler) handler->menuItemSelected(*this, id, label);
}
