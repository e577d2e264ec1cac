/*
 * Shows one line of text, wrapped text or a picture, the kind being fixed at construction. Text is
 * kept with a UTF-8 copy, which both measuring and painting read. Changes to the text, font or
 * size pass through fit, which resizes an auto-sizing label before it is repainted. Fonts, bitmaps
 * and images are held as plain pointers, so they must outlive their use here.
 */
#include "toolkit/UiLabel.h"

#include "imaging/WmImage.h"
#include "toolkit/UiDraw.h"

UiLabel::UiLabel(int32_t x, int32_t y, int32_t width, int32_t height, bool wrap, const Text& text,
                 const UiFont* font, UiColour textColour, bool autoSize)
    : UiComponent(x, y, width, height), m_kind(wrap ? Kind::Wrapped : Kind::SingleLine), m_text(text),
      m_utf8(text::toUtf8(text)), m_font(font), m_autoSize(autoSize), m_textColour(textColour) {
    setEnabled(false);
    fit();
}

UiLabel::UiLabel(int32_t x, int32_t y, int32_t width, int32_t height, const UiBitmap* bitmap,
                 bool keepWidth, bool keepHeight)
    : UiComponent(x, y, width, height), m_kind(Kind::Image), m_bitmap(bitmap) {
    setEnabled(false);
    // A null bitmap leaves the given size; otherwise each dimension not kept is taken from the
    // bitmap.
    if (bitmap) setSize(keepWidth ? width : bitmap->width(), keepHeight ? height : bitmap->height(), true);
}

const UiFont& UiLabel::defaultFont() {
    static const std::unique_ptr<UiFont> font = UiFont::create(16, 400);
    return *font;
}

const UiFont& UiLabel::font() const { return m_font ? *m_font : defaultFont(); }

void UiLabel::fit() {
    // Since onResized calls fit, the m_fitting flag stops a setSize made below from starting
    // another round of fitting.
    if (!m_autoSize || m_kind == Kind::Image || m_fitting) return;
    m_fitting = true;
    if (m_kind == Kind::SingleLine) {
        const UiPoint size = uidraw::measureText(m_utf8, font(), 0, uitext::SingleLine);
        // The extra 2 pixels are the 1-pixel margin that paint leaves on each side: text 50 wide
        // gives a label of 52. The font height is the minimum, so an empty text still keeps a full
        // line.
        setSize(size.x + 2, std::max(size.y, font().height()) + 2);
    } else {
        // Wraps at the width paint will use, so a label 100 wide measures at 98 and the line
        // breaks agree.
        const UiPoint size = uidraw::measureText(m_utf8, font(), width() - 2, uitext::WordBreak);
        setSize(width(), size.y + 2);
    }
    m_fitting = false;
}

void UiLabel::onResized(int32_t, int32_t) { fit(); }

void UiLabel::paint(UiCanvas& canvas) {
    UiCanvasSaver saver(canvas);
    if (m_kind == Kind::Image) {
        if (m_clip) canvas.clipTo({0, 0, width(), height()});
        // The bitmap is looked at first, but the setters clear the other pointer, so at most one
        // is set.
        if (m_bitmap) {
            if (m_stretch) uidraw::stretchBitmap(canvas, *m_bitmap, {0, 0, width(), height()});
            else uidraw::drawBitmap(canvas, *m_bitmap, (width() - m_bitmap->width()) / 2, (height() - m_bitmap->height()) / 2);
        } else if (m_image && m_image->width() > 0) {
            if (m_stretch) {
                const UiRect r{0, 0, width(), height()};
                uiimage::draw(canvas, *m_image, &r).ignore();
            } else {
                // Only the part inside the clip box is drawn: large images stay cheap.
                const int32_t ix = (width() - m_image->width()) / 2;
                const int32_t iy = (height() - m_image->height()) / 2;
                // With a label 100 wide and an image 300 wide, ix is -100; a clip box from 0 to
                // 100 then draws source columns 100 to 200. Source and target sizes are equal, so
                // nothing is scaled.
                const UiRect visible = canvas.clipBox().intersect(UiRect::fromSize(ix, iy, m_image->width(), m_image->height()));
                if (!visible.isEmpty())
                    uiimage::draw(canvas, *m_image, visible.left, visible.top, visible.width(), visible.height(),
                                  visible.left - ix, visible.top - iy, visible.width(), visible.height())
                        .ignore();
            }
        }
        return;
    }
    if (!m_transparent) uidraw::fillRect(canvas, {0, 0, width(), height()}, m_background);
    uint32_t flags = uitext::EndEllipsis;
    flags |= m_kind == Kind::SingleLine ? (uitext::SingleLine | uitext::VCentre) : uitext::WordBreak;
    flags |= m_align == Align::Centre ? uitext::Centre : m_align == Align::Right ? uitext::Right : uitext::Left;
    uidraw::drawText(canvas, m_utf8, {1, 1, width() - 1, height() - 1}, font(), m_textColour, flags);
}

void UiLabel::setText(const Text& text) {
    m_text = text;
    m_utf8 = text::toUtf8(text);
    // Must follow the UTF-8 update, because fit measures m_utf8.
    fit();
    if (isVisible()) repaint(false);
}

void UiLabel::setFont(const UiFont* font) {
    m_font = font;
    fit();
    if (isVisible()) repaint(false);
}

void UiLabel::setAutoSize(bool autoSize) {
    m_autoSize = autoSize;
    // Switching auto-sizing off keeps the last fitted size.
    fit();
}

void UiLabel::setColours(UiColour text, bool transparent, UiColour background) {
    m_textColour = text;
    m_transparent = transparent;
    m_background = background;
    if (isVisible()) repaint(false);
}

void UiLabel::setAlignment(Align align) {
    m_align = align;
    if (isVisible()) repaint(false);
}

void UiLabel::setClip(bool clip) {
    m_clip = clip;
    if (isVisible()) repaint(false);
}

void UiLabel::setStretch(bool stretch) { m_stretch = stretch; }

void UiLabel::setBitmap(const UiBitmap* bitmap) {
    if (m_kind != Kind::Image) return;
    m_bitmap = bitmap;
    // Clearing the image keeps the two sources exclusive. The label's size stays as it is, unlike
    // in the bitmap constructor.
    m_image = nullptr;
    if (isVisible()) repaint(false);
}

void UiLabel::setImage(const WmImage* image) {
    if (m_kind != Kind::Image) return;
    m_image = image;
    m_bitmap = nullptr;
    if (isVisible()) repaint(false);
}
