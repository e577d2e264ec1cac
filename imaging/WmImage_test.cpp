#include "imaging/WmImage.h"

#include "tests/support/TempFolder.h"
#include "tests/support/TestPng.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace {

std::vector<uint8_t> encodePng(int width, int height, uint32_t format,
                               const std::vector<uint8_t>& samples) {
    std::vector<uint8_t> png = testpng::encode(width, height, format, samples);
    EXPECT_FALSE(png.empty());
    return png;
}

std::vector<uint8_t> encodeJpeg(int width, int height, int components,
                                const std::vector<uint8_t>& samples) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&samples[info.next_scanline * width * components]);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::vector<uint8_t> out(buffer, buffer + size);
    free(buffer);
    return out;
}

int channel(uint32_t pixel, int shift) {
    return static_cast<int>((pixel >> shift) & 0xFF);
}

TEST(WmImage, PngDecodesToPremultipliedArgb) {
    // Opaque red, half-transparent white, fully transparent green; then a row
    // of blue, black and grey at a quarter.
    const std::vector<uint8_t> rgba = {255, 0, 0,   255, 255, 255, 255, 128, 0,   255, 0,   0,
                                       0,   0, 255, 255, 0,   0,   0,   255, 200, 200, 200, 64};
    const auto bytes = encodePng(3, 2, PNG_FORMAT_RGBA, rgba);
    std::unique_ptr<WmImage> image;
    ASSERT_EQ(WmImage::imageFromBuffer(bytes.data(), bytes.size(), &image), hr::Ok);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width(), 3);
    EXPECT_EQ(image->height(), 2);
    EXPECT_EQ(image->bitsPerPixel(), 32);
    EXPECT_EQ(image->stride(), 12);
    EXPECT_EQ(image->pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(image->pixel(1, 0), 0x80808080u);
    EXPECT_EQ(image->pixel(2, 0), 0x00000000u);
    EXPECT_EQ(image->pixel(0, 1), 0xFF0000FFu);
    EXPECT_EQ(image->pixel(1, 1), 0xFF000000u);
    EXPECT_EQ(image->pixel(2, 1), 0x40323232u);
}

TEST(WmImage, DepthFollowsTheEncodedFormat) {
    const std::vector<uint8_t> grey = {0, 128, 255, 64};
    auto bytes = encodePng(2, 2, PNG_FORMAT_GRAY, grey);
    std::unique_ptr<WmImage> image;
    ASSERT_EQ(WmImage::imageFromBuffer(bytes.data(), bytes.size(), &image), hr::Ok);
    EXPECT_EQ(image->bitsPerPixel(), 8);
    EXPECT_EQ(image->pixel(1, 0), 0xFF808080u);

    const std::vector<uint8_t> rgb(4 * 4 * 3, 90);
    bytes = encodePng(4, 4, PNG_FORMAT_RGB, rgb);
    ASSERT_EQ(WmImage::imageFromBuffer(bytes.data(), bytes.size(), &image), hr::Ok);
    EXPECT_EQ(image->bitsPerPixel(), 24);
    EXPECT_EQ(image->pixel(3, 3), 0xFF5A5A5Au);
}

TEST(WmImage, JpegDecodesColourAndGrey) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16 * 16; ++i) {
        rgb.insert(rgb.end(), {200, 100, 50});
    }
    auto bytes = encodeJpeg(16, 16, 3, rgb);
    std::unique_ptr<WmImage> image;
    ASSERT_EQ(WmImage::imageFromBuffer(bytes.data(), bytes.size(), &image), hr::Ok);
    EXPECT_EQ(image->width(), 16);
    EXPECT_EQ(image->height(), 16);
    EXPECT_EQ(image->bitsPerPixel(), 24);
    for (int y = 0; y < 16; y += 5) {
        for (int x = 0; x < 16; x += 5) {
            const uint32_t p = image->pixel(x, y);
            EXPECT_EQ(channel(p, 24), 255);
            EXPECT_NEAR(channel(p, 16), 200, 4);
            EXPECT_NEAR(channel(p, 8), 100, 4);
            EXPECT_NEAR(channel(p, 0), 50, 4);
        }
    }
    const std::vector<uint8_t> grey(8 * 8, 77);
    bytes = encodeJpeg(8, 8, 1, grey);
    ASSERT_EQ(WmImage::imageFromBuffer(bytes.data(), bytes.size(), &image), hr::Ok);
    EXPECT_EQ(image->bitsPerPixel(), 8);
    EXPECT_NEAR(channel(image->pixel(4, 4), 16), 77, 2);
}

