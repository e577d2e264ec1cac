#pragma once
// An owned 32-bit premultiplied ARGB bitmap (a Cairo image surface): the back
// buffer, component caches, bar gradients, popup backdrops and the images the
// screens draw. The surface is released with the bitmap.

#include "toolkit/UiTypes.h"

#include <cairo.h>

#include <memory>

class UiBitmap {
public:
    // Null when the size is not positive or the surface cannot be made.
    static std::unique_ptr<UiBitmap> create(int32_t width, int32_t height);
    // Takes over a surface reference (the bitmap releases it).
    explicit UiBitmap(cairo_surface_t* surface);
    ~UiBitmap();
    UiBitmap(const UiBitmap&) = delete;
    UiBitmap& operator=(const UiBitmap&) = delete;

    int32_t width() const { return m_width; }
    int32_t height() const { return m_height; }
    cairo_surface_t* surface() const { return m_surface; }

    // The colour at a pixel, alpha dropped (0x00BBGGRR); 0 outside the bitmap.
    UiColour pixel(int32_t x, int32_t y) const;
    // The alpha of a pixel (0 transparent, 255 opaque).
    uint32_t alpha(int32_t x, int32_t y) const;

private:
    cairo_surface_t* m_surface;
    int32_t m_width;
    int32_t m_height;
};
