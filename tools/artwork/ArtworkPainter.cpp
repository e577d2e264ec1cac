/*
 * Draws the program's pictures with Cairo and Pango. catalogue() lists the identifier and pixel
 * size of each picture and its scaled variants; render() takes one such entry, makes a transparent
 * surface of that size and has paint() pick the drawing by the identifier. The small drawing
 * functions work mostly in fractions of the size they get, which lets one function serve several
 * variants. They share the Cairo context, so the colour, line width and line cap set by one stay
 * in force for the next.
 */
#include "tools/artwork/ArtworkPainter.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <string>

namespace {

// #005FAE and the dark theme's greys.
constexpr double AccentR = 0x00 / 255.0, AccentG = 0x5F / 255.0, AccentB = 0xAE / 255.0;

void accent(cairo_t* cr, double alpha = 1.0) { cairo_set_source_rgba(cr, AccentR, AccentG, AccentB, alpha); }
void grey(cairo_t* cr, double v, double alpha = 1.0) { cairo_set_source_rgba(cr, v, v, v, alpha); }

// Adds the path only; the caller fills or strokes it. Cairo joins each arc to the one before with
// a straight line, which makes the sides, and the new sub-path keeps a line from being drawn from
// an earlier point. r must not exceed half the shorter side, or the corners overlap.
void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// Centres the text on (cx, cy) by measuring the layout first. px is the font size in pixels, and
// weight is on Pango's scale, where 400 is normal and 700 bold.
void text(cairo_t* cr, const char* utf8, double cx, double cy, double px, int weight, double r, double g, double b) {
    PangoLayout* layout = pango_cairo_create_layout(cr);
    PangoFontDescription* d = pango_font_description_from_string("DejaVu Sans");
    pango_font_description_set_absolute_size(d, px * PANGO_SCALE);
    pango_font_description_set_weight(d, static_cast<PangoWeight>(weight));
    pango_layout_set_font_description(layout, d);
    pango_layout_set_text(layout, utf8, -1);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_move_to(cr, cx - w / 2.0, cy - h / 2.0);
    pango_cairo_show_layout(cr, layout);
    pango_font_description_free(d);
    g_object_unref(layout);
}

// The mark: a disc with three sound arcs, the program's sign.
void mark(cairo_t* cr, double cx, double cy, double radius, bool filled) {
    if (filled) {
        accent(cr);
        cairo_arc(cr, cx, cy, radius, 0, 2 * M_PI);
        cairo_fill(cr);
        grey(cr, 1.0);
    } else {
        accent(cr);
    }
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // The floor keeps the arcs visible on small marks: the 22-pixel title icon has radius 10, and
    // 1.2 becomes 1.5.
    cairo_set_line_width(cr, std::max(1.5, radius * 0.12));
    for (int i = 1; i <= 3; ++i) {
        cairo_new_sub_path(cr);
        // Quarter circles bulging to the right, around a point left of the centre. The largest has
        // 0.66 of the disc's radius and so reaches 0.31 of it to the right of the disc's centre.
        cairo_arc(cr, cx - radius * 0.35, cy, radius * 0.22 * i, -M_PI / 4, M_PI / 4);
        cairo_stroke(cr);
    }
    cairo_arc(cr, cx - radius * 0.35, cy, radius * 0.1, 0, 2 * M_PI);
    cairo_fill(cr);
}

void darkBackground(cairo_t* cr, int w, int h) {
    cairo_pattern_t* p = cairo_pattern_create_linear(0, 0, 0, h);
    cairo_pattern_add_color_stop_rgb(p, 0, 0.12, 0.13, 0.15);
    cairo_pattern_add_color_stop_rgb(p, 1, 0.05, 0.05, 0.06);
    cairo_set_source(cr, p);
    cairo_paint(cr);
    cairo_pattern_destroy(p);
    (void)w;
}

void rings(cairo_t* cr, double cx, double cy, double maxRadius, int count) {
    // Largest first, since each disc is laid over the one before and the see-through layers add up
    // towards the centre. With count 4 the alphas run 0.10, 0.18, 0.26, 0.34.
    for (int i = count; i >= 1; --i) {
        accent(cr, 0.10 + 0.08 * (count - i));
        cairo_arc(cr, cx, cy, maxRadius * i / count, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

// Draws in the colour the caller has set. The note reaches 0.195 s to the left of cx and 0.42 s to
// the right, so it looks centred only with cx left of the middle: in 96 pixels, w * 0.42 and s =
// 67.2 give about 27 to 69.
void note(cairo_t* cr, double cx, double cy, double s) {
    cairo_set_line_width(cr, s * 0.08);
    cairo_move_to(cr, cx + s * 0.18, cy + s * 0.25);
    cairo_line_to(cr, cx + s * 0.18, cy - s * 0.35);
    cairo_line_to(cr, cx + s * 0.42, cy - s * 0.25);
    cairo_stroke(cr);
    cairo_save(cr);
    cairo_translate(cr, cx, cy + s * 0.27);
    cairo_scale(cr, 1.3, 1.0);
    cairo_arc(cr, 0, 0, s * 0.15, 0, 2 * M_PI);
    // Cairo fixes the path's points as they are added, so the head stays an ellipse after the
    // scale is undone.
    cairo_restore(cr);
    cairo_fill(cr);
}

// The overload for a character in the middle. A string literal picks it over the one with two
// bools, but it would also convert to bool, so dropping or changing this signature can send a call
// to the other one without an error.
void roundButton(cairo_t* cr, int w, int h, const char* glyph, bool focused) {
    const double r = std::min(w, h) / 2.0 - 2;
    if (focused) {
        accent(cr, 0.35);
        cairo_arc(cr, w / 2.0, h / 2.0, r + 1.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
    grey(cr, 0.18);
    cairo_arc(cr, w / 2.0, h / 2.0, r - 1, 0, 2 * M_PI);
    cairo_fill_preserve(cr);
    accent(cr);
    cairo_set_line_width(cr, std::max(2.0, r * 0.08));
    cairo_stroke(cr);
    text(cr, glyph, w / 2.0, h / 2.0, r * 0.8, 700, 1, 1, 1);
}

// Frames 2 to 6 show one to five bars. bw covers body and terminal together, the terminal being
// the last 0.08 fw.
void batteryFrame(cairo_t* cr, double x, double fw, double h, int frame) {
    const double bw = fw * 0.7;
    const double bh = h * 0.5;
    const double bx = x + (fw - bw) / 2;
    const double by = (h - bh) / 2;
    grey(cr, 0.9);
    cairo_set_line_width(cr, std::max(1.0, h / 16));
    cairo_rectangle(cr, bx, by, bw - fw * 0.08, bh);
    cairo_stroke(cr);
    cairo_rectangle(cr, bx + bw - fw * 0.08, by + bh * 0.3, fw * 0.08, bh * 0.4);
    cairo_fill(cr);
    if (frame == 0) { // no battery
        cairo_set_source_rgb(cr, 0.85, 0.2, 0.2);
        cairo_move_to(cr, bx + 2, by + 2);
        cairo_line_to(cr, bx + bw - fw * 0.08 - 2, by + bh - 2);
        cairo_stroke(cr);
    } else if (frame == 1) { // charging
        cairo_set_source_rgb(cr, 1.0, 0.8, 0.1);
        const double cx = bx + bw / 2;
        cairo_move_to(cr, cx + bw * 0.08, by + 1);
        cairo_line_to(cr, cx - bw * 0.15, by + bh * 0.55);
        cairo_line_to(cr, cx, by + bh * 0.55);
        cairo_line_to(cr, cx - bw * 0.08, by + bh - 1);
        cairo_line_to(cr, cx + bw * 0.15, by + bh * 0.45);
        cairo_line_to(cr, cx, by + bh * 0.45);
        cairo_close_path(cr);
        cairo_fill(cr);
    } else {
        const int bars = frame - 1; // 1 to 5
        // A fifth of the room inside a 2-pixel margin, one pixel of which is the gap. At fw 20
        // that is 1.68, a bar of 0.68. The bar's width stays above zero only while 0.62 fw is more
        // than 9, so fw has to be over about 14.5.
        const double inner = (bw - fw * 0.08 - 4) / 5;
        for (int i = 0; i < bars; ++i) {
            if (bars == 1) cairo_set_source_rgb(cr, 0.85, 0.2, 0.2);
            else accent(cr);
            cairo_rectangle(cr, bx + 2 + i * inner, by + 2, inner - 1, bh - 4);
            cairo_fill(cr);
        }
    }
}

void signalFrame(cairo_t* cr, double x, double fw, double h, int frame) {
    const double bw = fw / 6.5;
    for (int i = 0; i < 5; ++i) {
        const double bh = h * (0.2 + 0.14 * i);
        // Bar 0 is lit even in frame 0, so the five frames show one to five lit bars.
        if (i <= frame) grey(cr, 0.95);
        else grey(cr, 0.35);
        cairo_rectangle(cr, x + fw * 0.1 + i * bw * 1.15, h * 0.85 - bh, bw * 0.8, bh);
        cairo_fill(cr);
    }
}

void connectionFrame(cairo_t* cr, double x, double fw, double h, int frame) {
    const double cx = x + fw / 2;
    grey(cr, 0.95);
    cairo_set_line_width(cr, std::max(1.5, h / 12));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    if (frame == 0) { // wired: two plugged boxes
        cairo_rectangle(cr, cx - fw * 0.3, h * 0.3, fw * 0.22, h * 0.4);
        cairo_rectangle(cr, cx + fw * 0.08, h * 0.3, fw * 0.22, h * 0.4);
        cairo_stroke(cr);
        cairo_move_to(cr, cx - fw * 0.08, h * 0.5);
        cairo_line_to(cr, cx + fw * 0.08, h * 0.5);
        cairo_stroke(cr);
    } else if (frame == 1) { // wireless: arcs
        for (int i = 1; i <= 3; ++i) {
            cairo_new_sub_path(cr);
            // Angles grow clockwise as y points down, so -135 to -45 degrees is the quarter above
            // the point at 0.8 h.
            cairo_arc(cr, cx, h * 0.8, h * 0.18 * i, -3 * M_PI / 4, -M_PI / 4);
            cairo_stroke(cr);
        }
    } else { // mobile data: up and down arrows
        for (int dir = -1; dir <= 1; dir += 2) {
            const double ax = cx + dir * fw * 0.15;
            cairo_move_to(cr, ax, h * 0.2);
            cairo_line_to(cr, ax, h * 0.8);
            cairo_stroke(cr);
            const double tip = dir < 0 ? h * 0.2 : h * 0.8;
            const double back = dir < 0 ? h * 0.35 : h * 0.65;
            cairo_move_to(cr, ax - fw * 0.1, back);
            cairo_line_to(cr, ax, tip);
            cairo_line_to(cr, ax + fw * 0.1, back);
            cairo_stroke(cr);
        }
    }
}

void strip(cairo_t* cr, int w, int h, int frames, void (*frame)(cairo_t*, double, double, double, int)) {
    // Kept as a fraction, since widths need not divide evenly: the five signal frames in 64 pixels
    // are 12.8 each. Nothing clips a frame, so a frame function must stay within its own fw.
    const double fw = static_cast<double>(w) / frames;
    for (int i = 0; i < frames; ++i) frame(cr, i * fw, fw, h, i);
}

void checkBox(cairo_t* cr, int w, int h, bool on) {
    const double s = std::min(w, h);
    roundedRect(cr, 2, 2, s - 4, s - 4, s * 0.15);
    grey(cr, 0.15);
    cairo_fill_preserve(cr);
    accent(cr);
    cairo_set_line_width(cr, std::max(2.0, s * 0.08));
    cairo_stroke(cr);
    if (on) {
        grey(cr, 1.0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
        cairo_set_line_width(cr, s * 0.12);
        cairo_move_to(cr, s * 0.25, s * 0.52);
        cairo_line_to(cr, s * 0.43, s * 0.7);
        cairo_line_to(cr, s * 0.76, s * 0.3);
        cairo_stroke(cr);
    }
}

// The round picture of a bottom button; the button draws its words beside it.
void roundButton(cairo_t* cr, int w, int h, bool focused, bool tagMark) {
    const double side = std::min(w, h);
    const double cx = w / 2.0;
    const double cy = h / 2.0;
    const double line = std::max(2.0, side * 0.06);
    cairo_arc(cr, cx, cy, side / 2.0 - line, 0, 2 * M_PI);
    // Focus swaps the scheme: an accent disc with a white rim instead of a dark disc with an
    // accent rim. The path is kept between fill and stroke so that both follow one circle.
    if (focused) accent(cr);
    else grey(cr, 0.17);
    cairo_fill_preserve(cr);
    if (focused) grey(cr, 1.0);
    else accent(cr);
    cairo_set_line_width(cr, line);
    cairo_stroke(cr);
    if (tagMark) {
        mark(cr, cx, cy, side * 0.3, true);
    } else {
        grey(cr, 1.0);
        note(cr, cx, cy, side * 0.55);
    }
}

// The image of a resource identifier: base picks the picture, the size is given.
void paint(cairo_t* cr, const ArtworkImage& a) {
    const int w = a.width;
    const int h = a.height;
    // Drops the variant from the identifier: 1091, 1092 and 1093 all give 1091. This holds for
    // variants up to 8, as 1091 + 9 would be 1100 and give 1101.
    const uint32_t base = a.id / 10 * 10 + 1;
    switch (base) {
    case 1011: mark(cr, w / 2.0, h / 2.0, std::min(w, h) / 2.0 - 1, true); break; // title icon
    case 1021: // splash
        darkBackground(cr, w, h);
        rings(cr, w / 2.0, h * 0.42, w * 0.42, 4);
        mark(cr, w / 2.0, h * 0.42, w * 0.16, true);
        text(cr, "vellix", w / 2.0, h * 0.72, w * 0.13, 800, 1, 1, 1);
        text(cr, "what's that song?", w / 2.0, h * 0.80, w * 0.05, 400, 0.7, 0.7, 0.7);
        break;
    case 1031: // Tag Now background
        darkBackground(cr, w, h);
        rings(cr, w / 2.0, h / 2.0, std::min(w, h) * 0.48, 5);
        break;
    case 1041: // logo
        mark(cr, h / 2.0, h / 2.0, h * 0.42, true);
        // The mark takes a square of side h at the left and the text is centred in the rest: at
        // 140 by 40 that is x = 90.
        text(cr, "vellix", h + (w - h) / 2.0, h / 2.0, h * 0.55, 800, 1, 1, 1);
        break;
    case 1051: // empty chart picture
    case 1061: { // empty My Tags picture
        grey(cr, 0.16);
        roundedRect(cr, 1, 1, w - 2, h - 2, w * 0.12);
        cairo_fill(cr);
        accent(cr);
        if (base == 1061) {
            note(cr, w * 0.42, h * 0.48, w * 0.7);
        } else {
            for (int i = 0; i < 4; ++i) cairo_rectangle(cr, w * (0.2 + 0.16 * i), h * (0.75 - 0.12 * (i + 1)), w * 0.11, h * 0.12 * (i + 1));
            cairo_fill(cr);
        }
        break;
    }
    case 1071: // thumbnail loading
    case 1081: // thumbnail without cover art
        roundedRect(cr, 1, 1, w - 2, h - 2, w * 0.1);
        grey(cr, 0.2);
        cairo_fill(cr);
        if (base == 1081) {
            accent(cr);
            note(cr, w * 0.42, h * 0.48, w * 0.6);
        } else {
            for (int i = 0; i < 3; ++i) {
                grey(cr, 0.45 + 0.2 * i);
                cairo_arc(cr, w * (0.3 + 0.2 * i), h / 2.0, w * 0.06, 0, 2 * M_PI);
                cairo_fill(cr);
            }
        }
        break;
    // The count has to agree with the multiplier in the catalogue's width, 7 * 20 here, and with
    // the frames the function can draw.
    case 1091: strip(cr, w, h, 7, batteryFrame); break;
    case 1101: strip(cr, w, h, 5, signalFrame); break;
    case 1111: strip(cr, w, h, 3, connectionFrame); break;
    case 1121: roundButton(cr, w, h, "$", false); break;  // buy
    case 1131: roundButton(cr, w, h, "i", false); break;  // more info
    case 1141: roundButton(cr, w, h, "\u21AA", false); break; // share
    case 1151: roundButton(cr, w, h, "\u2715", false); break; // delete
    case 1161: roundButton(cr, w, h, "\u2248", false); break; // similar
    case 1171: roundButton(cr, w, h, "\u2709", false); break; // e-mail
    case 1181: roundButton(cr, w, h, "\u2026", false); break; // SMS
    case 1191: roundButton(cr, w, h, "\u266B", false); break; // lyrics and add-ons
    case 1001: // welcome picture: a phone hearing music
        rings(cr, w / 2.0, h / 2.0, std::min(w, h) * 0.48, 3);
        grey(cr, 0.1);
        roundedRect(cr, w * 0.36, h * 0.18, w * 0.28, h * 0.64, w * 0.04);
        cairo_fill_preserve(cr);
        grey(cr, 0.85);
        cairo_set_line_width(cr, std::max(2.0, w * 0.012));
        cairo_stroke(cr);
        mark(cr, w / 2.0, h / 2.0, w * 0.09, true);
        grey(cr, 1.0);
        note(cr, w * 0.2, h * 0.3, w * 0.14);
        note(cr, w * 0.78, h * 0.62, w * 0.12);
        break;
    case 1201: // advert placeholder
        grey(cr, 0.18);
        roundedRect(cr, 1, 1, w - 2, h - 2, h * 0.2);
        cairo_fill(cr);
        text(cr, "vellix", w / 2.0, h / 2.0, h * 0.45, 700, 0.6, 0.6, 0.6);
        break;
    case 1211: // listening ring
        accent(cr);
        cairo_set_line_width(cr, w * 0.06);
        cairo_arc(cr, w / 2.0, h / 2.0, w * 0.42, 0, 2 * M_PI);
        cairo_stroke(cr);
        accent(cr, 0.4);
        cairo_arc(cr, w / 2.0, h / 2.0, w * 0.3, 0, 2 * M_PI);
        cairo_fill(cr);
        break;
    case 1221: checkBox(cr, w, h, true); break; // a done mark
    case 1231: checkBox(cr, w, h, true); break;
    case 1241: checkBox(cr, w, h, false); break;
    case 1251: roundButton(cr, w, h, true, true); break;
    case 1261: roundButton(cr, w, h, false, true); break;
    case 1271: roundButton(cr, w, h, true, false); break;
    case 1281: roundButton(cr, w, h, false, false); break;
    // An unlisted identifier leaves the surface fully transparent, as Cairo creates it.
    default: break;
    }
}

} // namespace

// Each entry grows into two or three pictures, numbered base plus variant. A new base needs a case
// in paint(), and must end in 1 to be matched there.
std::vector<ArtworkImage> ArtworkPainter::catalogue() {
    // Base sizes at the small screens (240 x 320); variants scale them: rule
    // S and S2 small/large, Q small/medium/large, P keypad/touch/large.
    struct Entry {
        uint32_t base;
        char rule;
        int w, h;
    };
    const Entry entries[] = {
        {1011, 'S', 22, 22},   {1021, 'S', 240, 320}, {1031, 'Q', 240, 200}, {1041, 'S', 140, 40},
        {1051, 'S', 96, 96},   {1061, 'S', 96, 96},   {1071, 'S', 48, 48},   {1081, 'S', 48, 48},
        {1091, 'P', 7 * 20, 14}, {1101, 'P', 5 * 16, 14}, {1111, 'P', 3 * 16, 14},
        {1121, 'P', 44, 44},   {1131, 'P', 44, 44},   {1141, 'P', 44, 44},   {1151, 'P', 44, 44},
        {1161, 'P', 44, 44},   {1171, 'P', 44, 44},   {1181, 'P', 44, 44},   {1191, 'P', 44, 44},
        {1001, 'Q', 160, 120}, {1201, '2', 200, 36},  {1211, '2', 80, 80},   {1221, '2', 28, 28},
        {1231, '2', 22, 22},   {1241, '2', 22, 22},   {1251, 'P', 40, 40},   {1261, 'P', 40, 40},
        {1271, 'P', 40, 40},   {1281, 'P', 40, 40},
    };
    std::vector<ArtworkImage> out;
    for (const Entry& e : entries) {
        std::vector<std::pair<uint32_t, double>> variants;
        switch (e.rule) {
        // The large picture is base + 1 here but base + 2 under rule 2, so the two rules are not
        // interchangeable though their scales match.
        case 'S': variants = {{0, 1.0}, {1, 2.0}}; break;
        case '2': variants = {{0, 1.0}, {2, 2.0}}; break;
        case 'Q': variants = {{0, 1.0}, {1, 1.25}, {2, 2.0}}; break;
        // Rule P turns 44 pixels into 35, 44 and 88. The base size is the middle variant here, not
        // the first.
        default: variants = {{0, 0.8}, {1, 1.0}, {2, 2.0}}; break;
        }
        for (const auto& [variant, scale] : variants)
            out.push_back({e.base + variant, static_cast<int>(std::lround(e.w * scale)), static_cast<int>(std::lround(e.h * scale))});
    }
    return out;
}

// The caller owns the returned surface and releases it with cairo_surface_destroy.
cairo_surface_t* ArtworkPainter::render(const ArtworkImage& image) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, image.width, image.height);
    cairo_t* cr = cairo_create(s);
    paint(cr, image);
    cairo_destroy(cr);
    // Finishes pending drawing, so that the pixels can be read straight from the surface's memory.
    cairo_surface_flush(s);
    return s;
}
