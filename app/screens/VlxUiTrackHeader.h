#pragma once
// The header of the track details screen: the cover art in a square of the
// screen's cover-art size, with the track's display title and artists beside
// it in white, each one line ending with an ellipsis when too long. It is
// where the user steps to the neighbouring track: Left and Right while it has
// the focus, or a quick horizontal stroke of the pen across it (a stroke to
// the left steps forward, to the right back).

#include "toolkit/UiBitmap.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiFont.h"

#include <string>

class VlxUiTrackHeader : public UiComponent {
public:
    class StepHandler {
    public:
        virtual ~StepHandler() = default;
        virtual void step(int direction) = 0;
    };

    // Fonts not owned; sizeClass is the screen's size class (strokes need
    // 40 pixels on classes 0 to 3, 80 on the others).
    VlxUiTrackHeader(int32_t x, int32_t y, int32_t width, int32_t coverSize, const UiFont* titleFont,
                     const UiFont* artistsFont, uint32_t sizeClass);

    void setStepHandler(StepHandler* handler) { m_handler = handler; }
    // Texts (UTF-8) and the cover art (not owned; null leaves the square empty).
    void setTrack(std::string title, std::string artists, const UiBitmap* coverArt);
    const UiBitmap* coverArt() const { return m_cover; }

    void paint(UiCanvas& canvas) override;
    bool animate() override { return false; }
    bool onKey(uint32_t key, bool isDown) override;
    bool onPointer(int32_t x, int32_t y, PenPhase phase) override;

private:
    int32_t m_coverSize;
    const UiFont* m_titleFont;
    const UiFont* m_artistsFont;
    uint32_t m_sizeClass;
    std::string m_title;
    std::string m_artists;
    const UiBitmap* m_cover = nullptr;
    StepHandler* m_handler = nullptr;
    int32_t m_penX = 0;
    uint32_t m_penTime = 0;
    bool m_penDown = false;
};
