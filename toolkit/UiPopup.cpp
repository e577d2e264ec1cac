/*
 * Paints a container's children over a backdrop that is absent, solid or blended, depending on the
 * opacity. The blended kind comes from a bitmap filled on first use, and whatever changes its size
 * or look drops that bitmap so that the next paint rebuilds it.
 */
#include "toolkit/UiPopup.h"

#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"

#include <algorithm>

// m_alpha is computed from the already limited m_opacity, so m_opacity must stay declared first.
// An opacity of 90 gives an alpha of 229.
UiPopup::UiPopup(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t opacity, int32_t margin)
    : UiContainer(x, y, width, height), m_opacity(std::min<uint32_t>(opacity, 100)),
      m_alpha(m_opacity * 255 / 100), m_margin(margin) {
    setTransparent(true);
    setClipChildren(true);
}

void UiPopup::paintBackdrop(UiCanvas& canvas) {
    const UiRect area = UiRect::fromSize(m_margin, m_margin, width() - 2 * m_margin, height() - 2 * m_margin);
    if (m_opacity == 0 || area.isEmpty()) return;
    if (m_opacity >= 100) {
        uidraw::fillRect(canvas, area, getBackgroundColor());
        return;
    }
    if (!m_backdrop) {
        m_backdrop = UiBitmap::create(area.width(), area.height());
        if (m_backdrop) {
            UiCanvas c(m_backdrop->surface());
            uidraw::fillRect(c, {0, 0, area.width(), area.height()}, getBackgroundColor());
        }
    }
    if (m_backdrop) uidraw::blendBitmap(canvas, *m_backdrop, area.left, area.top, m_alpha);
}

void UiPopup::paint(UiCanvas& canvas) {
    paintBackdrop(canvas);
    UiContainer::paint(canvas);
}

void UiPopup::onResized(int32_t, int32_t) { m_backdrop.reset(); }

// The position is already in window coordinates, so no parent offset is added; while a cache is
// rendered the popup itself is the origin.
bool UiPopup::getScreenPosition(UiPoint* point) const {
    if (!point) return false;
    *point = isRenderingCache() ? UiPoint{0, 0} : UiPoint{x(), y()};
    return true;
}

void UiPopup::setBackgroundColor(UiColour colour) {
    UiContainer::setBackgroundColor(colour);
    m_backdrop.reset();
}

void UiPopup::setOpacity(uint32_t percent) {
    m_opacity = std::min<uint32_t>(percent, 100);
    m_alpha = m_opacity * 255 / 100;
    m_backdrop.reset();
}

void UiPopup::setMargin(int32_t pixels) {
    m_margin = pixels;
    m_backdrop.reset();
}
