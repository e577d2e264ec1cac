/*
 * Joins two readers in one object, so it can parse both the reply that hands out a request number
 * and the reply that fills the track. Each element goes to the recognition reader first and
 * reaches the result reader only when the first answers hr::Handled. Both replies write the same
 * number and type fields, so the later reply replaces what the earlier one left.
 */
#include "protocol-handlers/VlxPivraRecognitionHandler.h"

VlxPivraRecognitionHandler::VlxPivraRecognitionHandler(VlxPivraIconSetStore* iconSets,
                                                       VlxTrack* track, VlxArtImage* cover,
                                                       VlxArtImage* thumbnail, VlxAddOnList* addOns)
    : VlxPivraSingleTrackHandler(iconSets, track, cover, thumbnail, addOns) {}

HResult VlxPivraRecognitionHandler::OnElement(std::string_view name, const Attributes& attributes) {
    const HResult recognition = VwsPivraRecognitionReader::OnElement(name, attributes);
    if (recognition != hr::Handled) {
        return recognition;
    }
    return VwsPivraResultReader::OnElement(name, attributes);
}

void VlxPivraRecognitionHandler::Reset() {
    m_requestNumber = 0;
    m_requestType.reset();
    ResetFill();
    VwsPivraReader::Reset();
}

HResult VlxPivraRecognitionHandler::OnRequestId(uint32_t id, std::optional<std::string_view> type) {
    m_requestNumber = id;
    if (type) {
        m_requestType = text::fromUtf8(*type);
    }
    return hr::Ok;
}

HResult VlxPivraRecognitionHandler::OnRequest(std::string_view requestId,
                                              std::optional<std::string_view> type) {
    // Overwrites the number from the recognition reply, so a caller that compares the two must
    // copy requestNumber() before it asks for the results.
    m_requestNumber = ParseDecimal(requestId);
    if (VlxTrack* track = filledTrack()) {
        track->SetRequestId(m_requestNumber);
    }
    if (type) {
        m_requestType = text::fromUtf8(*type);
    }
    return hr::Ok;
}
