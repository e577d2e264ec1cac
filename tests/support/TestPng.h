#pragma once
// Test support: PNG files of one colour, as bytes, for the tests and
// benchmarks that store or decode images (cover art, thumbnails, icons).

#include <cstdint>
#include <string>

namespace testpng {
// A width x height RGB image filled with one colour.
std::string solid(int width, int height, uint8_t red, uint8_t green, uint8_t blue);
} // namespace testpng
