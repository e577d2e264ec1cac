// vellix-artwork: draws the packaged images.
//   vellix-artwork write <images folder>   writes every <id>.png
//   vellix-artwork check <images folder>   exit 1 when a file is missing or differs
#include "tools/artwork/ArtworkPainter.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// A file that is missing or cannot be decoded still gives a surface from cairo, but one in an
// error state, so the status test on b turns both cases into a mismatch before size or pixels are
// read.
bool samePixels(cairo_surface_t* a, cairo_surface_t* b) {
    if (cairo_surface_status(b) != CAIRO_STATUS_SUCCESS) return false;
    const int w = cairo_image_surface_get_width(a);
    const int h = cairo_image_surface_get_height(a);
    if (w != cairo_image_surface_get_width(b) || h != cairo_image_surface_get_height(b)) return false;
    cairo_surface_flush(b);
    const unsigned char* pa = cairo_image_surface_get_data(a);
    const unsigned char* pb = cairo_image_surface_get_data(b);
    const int sa = cairo_image_surface_get_stride(a);
    const int sb = cairo_image_surface_get_stride(b);
    // Rows are compared one at a time because the strides may differ or include padding. Only the
    // w * 4 pixel bytes count, so a row 10 pixels wide compares 40 bytes.
    for (int y = 0; y < h; ++y)
        if (std::memcmp(pa + y * sa, pb + y * sb, static_cast<size_t>(w) * 4) != 0) return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // The count is tested first, so argv[1] is read only when it exists. Exit code 2 keeps a usage
    // error apart from the 1 of a failed write or a stale file.
    if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: vellix-artwork write|check <images folder>\n");
        return 2;
    }
    const bool write = std::strcmp(argv[1], "write") == 0;
    int stale = 0;
    int count = 0;
    for (const ArtworkImage& image : ArtworkPainter::catalogue()) {
        const std::string path = std::string(argv[2]) + "/" + std::to_string(image.id) + ".png";
        cairo_surface_t* drawn = ArtworkPainter::render(image);
        ++count;
        if (write) {
            // Writing stops at the first failure and leaves the earlier images on disk, whereas
            // checking goes on and names every stale file.
            if (cairo_surface_write_to_png(drawn, path.c_str()) != CAIRO_STATUS_SUCCESS) {
                std::fprintf(stderr, "vellix-artwork: cannot write %s\n", path.c_str());
                cairo_surface_destroy(drawn);
                return 1;
            }
        } else {
            cairo_surface_t* committed = cairo_image_surface_create_from_png(path.c_str());
            if (!samePixels(drawn, committed)) {
                std::fprintf(stderr, "vellix-artwork: %s is stale (run: vellix-artwork write %s)\n", path.c_str(), argv[2]);
                ++stale;
            }
            cairo_surface_destroy(committed);
        }
        cairo_surface_destroy(drawn);
    }
    if (write) std::printf("vellix-artwork: wrote %d images\n", count);
    else if (stale == 0) std::printf("vellix-artwork: %d images up to date\n", count);
    // Write mode never raises stale, so reaching this point there gives 0.
    return stale == 0 ? 0 : 1;
}
