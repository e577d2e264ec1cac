// A stored track's links: the details, images and add-ons of a listed track
// that the list brought without them, fetched when the track is shown.
#include "logic/VlxAppLogicVellixV2.h"

#include "protocol-handlers/VlxPivraIconSetStore.h"
#include "protocol-handlers/VlxPivraTrackSmoidHandler.h"
#include "protocol/PivraRef.h"
#include "protocol/VwsPivraClient.h"
#include "settings/VlxAppSettings.h"
#include "storage/VlxAddOn.h"
#include "storage/VlxAppData.h"
#include "storage/VlxArtImage.h"
#include "storage/VlxTrack.h"

// Runs the fetch as one network request whose steps are chained through result: each runs while it
// is still hr::Ok, so the first failure skips the rest and reaches the shared ending. The handler
// fills the caller's track directly.
HResult VlxAppLogicVellixV2::FetchTrackLinks(VlxTrack& track) {
    VlxAppData& data = m_host.GetAppData();
    VwsPivraClient& client = m_host.GetClient();
    const NetworkRequest request(*this, VlxOperationLocks::StateTrackLinks);
    HResult result = request.begun();
    VlxArtImage cover;
    VlxArtImage thumbnail;
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    VlxPivraIconSetStoreOf<VlxAppData> iconSets(data);
    // Declared after the track's images, add-ons and icon-set store it points to, so it is
    // released before them on any way out.
    PivraRef<VlxPivraTrackSmoidHandler> handler;
    if (result == hr::Ok) {
        // The nothrow form gives null when memory runs out, which becomes hr::OutOfMemory instead
        // of an exception.
        handler = PivraRef<VlxPivraTrackSmoidHandler>(new (std::nothrow) VlxPivraTrackSmoidHandler(
            &iconSets, &track, &cover, &thumbnail, &addOns));
        result = handler ? hr::Ok : hr::OutOfMemory;
    }
    if (result == hr::Ok) {
        result = ConnectWhenConfigured();
    }
    if (result == hr::Ok) {
        // A fresh handler needs no reset; a reset would clear the caller's track.
        VwsPivraClient::ResultOptions options = ResultRequestOptions();
        options.thumbartSize = 0;
        client.SetService(m_host.GetSettings().GetAppService());
        const HResult asked = client.RequestSmoid(handler.get(), track.trackId(), options);
        result = ReplyOutcome(asked, *handler);
        if (result == hr::Ok) {
            handler->Close();
        }
        if (result == hr::Ok && NetworkCancelled()) {
            result = hr::Abort;
        }
    }
    result = FinishUnlessCancelled(result);
    // The last look at a cancel: storing below runs with CancelCheck::None, so one that arrives
    // later no longer stops it.
    if (result == hr::Ok && NetworkCancelled()) {
        result = hr::Abort;
    }
    if (result == hr::Ok) {
        // An image the track already names is kept, so a listed track that came with a cover gains
        // just the thumbnail.
        result =
            StoreImages(track, cover, thumbnail, ImagesToStore::OnlyMissing, CancelCheck::None);
    }
    if (result == hr::Ok) {
        result = StoreAddOns(track.trackId(), addOns);
    }
    AbortConnection();
    handler = {};
    return result;
}
