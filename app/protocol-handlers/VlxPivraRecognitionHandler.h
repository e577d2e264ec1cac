#pragma once
// Serves both replies of one tag: the recognition reply, which hands back the
// request number, and the results reply, which fills the caller's track,
// cover image, thumbnail image and add-on list in place from the first track
// element. Pass the same handler to DoRecognition and to RequestResults; the
// two replies' elements never collide, so one reader serves both.
//
// After a successful results request the flow calls Close() (which finishes
// an open add-on and stores the icon sets), then compares requestNumber()
// with the number of the recognition reply. After a failed one it stores
// nothing and calls Reset().

#include "protocol-handlers/VlxPivraSingleTrackHandler.h"
#include "protocol/VwsPivraRecognitionReader.h"
#include "protocol/VwsPivraResultReader.h"

class VlxPivraRecognitionHandler : public VwsPivraRecognitionReader,
                                   public VlxPivraSingleTrackHandler<VwsPivraResultReader> {
public:
    VlxPivraRecognitionHandler(VlxPivraIconSetStore* iconSets, VlxTrack* track, VlxArtImage* cover,
                               VlxArtImage* thumbnail, VlxAddOnList* addOns);

    uint32_t requestNumber() const { return m_requestNumber; }
    const OptText& requestType() const { return m_requestType; }

    // Clears the request number and type, empties the filled objects and
    // resets the reader.
    void Reset() override;

    HResult OnRequestId(uint32_t id, std::optional<std::string_view> type) override;
    HResult OnRequest(std::string_view requestId, std::optional<std::string_view> type) override;

protected:
    HResult OnElement(std::string_view localName, const Attributes& attributes) override;

private:
    uint32_t m_requestNumber = 0;
    OptText m_requestType;
};
