#pragma once
// Reads the advert reply:
//
//   vellixResponse / requestAdvert1 / advert [id]
//                    / image [encoding; type]: the image's address
//                    / location: the address opened when the advert is chosen
//                    / text: the advert's text
//
// OnAdvertImage gets whether the encoding is "url" and whether the type is
// "image/jpeg" (both compared ignoring case); it comes only when both
// attributes are present, and is followed by OnAdvertImageText.

#include "protocol/VwsPivraReader.h"

class VwsPivraAdvertReader : public VwsPivraReader {
public:
    static const char* const RequestAdvertName;
    static const char* const AdvertName;
    static const char* const ImageName;
    static const char* const LocationName;
    static const char* const TextName;

    virtual HResult OnAdvert(uint32_t id) = 0;
    virtual HResult OnAdvertImage(bool encodingIsUrl, bool typeIsJpeg) = 0;
    virtual HResult OnAdvertImageText() = 0;
    virtual HResult OnAdvertLocation() = 0;
    virtual HResult OnAdvertText() = 0;

protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;
};
