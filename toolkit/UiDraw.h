#pragma once
// The drawing primitives the toolkit and the screens share: filled and
// gradient rectangles, the filled triangle of scroll arrows and menus, the
// anti-aliased rounded rectangle, text through Pango (single line with end
// ellipsis or word-wrapped, aligned, measured), bitmaps copied, blended and
// stretched, and decoded images (WmImage) drawn scaled or by source rectangle.
// All coordinates are in the canvas's current coordinates.

#include "platform/HResult.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiCanvas.h"
#include "toolkit/UiFont.h"

#include <memory>
#include <string_view>

class WmImage;

namespace uitext {
// Flags of drawText and measureText, after the GDI text flags.
inline constexpr uint32_t Left = 0x0;
inline constexpr uint32_t Centre = 0x1;
inline constexpr uint32_t Right = 0x2;
inline constexpr uint32_t VCentre = 0x4;
inline constexpr uint32_t WordBreak = 0x10;
inline constexpr uint32_t SingleLine = 0x20;
inline constexpr uint32_t EndEllipsis = 0x8000;
} // namespace uitext

namespace uidraw {
// GDI+ colour of a COLORREF: opaque, red and blue swapped.
constexpr uint32_t colourToArgb(UiColour c) {
    return 0xFF000000u | (uiRed(c) << 16) | (uiGreen(c) << 8) | uiBlue(c);
}
void setColour(cairo_t* cr, UiColour colour, double alpha = 1.0);

void fillRect(UiCanvas& canvas, const UiRect& rect, UiColour colour);
// A straight line of the given width between pixel centres, ends included.
void line(UiCanvas& canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
          UiColour colour);
// A 1-pixel-wide outline just inside the rectangle.
void frameRect(UiCanvas& canvas, const UiRect& rect, UiColour colour);
// Two-colour gradient, top to bottom (vertical) or left to right.
void gradientRect(UiCanvas& canvas, const UiRect& rect, UiColour top, UiColour bottom,
                  bool vertical);
// A bitmap filled with the vertical gradient (bar backgrounds).
std::unique_ptr<UiBitmap> gradientBitmap(int32_t width, int32_t height, UiColour top,
                                         UiColour bottom);
// A filled triangle with a 1-pixel outline inside rect: vertical with
// direction < 0 points up, > 0 down; horizontal points left (< 0) or right.
void triangle(UiCanvas& canvas, const UiRect& rect, UiColour fill, UiColour outline, bool vertical,
              int direction);
// The rounded rectangle path with corner radius r (quarter arcs and edges).
void roundedRectPath(cairo_t* cr, double x, double y, double w, double h, double r);
// Anti-aliased outline, inset by half the pen width (integer halving).
void drawRoundedRect(UiCanvas& canvas, const UiRect& rect, UiColour colour, int32_t penWidth,
                     int32_t radius);
// Anti-aliased fill and then outline, inset the same way.
void fillRoundedRect(UiCanvas& canvas, const UiRect& rect, UiColour border, UiColour fill,
                     int32_t penWidth, int32_t radius);

// Text (UTF-8) in a rectangle; uitext flags. Without WordBreak the text is one
// line; EndEllipsis ends a text too wide (or too tall, wrapped) with "...".
void drawText(UiCanvas& canvas, std::string_view utf8, const UiRect& rect, const UiFont& font,
              UiColour colour, uint32_t flags);
// Width and height the text takes: one line, or wrapped to maxWidth.
UiPoint measureText(std::string_view utf8, const UiFont& font, int32_t maxWidth, uint32_t flags);

// Bitmaps: copied at (x, y); blended with a constant alpha (0 to 255);
// stretched into a rectangle.
void drawBitmap(UiCanvas& canvas, const UiBitmap& bitmap, int32_t x, int32_t y);
void blendBitmap(UiCanvas& canvas, const UiBitmap& bitmap, int32_t x, int32_t y, uint32_t alpha);
void stretchBitmap(UiCanvas& canvas, const UiBitmap& bitmap, const UiRect& rect);
// A horizontal strip of equal frames: draws frame `index` at (x, y).
void drawStripFrame(UiCanvas& canvas, const UiBitmap& strip, int32_t frames, int32_t index,
                    int32_t x, int32_t y);
} // namespace uidraw

namespace uiimage {
// A bitmap of the image's size holding its pixels; hr::InvalidArg without an
// out place, hr::Fail for an unusable image (sizes -1).
HResult createBitmap(const WmImage& image, std::unique_ptr<UiBitmap>* bitmap);
// Draws the whole image scaled into rect; hr::InvalidArg for a null rect.
HResult draw(UiCanvas& canvas, const WmImage& image, const UiRect* rect);
// Draws the source rectangle (srcWidth or srcHeight -1: the whole image) scaled
// into (x, y, width, height) (width or height -1: the image's own size).
HResult draw(UiCanvas& canvas, const WmImage& image, int32_t x, int32_t y, int32_t width,
             int32_t height, int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight);
// Decodes resources/images/<id>.png from the given folder; a missing file gives
// hr::ResourceNotFound, an undecodable one hr::Fail.
HResult imageFromResource(const std::string& resourceDir, uint32_t id,
                          std::unique_ptr<WmImage>* image);
} // namespace uiimage
