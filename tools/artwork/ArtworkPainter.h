#pragma once
// Draws the program's artwork from code: every packaged image, by resource
// identifier (image index base + size variant), on a dark theme with the
// accent colour 0xAE5F00 (COLORREF, that is #005FAE). The generator writes
// them as resources/images/<id>.png and checks that the committed files are
// what this code draws.

#include <cairo.h>

#include <cstdint>
#include <vector>

struct ArtworkImage {
    uint32_t id;
    int width;
    int height;
};

class ArtworkPainter {
public:
    // Every image the program packages, with its size.
    static std::vector<ArtworkImage> catalogue();
    // A new surface with the image drawn; the caller destroys it.
    static cairo_surface_t* render(const ArtworkImage& image);
};
