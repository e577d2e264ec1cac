#pragma once
// What the toolkit's tests share: a clock the test moves by hand, a headless
// screen with a panel between the bars, and a plain coloured component that
// records what reaches it.

#include "platform/Clock.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiScreen.h"
#include "toolkit/UiScreenPanel.h"

#include <functional>
#include <memory>

class FakeClock final : public Clock {
public:
    uint32_t tickCount() const override { return tick; }
    uint64_t fileTimeNow() const override { return 0; }
    int32_t utcOffsetSeconds(uint64_t) const override { return 0; }
    uint32_t tick = 1000;
};

class TestBox : public UiComponent {
public:
    TestBox(int32_t x, int32_t y, int32_t w, int32_t h, UiColour colour = 0x00336699)
        : UiComponent(x, y, w, h), colour(colour) {}
    void paint(UiCanvas& canvas) override { uidraw::fillRect(canvas, {0, 0, width(), height()}, colour); }
    bool animate() override { return false; }
    bool onKey(uint32_t key, bool isDown) override {
        if (onKeyHook) return onKeyHook(key, isDown);
        return false;
    }
    void onFocusGained(UiComponent*) override { ++focusGained; }
    void onFocusLost(UiComponent*) override { ++focusLost; }
    UiColour colour;
    int focusGained = 0;
    int focusLost = 0;
    std::function<bool(uint32_t, bool)> onKeyHook;
};

class TestPanel : public UiScreenPanel {
public:
    using UiScreenPanel::UiScreenPanel;
    void onActivated() override { ++activated; }
    void onDeactivated() override { ++deactivated; }
    int activated = 0;
    int deactivated = 0;
};

// A headless 240 x 320 screen (no bars unless a test sets them), a fake clock
// and a current panel.
class ScreenFixture {
public:
    explicit ScreenFixture(int32_t width = 240, int32_t height = 320) {
        Clock::setCurrent(&clock);
        UiScreenOptions options;
        options.width = width;
        options.height = height;
        options.dpi = 96;
        options.pace = false;
        screen = UiScreen::createHeadless(options);
        panel = std::make_unique<TestPanel>(0, 0, width, height);
        panel->setTransparent(false);
        panel->setBackgroundColor(0x00000000);
        screen->setPanel(panel.get());
    }
    ~ScreenFixture() {
        panel.reset();
        screen.reset();
        Clock::setCurrent(nullptr);
    }
    // Runs frames, moving the clock by stepMs before each.
    void frames(int count, uint32_t stepMs = 28) {
        for (int i = 0; i < count; ++i) {
            clock.tick += stepMs;
            screen->runFrame();
        }
    }
    void tap(int32_t x, int32_t y) {
        screen->handlePointer(x, y, PenPhase::Down);
        screen->handlePointer(x, y, PenPhase::Up);
    }
    void press(uint32_t key) {
        screen->handleKey(key, true);
        screen->handleKey(key, false);
    }
    UiColour pixel(int32_t x, int32_t y) {
        screen->paintAll();
        return screen->backBuffer()->pixel(x, y);
    }

    FakeClock clock;
    std::unique_ptr<UiScreen> screen;
    std::unique_ptr<TestPanel> panel;
};
