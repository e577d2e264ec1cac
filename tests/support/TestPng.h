#pragma once
// Test support: PNG files as bytes, for the tests and benchmarks that store or
// decode images (cover art, thumbnails, icons).

#include <cstdint>
#include <string>
#include <vector>

namespace testpng {
// A width x height image of the given samples, `format` one of libpng's
// PNG_FORMAT_* layouts (PNG_FORMAT_RGB: three bytes a pixel, row by row).
// Empty when libpng refuses the image.
std::vector<uint8_t> encode(int width, int height, uint32_t format,
                            const std::vector<uint8_t>& samples);
// A width x height RGB image filled with one colour.
std::string solid(int width, int height, uint8_t red, uint8_t green, uint8_t blue);
} // namespace testpng
