/*
 * Checks decoding through the real data layer: pictures go in as Base64 text in art and icon
 * records, come back as bytes and are compared by size and pixel. In each test the first failing
 * or empty case reuses a slot that still holds a picture, so it also shows that the slot is
 * cleared.
 */
#include "screens/VlxStoredArt.h"

#include "storage/testing/StorageTestSupport.h"
#include "storage/VlxAppData.h"
#include "storage/VlxStorageMgrImpl.h"
#include "tests/support/TestPng.h"
#include "toolkit/UiTypes.h"
#include "wire/Base64.h"

#include <gtest/gtest.h>

namespace {

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

class StoredArt : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(data.Initialise(), hr::Ok); }
    // Encodes the bytes, because the record keeps its data as Base64 text. The check is an EXPECT
    // since ASSERT macros only work in functions that return void.
    uint32_t store(const std::string& bytes) {
        VlxArtImage image;
        image.data = text::fromAscii(Base64Encode(bytes));
        uint32_t id = 0;
        EXPECT_EQ(data.AddArtImage(image, &id), hr::Ok);
        return id;
    }
    // Declared first, so it is built before the storage manager and the data layer and outlasts
    // both; the data layer in turn needs the storage manager built before it.
    TempDataHome home;
    VlxStorageMgrImpl storage;
    VlxAppData data{storage};
};

TEST_F(StoredArt, StoredBytesDecodeToTheirPixelsAndBadBytesFail) {
    std::unique_ptr<UiBitmap> bitmap;
    ASSERT_EQ(VlxStoredArt::loadArtImage(data, store(testpng::solid(6, 5, 10, 20, 30)), &bitmap),
              hr::Ok);
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->width(), 6);
    EXPECT_EQ(bitmap->height(), 5);
    // The last column and last row of a 6 by 5 picture, counted from 0.
    EXPECT_EQ(bitmap->pixel(5, 4), uiRgb(10, 20, 30));
    // The record id does not matter here: a null slot is refused before the data layer is asked.
    EXPECT_EQ(VlxStoredArt::loadArtImage(data, 1, nullptr), hr::InvalidArg);

    // Bytes the service sent that are no image, and a record that is gone.
    EXPECT_EQ(VlxStoredArt::loadArtImage(data, store("\x01\x02\x03\x04\x05\x06"), &bitmap),
              hr::Fail);
    EXPECT_EQ(bitmap, nullptr);
    EXPECT_EQ(VlxStoredArt::loadArtImage(data, 9999, &bitmap), hr::NotFound);
    EXPECT_EQ(bitmap, nullptr);

    // A record without bytes is no picture, and no failure.
    std::unique_ptr<VlxStorageMgr::RecordStore> images;
    // Goes to the store directly because store() sets the data field, while this record must leave
    // it untouched.
    ASSERT_EQ(storage.OpenStore(VlxAppData::ArtImages, 0, VlxStorageMgr::PropertyType::Unknown,
                                &images, VlxStorageMgr::ReadMode::Plain,
                                VlxStorageMgr::SortDirection::Ascending),
              hr::Ok);
    VlxArtImage bare;
    uint32_t bareId = 0;
    ASSERT_EQ(images->AddRecord(&bare, &bareId), hr::Ok);
    images.reset();
    ASSERT_EQ(VlxStoredArt::loadArtImage(data, bareId, &bitmap), hr::Ok);
    EXPECT_EQ(bitmap, nullptr);
}

TEST_F(StoredArt, StoredIconsDecodeFromTheirBytes) {
    VlxIconSet icons;
    icons.refCount = 1;
    icons.providerName = u"Shop";
    icons.plainData = text::fromAscii(Base64Encode(testpng::solid(4, 4, 255, 0, 0)));
    icons.focusData = text::fromAscii(Base64Encode(testpng::solid(4, 4, 0, 0, 255)));
    uint32_t id = 0;
    ASSERT_EQ(data.AddIconSet(icons, &id), hr::Ok);
    VlxIconSet loaded;
    ASSERT_EQ(data.LoadIconSetImages(id, loaded, VlxAppData::Icons::Both), hr::Ok);
    std::unique_ptr<UiBitmap> plain;
    std::unique_ptr<UiBitmap> focus;
    ASSERT_EQ(VlxStoredArt::bitmapFromBytes(loaded.plainImage, &plain), hr::Ok);
    ASSERT_EQ(VlxStoredArt::bitmapFromBytes(loaded.focusImage, &focus), hr::Ok);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(focus, nullptr);
    // The two icons have different colours, so plain and focus images that were swapped on the way
    // would show.
    EXPECT_EQ(plain->pixel(0, 0), uiRgb(255, 0, 0));
    EXPECT_EQ(focus->pixel(3, 3), uiRgb(0, 0, 255));

    EXPECT_EQ(VlxStoredArt::bitmapFromBytes({}, &plain), hr::Ok);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(VlxStoredArt::bitmapFromBytes(bytesOf("not an image"), &plain), hr::Fail);
    EXPECT_EQ(plain, nullptr);
    EXPECT_EQ(VlxStoredArt::bitmapFromBytes({}, nullptr), hr::InvalidArg);
}

} // namespace
