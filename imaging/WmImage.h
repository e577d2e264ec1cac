#pragma once
// A decoded image: PNG or JPEG bytes held in memory, decoded into a 32-bit
// premultiplied ARGB bitmap, the pixel format that Cairo image surfaces draw
// (CAIRO_FORMAT_ARGB32: one native-endian 0xAARRGGBB word per pixel).
//
// Decoding is the image's whole life here: the bytes can be dropped once
// imageFromBuffer returns, since the image keeps its own pixels.

#include "platform/HResult.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class WmImage {
public:
    // Decodes a PNG or a JPEG. hr::InvalidArg without an out place (or without
    // bytes for a non-zero size); hr::Fail for bytes that are no image this
    // decoder reads, a corrupt or truncated image, or one too large to hold.
    static HResult imageFromBuffer(const uint8_t* bytes, size_t size,
                                   std::unique_ptr<WmImage>* image);

    // Decodes a PNG or JPEG file: hr::ResourceNotFound when the file does not
    // exist, a failure to open it as its system error (0x8007xxxx),
    // hr::ReadFault when reading fails, otherwise as imageFromBuffer.
    static HResult imageFromFile(const std::string& path, std::unique_ptr<WmImage>* image);

    virtual ~WmImage() = default;

    // Pixels; -1 when the image information could not be read.
    virtual int width() const { return m_width; }
    virtual int height() const { return m_height; }
    // Depth of the encoded image (8 grey, 24 colour, 32 colour with alpha, ...).
    virtual int bitsPerPixel() const { return m_bitsPerPixel; }

    // Rows of width() pixels, stride() bytes apart, top row first.
    const uint32_t* pixels() const { return m_pixels.data(); }
    int stride() const { return m_width * 4; }
    uint32_t pixel(int x, int y) const { return m_pixels[static_cast<size_t>(y) * m_width + x]; }

    // Largest number of pixels an image may have (4096 x 4096); bigger ones
    // are refused rather than allowed to exhaust memory.
    static constexpr uint64_t MaxPixels = 4096ull * 4096ull;

protected:
    WmImage(int width, int height, int bitsPerPixel, std::vector<uint32_t> pixels)
        : m_width(width), m_height(height), m_bitsPerPixel(bitsPerPixel),
          m_pixels(std::move(pixels)) {}

private:
    static HResult decodePng(const uint8_t* bytes, size_t size, std::unique_ptr<WmImage>* image);
    static HResult decodeJpeg(const uint8_t* bytes, size_t size, std::unique_ptr<WmImage>* image);

    int m_width = -1;
    int m_height = -1;
    int m_bitsPerPixel = -1;
    std::vector<uint32_t> m_pixels;
};
