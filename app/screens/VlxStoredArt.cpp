/*
 * Decodes encoded image bytes into a bitmap, given directly or read from a stored record; the
 * record path only adds the read and then follows the byte path. Both empty the caller's slot
 * before the work starts, so an earlier picture does not outlive a failed call.
 */
#include "screens/VlxStoredArt.h"

#include "imaging/WmImage.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiDraw.h"

HResult VlxStoredArt::bitmapFromBytes(const std::vector<uint8_t>& bytes,
                                      std::unique_ptr<UiBitmap>* bitmap) {
    if (bitmap == nullptr)
        return hr::InvalidArg;
    bitmap->reset();
    // No bytes end here, so the decoder is not asked to read an empty buffer.
    if (bytes.empty())
        return hr::Ok;
    std::unique_ptr<WmImage> image;
    if (HResult h = WmImage::imageFromBuffer(bytes.data(), bytes.size(), &image); h.failed())
        return h;
    return uiimage::createBitmap(*image, bitmap);
}

HResult VlxStoredArt::loadArtImage(VlxAppData& data, uint32_t recordId,
                                   std::unique_ptr<UiBitmap>* bitmap) {
    if (bitmap == nullptr)
        return hr::InvalidArg;
    bitmap->reset();
    std::vector<uint8_t> bytes;
    if (HResult h = data.LoadArtImage(recordId, &bytes); h.failed())
        return h;
    return bitmapFromBytes(bytes, bitmap);
}
