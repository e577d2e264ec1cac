// libFuzzer target: any bytes given to the image decoder either decode to a
// consistent bitmap or fail cleanly.
#include "imaging/WmImage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::unique_ptr<WmImage> image;
    if (WmImage::imageFromBuffer(data, size, &image).succeeded()) {
        if (!image || image->width() <= 0 || image->height() <= 0) {
            std::abort();
        }
        // Touch the last pixel so that a short pixel buffer shows.
        volatile uint32_t last = image->pixel(image->width() - 1, image->height() - 1);
        (void)last;
    }
    return 0;
}
