/*
 * Draws covers and icons as PNG and adverts as JPEG, and fits supplied images into a box. Drawing
 * goes through a cairo surface: covers and icons are written straight to PNG, while adverts are
 * first copied into a pixbuf, which encodes the JPEG. Supplied bytes take another path: a pixbuf
 * loader decodes them, and the result is scaled, flattened if needed and encoded. Failures of
 * drawing, decoding or encoding come back as an empty string, so callers must test for that. No
 * state is kept between calls.
 */
#include "service/images/SvcArtwork.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

struct SurfaceCloser {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextCloser {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
// Takes void* so that one deleter serves both pixbufs and loaders, which are GObjects.
struct ObjectUnref {
    void operator()(void* o) const { g_object_unref(o); }
};
using Surface = std::unique_ptr<cairo_surface_t, SurfaceCloser>;
using Context = std::unique_ptr<cairo_t, ContextCloser>;
using Pixbuf = std::unique_ptr<GdkPixbuf, ObjectUnref>;
using Loader = std::unique_ptr<GdkPixbufLoader, ObjectUnref>;

constexpr unsigned kMaxEdge = 2048;

// Cairo calls this repeatedly with pieces of the PNG; closure is the std::string that collects
// them.
cairo_status_t appendToString(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

// Returns nothing rather than a partial PNG when writing fails. A surface that could not be
// created also ends here, since cairo hands out an error object instead of null.
std::string surfacePng(cairo_surface_t* surface) {
    std::string out;
    cairo_surface_flush(surface);
    if (cairo_surface_write_to_png_stream(surface, appendToString, &out) != CAIRO_STATUS_SUCCESS)
        return {};
    return out;
}

// The save call allocates buffer, which is released with g_free whether or not saving worked. The
// bytes are copied by size because image data contains zero bytes.
std::string encodePixbuf(GdkPixbuf* pixbuf, SvcArtwork::Encoding encoding) {
    gchar* buffer = nullptr;
    gsize size = 0;
    gboolean ok = encoding == SvcArtwork::Encoding::Jpeg
                      ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr,
                                                  "quality", "85", nullptr)
                      : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    std::string out;
    if (ok && buffer)
        out.assign(buffer, size);
    g_free(buffer);
    return out;
}

// Cairo's premultiplied ARGB to an RGB pixbuf (JPEG has no alpha).
Pixbuf pixbufFromSurface(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    int w = cairo_image_surface_get_width(surface);
    int h = cairo_image_surface_get_height(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* src = cairo_image_surface_get_data(surface);
    Pixbuf pb(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h));
    // Cairo gives no pixel data for a surface in an error state.
    if (!pb || !src)
        return nullptr;
    unsigned char* dst = gdk_pixbuf_get_pixels(pb.get());
    int dstStride = gdk_pixbuf_get_rowstride(pb.get());
    // Rows may be padded, so each is found by its own stride, not by width. ARGB32 pixels are
    // native-endian words, hence the shifts instead of byte offsets. Alpha is dropped without
    // undoing the premultiplication, which is exact only for opaque pixels; advertJpeg paints its
    // whole surface opaque first.
    for (int y = 0; y < h; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(src + y * stride);
        for (int x = 0; x < w; ++x) {
            uint32_t p = row[x];
            unsigned char* d = dst + y * dstStride + x * 3;
            d[0] = static_cast<unsigned char>(p >> 16);
            d[1] = static_cast<unsigned char>(p >> 8);
            d[2] = static_cast<unsigned char>(p);
        }
    }
    return pb;
}

// 32-bit FNV-1a, relying on unsigned wrap-around. The same text gives the same value in every
// process, which std::hash does not promise.
uint32_t hashOf(const std::string& s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

// A scale above 1 brightens and each channel stops at full: 0xE0 at 1.4 would be 1.23 and becomes
// 1.0.
void setRgb(cairo_t* cr, uint32_t rgb, double scale = 1.0) {
    auto channel = [&](int shift) {
        return std::min(1.0, ((rgb >> shift) & 0xFF) / 255.0 * scale);
    };
    cairo_set_source_rgb(cr, channel(16), channel(8), channel(0));
}

// Writes `text` centred at y, shrinking the font until it fits `width`.
void centredText(cairo_t* cr, const std::string& text, double width, double y, double fontSize) {
    cairo_set_font_size(cr, fontSize);
    cairo_text_extents_t ext;
    cairo_text_extents(cr, text.c_str(), &ext);
    // Each round takes a tenth off the size. Shrinking ends once the size is 6 or less, so a very
    // long text can still be wider than width.
    while (ext.width > width && fontSize > 6) {
        fontSize *= 0.9;
        cairo_set_font_size(cr, fontSize);
        cairo_text_extents(cr, text.c_str(), &ext);
    }
    // Subtracting x_bearing centres the visible ink, not the pen origin. y is the baseline, and x
    // counts from the current origin, so callers translate first to get a margin.
    cairo_move_to(cr, (width - ext.width) / 2 - ext.x_bearing + (width * 0.0), y);
    cairo_show_text(cr, text.c_str());
}

// Cuts a UTF-8 text to at most `maxBytes`, on a character boundary.
std::string shortened(const std::string& s, size_t maxBytes) {
    if (s.size() <= maxBytes)
        return s;
    // If the first byte cut off is a continuation byte (10xxxxxx), the cut would split a
    // character, so it moves back to that character's lead byte. With maxBytes 60 and a two-byte
    // character at 59 and 60, end becomes 59. The dots are added after the cut.
    size_t end = maxBytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80)
        --end;
    return s.substr(0, end) + "...";
}

} // namespace

namespace SvcArtwork {

std::string coverPng(const std::string& title, const std::string& artist, unsigned size) {
    size = std::clamp(size, 16u, kMaxEdge);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size), int(size)));
    Context cr(cairo_create(surface.get()));
    // The line break keeps title and artist apart, so "ab" with "c" hashes differently from "a"
    // with "bc".
    uint32_t h = hashOf(title + "\n" + artist);
    // Forces bit 6 of every channel on, so each lies between 0x40 and 0xFF and the base colour is
    // never near black.
    uint32_t base = 0x404040 | (h & 0xBFBFBF);
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, size, size);
    auto stop = [&](double at, uint32_t rgb, double scale) {
        cairo_pattern_add_color_stop_rgb(gradient, at,
                                         std::min(1.0, ((rgb >> 16) & 0xFF) / 255.0 * scale),
                                         std::min(1.0, ((rgb >> 8) & 0xFF) / 255.0 * scale),
                                         std::min(1.0, (rgb & 0xFF) / 255.0 * scale));
    };
    stop(0, base, 1.0);
    stop(1, base, 0.35);
    cairo_set_source(cr.get(), gradient);
    cairo_paint(cr.get());
    // The context holds its own reference to the gradient, so this only gives up ours.
    cairo_pattern_destroy(gradient);
    // A record drawn behind the texts.
    setRgb(cr.get(), 0x000000);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 0.35);
    cairo_arc(cr.get(), size * 0.5, size * 0.42, size * 0.26, 0, 2 * M_PI);
    cairo_fill(cr.get());
    setRgb(cr.get(), base, 1.2);
    cairo_arc(cr.get(), size * 0.5, size * 0.42, size * 0.06, 0, 2 * M_PI);
    cairo_fill(cr.get());
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    double margin = size * 0.08;
    // Moves the origin in by the margin, so that a text centred in the reduced width is centred on
    // the cover: at size 100, 84 wide starting at 8.
    cairo_save(cr.get());
    cairo_translate(cr.get(), margin, 0);
    centredText(cr.get(), shortened(title.empty() ? "Unknown title" : title, 60), size - 2 * margin,
                size * 0.82, size * 0.09);
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    centredText(cr.get(), shortened(artist.empty() ? "Unknown artist" : artist, 60),
                size - 2 * margin, size * 0.93, size * 0.065);
    cairo_restore(cr.get());
    return surfacePng(surface.get());
}

