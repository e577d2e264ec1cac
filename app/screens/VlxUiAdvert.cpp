/*
 * Paints an advert area according to its state and tells a listener when the user selects it with
 * Enter or the pen. apply turns an answer into state, image, text and visibility, and paint works
 * from those stored values alone. The font and the image are held as plain pointers, so they must
 * stay alive while they are set here.
 */
#include "screens/VlxUiAdvert.h"

#include "toolkit/UiDraw.h"
#include "toolkit/UiScreen.h"

VlxUiAdvert::VlxUiAdvert(int32_t x, int32_t y, int32_t width, int32_t height,
                         std::string loadingText, std::string advertText, const UiFont* font,
                         const UiBitmap* bitmap)
    : UiComponent(x, y, width, height), m_loadingText(std::move(loadingText)),
      m_text(std::move(advertText)), m_font(font), m_bitmap(nullptr) {
    // Goes through the setter so that the stored image size is set together with the pointer.
    setBitmap(bitmap);
}

void VlxUiAdvert::setState(uint32_t state) {
    if (state == m_state) return;
    m_state = state;
    repaint();
}

void VlxUiAdvert::setBitmap(const UiBitmap* bitmap) {
    m_bitmap = bitmap;
    m_imageWidth = bitmap ? bitmap->width() : 0;
    m_imageHeight = bitmap ? bitmap->height() : 0;
    repaint();
}

void VlxUiAdvert::setText(std::string utf8) {
    m_text = std::move(utf8);
    repaint();
}

// Pending is tested first, so an image or text in a pending answer is ignored.
void VlxUiAdvert::apply(const Answer& answer) {
    if (answer.pending) {
        setBitmap(nullptr);
        setState(Loading);
        setVisible(true);
    } else if (!answer.image && answer.text.empty()) {
        // The focus moves on before hiding, so that it does not stay on an invisible component.
        if (isFocused()) moveFocusOn(true);
        setVisible(false);
    } else {
        setBitmap(answer.image);
        setText(answer.text);
        // In this state the text is drawn only if there is no image.
        setState(Image);
        setVisible(true);
    }
    repaint();
}

void VlxUiAdvert::drawLine(UiCanvas& canvas, const std::string& utf8, const UiRect& rect) {
    // A very small area has no room for text: at a width of 4 the inset runs from 2 to 2 and is
    // empty.
    if (!m_font || utf8.empty() || rect.isEmpty()) return;
    uidraw::drawText(canvas, utf8, rect, *m_font, TextColour,
                     uitext::Centre | uitext::VCentre | uitext::SingleLine | uitext::EndEllipsis);
}

void VlxUiAdvert::paint(UiCanvas& canvas) {
    UiCanvasSaver saver(canvas);
    const UiRect all{0, 0, width(), height()};
    // Needed for large images: one 240 wide in an area of 200 is drawn from -20, and 20 pixels are
    // cut off on each side.
    canvas.clipTo(all);
    uidraw::fillRect(canvas, all, m_background);
    const UiRect inset{2, 2, width() - 2, height() - 2};
    if (m_state == Loading) {
        drawLine(canvas, m_loadingText, inset);
    } else if (m_state == Image || m_state == ImageAndText) {
        if (m_bitmap) {
            // Centred: a larger image shows its middle, a smaller one sits in
            // the middle with the background around it.
            uidraw::drawBitmap(canvas, *m_bitmap, (width() - m_imageWidth) / 2,
                               (height() - m_imageHeight) / 2);
        }
        if (m_state == ImageAndText && m_bitmap) {
            const int32_t line = m_font ? m_font->height() : 0;
            // With a height of 60 and a font height of 20 the line runs from 40 to 58. The lower
            // limit of 2 keeps a tall font inside the border.
            drawLine(canvas, m_text, {2, std::max(2, height() - line), width() - 2, height() - 2});
        } else if (m_state == ImageAndText || !m_bitmap) {
            drawLine(canvas, m_text, inset);
        }
    }
    // Drawn last, so that the image cannot cover the focus frame.
    if (isFocused()) uidraw::frameRect(canvas, all, FocusColour);
}

bool VlxUiAdvert::onKey(uint32_t key, bool isDown) {
    if (key != vk::Enter) return false;
    // Selects on release; the press is consumed without effect.
    if (!isDown && m_listener) m_listener->advertSelected(*this);
    return true;
}

bool VlxUiAdvert::onPointer(int32_t, int32_t, PenPhase phase) {
    if (phase == PenPhase::Down) {
        requestFocus(false);
        return true;
    }
    if (phase == PenPhase::Up) {
        UiScreen* screen = UiScreen::getInstance();
        // The pen must have gone down on this component and the focus must still be here, so a pen
        // that slides in from elsewhere selects nothing.
        if (isFocused() && screen && screen->penDownTarget() == this && m_listener)
            m_listener->advertSelected(*this);
        return true;
    }
    return true;
}
