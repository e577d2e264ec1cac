#include "screens/VlxUiTrackHeader.h"

#include "platform/Clock.h"
#include "screens/VlxTrackDetailsContent.h"
#include "toolkit/UiDraw.h"

VlxUiTrackHeader::VlxUiTrackHeader(int32_t x, int32_t y, int32_t width, int32_t coverSize,
                                   const UiFont* titleFont, const UiFont* artistsFont,
                                   uint32_t sizeClass)
    : UiComponent(x, y, width, coverSize + 4), m_coverSize(coverSize), m_titleFont(titleFont),
      m_artistsFont(artistsFont), m_sizeClass(sizeClass) {}

void VlxUiTrackHeader::setTrack(std::string title, std::string artists, const UiBitmap* coverArt) {
    m_title = std::move(title);
    m_artists = std::move(artists);
    m_cover = coverArt;
    repaint();
}

void VlxUiTrackHeader::paint(UiCanvas& canvas) {
    UiCanvasSaver saver(canvas);
    canvas.clipTo({0, 0, width(), height()});
    const UiRect square = UiRect::fromSize(2, 2, m_coverSize, m_coverSize);
    if (m_cover) {
        UiCanvasSaver coverSaver(canvas);
        canvas.clipTo(square);
        // Art of another size than asked for is scaled into the square.
        if (m_cover->width() == m_coverSize && m_cover->height() == m_coverSize)
            uidraw::drawBitmap(canvas, *m_cover, square.left, square.top);
        else
            uidraw::stretchBitmap(canvas, *m_cover, square);
    }
    const int32_t left = square.right + 8;
    const int32_t right = width() - 2;
    if (right <= left) return;
    const uint32_t flags = uitext::SingleLine | uitext::EndEllipsis | uitext::Left;
    int32_t y = 2;
    if (m_titleFont) {
        uidraw::drawText(canvas, m_title, {left, y, right, y + m_titleFont->height()}, *m_titleFont,
                         0xFFFFFF, flags);
        y += m_titleFont->height() + 2;
    }
    if (m_artistsFont)
        uidraw::drawText(canvas, m_artists, {left, y, right, y + m_artistsFont->height()},
                         *m_artistsFont, 0xFFFFFF, flags);
    if (isFocused()) uidraw::frameRect(canvas, {0, 0, width(), height()}, 0x808080);
}

bool VlxUiTrackHeader::onKey(uint32_t key, bool isDown) {
    if (key != vk::Left && key != vk::Right) return false;
    if (isDown && m_handler) m_handler->step(key == vk::Left ? -1 : 1);
    return true;
}

bool VlxUiTrackHeader::onPointer(int32_t x, int32_t, PenPhase phase) {
    const uint32_t now = Clock::current().tickCount();
    if (phase == PenPhase::Down) {
        m_penDown = true;
        m_penX = x;
        m_penTime = now;
        requestFocus(false);
        return true;
    }
    if (phase == PenPhase::Up && m_penDown) {
        m_penDown = false;
        const int step = VlxTrackDetailsContent::StrokeStep(x - m_penX, now - m_penTime, m_sizeClass);
        if (step != 0 && m_handler) m_handler->step(step);
    }
    return true;
}
