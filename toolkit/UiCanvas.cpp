/*
 * Wraps a Cairo context and one Pango layout that is made only when text is first needed.
 */
#include "toolkit/UiCanvas.h"

#include <pango/pangocairo.h>

#include <cmath>

UiCanvas::UiCanvas(cairo_surface_t* target) : m_cr(cairo_create(target)) {}

UiCanvas::~UiCanvas() {
    if (m_layout) g_object_unref(m_layout);
    cairo_destroy(m_cr);
}

void UiCanvas::clipTo(const UiRect& rect) {
    // Cairo takes a negative width as a rectangle to the other side, so an inverted one is made
    // empty instead. Clips only intersect; restoring a saved state widens them again.
    cairo_rectangle(m_cr, rect.left, rect.top, rect.width() > 0 ? rect.width() : 0,
                    rect.height() > 0 ? rect.height() : 0);
    cairo_clip(m_cr);
}

UiRect UiCanvas::clipBox() const {
    double x1 = 0;
    double y1 = 0;
    double x2 = 0;
    double y2 = 0;
    cairo_clip_extents(m_cr, &x1, &y1, &x2, &y2);
    // Rounded outwards so that partly covered pixels count: 0.5 to 9.5 becomes 0 to 10.
    return {static_cast<int32_t>(std::floor(x1)), static_cast<int32_t>(std::floor(y1)),
            static_cast<int32_t>(std::ceil(x2)), static_cast<int32_t>(std::ceil(y2))};
}

PangoLayout* UiCanvas::layout() {
    if (!m_layout) {
        m_layout = pango_cairo_create_layout(m_cr);
    } else {
        // The context's transform may have changed since the layout was last used.
        pango_cairo_update_layout(m_cr, m_layout);
    }
    return m_layout;
}
