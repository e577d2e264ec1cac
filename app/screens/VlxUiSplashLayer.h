#pragma once
// The hand-over from the splash to the first real screen: an overlay over the
// whole window holding a snapshot of the splash, faded out over one second
// above the new panel. While it runs it takes the screen's input; a key or a
// pen release ends it at once, after which input goes to the new panel.

#include "toolkit/UiPopup.h"
#include "toolkit/UiScreen.h"

#include <memory>

class UiBitmap;
class VlxAppMgr;

class VlxUiSplashLayer final : public UiPopup, public UiScreen::InputEventHandler {
public:
    static constexpr uint32_t FadeMs = 1000;

    VlxUiSplashLayer(VlxAppMgr& manager, std::unique_ptr<UiBitmap> snapshot);
    ~VlxUiSplashLayer() override;

    void start();
    void finish();
    uint32_t fadeAlpha() const { return m_alpha; }
    bool finished() const { return m_finished; }

    void paint(UiCanvas& canvas) override;
    bool animate() override;

    bool key(UiScreen& screen, uint32_t key, bool isDown) override;
    bool pointer(UiScreen& screen, int32_t x, int32_t y, PenPhase phase) override;

private:
    VlxAppMgr& m_manager;
    std::unique_ptr<UiBitmap> m_snapshot;
    uint32_t m_alpha = 255;
    uint32_t m_startTick = 0;
    bool m_started = false;
    bool m_finished = false;
};
