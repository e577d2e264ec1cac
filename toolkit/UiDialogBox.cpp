/*
 * Lays out and paints a titled frame around one content container, and runs a nested frame loop
 * while the dialog is modal. The frame width and title height determine where the content goes, so
 * a style change recomputes both before laying it out again. doModal() saves the screen's menu,
 * listener and focus, pumps frames until m_done becomes non-zero, and restores them before
 * signalling m_closed. Those two members are the link to other threads: one asks the loop to stop,
 * the other reports that it has finished.
 */
#include "toolkit/UiDialogBox.h"

#include "toolkit/UiDraw.h"
#include "toolkit/UiLabel.h"
#include "toolkit/UiScreenPanel.h"

#include <chrono>
#include <thread>

UiDialogBox::UiDialogBox(const Text& title, const UiMenuSpec* softkeyMenu, uint32_t opacity, int32_t width,
                         int32_t height)
    : UiPopup(0, 0, width, height, opacity, 5), m_title(title), m_titleUtf8(text::toUtf8(title)),
      m_softkeyMenu(softkeyMenu) {
    setEnabled(false);
    setBackgroundColor(0x202020);
    m_titleHeight = titleFont().height() + 8;
}

UiDialogBox::~UiDialogBox() {
    // The base class holds only a raw pointer to the content, and members are destroyed before the
    // base. The child must be unlinked first or the base would be left with a dangling pointer.
    if (m_content) removeChild(m_content.get());
}

const UiFont& UiDialogBox::titleFont() const { return m_titleFont ? *m_titleFont : UiLabel::defaultFont(); }

void UiDialogBox::setStyle(int32_t frameWidth, const UiBitmap* const frameImages[6], UiColour titleColour,
                           const UiFont* font) {
    m_frameWidth = frameWidth;
    // A null array clears all six images, which makes paint() fall back to the drawn outline.
    for (int i = 0; i < 6; ++i) m_frameImages[i] = frameImages ? frameImages[i] : nullptr;
    m_titleColour = titleColour;
    m_titleFont = font;
    m_titleHeight = titleFont().height() + 8;
    setMargin(frameWidth);
    layoutContent();
}

void UiDialogBox::setTitle(const Text& title) {
    m_title = title;
    m_titleUtf8 = text::toUtf8(title);
    if (isVisible()) repaint(false);
}

void UiDialogBox::layoutContent() {
    if (!m_content) return;
    const int32_t f = m_frameWidth;
    m_content->setPosition(f + 6, f + m_titleHeight + 6);
    // For a 200 by 200 dialog with frame 5 and title height 20, the content sits at (11, 31) and
    // measures 178 by 158. The size never drops below 1.
    m_content->setSize(std::max(width() - 2 * f - 12, 1), std::max(height() - 2 * f - m_titleHeight - 12, 1));
}

// Created on first use; the dialog keeps ownership of the returned container.
UiContainer* UiDialogBox::content() {
    if (!m_content) {
        m_content = std::make_unique<UiContainer>(0, 0, 1, 1);
        m_content->setTransparent(true);
        addChild(m_content.get());
        layoutContent();
        m_content->setAnchors(true, true, true, true);
    }
    return m_content.get();
}

void UiDialogBox::place() {
    UiScreen* screen = UiScreen::getInstance();
    if (!screen) return;
    const UiRect client = screen->clientRect();
    const int32_t barTop = client.bottom - screen->softkeyBarHeight();
    const int32_t x = (client.width() - width()) / 2;
    int32_t y = (client.height() - height()) / 2;
    // In a 240 by 320 client area with a 26 pixel bar, a dialog 280 high is centred at y = 20,
    // ends at 300 and is moved up to 14. One taller than the space gets a negative y.
    if (y + height() > barTop) y = barTop - height();
    if (x != this->x() || y != this->y()) {
        // Both the old and the new area are invalidated, otherwise the dialog would leave its
        // image behind.
        if (isVisible()) invalidate();
        setPosition(x, y);
        if (isVisible()) invalidate();
    }
}

void UiDialogBox::onResized(int32_t w, int32_t h) {
    UiPopup::onResized(w, h);
    place();
}

void UiDialogBox::resized(UiScreen& screen, int32_t w, int32_t h, int32_t orientation) {
    place();
    // The dialog has taken the previous listener's place on the screen, so it must pass the event
    // on.
    if (m_savedListener) m_savedListener->resized(screen, w, h, orientation);
}

