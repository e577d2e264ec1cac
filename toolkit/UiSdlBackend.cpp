/*
 * Connects a UiScreen to an SDL window: it creates the window and renderer, turns SDL events into
 * screen input and copies painted areas of the back buffer to the window. The screen works in
 * unzoomed pixels, so window sizes are multiplied by the zoom and incoming coordinates divided by
 * it. The texture persists between calls to present, which lets each call upload just one
 * rectangle.
 */
#include "toolkit/UiSdlBackend.h"

#include "toolkit/UiBitmap.h"
#include "toolkit/UiScreen.h"

#include <SDL.h>

#include <algorithm>

std::unique_ptr<UiScreen> UiScreen::createWindow(const UiScreenOptions& options, HResult* result) {
    // Only one screen may exist at a time, so this check comes before any SDL resource is created.
    if (getInstance()) {
        if (result) *result = hr::AlreadyExists;
        return nullptr;
    }
    // Zoom is raised to at least 1 because pump divides by it.
    auto backend = UiSdlBackend::create(options.width, options.height, std::max(options.zoom, 1),
                                        options.windowTitle);
    if (!backend) {
        if (result) *result = hr::Fail;
        return nullptr;
    }
    if (result) *result = hr::Ok;
    return createWith(options, std::move(backend));
}

std::unique_ptr<UiSdlBackend> UiSdlBackend::create(int32_t width, int32_t height, int32_t zoom,
                                                   const std::string& title) {
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return nullptr;
    // From here on an early return runs the destructor, which releases whatever was created so far
    // and balances the subsystem start above.
    std::unique_ptr<UiSdlBackend> b(new UiSdlBackend());
    b->m_zoom = zoom;
    // The window starts hidden and appears with show. A 240 x 320 screen at zoom 2 gets a 480 x
    // 640 window.
    b->m_window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                   width * zoom, height * zoom, SDL_WINDOW_HIDDEN);
    if (!b->m_window) return nullptr;
    b->m_renderer = SDL_CreateRenderer(b->m_window, -1, 0);
    // If SDL's default choice of renderer fails, software rendering is tried before giving up.
    if (!b->m_renderer) b->m_renderer = SDL_CreateRenderer(b->m_window, -1, SDL_RENDERER_SOFTWARE);
    if (!b->m_renderer) return nullptr;
    return b;
}

UiSdlBackend::~UiSdlBackend() {
    // The texture belongs to the renderer and the renderer to the window, so they are destroyed in
    // that order.
    if (m_texture) SDL_DestroyTexture(m_texture);
    if (m_renderer) SDL_DestroyRenderer(m_renderer);
    if (m_window) SDL_DestroyWindow(m_window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

uint32_t UiSdlBackend::windowId() const { return SDL_GetWindowID(m_window); }

// Returns 0 for a key without a mapping, which pump takes as a sign to drop the event.
uint32_t UiSdlBackend::virtualKey(int k) {
    switch (k) {
    case SDLK_F1: return vk::SoftLeft;
    case SDLK_F2: return vk::SoftRight;
    case SDLK_F6: return vk::F6;
    case SDLK_ESCAPE: return vk::Back;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return vk::Enter;
    case SDLK_LEFT: return vk::Left;
    case SDLK_UP: return vk::Up;
    case SDLK_RIGHT: return vk::Right;
    case SDLK_DOWN: return vk::Down;
    case SDLK_BACKSPACE: return 0x08;
    case SDLK_TAB: return 0x09;
    case SDLK_SPACE: return 0x20;
    default: break;
    }
    if (k >= SDLK_0 && k <= SDLK_9) return static_cast<uint32_t>('0' + (k - SDLK_0));
    // SDL numbers the keypad keys 1 to 9 in sequence with 0 after 9, so 0 needs its own test.
    if (k >= SDLK_KP_1 && k <= SDLK_KP_9) return static_cast<uint32_t>('1' + (k - SDLK_KP_1));
    if (k == SDLK_KP_0) return '0';
    // SDL letter codes are lower case while the result is upper case: SDLK_c gives 'C'.
    if (k >= SDLK_a && k <= SDLK_z) return static_cast<uint32_t>('A' + (k - SDLK_a));
    return 0;
}

void UiSdlBackend::pump(UiScreen& screen) {
    SDL_Event e;
    // Empties the whole queue, so one call delivers all waiting input in order.
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
        case SDL_QUIT:
            screen.requestClose();
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            if (const uint32_t key = virtualKey(e.key.keysym.sym))
                screen.handleKey(key, e.type == SDL_KEYDOWN);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // Only the left button acts as the pen. At zoom 2, window x 301 becomes screen x 150.
            if (e.button.button == SDL_BUTTON_LEFT)
                screen.handlePointer(e.button.x / m_zoom, e.button.y / m_zoom,
                                     e.type == SDL_MOUSEBUTTONDOWN ? PenPhase::Down : PenPhase::Up);
            break;
        case SDL_MOUSEMOTION:
            // Motion without the left button held is ignored, as a pen has no hover.
            if (e.motion.state & SDL_BUTTON_LMASK)
                screen.handlePointer(e.motion.x / m_zoom, e.motion.y / m_zoom, PenPhase::Move);
            break;
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                screen.handleResize(e.window.data1 / m_zoom, e.window.data2 / m_zoom);
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                screen.postActivate(true);
            } else if (e.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                screen.postActivate(false);
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                // The window's contents may be lost, so everything is marked for painting and a
                // frame is requested.
                screen.invalidateAll();
                screen.markDirty();
            }
            break;
        default:
            break;
        }
    }
}

void UiSdlBackend::present(const UiBitmap& backBuffer, const UiRect& rect) {
    if (!m_texture || m_textureWidth != backBuffer.width() || m_textureHeight != backBuffer.height()) {
        if (m_texture) SDL_DestroyTexture(m_texture);
        m_texture = SDL_CreateTexture(m_renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                      backBuffer.width(), backBuffer.height());
        m_textureWidth = backBuffer.width();
        m_textureHeight = backBuffer.height();
        // The new size is already stored, but the null texture makes the next call try again.
        if (!m_texture) return;
    }
    // Cairo may still hold pending drawing; the flush completes it before the pixels are read
    // directly.
    cairo_surface_flush(backBuffer.surface());
    const unsigned char* data = cairo_image_surface_get_data(backBuffer.surface());
    const int stride = cairo_image_surface_get_stride(backBuffer.surface());
    // The texture keeps what was shown; only the painted rectangle changes.
    SDL_Rect r{rect.left, rect.top, rect.width(), rect.height()};
    // The source starts at the rectangle's first pixel, at 4 bytes per pixel: with left 10, top 2
    // and a stride of 960 the offset is 2 * 960 + 40 = 1960.
    SDL_UpdateTexture(m_texture, &r, data + static_cast<ptrdiff_t>(rect.top) * stride + rect.left * 4, stride);
    // The whole texture is drawn every time, because SDL does not keep the render target's
    // contents after presenting. Without rectangles it is stretched over the window, which applies
    // the zoom.
    SDL_RenderCopy(m_renderer, m_texture, nullptr, nullptr);
    SDL_RenderPresent(m_renderer);
}

void UiSdlBackend::setTitle(const std::string& title) { SDL_SetWindowTitle(m_window, title.c_str()); }
void UiSdlBackend::setCursorVisible(bool visible) { SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE); }
void UiSdlBackend::show() { SDL_ShowWindow(m_window); }
void UiSdlBackend::hide() { SDL_HideWindow(m_window); }
