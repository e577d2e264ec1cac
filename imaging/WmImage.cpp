#include "imaging/WmImage.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

namespace {

uint32_t premultiplied(uint32_t r, uint32_t g, uint32_t b, uint32_t a) {
    auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (a << 24) | (scale(r) << 16) | (scale(g) << 8) | scale(b);
}

bool acceptableSize(uint64_t width, uint64_t height) {
    return width > 0 && height > 0 && width * height <= WmImage::MaxPixels;
}

class DecodedImage : public WmImage {
public:
    DecodedImage(int width, int height, int bitsPerPixel, std::vector<uint32_t> pixels)
        : WmImage(width, height, bitsPerPixel, std::move(pixels)) {}
};

// Bits per pixel of the encoded image, from its header chunk.
int pngBitsPerPixel(const uint8_t* bytes, size_t size) {
    if (size < 26) {
        return -1;
    }
    const int depth = bytes[24];
    switch (bytes[25]) {
    case 0: // grey
    case 3: // palette
        return depth;
    case 2:
        return depth * 3;
    case 4:
        return depth * 2;
    case 6:
        return depth * 4;
    default:
        return -1;
    }
}

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void jpegFail(j_common_ptr info) {
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    std::longjmp(errors->jump, 1);
}

// Counts warnings (level -1) as the library does, and prints nothing.
void jpegMessage(j_common_ptr info, int level) {
    if (level < 0) {
        ++info->err->num_warnings;
    }
}

} // namespace

HResult WmImage::imageFromFile(const std::string& path, std::unique_ptr<WmImage>* image) {
    if (!image) return hr::InvalidArg;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return errno == ENOENT ? HResult(hr::ResourceNotFound) : hr::fromErrno(errno);
    std::vector<uint8_t> bytes;
    uint8_t chunk[16384];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) return hr::ReadFault;
    return imageFromBuffer(bytes.data(), bytes.size(), image);
}

HResult WmImage::imageFromBuffer(const uint8_t* bytes, size_t size,
                                 std::unique_ptr<WmImage>* image) {
    if (image == nullptr || (bytes == nullptr && size != 0)) {
        return hr::InvalidArg;
    }
    image->reset();
    static constexpr uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size >= sizeof kPng && std::memcmp(bytes, kPng, sizeof kPng) == 0) {
        return decodePng(bytes, size, image);
    }
    if (size >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF) {
        return decodeJpeg(bytes, size, image);
    }
    return hr::Fail;
}

HResult WmImage::decodePng(const uint8_t* bytes, size_t size, std::unique_ptr<WmImage>* image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, bytes, size) == 0) {
        return hr::Fail;
    }
    if (!acceptableSize(png.width, png.height)) {
        png_image_free(&png);
        return hr::Fail;
    }
    png.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgba(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgba.data(), 0, nullptr) == 0) {
        png_image_free(&png);
        return hr::Fail;
    }
    const size_t count = static_cast<size_t>(png.width) * png.height;
    std::vector<uint32_t> pixels(count);
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* p = &rgba[i * 4];
        pixels[i] = premultiplied(p[0], p[1], p[2], p[3]);
    }
    *image =
        std::make_unique<DecodedImage>(static_cast<int>(png.width), static_cast<int>(png.height),
                                       pngBitsPerPixel(bytes, size), std::move(pixels));
    return hr::Ok;
}

HResult WmImage::decodeJpeg(const uint8_t* bytes, size_t size, std::unique_ptr<WmImage>* image) {
    // Everything with a destructor exists before setjmp, so that the jump
    // out of the decoder on an error skips no destructor.
    jpeg_decompress_struct info;
    JpegErrors errors;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> row;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = jpegFail;
    errors.manager.emit_message = jpegMessage;
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&info);
        return hr::Fail;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, const_cast<unsigned char*>(bytes), static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK ||
        !acceptableSize(info.image_width, info.image_height)) {
        jpeg_destroy_decompress(&info);
        return hr::Fail;
    }
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    // Adobe's CMYK JPEGs store the inks inverted.
    const bool inverted = cmyk && info.saw_Adobe_marker;
    const int bits = info.num_components * info.data_precision;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&info);
    const int width = static_cast<int>(info.output_width);
    const int height = static_cast<int>(info.output_height);
    const int components = info.output_components;
    pixels.resize(static_cast<size_t>(width) * height);
    row.resize(static_cast<size_t>(width) * components);
    while (info.output_scanline < info.output_height) {
        const auto y = info.output_scanline;
        JSAMPROW rows[1] = {row.data()};
        if (jpeg_read_scanlines(&info, rows, 1) != 1) {
            jpeg_destroy_decompress(&info);
            return hr::Fail;
        }
        uint32_t* out = &pixels[static_cast<size_t>(y) * width];
        for (int x = 0; x < width; ++x) {
            const uint8_t* p = &row[static_cast<size_t>(x) * components];
            if (cmyk) {
                uint32_t c = p[0], m = p[1], yy = p[2], k = p[3];
                if (!inverted) {
                    c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
                }
                out[x] = premultiplied(c * k / 255, m * k / 255, yy * k / 255, 255);
            } else {
                out[x] = premultiplied(p[0], p[1], p[2], 255);
            }
        }
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    // The decoder only warns about damaged data (a truncated file comes out
    // grey at the bottom); a damaged image is refused instead.
    if (errors.manager.num_warnings != 0) {
        return hr::Fail;
    }
    *image = std::make_unique<DecodedImage>(width, height, bits, std::move(pixels));
    return hr::Ok;
}
