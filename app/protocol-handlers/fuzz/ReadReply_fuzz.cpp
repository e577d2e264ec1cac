// Feeds arbitrary bodies to the reply framework with each reader of the
// protocol (through the handlers that implement them), as a hostile server
// would send them. The first byte picks the reader and the piece size of the
// transport's reads; the rest is the body.

#include "protocol/MemoryInternet.h"
#include "protocol/PivraRef.h"
#include "protocol/VlxPivraAdvertHandler.h"
#include "protocol/VlxPivraConfigHandler.h"
#include "protocol-handlers/VlxPivraListHandler.h"
#include "protocol-handlers/VlxPivraRecognitionHandler.h"
#include "protocol-handlers/VlxPivraTrackSmoidHandler.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

// Accepts each icon set and numbers the records from 1, so a Commit in the handlers takes its
// success path and writes non-zero identifiers.
class IconSets final : public VlxPivraIconSetStore {
public:
    HResult AddIconSet(VlxIconSet&, uint32_t* recordId) override {
        *recordId = ++m_next;
        return hr::Ok;
    }

private:
    uint32_t m_next = 0;
};

// Plays the body as a 200 reply with an XML content type. Only the result of ReadReply is passed
// back, and it decides whether the caller runs the close step.
HResult run(VwsPivraReader* reader, std::string body, size_t maxRead) {
    MemoryInternet transport;
    transport.SetReply(200, {{"Content-Type", "text/xml"}}, std::move(body));
    transport.SetMaxRead(maxRead);
    (void)transport.Connect();
    (void)transport.BeginGet("/", true);
    return ReadReply(reader, &transport);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) {
        return 0;
    }
    const uint8_t selector = data[0];
    // The upper five bits give the piece size in steps of 7, and the whole byte modulo 5 gives the
    // reader. Selector 26 yields 3 * 7 = 21 and reader 1, the list handler; selectors below 8
    // yield 0.
    const size_t maxRead = (selector >> 3) == 0 ? 0 : (selector >> 3) * 7u;
    // An input of one byte still runs its reader, with an empty body.
    std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
    IconSets icons;
    switch (selector % 5) {
    case 0: {
        VlxTrack track;
        VlxArtImage cover, thumbnail;
        VlxAddOnList addOns;
        // The handler keeps the addresses of these locals. They are declared before it, so they
        // are destroyed after it.
        auto h = PivraRef<VlxPivraRecognitionHandler>::create(&icons, &track, &cover, &thumbnail,
                                                              &addOns);
        if (run(h.get(), std::move(body), maxRead).isOk()) {
            h->Close();
            (void)track.GetArtistsText();
            (void)track.GetDisplayTitle();
        }
        // Runs after success and failure alike, while the filled objects still exist, because it
        // clears them through the stored pointers.
        h->Reset();
        break;
    }
    case 1: {
        std::vector<VlxPivraListHandler::ListEntry> entries;
        auto h = PivraRef<VlxPivraListHandler>::create(&icons, &entries);
        if (run(h.get(), std::move(body), maxRead).isOk()) {
            h->Close();
        }
        h->Reset();
        break;
    }
    case 2: {
        VlxTrack track;
        VlxArtImage cover, thumbnail;
        VlxAddOnList addOns;
        auto h = PivraRef<VlxPivraTrackSmoidHandler>::create(&icons, &track, &cover, &thumbnail,
                                                             &addOns);
        // There is no Reset in this case, so after a failed parse the handler goes out of scope
        // still holding what it had collected.
        if (run(h.get(), std::move(body), maxRead).isOk()) {
            h->Close();
        }
        break;
    }
    case 3: {
        auto h = PivraRef<VlxPivraConfigHandler>::create();
        (void)run(h.get(), std::move(body), maxRead);
        break;
    }
    default: {
        auto h = PivraRef<VlxPivraAdvertHandler>::create();
        (void)run(h.get(), std::move(body), maxRead);
        break;
    }
    }
    return 0;
}
