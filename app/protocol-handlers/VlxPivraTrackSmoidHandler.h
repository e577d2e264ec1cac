#pragma once
// Fills one track given by the caller (with its images and add-on list) from
// a smoid reply. Several track elements may come; only the first is used, so
// two tracks never mix in one object. After a successful request the flow
// calls Close(); after a failed one it stores nothing and calls Reset().

#include "protocol-handlers/VlxPivraSingleTrackHandler.h"
#include "protocol/VwsPivraTrackSmoidReader.h"

class VlxPivraTrackSmoidHandler : public VlxPivraSingleTrackHandler<VwsPivraTrackSmoidReader> {
public:
    VlxPivraTrackSmoidHandler(VlxPivraIconSetStore* iconSets, VlxTrack* track, VlxArtImage* cover,
                              VlxArtImage* thumbnail, VlxAddOnList* addOns)
        : VlxPivraSingleTrackHandler(iconSets, track, cover, thumbnail, addOns) {}

    // No request element comes in a smoid reply.
    HResult OnRequest(std::string_view, std::optional<std::string_view>) override {
        return hr::NotImplemented;
    }
    void Reset() override {
        ResetFill();
        VwsPivraTrackSmoidReader::Reset();
    }
};
