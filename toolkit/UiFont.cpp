/*
 * Turns a pixel size and a weight into a Pango font description and measures it once, so later
 * metric queries are plain field reads. The create function builds the description; the
 * constructor takes it over and measures it in the shared context, which is made on first use.
 */
#include "toolkit/UiFont.h"

#include <pango/pangocairo.h>

#include <algorithm>

PangoContext* UiFont::measuringContext() {
    // Made once and kept for the process, as fontconfig keeps its caches.
    static PangoContext* context = [] {
        PangoContext* c = pango_font_map_create_context(pango_cairo_font_map_get_default());
        cairo_font_options_t* options = cairo_font_options_create();
        cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);
        pango_cairo_context_set_font_options(c, options);
        cairo_font_options_destroy(options);
        return c;
    }();
    return context;
}

std::unique_ptr<UiFont> UiFont::create(int32_t pixelSize, int32_t weight) {
    PangoFontDescription* d = pango_font_description_new();
    pango_font_description_set_family(d, "DejaVu Sans");
    pango_font_description_set_weight(d, static_cast<PangoWeight>(std::clamp(weight, 100, 1000)));
    // Pango counts absolute sizes in units of 1/1024 pixel, so 16 pixels become 16384; sizes below
    // 1 count as 1.
    pango_font_description_set_absolute_size(d, std::max(pixelSize, 1) * PANGO_SCALE);
    return std::unique_ptr<UiFont>(new UiFont(d, std::max(pixelSize, 1), weight));
}

UiFont::UiFont(PangoFontDescription* description, int32_t pixelSize, int32_t weight)
    : m_description(description), m_pixelSize(pixelSize), m_weight(weight) {
    PangoContext* context = measuringContext();
    PangoFontMetrics* metrics = pango_context_get_metrics(context, description, nullptr);
    // Ascent and descent are added before rounding up: 14.3 + 3.2 gives 18, where rounding each
    // first would give 19.
    m_height = PANGO_PIXELS_CEIL(pango_font_metrics_get_ascent(metrics) +
                                 pango_font_metrics_get_descent(metrics));
    m_averageCharWidth = PANGO_PIXELS(pango_font_metrics_get_approximate_char_width(metrics));
    pango_font_metrics_unref(metrics);

    // The widest of the capitals stands for the maximum character width.
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_font_description(layout, description);
    pango_layout_set_text(layout, "W", 1);
    int w = 0;
    int h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    g_object_unref(layout);
    m_maxCharWidth = std::max(w, m_averageCharWidth);
}

// The description is owned here, which is why copying is deleted: two owners would free it twice.
UiFont::~UiFont() { pango_font_description_free(m_description); }
