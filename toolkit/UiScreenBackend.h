#pragma once
// What the screen needs from the window system: delivering its events,
// showing the back buffer, and the window's title, cursor and visibility. The
// SDL window and the headless screen are the two implementations.

#include "toolkit/UiTypes.h"

#include <string>

class UiBitmap;
class UiScreen;

class UiScreenBackend {
public:
    virtual ~UiScreenBackend() = default;
    // Hands every pending window event to the screen (posting it).
    virtual void pump(UiScreen& screen) = 0;
    // Copies a rectangle of the back buffer to the window.
    virtual void present(const UiBitmap& backBuffer, const UiRect& rect) = 0;
    virtual void setTitle(const std::string&) {}
    virtual void setCursorVisible(bool) {}
    virtual void show() {}
    virtual void hide() {}
    virtual void setFullScreen(bool) {}
    virtual bool isHeadless() const = 0;
};

class UiHeadlessBackend final : public UiScreenBackend {
public:
    void pump(UiScreen&) override {}
    void present(const UiBitmap&, const UiRect&) override {}
    bool isHeadless() const override { return true; }
};
