/*
 * Encodes raw samples to PNG in memory with libpng's simplified API. encode calls the writer
 * twice, once to learn the size and once to fill the buffer; solid builds its pixels and goes
 * through encode.
 */
#include "tests/support/TestPng.h"

#include <cstring>
#include <png.h>

namespace testpng {

std::vector<uint8_t> encode(int width, int height, uint32_t format,
                            const std::vector<uint8_t>& samples) {
    png_image image;
    // libpng expects every field it is not told about to be zero.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    png_alloc_size_t size = 0;
    // A null buffer only asks for the size. Row stride 0 means tightly packed rows, so samples
    // must hold the whole image: libpng is not told its length.
    if (png_image_write_to_memory(&image, nullptr, &size, 0, samples.data(), 0, nullptr) == 0) {
        return {};
    }
    std::vector<uint8_t> out(size);
    if (png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr) == 0) {
        return {};
    }
    // size now holds the bytes really written.
    out.resize(size);
    return out;
}

std::string solid(int width, int height, uint8_t red, uint8_t green, uint8_t blue) {
    std::vector<uint8_t> rgb;
    rgb.reserve(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {red, green, blue});
    const std::vector<uint8_t> png = encode(width, height, PNG_FORMAT_RGB, rgb);
    return {png.begin(), png.end()};
}

} // namespace testpng
