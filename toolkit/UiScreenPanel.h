#pragma once
// The top-level container that fills the window between the title bar and the
// softkey bar. Exactly one panel is current (UiScreen::setPanel); it is the
// only one that counts as visible. A panel that is not live (its live flag 0,
// as while a modal dialog runs above it) takes no pen input, its focused
// descendants get no keys and the frame loop does not animate it.

#include "toolkit/UiContainer.h"

#include <atomic>

class UiScreenPanel : public UiContainer {
public:
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void activated(UiScreenPanel& panel) = 0;
        virtual void deactivated(UiScreenPanel& panel) = 0;
    };

    UiScreenPanel(int32_t x, int32_t y, int32_t width, int32_t height);

    bool getScreenPosition(UiPoint* point) const override;
    bool isVisible() const override;
    bool isOnScreen() const override { return isVisible(); }

    virtual void notifyActivated();
    virtual void notifyDeactivated();
    virtual void onActivated() {}
    virtual void onDeactivated() {}

    void setPanelEventHandler(EventHandler* handler) { m_panelHandler = handler; }
    bool isLive() const { return m_live.load() != 0; }
    // Returns the previous value (interlocked exchange).
    int32_t setLive(bool live) { return m_live.exchange(live ? 1 : 0); }

private:
    std::atomic<int32_t> m_live{1};
    EventHandler* m_panelHandler = nullptr;
};
