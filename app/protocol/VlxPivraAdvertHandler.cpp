/*
 * Each element callback picks, through SetTextTarget, the member that the element's text belongs
 * in. The image address is taken only after OnAdvertImage has set m_imageWanted, and Reset clears
 * every field along with the base reader.
 */
#include "protocol/VlxPivraAdvertHandler.h"

HResult VlxPivraAdvertHandler::OnAdvert(uint32_t id) {
    m_id = id;
    return hr::Ok;
}

HResult VlxPivraAdvertHandler::OnAdvertImage(bool, bool) {
    m_imageWanted = true;
    return hr::Ok;
}

HResult VlxPivraAdvertHandler::OnAdvertImageText() {
    if (m_imageWanted) {
        SetTextTarget(&m_image);
    }
    return hr::Ok;
}

HResult VlxPivraAdvertHandler::OnAdvertLocation() {
    SetTextTarget(&m_location);
    return hr::Ok;
}

HResult VlxPivraAdvertHandler::OnAdvertText() {
    SetTextTarget(&m_text);
    return hr::Ok;
}

void VlxPivraAdvertHandler::Reset() {
    VwsPivraAdvertReader::Reset();
    m_id = 0;
    m_imageWanted = false;
    m_image.reset();
    m_location.reset();
    m_text.reset();
}
