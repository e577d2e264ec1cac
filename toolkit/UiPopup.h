#pragma once
// An overlay container shown above the current panel (UiScreen::addPopup),
// positioned in window coordinates, with a translucent backdrop: a rectangle
// inset by the margin, filled with the background colour and blended with
// the popup's opacity (0 to 100 percent). The backdrop is rendered once and
// kept until the size, colour, opacity or margin changes.

#include "toolkit/UiContainer.h"

#include <memory>

class UiScreen;

class UiPopup : public UiContainer {
public:
    UiPopup(int32_t x, int32_t y, int32_t width, int32_t height, uint32_t opacity, int32_t margin);

    void paint(UiCanvas& canvas) override;
    void onResized(int32_t width, int32_t height) override;
    bool getScreenPosition(UiPoint* point) const override;
    bool isVisible() const override { return m_screen != nullptr && visibleFlag(); }
    bool isOnScreen() const override { return isVisible(); }
    void setBackgroundColor(UiColour colour) override;

    void setOpacity(uint32_t percent);
    void setMargin(int32_t pixels);
    uint32_t opacity() const { return m_opacity; }
    uint32_t alpha() const { return m_alpha; }
    int32_t margin() const { return m_margin; }
    UiScreen* shownOn() const { return m_screen; }
    // Set by the screen while the popup is one of its overlays.
    void setShownOn(UiScreen* screen) { m_screen = screen; }

protected:
    void paintBackdrop(UiCanvas& canvas);

private:
    uint32_t m_opacity;
    uint32_t m_alpha;
    int32_t m_margin;
    UiScreen* m_screen = nullptr;
    std::unique_ptr<UiBitmap> m_backdrop;
};
