// The advert for a screen: the advert request, then its image downloaded and
// decoded.
#include "logic/VlxAppLogicVellixV2.h"

#include "imaging/WmImage.h"
#include "protocol/PivraRef.h"
#include "protocol/VlxPivraAdvertHandler.h"
#include "protocol/VwsPivraClient.h"
#include "settings/VlxAppSettings.h"

// Fills image, text and location from one advert reply, and leaves all three untouched unless
// every step up to the decoded picture succeeds. Control runs down a chain of steps that go on
// only while the result is Ok, so a failed step skips the rest. The advert session is ended before
// the picture is downloaded through the host, and the connection is dropped on every path.
HResult VlxAppLogicVellixV2::FetchAdvert(uint32_t screen, uint32_t frameWidth, uint32_t frameHeight,
                                         uint32_t trackId, std::unique_ptr<WmImage>& image,
                                         OptText& text, OptText& location) {
    VwsPivraClient& client = m_host.GetClient();
    // The advert is never the request that abortRequest cancels.
    const NetworkRequest request(*this, VlxOperationLocks::StateAdvert, PendingAbort::Ignore);
    HResult result = request.begun();
    PivraRef<VlxPivraAdvertHandler> handler(new (std::nothrow) VlxPivraAdvertHandler());
    if (!handler) {
        result = hr::OutOfMemory;
    }
    if (result == hr::Ok) {
        result = Connect();
    }
    if (result == hr::Ok) {
        client.SetService(m_host.GetSettings().GetAppService());
        const HResult asked =
            client.RequestAdvert(handler.get(), screen, frameWidth, frameHeight, trackId);
        result = ReplyOutcome(asked, *handler);
        // A reply without a location counts as bad, so a caller that gets Ok has a location.
        if (result == hr::Ok && !handler->location()) {
            result = hr::BadReply;
        }
        if (result == hr::Ok) {
            result = client.EndSession();
        }
    }
    // The picture is optional: without one image keeps what the caller passed in, and text and
    // location are still handed over.
    if (result == hr::Ok && handler->image()) {
        std::vector<uint8_t> body;
        result = m_host.Download(*handler->image(), body);
        std::unique_ptr<WmImage> decoded;
        if (result == hr::Ok) {
            result = WmImage::imageFromBuffer(body.data(), body.size(), &decoded);
        }
        if (result == hr::Ok) {
            image = std::move(decoded);
        }
    }
    if (result == hr::Ok) {
        text = handler->text();
        location = handler->location();
    }
    AbortConnection();
    handler = {};
    return result;
}
