/*
 * Draws shapes, text and bitmaps on a canvas through Cairo and Pango, and converts or draws
 * decoded images the same way. Rectangles exclude their right and bottom edges, and fills with an
 * empty one do nothing. Text drawing and measuring share one layout setup, so both break lines
 * alike. Functions that clip or transform do so between a save and a restore, while the simple
 * fills leave their colour or bitmap as the current source. Decoded images are wrapped in a
 * temporary surface that borrows their pixels and is destroyed before the call returns.
 */
#include "toolkit/UiDraw.h"

#include "imaging/WmImage.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace uidraw {

void setColour(cairo_t* cr, UiColour c, double alpha) {
    // Cairo expects channels from 0 to 1, so 0 to 255 is divided as floating point.
    cairo_set_source_rgba(cr, uiRed(c) / 255.0, uiGreen(c) / 255.0, uiBlue(c) / 255.0, alpha);
}

void fillRect(UiCanvas& canvas, const UiRect& rect, UiColour colour) {
    if (rect.isEmpty()) return;
    cairo_t* cr = canvas.cr();
    setColour(cr, colour);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill(cr);
}

void line(UiCanvas& canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
          UiColour colour) {
    // Axis-aligned lines are filled as rectangles so that they land on whole
    // pixels; others are stroked.
    const int32_t w = std::max(width, 1);
    if (x0 == x1 || y0 == y1) {
        // A width of 3 at x = 10 covers columns 9 to 11, and a width of 2 covers 9 and 10. The
        // extra 1 on the long side includes the end point.
        const int32_t half = w / 2;
        UiRect r = x0 == x1 ? UiRect{x0 - half, std::min(y0, y1), x0 - half + w, std::max(y0, y1) + 1}
                            : UiRect{std::min(x0, x1), y0 - half, std::max(x0, x1) + 1, y0 - half + w};
        fillRect(canvas, r, colour);
        return;
    }
    cairo_t* cr = canvas.cr();
    setColour(cr, colour);
    cairo_set_line_width(cr, w);
    // Half a pixel moves the ends to pixel centres.
    cairo_move_to(cr, x0 + 0.5, y0 + 0.5);
    cairo_line_to(cr, x1 + 0.5, y1 + 0.5);
    cairo_stroke(cr);
}

// The one-pixel border lies wholly inside the rectangle, so it never paints outside it.
void frameRect(UiCanvas& canvas, const UiRect& r, UiColour colour) {
    if (r.isEmpty()) return;
    fillRect(canvas, {r.left, r.top, r.right, r.top + 1}, colour);
    fillRect(canvas, {r.left, r.bottom - 1, r.right, r.bottom}, colour);
    fillRect(canvas, {r.left, r.top, r.left + 1, r.bottom}, colour);
    fillRect(canvas, {r.right - 1, r.top, r.right, r.bottom}, colour);
}

// The ramp is tied to the rectangle's own edges, so it always spans the full range. When not
// vertical, the top colour is at the left and the bottom colour at the right.
void gradientRect(UiCanvas& canvas, const UiRect& rect, UiColour top, UiColour bottom,
                  bool vertical) {
    if (rect.isEmpty()) return;
    cairo_t* cr = canvas.cr();
    cairo_pattern_t* p = vertical ? cairo_pattern_create_linear(0, rect.top, 0, rect.bottom)
                                  : cairo_pattern_create_linear(rect.left, 0, rect.right, 0);
    cairo_pattern_add_color_stop_rgb(p, 0, uiRed(top) / 255.0, uiGreen(top) / 255.0,
                                     uiBlue(top) / 255.0);
    cairo_pattern_add_color_stop_rgb(p, 1, uiRed(bottom) / 255.0, uiGreen(bottom) / 255.0,
                                     uiBlue(bottom) / 255.0);
    cairo_set_source(cr, p);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_fill(cr);
    // The context holds its own reference to the pattern, so this releases only ours.
    cairo_pattern_destroy(p);
}

// Returns null if the bitmap cannot be created; otherwise the caller owns the result.
std::unique_ptr<UiBitmap> gradientBitmap(int32_t width, int32_t height, UiColour top,
                                         UiColour bottom) {
    auto bitmap = UiBitmap::create(width, height);
    if (!bitmap) return nullptr;
    UiCanvas canvas(bitmap->surface());
    gradientRect(canvas, {0, 0, width, height}, top, bottom, true);
    return bitmap;
}

