#pragma once
// Turns the image bytes the data layer keeps (cover art, thumbnails, add-on
// icons: PNG or JPEG as the service sent them) into bitmaps the screens draw.
// The data layer hands out bytes only; decoding belongs to the code that shows
// them, off the user-interface thread where it can be slow.

#include "platform/HResult.h"
#include "toolkit/UiBitmap.h"

#include <cstdint>
#include <memory>
#include <vector>

class VlxAppData;

class VlxStoredArt {
public:
    // The bitmap of encoded image bytes: null, and success, for no bytes;
    // hr::Fail for bytes that are no image the decoder reads; hr::InvalidArg
    // without an out place.
    static HResult bitmapFromBytes(const std::vector<uint8_t>& bytes,
                                   std::unique_ptr<UiBitmap>* bitmap);
    // The bitmap of a record of "ArtImages": null, and success, when the
    // record holds no bytes; the data layer's failure (hr::NotFound for a
    // record that is gone) or the decoder's.
    static HResult loadArtImage(VlxAppData& data, uint32_t recordId,
                                std::unique_ptr<UiBitmap>* bitmap);
};
