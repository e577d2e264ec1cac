#include "protocol/MemoryInternet.h"
#include "protocol/PivraRef.h"
#include "protocol-handlers/VlxPivraListHandler.h"
#include "protocol-handlers/VlxPivraRecognitionHandler.h"
#include "protocol-handlers/VlxPivraTrackSmoidHandler.h"

#include <gtest/gtest.h>

namespace {

// Keeps the icon sets it is given, as the application data would.
class IconSets final : public VlxPivraIconSetStore {
public:
    struct Stored {
        OptText providerName, type, plainUrl, focusUrl, plainData, focusData;
        uint32_t version, refCount;
    };
    std::vector<Stored> stored;
    bool fail = false;

    HResult AddIconSet(VlxIconSet& s, uint32_t* recordId) override {
        if (fail) {
            return hr::Fail;
        }
        stored.push_back({s.providerName, s.type, s.plainUrl, s.focusUrl, s.plainData, s.focusData,
                          s.version, s.refCount});
        *recordId = 100 + static_cast<uint32_t>(stored.size());
        return hr::Ok;
    }
};

HResult parse(VwsPivraReader* reader, const std::string& body) {
    MemoryInternet transport;
    transport.SetReply(200, {{"Content-Type", "text/xml"}}, body);
    EXPECT_EQ(transport.Connect(), hr::Ok);
    EXPECT_EQ(transport.BeginGet("/", true), hr::Ok);
    return ReadReply(reader, &transport);
}

std::string results(const std::string& tracks) {
    return "<vellixResponse><requestResults1><request requestId=\"12\" type=\"full\"/><tracks>" +
           tracks + "</tracks></requestResults1></vellixResponse>";
}

const std::string FirstTrack =
    "<track id=\"77\"><ttitle>Blue</ttitle><tsubtitle>Live</tsubtitle>"
    "<tartists><tartist id=\"7\">A</tartist><tartist id=\"0\">B</tartist></tartists>"
    "<tgenre><tparentGenre id=\"1\">Rock</tparentGenre><tsubGenre id=\"2\">Indie</tsubGenre>"
    "</tgenre><talbum>Album</talbum><tproduct>P</tproduct><tlabel>L</tlabel>"
    "<tcoverart encoding=\"base64\">QUJD</tcoverart><tthumbart "
    "encoding=\"url\">http://t</tthumbart>"
    "<addOns>"
    "<addOn addOnId=\"1\" typeId=\"2\" typeName=\"buy\" providerName=\"Shop\">"
    "<content type=\"application/x-url\">http://buy</content><caption>Buy</caption>"
    "<icon encoding=\"url\" type=\"image/png\" version=\"3\"><plain>http://p</plain>"
    "<focus>http://f</focus></icon><icon encoding=\"base64\"><plain>ignored</plain></icon></addOn>"
    "<addOn addOnId=\"2\" typeId=\"5\" typeName=\"more\">"
    "<content type=\"application/vnd.vellix.smoid\">track:9</content>"
    "<content type=\"text/plain\">nothing</content>"
    "<icon encoding=\"base64\"><plain>UExB</plain><focus>Rk9D</focus></icon></addOn>"
    "</addOns><extended><shareId><subject>S</subject><message>M</message></shareId></extended>"
    "</track>";
const std::string SecondTrack = "<track id=\"78\"><ttitle>Red</ttitle><addOns><addOn addOnId=\"9\" "
                                "typeId=\"1\" typeName=\"x\"/></addOns></track>";

struct Objects {
    VlxTrack track;
    VlxArtImage cover, thumbnail;
    VlxAddOnList addOns;
};

void expectFirstTrack(const Objects& o, const IconSets& icons) {
    EXPECT_EQ(o.track.trackId(), 77u);
    EXPECT_EQ(o.track.title(), OptText(u"Blue"));
    EXPECT_EQ(o.track.subtitle(), OptText(u"Live"));
    EXPECT_EQ(o.track.GetArtistsText(), OptText(u"A / B"));
    ASSERT_EQ(o.track.artistList().size(), 2u);
    EXPECT_EQ(o.track.artistList()[0].artistId, 7u);
    EXPECT_EQ(o.track.genre(), OptText(u"Rock"));
    EXPECT_EQ(o.track.subGenre(), OptText(u"Indie"));
    EXPECT_EQ(o.track.product(), OptText(u"P"));
    EXPECT_EQ(o.track.label(), OptText(u"L"));
    EXPECT_EQ(o.track.shareSubject(), OptText(u"S"));
    EXPECT_EQ(o.track.shareMessage(), OptText(u"M"));
    EXPECT_EQ(o.cover.data, OptText(u"QUJD"));
    EXPECT_FALSE(o.cover.url);
    EXPECT_EQ(o.thumbnail.url, OptText(u"http://t"));
    ASSERT_EQ(o.addOns.size(), 2u);
    const VlxAddOn& buy = *o.addOns[0];
    EXPECT_EQ(buy.addOnId, 1u);
    EXPECT_EQ(buy.typeId, 2u);
    EXPECT_EQ(buy.typeName, OptText(u"buy"));
    EXPECT_EQ(buy.providerName, OptText(u"Shop"));
    EXPECT_EQ(buy.url, OptText(u"http://buy"));
    EXPECT_EQ(buy.caption, OptText(u"Buy"));
    EXPECT_EQ(buy.trackId, 77u);
    EXPECT_EQ(buy.iconSet, 101u);
    const VlxAddOn& more = *o.addOns[1];
    EXPECT_EQ(more.smoid, OptText(u"track:9"));
    EXPECT_FALSE(more.url);
    EXPECT_FALSE(more.providerName);
    EXPECT_EQ(more.caption, OptText(u"")); // the empty text, not none
    EXPECT_EQ(more.iconSet, 102u);
    ASSERT_EQ(icons.stored.size(), 2u);
    // Icons that came as addresses are kept as addresses ...
    EXPECT_EQ(icons.stored[0].plainUrl, OptText(u"http://p"));
    EXPECT_EQ(icons.stored[0].focusUrl, OptText(u"http://f"));
    EXPECT_FALSE(icons.stored[0].plainData);
    EXPECT_EQ(icons.stored[0].providerName, OptText(u"Shop"));
    EXPECT_EQ(icons.stored[0].type, OptText(u"image/png"));
    EXPECT_EQ(icons.stored[0].version, 3u);
    EXPECT_EQ(icons.stored[0].refCount, 1u);
    // ... and Base64 icons stay data for the data layer to decode.
    EXPECT_EQ(icons.stored[1].plainData, OptText(u"UExB"));
    EXPECT_EQ(icons.stored[1].focusData, OptText(u"Rk9D"));
    EXPECT_FALSE(icons.stored[1].plainUrl);
}

TEST(VlxPivraRecognitionHandler, BothRepliesOfATag) {
    IconSets icons;
    Objects o;
    auto handler = PivraRef<VlxPivraRecognitionHandler>::create(&icons, &o.track, &o.cover,
                                                                &o.thumbnail, &o.addOns);
    ASSERT_EQ(parse(handler.get(),
                    "<vellixResponse><doRecognition1><requestId id=\"12\" type=\"q\"/>"
                    "</doRecognition1></vellixResponse>"),
              hr::Ok);
    EXPECT_EQ(handler->requestNumber(), 12u);
    EXPECT_EQ(handler->requestType(), OptText(u"q"));

    ASSERT_EQ(parse(handler.get(), results(FirstTrack + SecondTrack)), hr::Ok);
    EXPECT_TRUE(icons.stored.empty()); // nothing is stored before the close step
    handler->Close();
    EXPECT_TRUE(handler->trackSeen());
    EXPECT_EQ(handler->trackCount(), 2u);
    EXPECT_EQ(handler->requestNumber(), 12u);
    EXPECT_EQ(o.track.requestId(), 12u);
    EXPECT_EQ(handler->requestType(), OptText(u"full"));
    expectFirstTrack(o, icons); // the second track changed nothing

    handler->Reset();
    EXPECT_EQ(handler->requestNumber(), 0u);
    EXPECT_FALSE(handler->trackSeen());
    EXPECT_EQ(o.track.trackId(), 0u);
    EXPECT_FALSE(o.track.title());
    EXPECT_FALSE(o.cover.data);
    EXPECT_TRUE(o.addOns.empty());
}

TEST(VlxPivraRecognitionHandler, RefusedIdsStoreNothing) {
    for (const char* id : {"0", "abc", ""}) {
        SCOPED_TRACE(id);
        IconSets icons;
        Objects o;
        auto handler = PivraRef<VlxPivraRecognitionHandler>::create(&icons, &o.track, &o.cover,
                                                                    &o.thumbnail, &o.addOns);
        EXPECT_EQ(
            parse(handler.get(), results(FirstTrack + "<track id=\"" + std::string(id) + "\"/>")),
            hr::BadReply);
        EXPECT_TRUE(icons.stored.empty());
    }
}

TEST(VlxPivraRecognitionHandler, NoTrackMeansNoMatch) {
    IconSets icons;
    Objects o;
    auto handler = PivraRef<VlxPivraRecognitionHandler>::create(&icons, &o.track, &o.cover,
                                                                &o.thumbnail, &o.addOns);
    ASSERT_EQ(parse(handler.get(), results("")), hr::Ok);
    handler->Close();
    EXPECT_FALSE(handler->trackSeen());
    // A track without an id is the first track element, and fills nothing.
    ASSERT_EQ(parse(handler.get(), results("<track><ttitle>x</ttitle></track>" + FirstTrack)),
              hr::Ok);
    handler->Close();
    EXPECT_FALSE(o.track.title());
    EXPECT_EQ(o.track.trackId(), 0u);
}

// A hostile service sending megabytes of title, artist, caption and address
// gets bounded texts into My Tags (in pieces, as the parser delivers them).
TEST(VlxPivraRecognitionHandler, StoredTextsAreBounded) {
    IconSets icons;
    Objects o;
    auto handler = PivraRef<VlxPivraRecognitionHandler>::create(&icons, &o.track, &o.cover,
                                                                &o.thumbnail, &o.addOns);
    const std::string huge(10 * 1024 * 1024, 'T');
    const std::string long_(100 * 1024, 'L');
    // An emoji (a surrogate pair) straddling the limit is dropped whole.
    const std::string straddling = std::string(1023, 'a') + "\xf0\x9f\x8e\xb5" + "tail";
    ASSERT_EQ(parse(handler.get(),
                    results("<track id=\"5\"><ttitle>" + huge + "</ttitle><tlabel>" + straddling +
                            "</tlabel><tartists><tartist id=\"1\">" + long_ +
                            "</tartist></tartists><addOns><addOn addOnId=\"2\" typeId=\"2\" "
                            "typeName=\"ok\"><content type=\"application/x-url\">http://" +
                            long_ + "</content><caption>" + long_ + "</caption></addOn></addOns>"
                            "</track>")),
              hr::Ok);
    handler->Close();
    ASSERT_TRUE(o.track.title());
    EXPECT_EQ(o.track.title()->size(), 1024u);
    OptText album;
    o.track.GetStringProperty(VlxTrack::PropLabel, &album);
    ASSERT_TRUE(album);
    EXPECT_EQ(*album, Text(1023, u'a'));
    OptText artists;
    o.track.GetStringProperty(VlxTrack::PropArtists, &artists);
    ASSERT_TRUE(artists);
    EXPECT_LE(artists->size(), 1100u);
    ASSERT_EQ(o.addOns.size(), 1u);
    ASSERT_TRUE(o.addOns[0]->url);
    EXPECT_EQ(o.addOns[0]->url->size(), 4096u);
    ASSERT_TRUE(o.addOns[0]->caption);
    EXPECT_EQ(o.addOns[0]->caption->size(), 1024u);
}

TEST(VlxPivraRecognitionHandler, AddOnEdgeCases) {
    IconSets icons;
    icons.fail = true;
    Objects o;
    auto handler = PivraRef<VlxPivraRecognitionHandler>::create(&icons, &o.track, &o.cover,
                                                                &o.thumbnail, &o.addOns);
    ASSERT_EQ(parse(handler.get(),
                    results("<track id=\"5\"><addOns>"
                            // no typeName: not created, its children go nowhere
                            "<addOn addOnId=\"1\" typeId=\"2\"><caption>lost</caption>"
                            "<icon encoding=\"url\"><plain>x</plain></icon></addOn>"
                            "<addOn addOnId=\"2\" typeId=\"2\" typeName=\"ok\">"
                            "<icon encoding=\"url\"><plain>http://p</plain></icon></addOn>"
                            // an incomplete add-on after a good one leaves the good one alone
                            "<addOn typeName=\"bad\"><caption>stray</caption></addOn>"
                            "</addOns></track>")),
              hr::Ok);
    handler->Close();
    ASSERT_EQ(o.addOns.size(), 1u);
    EXPECT_EQ(o.addOns[0]->addOnId, 2u);
    EXPECT_EQ(o.addOns[0]->caption, OptText(u""));
    EXPECT_EQ(o.addOns[0]->iconSet, 0u); // the store failed; the add-on is kept
    EXPECT_EQ(o.addOns[0]->trackId, 5u);
}

TEST(VlxPivraListHandler, OneEntryPerTrack) {
    IconSets icons;
    std::vector<VlxPivraListHandler::ListEntry> entries;
    auto handler = PivraRef<VlxPivraListHandler>::create(&icons, &entries);
    const std::string body =
        "<vellixResponse><requestList1><request from=\"0\" for=\"3\"/><list size=\"3\"><tracks>" +
        FirstTrack +
        "<track id=\"2\"><ttitle>Two</ttitle><tthumbart encoding=\"base64\">VFdP</tthumbart>"
        "</track><track><ttitle>no id: dropped</ttitle><addOns><addOn addOnId=\"4\" typeId=\"1\" "
        "typeName=\"x\"/></addOns></track>" +
        SecondTrack + "</tracks></list></requestList1></vellixResponse>";
    ASSERT_EQ(parse(handler.get(), body), hr::Ok);
    handler->Close();
    ASSERT_EQ(entries.size(), 3u);
    Objects first;
    first.track = *entries[0].track;
    first.cover.data = entries[0].cover->data;
    first.thumbnail.url = entries[0].thumbnail->url;
    for (auto& a : *entries[0].addOns) {
        first.addOns.push_back(std::move(a));
    }
    expectFirstTrack(first, icons);
    EXPECT_TRUE(entries[0].track->detailsPending());

    EXPECT_EQ(entries[1].track->trackId(), 2u);
    EXPECT_EQ(entries[1].track->title(), OptText(u"Two"));
    EXPECT_FALSE(entries[1].cover);
    EXPECT_EQ(entries[1].thumbnail->data, OptText(u"VFdP"));
    EXPECT_FALSE(entries[1].addOns);

    EXPECT_EQ(entries[2].track->trackId(), 78u);
    EXPECT_EQ(entries[2].track->title(), OptText(u"Red"));
    ASSERT_TRUE(entries[2].addOns);
    ASSERT_EQ(entries[2].addOns->size(), 1u);
    EXPECT_EQ((*entries[2].addOns)[0]->addOnId, 9u);
    EXPECT_EQ((*entries[2].addOns)[0]->trackId, 78u);

    handler->Reset();
    EXPECT_TRUE(entries.empty());
}

TEST(VlxPivraListHandler, FailedPageStoresNoIconSets) {
    IconSets icons;
    std::vector<VlxPivraListHandler::ListEntry> entries;
    auto handler = PivraRef<VlxPivraListHandler>::create(&icons, &entries);
    EXPECT_EQ(parse(handler.get(), "<vellixResponse><requestList1><list><tracks>" + FirstTrack +
                                       "<track id=\"x\"/></tracks></list></requestList1>"
                                       "</vellixResponse>"),
              hr::BadReply);
    handler->Reset();
    handler->Close();
    EXPECT_TRUE(icons.stored.empty());
    EXPECT_TRUE(entries.empty());
}

TEST(VlxPivraTrackSmoidHandler, FillsTheGivenTrackFromTheFirstTrack) {
    IconSets icons;
    Objects o;
    auto handler = PivraRef<VlxPivraTrackSmoidHandler>::create(&icons, &o.track, &o.cover,
                                                               &o.thumbnail, &o.addOns);
    ASSERT_EQ(parse(handler.get(), "<vellixResponse><requestSmoid1>" + FirstTrack + SecondTrack +
                                       "</requestSmoid1></vellixResponse>"),
              hr::Ok);
    handler->Close();
    EXPECT_EQ(handler->trackCount(), 2u);
    expectFirstTrack(o, icons);
}

} // namespace