// A negative direction points up or left; zero and positive values point down or right.
void triangle(UiCanvas& canvas, const UiRect& rect, UiColour fill, UiColour outline, bool vertical,
              int direction) {
    const double l = rect.left;
    const double t = rect.top;
    const double r = rect.right;
    const double b = rect.bottom;
    double pts[6];
    if (vertical) {
        // Rounding down keeps the tip on a whole coordinate: from 0 to 7 it lies at 3.
        const double mx = l + std::floor((r - l) / 2);
        if (direction < 0) {
            double p[6] = {mx, t, l, b, r, b};
            std::copy(p, p + 6, pts);
        } else {
            double p[6] = {mx, b, l, t, r, t};
            std::copy(p, p + 6, pts);
        }
    } else {
        const double my = t + std::floor((b - t) / 2);
        if (direction < 0) {
            double p[6] = {l, my, r, t, r, b};
            std::copy(p, p + 6, pts);
        } else {
            double p[6] = {r, my, l, t, l, b};
            std::copy(p, p + 6, pts);
        }
    }
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    // Without smoothing, small arrows keep hard edges; the restore below brings the previous
    // setting back.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
    cairo_move_to(cr, pts[0], pts[1]);
    cairo_line_to(cr, pts[2], pts[3]);
    cairo_line_to(cr, pts[4], pts[5]);
    cairo_close_path(cr);
    setColour(cr, fill);
    // The path is preserved because the outline stroke uses it again.
    cairo_fill_preserve(cr);
    setColour(cr, outline);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r) {
    // The radius is limited to half the shorter side: a 20 by 10 box with radius 14 gets 5, which
    // makes its ends semicircles. Negative radii become 0.
    r = std::max(0.0, std::min(r, std::min(w, h) / 2));
    // Starting a new sub-path prevents a line from the previous current point to the first arc.
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + r, y + r, r, M_PI, 1.5 * M_PI);
    cairo_line_to(cr, x + w - r, y);
    cairo_arc(cr, x + w - r, y + r, r, 1.5 * M_PI, 2 * M_PI);
    cairo_line_to(cr, x + w, y + h - r);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, 0.5 * M_PI);
    cairo_line_to(cr, x + r, y + h);
    cairo_arc(cr, x + r, y + h - r, r, 0.5 * M_PI, M_PI);
    cairo_close_path(cr);
}

// A null fill draws only the outline, and a pen width of 0 draws only the fill.
static void roundedRect(UiCanvas& canvas, const UiRect& rect, const UiColour* fill, UiColour border,
                        int32_t penWidth, int32_t radius) {
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
    const int32_t half = penWidth / 2;
    // The pen is centred on the path; its middle runs half a pen inside.
    const double x = rect.left + half + (penWidth % 2 ? 0.5 : 0.0);
    const double y = rect.top + half + (penWidth % 2 ? 0.5 : 0.0);
    // For a rectangle from 0 to 199 and a pen of 5, the path runs from 2.5 to 196.5, so the stroke
    // covers exactly 0 to 199.
    const double w = rect.width() - penWidth;
    const double h = rect.height() - penWidth;
    // Cairo's save and restore do not cover the path, so it is cleared before and after to keep
    // other drawing out of this shape and this shape out of later drawing.
    cairo_new_path(cr);
    roundedRectPath(cr, x, y, w, h, radius);
    if (fill) {
        setColour(cr, *fill);
        cairo_fill_preserve(cr);
    }
    if (penWidth > 0) {
        setColour(cr, border);
        cairo_set_line_width(cr, penWidth);
        cairo_stroke(cr);
    }
    cairo_new_path(cr);
    cairo_restore(cr);
}

void drawRoundedRect(UiCanvas& canvas, const UiRect& rect, UiColour colour, int32_t penWidth,
                     int32_t radius) {
    roundedRect(canvas, rect, nullptr, colour, penWidth, radius);
}

void fillRoundedRect(UiCanvas& canvas, const UiRect& rect, UiColour border, UiColour fill,
                     int32_t penWidth, int32_t radius) {
    roundedRect(canvas, rect, &fill, border, penWidth, radius);
}