std::string iconPng(const std::string& letter, uint32_t rgb, unsigned size, bool focused) {
    size = std::clamp(size, 8u, kMaxEdge);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size), int(size)));
    Context cr(cairo_create(surface.get()));
    double r = size * 0.2;
    double s = size;
    // The four corner arcs run clockwise from the top right; cairo joins each to the next with a
    // straight edge, and closing the path adds the last one.
    cairo_new_sub_path(cr.get());
    cairo_arc(cr.get(), s - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr.get(), s - r, s - r, r, 0, M_PI / 2);
    cairo_arc(cr.get(), r, s - r, r, M_PI / 2, M_PI);
    cairo_arc(cr.get(), r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr.get());
    setRgb(cr.get(), rgb, focused ? 1.4 : 1.0);
    // Keeps the outline for the stroke below. As it runs along the surface edge, the outer half of
    // the stroke is clipped: at size 100, 4 of 8 pixels show.
    cairo_fill_preserve(cr.get());
    if (focused) {
        cairo_set_source_rgb(cr.get(), 1, 1, 1);
        cairo_set_line_width(cr.get(), size * 0.08);
        cairo_stroke(cr.get());
    }
    // Without focus nothing has consumed the preserved outline, so it is dropped before the text.
    cairo_new_path(cr.get());
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    centredText(cr.get(), letter, s, s * 0.7, s * 0.6);
    return surfacePng(surface.get());
}

