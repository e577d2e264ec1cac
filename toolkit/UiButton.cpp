/*
 * Draws a text or image button and turns pen and key input into clicks. Setters that affect the
 * size call fit, which resizes the button to its content when auto-size is on; paint then lays the
 * content out with the same margins, so the numbers in the two must change together. Pen and Enter
 * both end in click, which calls the listener. Fonts, bitmaps and the listener are held as plain
 * pointers and must outlive their use here.
 */
#include "toolkit/UiButton.h"

#include "toolkit/UiDraw.h"
#include "toolkit/UiLabel.h"
#include "toolkit/UiScreen.h"

UiButton::UiButton(int32_t x, int32_t y, int32_t width, int32_t height, const Text& text,
                   const UiFont* font, bool autoSize, uint32_t identifier)
    : UiComponent(x, y, width, height), m_imageKind(false), m_identifier(identifier), m_text(text),
      m_utf8(text::toUtf8(text)), m_font(font), m_autoSize(autoSize) {
    // Comes last, since it measures with the text, font and flag set above.
    fit();
}

// Auto-size is off here, so the button keeps the size of the normal bitmap, or 1 x 1 without one,
// until setAutoSize turns it on.
UiButton::UiButton(const UiBitmap* normal, const UiBitmap* focused, int32_t x, int32_t y, uint32_t identifier)
    : UiComponent(x, y, normal ? normal->width() : 1, normal ? normal->height() : 1), m_imageKind(true),
      m_identifier(identifier), m_normal(normal), m_focused(focused) {}

const UiFont& UiButton::font() const { return m_font ? *m_font : UiLabel::defaultFont(); }

void UiButton::fit() {
    // onResized calls fit as well, so the flag stops setSize from leading back into here.
    if (!m_autoSize || m_fitting) return;
    m_fitting = true;
    const UiPoint size = uidraw::measureText(m_utf8, font(), 0, uitext::SingleLine);
    if (m_imageKind) {
        // The focused bitmap counts only when there is no normal one; a larger focus picture does
        // not enlarge the button.
        const UiBitmap* b = m_normal ? m_normal : m_focused;
        const int32_t bw = b ? b->width() : 0;
        const int32_t bh = b ? b->height() : 0;
        // Without text the size is the picture's, at least 1 x 1. Text beside it adds its width
        // and a gap of 5; text below adds its height.
        if (m_text.empty()) setSize(std::max(bw, 1), std::max(bh, 1));
        else if (m_textBeside) setSize(bw + 5 + size.x, std::max(bh, size.y));
        else setSize(std::max(bw, size.x), bh + size.y);
    } else if (m_style == Style::Plain) {
        // The 5 pixels left and right and 2 above and below that paint leaves around plain text.
        setSize(size.x + 10, font().height() + 4);
    } else {
        // Margins of 15 and 4 inside the border: a border of 3 adds 36 to the width and 14 to the
        // height.
        setSize(size.x + 2 * (m_borderWidth + 15), font().height() + 2 * (m_borderWidth + 4));
    }
    m_fitting = false;
}

void UiButton::onResized(int32_t, int32_t) { fit(); }