void UiDialogBox::paint(UiCanvas& canvas) {
    paintBackdrop(canvas);
    const int32_t f = m_frameWidth;
    uidraw::drawText(canvas, m_titleUtf8, {f + 4, f, width() - f - 4, f + m_titleHeight}, titleFont(), m_titleColour,
                     uitext::Centre | uitext::SingleLine | uitext::VCentre | uitext::EndEllipsis);
    // The children are painted before the frame, so the frame covers anything that reaches its
    // edge.
    UiContainer::paint(canvas);
    bool allImages = true;
    for (const UiBitmap* b : m_frameImages) allImages = allImages && b;
    if (!allImages) {
        uidraw::drawRoundedRect(canvas, {0, 0, width() - 1, height() - 1}, 0xFFFFFF, f, 14);
        return;
    }
    const UiBitmap& tl = *m_frameImages[0];
    const UiBitmap& tr = *m_frameImages[1];
    const UiBitmap& br = *m_frameImages[2];
    const UiBitmap& bl = *m_frameImages[3];
    const UiBitmap& hEdge = *m_frameImages[4];
    const UiBitmap& vEdge = *m_frameImages[5];
    const int32_t w = width();
    const int32_t h = height();
    auto tile = [&](const UiBitmap& b, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool horizontal) {
        UiCanvasSaver saver(canvas);
        canvas.clipTo({x0, y0, x1, y1}); // the last copy is cut to fit
        // The step is at least 1, so a bitmap with no width or height cannot make these loops
        // endless.
        if (horizontal)
            for (int32_t x = x0; x < x1; x += std::max(b.width(), 1)) uidraw::drawBitmap(canvas, b, x, y0);
        else
            for (int32_t y = y0; y < y1; y += std::max(b.height(), 1)) uidraw::drawBitmap(canvas, b, x0, y);
    };
    tile(hEdge, tl.width(), 0, w - tr.width(), hEdge.height(), true);
    tile(hEdge, bl.width(), h - hEdge.height(), w - br.width(), h, true);
    tile(vEdge, 0, tl.height(), vEdge.width(), h - bl.height(), false);
    tile(vEdge, w - vEdge.width(), tr.height(), w, h - br.height(), false);
    // The corners go on last, over the ends of the tiled edges.
    uidraw::drawBitmap(canvas, tl, 0, 0);
    uidraw::drawBitmap(canvas, tr, w - tr.width(), 0);
    uidraw::drawBitmap(canvas, br, w - br.width(), h - br.height());
    uidraw::drawBitmap(canvas, bl, 0, h - bl.height());
}

void UiDialogBox::doModal() {
    UiScreen* screen = UiScreen::getInstance();
    if (!screen) return;
    // Both are reset before the loop: waiters block until this run ends, and an endModal() called
    // earlier has no effect on it.
    m_closed.reset();
    m_done = 0;
    m_modal = true;
    place();
    content();

    // What the dialog replaces, to be put back afterwards.
    std::unique_ptr<UiMenuSpec> savedMenu = screen->menuBar() ? std::make_unique<UiMenuSpec>(*screen->menuBar()) : nullptr;
    screen->setMenuBar(m_softkeyMenu, true);
    m_savedListener = screen->screenEventHandler();
    screen->setScreenEventHandler(this);
    UiComponent* previousFocus = screen->focused();
    // The focused component may be destroyed while the dialog is up; the token allows that to be
    // checked before the pointer is used.
    UiComponent::AliveToken previousAlive = previousFocus ? previousFocus->aliveToken() : nullptr;
    screen->addPopup(this);
    m_content->requestFocus(true);
    shown();
    invalidate();
    screen->markDirty();

    UiScreenPanel* panel = screen->panel();
    const bool panelWasLive = panel && panel->setLive(false) != 0;

    int exitCode = 0;
    while (m_done.load() == 0) {
        if (!screen->runFrame(&exitCode)) {
            // The quit request was consumed by this inner loop, so it is posted again for the
            // outer loop to end too.
            screen->repostQuit(exitCode);
            break;
        }
        if (m_done.load() != 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    screen->setMenuBar(savedMenu.get(), true);
    invalidate();
    screen->removePopup(this);
    // The panel is revived only if it was live before and is still the screen's current one.
    if (panelWasLive && screen->panel() == panel) panel->setLive(true);
    // Focus returns only to a component that still exists and can take it. Failing that, the panel
    // gets the focus if the present holder is no longer visible.
    if (previousFocus && *previousAlive && previousFocus->isEnabled() && previousFocus->isVisible())
        screen->moveFocus(screen->focused(), previousFocus);
    else if (screen->focused() && !screen->focused()->isVisible())
        screen->moveFocus(screen->focused(), screen->panel());
    screen->setScreenEventHandler(m_savedListener);
    m_savedListener = nullptr;
    screen->invalidateAll();
    screen->markDirty();
    m_modal = false;
    // Signalled last, so waiting threads wake after the screen has been restored.
    m_closed.set();
}

void UiDialogBox::endModal() { m_done.exchange(1); }

void UiDialogBox::waitUntilClosed() { m_closed.wait(); }