// The canvas passes in its own layout, which may carry settings from earlier text. Width, height,
// alignment and ellipsis are therefore set whichever branch runs.
static void prepareLayout(PangoLayout* layout, std::string_view utf8, const UiFont& font,
                          int32_t width, int32_t height, uint32_t flags) {
    pango_layout_set_font_description(layout, font.description());
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    const bool wrap = (flags & uitext::WordBreak) && !(flags & uitext::SingleLine);
    pango_layout_set_single_paragraph_mode(layout, !wrap);
    // A height of -1 limits an ellipsized paragraph to one line; the wrapping branch replaces it
    // with a pixel height when it needs several.
    pango_layout_set_height(layout, -1);
    if (wrap) {
        pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
        // Breaks fall between words, and inside a word only when it does not fit on a line by
        // itself.
        pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
        if ((flags & uitext::EndEllipsis) && height > 0) {
            pango_layout_set_height(layout, height * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        } else {
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        }
        pango_layout_set_alignment(layout, (flags & uitext::Centre)  ? PANGO_ALIGN_CENTER
                                           : (flags & uitext::Right) ? PANGO_ALIGN_RIGHT
                                                                     : PANGO_ALIGN_LEFT);
    } else {
        // Unwrapped text stays left-aligned here because drawText() shifts it using its measured
        // width; aligning in both places would move it twice.
        pango_layout_set_alignment(layout, PANGO_ALIGN_LEFT);
        if (flags & uitext::EndEllipsis) {
            pango_layout_set_width(layout, std::max(width, 1) * PANGO_SCALE);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        } else {
            pango_layout_set_width(layout, -1);
            pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_NONE);
        }
    }
}

void drawText(UiCanvas& canvas, std::string_view utf8, const UiRect& rect, const UiFont& font,
              UiColour colour, uint32_t flags) {
    if (utf8.empty() || rect.isEmpty()) return;
    PangoLayout* layout = canvas.layout();
    prepareLayout(layout, utf8, font, rect.width(), rect.height(), flags);
    int tw = 0;
    int th = 0;
    pango_layout_get_pixel_size(layout, &tw, &th);
    const bool wrap = (flags & uitext::WordBreak) && !(flags & uitext::SingleLine);
    int32_t x = rect.left;
    if (!wrap) {
        // Text 60 wide in a box of 100 starts 20 from the left. At 140 wide it starts at -20 and
        // the clip cuts both ends equally.
        if (flags & uitext::Centre) x = rect.left + (rect.width() - tw) / 2;
        else if (flags & uitext::Right) x = rect.right - tw;
    }
    int32_t y = rect.top;
    // Vertical centring applies only to unwrapped text; wrapped text starts at the top.
    if ((flags & uitext::VCentre) && !wrap) y = rect.top + (rect.height() - th) / 2;
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_clip(cr);
    setColour(cr, colour);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
    cairo_restore(cr);
}

UiPoint measureText(std::string_view utf8, const UiFont& font, int32_t maxWidth, uint32_t flags) {
    // Empty text still has the height of one line, so a row sized from it does not collapse.
    if (utf8.empty()) return {0, font.height()};
    PangoLayout* layout = pango_layout_new(UiFont::measuringContext());
    // The ellipsis flag is removed so that the full size is reported, not the shortened one. The
    // maximum width then matters only for wrapped text.
    prepareLayout(layout, utf8, font, maxWidth, -1, flags & ~uitext::EndEllipsis);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    return {w, h};
}

// The source offset puts the bitmap's top left pixel at (x, y), and the rectangle limits the fill
// to the bitmap's own area.
void drawBitmap(UiCanvas& canvas, const UiBitmap& bitmap, int32_t x, int32_t y) {
    cairo_t* cr = canvas.cr();
    cairo_set_source_surface(cr, bitmap.surface(), x, y);
    cairo_rectangle(cr, x, y, bitmap.width(), bitmap.height());
    cairo_fill(cr);
}

void blendBitmap(UiCanvas& canvas, const UiBitmap& bitmap, int32_t x, int32_t y, uint32_t alpha) {
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    cairo_set_source_surface(cr, bitmap.surface(), x, y);
    cairo_rectangle(cr, x, y, bitmap.width(), bitmap.height());
    cairo_clip(cr);
    // Opacity runs from 0 to 255 and larger values count as 255; 128 gives about half. Painting
    // fills the whole clip, hence the clip to the bitmap's area above.
    cairo_paint_with_alpha(cr, std::min(alpha, 255u) / 255.0);
    cairo_restore(cr);
}

