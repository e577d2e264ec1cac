#pragma once
// Keeps the advert of an advert reply: its id, the image address, the
// location opened when it is chosen, and its text. The image text is always
// taken as an address, whatever the encoding says.

#include "protocol/VwsPivraAdvertReader.h"

class VlxPivraAdvertHandler : public VwsPivraAdvertReader {
public:
    VlxPivraAdvertHandler() = default;

    uint32_t advertId() const { return m_id; }
    const OptText& image() const { return m_image; }
    const OptText& location() const { return m_location; }
    const OptText& text() const { return m_text; }

    HResult OnAdvert(uint32_t id) override;
    HResult OnAdvertImage(bool encodingIsUrl, bool typeIsJpeg) override;
    HResult OnAdvertImageText() override;
    HResult OnAdvertLocation() override;
    HResult OnAdvertText() override;
    void Reset() override;

private:
    uint32_t m_id = 0;
    bool m_imageWanted = false;
    OptText m_image;
    OptText m_location;
    OptText m_text;
};
