#pragma once
// A font: DejaVu Sans at a pixel size and a weight (400 normal, 700 bold, 800
// extra bold), with the metrics that layout needs. Fonts are made once per
// screen resize by whoever sets the metrics up and shared by reference; the
// components that draw with a font do not own it.

#include "toolkit/UiTypes.h"

#include <pango/pango.h>

#include <memory>

class UiFont {
public:
    // pixelSize is the character height (the em), as a font's point size
    // converted with the screen's dpi: MulDiv(dpi, points, 72).
    static std::unique_ptr<UiFont> create(int32_t pixelSize, int32_t weight);
    ~UiFont();
    UiFont(const UiFont&) = delete;
    UiFont& operator=(const UiFont&) = delete;

    int32_t pixelSize() const { return m_pixelSize; }
    int32_t weight() const { return m_weight; }
    // Line height: ascent plus descent, in pixels.
    int32_t height() const { return m_height; }
    int32_t averageCharWidth() const { return m_averageCharWidth; }
    int32_t maxCharWidth() const { return m_maxCharWidth; }
    const PangoFontDescription* description() const { return m_description; }

    // The Pango context every measurement uses (one per process).
    static PangoContext* measuringContext();

private:
    UiFont(PangoFontDescription* description, int32_t pixelSize, int32_t weight);

    PangoFontDescription* m_description;
    int32_t m_pixelSize;
    int32_t m_weight;
    int32_t m_height = 0;
    int32_t m_averageCharWidth = 0;
    int32_t m_maxCharWidth = 0;
};