void stretchBitmap(UiCanvas& canvas, const UiBitmap& bitmap, const UiRect& rect) {
    // The size checks also prevent a division by zero in the scale below.
    if (rect.isEmpty() || bitmap.width() <= 0 || bitmap.height() <= 0) return;
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    cairo_rectangle(cr, rect.left, rect.top, rect.width(), rect.height());
    cairo_clip(cr);
    // Moving before scaling keeps the position in canvas pixels. A bitmap 20 wide in a rectangle
    // 50 wide is then scaled by 2.5 from that corner.
    cairo_translate(cr, rect.left, rect.top);
    cairo_scale(cr, static_cast<double>(rect.width()) / bitmap.width(),
                static_cast<double>(rect.height()) / bitmap.height());
    cairo_set_source_surface(cr, bitmap.surface(), 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
}

void drawStripFrame(UiCanvas& canvas, const UiBitmap& strip, int32_t frames, int32_t index,
                    int32_t x, int32_t y) {
    if (frames <= 0 || index < 0 || index >= frames) return;
    // A strip 64 wide with 4 frames has frames of 16. Index 2 shifts the strip left by 32 and the
    // clip shows only columns 32 to 47. Columns left over by the division are not shown.
    const int32_t fw = strip.width() / frames;
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    cairo_rectangle(cr, x, y, fw, strip.height());
    cairo_clip(cr);
    cairo_set_source_surface(cr, strip.surface(), x - index * fw, y);
    cairo_paint(cr);
    cairo_restore(cr);
}

} // namespace uidraw

namespace uiimage {

// The caller must destroy the surface while the image still exists, and may use it only as a
// source, since the cast removes const from the pixels.
static cairo_surface_t* surfaceOf(const WmImage& image) {
    // The image keeps premultiplied ARGB32 rows of width * 4 bytes, the layout
    // of a Cairo image surface; the surface only borrows them.
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(image.pixels())), CAIRO_FORMAT_ARGB32,
        image.width(), image.height(), image.stride());
}

// The output is set only on success, so a failed call leaves the caller's bitmap as it was.
HResult createBitmap(const WmImage& image, std::unique_ptr<UiBitmap>* bitmap) {
    if (!bitmap) return hr::InvalidArg;
    if (image.width() <= 0 || image.height() <= 0) return hr::Fail;
    auto b = UiBitmap::create(image.width(), image.height());
    if (!b) return hr::OutOfMemory;
    cairo_surface_t* source = surfaceOf(image);
    cairo_t* cr = cairo_create(b->surface());
    // This operator replaces the target pixels, alpha included, so the result is an exact copy and
    // not a blend with what was there.
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(source);
    *bitmap = std::move(b);
    return hr::Ok;
}

HResult draw(UiCanvas& canvas, const WmImage& image, const UiRect* rect) {
    if (!rect) return hr::InvalidArg;
    // A source size of -1 selects the whole image, stretched to the rectangle.
    return draw(canvas, image, rect->left, rect->top, rect->width(), rect->height(), 0, 0, -1, -1);
}

HResult draw(UiCanvas& canvas, const WmImage& image, int32_t x, int32_t y, int32_t width,
             int32_t height, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight) {
    if (image.width() <= 0 || image.height() <= 0) return hr::Fail;
    if (width == -1) width = image.width();
    if (height == -1) height = image.height();
    // If either source size is -1 the whole image is used, and the given source position is
    // dropped as well.
    if (srcWidth == -1 || srcHeight == -1) {
        srcX = 0;
        srcY = 0;
        srcWidth = image.width();
        srcHeight = image.height();
    }
    // Checked after -1 has been replaced, so the divisions below never see a zero or negative
    // size.
    if (width <= 0 || height <= 0 || srcWidth <= 0 || srcHeight <= 0) return hr::InvalidArg;
    cairo_surface_t* source = surfaceOf(image);
    cairo_t* cr = canvas.cr();
    cairo_save(cr);
    cairo_rectangle(cr, x, y, width, height);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, static_cast<double>(width) / srcWidth, static_cast<double>(height) / srcHeight);
    // The shift is in source pixels because the scale is already set. Taking 20 columns from
    // column 10 into a width of 40 scales by 2 and puts column 10 at x.
    cairo_set_source_surface(cr, source, -srcX, -srcY);
    // The filter belongs to the source pattern, so it has to be set after the source.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(source);
    return hr::Ok;
}

// Id 12 is read from images/12.png below the resource directory. A decoder error is passed on
// unchanged, and the output is written only once the picture proves to have a width.
HResult imageFromResource(const std::string& resourceDir, uint32_t id,
                          std::unique_ptr<WmImage>* image) {
    if (!image) return hr::InvalidArg;
    std::unique_ptr<WmImage> decoded;
    const HResult h = WmImage::imageFromFile(resourceDir + "/images/" + std::to_string(id) + ".png", &decoded);
    if (h.failed()) return h;
    if (!decoded || decoded->width() <= 0) return hr::Fail;
    *image = std::move(decoded);
    return hr::Ok;
}

} // namespace uiimage