TEST(WmImage, DamagedOrForeignBytesAreAClearFailure) {
    std::vector<uint8_t> rgb(64 * 64 * 3);
    std::mt19937 random(3);
    for (auto& b : rgb) {
        b = static_cast<uint8_t>(random());
    }
    const auto png = encodePng(64, 64, PNG_FORMAT_RGB, rgb);
    const auto jpeg = encodeJpeg(64, 64, 3, rgb);
    std::vector<uint8_t> flipped = png;
    flipped[flipped.size() / 2] ^= 0xFF;
    std::vector<uint8_t> noise(500);
    for (auto& b : noise) {
        b = static_cast<uint8_t>(random());
    }
    std::vector<uint8_t> jpegNoise = {0xFF, 0xD8, 0xFF};
    jpegNoise.insert(jpegNoise.end(), noise.begin(), noise.end());
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        noise,
        std::vector<uint8_t>(png.begin(), png.begin() + static_cast<long>(png.size() / 2)),
        std::vector<uint8_t>(png.begin(), png.begin() + 30),
        flipped,
        std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)),
        jpegNoise,
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::unique_ptr<WmImage> image;
        EXPECT_EQ(WmImage::imageFromBuffer(cases[i].data(), cases[i].size(), &image), hr::Fail)
            << "case " << i;
        EXPECT_EQ(image, nullptr);
    }
    EXPECT_EQ(WmImage::imageFromBuffer(png.data(), png.size(), nullptr), hr::InvalidArg);
    std::unique_ptr<WmImage> image;
    EXPECT_EQ(WmImage::imageFromBuffer(nullptr, 10, &image), hr::InvalidArg);
}

TEST(WmImage, FilesDecodeOrSayWhyTheyCannot) {
    const TempFolder folder("image");
    const std::vector<uint8_t> png = encodePng(2, 1, PNG_FORMAT_RGB, {255, 0, 0, 0, 0, 255});
    std::ofstream(folder.file("two.png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
    std::unique_ptr<WmImage> image;
    ASSERT_EQ(WmImage::imageFromFile(folder.file("two.png"), &image), hr::Ok);
    EXPECT_EQ(image->width(), 2);
    EXPECT_EQ(WmImage::imageFromFile(folder.file("absent.png"), &image), hr::ResourceNotFound);
    // A folder opens, but reading it fails.
    EXPECT_EQ(WmImage::imageFromFile(folder.string(), &image), hr::ReadFault);
    // A path through a file names the system's reason, not another code.
    EXPECT_EQ(WmImage::imageFromFile(folder.file("two.png/inside.png"), &image),
              hr::fromWin32(3)); // ERROR_PATH_NOT_FOUND, from ENOTDIR
    EXPECT_EQ(WmImage::imageFromFile(folder.file("two.png"), nullptr), hr::InvalidArg);
}

TEST(WmImage, OversizedImagesAreRefusedBeforeDecoding) {
    auto bytes = encodePng(1, 1, PNG_FORMAT_GRAY, {0});
    // Claim 5000 x 5000 in the header chunk and mend its checksum.
    auto put32 = [&](size_t at, uint32_t v) {
        bytes[at] = static_cast<uint8_t>(v >> 24);
        bytes[at + 1] = static_cast<uint8_t>(v >> 16);
        bytes[at + 2] = static_cast<uint8_t>(v >> 8);
        bytes[at + 3] = static_cast<uint8_t>(v);
    };
    put32(16, 5000);
    put32(20, 5000);
    put32(29, static_cast<uint32_t>(crc32(0, &bytes[12], 17)));
    std::unique_ptr<WmImage> image;
    EXPECT_EQ(WmImage::imageFromBuffer(bytes.data(), bytes.size(), &image), hr::Fail);
}

} // namespace