std::string advertJpeg(unsigned width, unsigned height, const std::string& heading,
                       const std::string& line) {
    width = std::clamp(width, 16u, kMaxEdge);
    height = std::clamp(height, 16u, kMaxEdge);
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(width), int(height)));
    Context cr(cairo_create(surface.get()));
    cairo_pattern_t* gradient = cairo_pattern_create_linear(0, 0, 0, height);
    cairo_pattern_add_color_stop_rgb(gradient, 0, 0x14 / 255.0, 0x8B / 255.0, 0xE4 / 255.0);
    cairo_pattern_add_color_stop_rgb(gradient, 1, 0x00 / 255.0, 0x37 / 255.0, 0x68 / 255.0);
    cairo_set_source(cr.get(), gradient);
    cairo_paint(cr.get());
    cairo_pattern_destroy(gradient);
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    // Positions are fractions of the height: at 100 the heading has its baseline at 50 and starts
    // at font size 36, the line at 85 and 20.
    centredText(cr.get(), heading, width, height * 0.5, height * 0.36);
    cairo_select_font_face(cr.get(), "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           CAIRO_FONT_WEIGHT_NORMAL);
    centredText(cr.get(), line, width, height * 0.85, height * 0.2);
    Pixbuf pb = pixbufFromSurface(surface.get());
    return pb ? encodePixbuf(pb.get(), Encoding::Jpeg) : std::string();
}

std::string scaled(const std::string& bytes, unsigned width, unsigned height, Encoding encoding) {
    // Sizes outside 1 to kMaxEdge are refused here, not clamped as in the drawing functions.
    if (width == 0 || height == 0 || width > kMaxEdge || height > kMaxEdge || bytes.empty())
        return {};
    Loader loader(gdk_pixbuf_loader_new());
    if (!loader)
        return {};
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), &error);
    if (error) {
        g_error_free(error);
        // GLib expects a null error on entry, so it is reset before the close call reuses it.
        error = nullptr;
    }
    // Close stands first in the condition so that it runs even after a failed write; it also
    // finishes decoding, so the pixbuf is fetched only afterwards.
    ok = gdk_pixbuf_loader_close(loader.get(), &error) && ok;
    if (error)
        g_error_free(error);
    // The loader owns this pixbuf, so it is not unreferenced here and is valid only while loader
    // lives.
    GdkPixbuf* source = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
    if (!source)
        return {};
    int sw = gdk_pixbuf_get_width(source);
    int sh = gdk_pixbuf_get_height(source);
    if (sw <= 0 || sh <= 0)
        return {};
    // The smaller ratio keeps the proportions and fits both sides; enlargement stops at four
    // times. A 100x50 source for a 1000x1000 box gets 10, then 4, giving 400x200.
    double factor = std::min(double(width) / sw, double(height) / sh);
    factor = std::min(factor, 4.0);
    // A very flat or narrow image could round to zero: 2000x4 into 100x100 has a height of 0.2,
    // which becomes 1.
    int tw = std::max(1, int(std::lround(sw * factor)));
    int th = std::max(1, int(std::lround(sh * factor)));
    Pixbuf target(gdk_pixbuf_scale_simple(source, tw, th, GDK_INTERP_BILINEAR));
    if (!target)
        return {};
    if (encoding == Encoding::Jpeg && gdk_pixbuf_get_has_alpha(target.get())) {
        // JPEG cannot hold alpha: composite over white first.
        Pixbuf flat(gdk_pixbuf_composite_color_simple(target.get(), tw, th, GDK_INTERP_NEAREST, 255,
                                                      8, 0xFFFFFF, 0xFFFFFF));
        Pixbuf rgb(flat ? gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, tw, th) : nullptr);
        if (!rgb)
            return {};
        // The composite still has four bytes per pixel, so the copy steps by 4 in flat and by 3 in
        // rgb, leaving out the alpha byte.
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x) {
                const guchar* s = gdk_pixbuf_get_pixels(flat.get()) +
                                  y * gdk_pixbuf_get_rowstride(flat.get()) + x * 4;
                guchar* d = gdk_pixbuf_get_pixels(rgb.get()) +
                            y * gdk_pixbuf_get_rowstride(rgb.get()) + x * 3;
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
            }
        return encodePixbuf(rgb.get(), encoding);
    }
    return encodePixbuf(target.get(), encoding);
}

// Judges by the leading signature only and does not decode, so a truncated image still gets its
// type. Anything else, including input too short to hold a signature, gives an empty string.
std::string mimeOf(const std::string& bytes) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
        static_cast<unsigned char>(bytes[1]) == 0xD8 &&
        static_cast<unsigned char>(bytes[2]) == 0xFF)
        return "image/jpeg";
    if (bytes.size() >= 8 && bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0)
        return "image/png";
    return {};
}

} // namespace SvcArtwork
