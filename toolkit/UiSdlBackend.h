#pragma once
// The screen's window on SDL2: one window of the client size times the zoom,
// a streaming texture the back buffer is copied into, and the translation of
// SDL's keyboard, mouse and window events into the screen's input (F1 and F2
// soft keys, Escape Back, arrows, Enter, digits; the left mouse button is the pen).

#include "toolkit/UiScreenBackend.h"

#include <memory>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

class UiSdlBackend final : public UiScreenBackend {
public:
    // Null when SDL's video cannot start or the window cannot be made.
    static std::unique_ptr<UiSdlBackend> create(int32_t width, int32_t height, int32_t zoom,
                                                const std::string& title);
    ~UiSdlBackend() override;

    void pump(UiScreen& screen) override;
    void present(const UiBitmap& backBuffer, const UiRect& rect) override;
    void setTitle(const std::string& title) override;
    void setCursorVisible(bool visible) override;
    void show() override;
    void hide() override;
    bool isHeadless() const override { return false; }
    uint32_t windowId() const;

private:
    UiSdlBackend() = default;
    // The virtual key of an SDL key, 0 for keys the program does not use.
    static uint32_t virtualKey(int sdlKey);

    SDL_Window* m_window = nullptr;
    SDL_Renderer* m_renderer = nullptr;
    SDL_Texture* m_texture = nullptr;
    int32_t m_textureWidth = 0;
    int32_t m_textureHeight = 0;
    int32_t m_zoom = 1;
};
