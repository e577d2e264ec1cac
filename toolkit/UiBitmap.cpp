/*
 * Owns a Cairo image surface and reads single pixels from its memory. pixel and alpha check the
 * bounds and then share rawPixel, which does not.
 */
#include "toolkit/UiBitmap.h"

std::unique_ptr<UiBitmap> UiBitmap::create(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo reports failure through a surface in an error state, not a null pointer; that surface
    // is released like any other.
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    return std::make_unique<UiBitmap>(s);
}

UiBitmap::UiBitmap(cairo_surface_t* surface)
    : m_surface(surface), m_width(cairo_image_surface_get_width(surface)),
      m_height(cairo_image_surface_get_height(surface)) {}

UiBitmap::~UiBitmap() { cairo_surface_destroy(m_surface); }

static uint32_t rawPixel(cairo_surface_t* s, int32_t x, int32_t y) {
    // Pending drawing must reach the memory before it is read directly.
    cairo_surface_flush(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // The stride is in bytes and may exceed width * 4.
    return *reinterpret_cast<const uint32_t*>(data + static_cast<ptrdiff_t>(y) * stride + x * 4);
}

UiColour UiBitmap::pixel(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    const uint32_t argb = rawPixel(m_surface, x, y);
    // The channels are returned as stored, still multiplied by alpha, so a half-transparent white
    // reads as mid grey.
    return uiRgb((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF);
}

uint32_t UiBitmap::alpha(int32_t x, int32_t y) const {
    if (x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    return rawPixel(m_surface, x, y) >> 24;
}