void UiButton::paint(UiCanvas& canvas) {
    const int32_t w = width();
    const int32_t h = height();
    const bool focused = isFocused();
    const uint32_t textFlags = uitext::SingleLine | uitext::VCentre | uitext::EndEllipsis;
    if (m_imageKind) {
        // A button without a focus picture of its own shows its focus by
        // the focused fill behind the picture.
        if (focused && (!m_focused || m_focused == m_normal)) uidraw::fillRect(canvas, {0, 0, w, h}, m_focusedFill);
        const UiBitmap* b = focused && m_focused ? m_focused : m_normal;
        int32_t textTop = 0;
        int32_t textLeft = 0;
        if (b) {
            // A stretched picture fills the button and leaves textTop and textLeft at 0, so the
            // text is drawn over it.
            if (m_stretch) {
                uidraw::stretchBitmap(canvas, *b, {0, 0, w, h});
            } else {
                // At the left edge when text stands beside it, otherwise centred.
                const int32_t bx = m_textBeside || m_text.empty() ? (m_textBeside ? 0 : (w - b->width()) / 2) : (w - b->width()) / 2;
                const int32_t by = m_text.empty() || m_textBeside ? (h - b->height()) / 2 : 0;
                uidraw::drawBitmap(canvas, *b, bx, by);
                textLeft = m_textBeside ? b->width() + 5 : 0;
                textTop = m_textBeside ? 0 : b->height();
            }
        }
        if (!m_utf8.empty())
            uidraw::drawText(canvas, m_utf8, {textLeft, textTop, w, h}, font(), m_textColour,
                             textFlags | (m_textBeside ? uitext::Left : uitext::Centre));
        return;
    }
    const UiColour fill = focused ? m_focusedFill : m_fill;
    switch (m_style) {
    case Style::Plain:
        // A plain button has no fill of its own; without the focus, what lies behind it shows
        // through.
        if (focused) uidraw::fillRect(canvas, {0, 0, w, h}, m_focusedFill);
        uidraw::drawText(canvas, m_utf8, {5, 2, w - 5, h - 2}, font(), m_textColour, textFlags | uitext::Left);
        return;
    case Style::Rectangle: {
        // The fill reaches under the border, and the frames drawn after it cover its edge. With a
        // border of 3 the fill starts at 1 and the frames at 0, 1 and 2.
        const int32_t half = m_borderWidth / 2;
        const UiRect r{half, half, w - half, h - half};
        uidraw::fillRect(canvas, r, fill);
        for (int32_t i = 0; i < m_borderWidth; ++i)
            uidraw::frameRect(canvas, {i, i, w - i, h - i}, m_borderColour);
        break;
    }
    case Style::RoundedRectangle:
        uidraw::fillRoundedRect(canvas, {0, 0, w - 1, h - 1}, m_borderColour, fill, m_borderWidth, m_radius);
        break;
    }
    // Shared by both bordered styles; the plain style has already returned.
    const int32_t b = m_borderWidth;
    uidraw::drawText(canvas, m_utf8, {b + 15, b + 4, w - b - 15, h - b - 4}, font(), m_textColour,
                     textFlags | uitext::Centre);
}

void UiButton::onFocusLost(UiComponent*) { repaint(true); }
void UiButton::onFocusGained(UiComponent*) { repaint(true); }

void UiButton::click() {
    // The listener may delete this button, so neither this method nor its callers may touch a
    // member after the call.
    if (m_listener) m_listener->clicked(*this, m_identifier);
}

bool UiButton::onKey(uint32_t key, bool isDown) {
    if (key != vk::Enter) return false;
    // Pressing Enter is consumed as well, but only the release clicks.
    if (!isDown) click();
    return true;
}

bool UiButton::onPointer(int32_t, int32_t, PenPhase phase) {
    if (phase == PenPhase::Down) {
        requestFocus(true);
        return false;
    }
    if (phase == PenPhase::Up) {
        UiScreen* screen = UiScreen::getInstance();
        // A press that began on another component and ended here does not click, nor does one
        // after which the focus has moved away.
        if (isFocused() && screen && screen->penDownTarget() == this) {
            click();
            return true;
        }
    }
    return false;
}

void UiButton::setText(const Text& text, bool beside) {
    m_text = text;
    // Kept in step with m_text, because measuring and drawing use the UTF-8 copy.
    m_utf8 = text::toUtf8(text);
    // Matters for image buttons only. A call without the argument puts the text back under the
    // picture.
    m_textBeside = beside;
    fit();
    if (isVisible()) repaint(false);
}

void UiButton::setFont(const UiFont* font) {
    m_font = font;
    fit();
}

void UiButton::setAutoSize(bool autoSize) {
    m_autoSize = autoSize;
    fit();
}

void UiButton::setImages(const UiBitmap* normal, const UiBitmap* focused) {
    m_normal = normal;
    m_focused = focused;
    fit();
    if (isVisible()) repaint(false);
}

void UiButton::setStyle(Style style, int32_t borderWidth, int32_t radius) {
    m_style = style;
    m_borderWidth = borderWidth;
    m_radius = radius;
    // The border width is part of the automatic size.
    fit();
    if (isVisible()) repaint(false);
}

void UiButton::setColours(UiColour text, UiColour border, UiColour fill, UiColour focusedFill) {
    m_textColour = text;
    m_borderColour = border;
    m_fill = fill;
    m_focusedFill = focusedFill;
    if (isVisible()) repaint(false);
}
