#pragma once
// What components paint on: a Cairo context over a bitmap (the back buffer or
// a component's cache) with a moving origin and clip, and one Pango layout for
// the text drawn through it. UiCanvasSaver pairs cairo_save and cairo_restore
// so that no component leaks its origin or clip into the next one.

#include "toolkit/UiTypes.h"

#include <cairo.h>
#include <pango/pango.h>

class UiCanvas {
public:
    explicit UiCanvas(cairo_surface_t* target);
    ~UiCanvas();
    UiCanvas(const UiCanvas&) = delete;
    UiCanvas& operator=(const UiCanvas&) = delete;

    cairo_t* cr() const { return m_cr; }
    // Shifts the origin; painting code undoes its own shifts or saves first.
    void translate(int32_t dx, int32_t dy) { cairo_translate(m_cr, dx, dy); }
    // Narrows the clip to a rectangle in the current coordinates.
    void clipTo(const UiRect& rect);
    // The clip's bounding box in the current coordinates.
    UiRect clipBox() const;
    // The layout for text, made on first use and kept with the canvas.
    PangoLayout* layout();

private:
    cairo_t* m_cr;
    PangoLayout* m_layout = nullptr;
};

class UiCanvasSaver {
public:
    explicit UiCanvasSaver(UiCanvas& canvas) : m_cr(canvas.cr()) { cairo_save(m_cr); }
    ~UiCanvasSaver() { cairo_restore(m_cr); }
    UiCanvasSaver(const UiCanvasSaver&) = delete;
    UiCanvasSaver& operator=(const UiCanvasSaver&) = delete;

private:
    cairo_t* m_cr;
};
