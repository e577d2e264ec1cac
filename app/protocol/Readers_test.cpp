#include "protocol/MemoryInternet.h"
#include "protocol/PivraRef.h"
#include "protocol/VlxPivraAdvertHandler.h"
#include "protocol/VlxPivraConfigHandler.h"
#include "protocol/VwsPivraListReader.h"
#include "protocol/VwsPivraRecognitionReader.h"
#include "protocol/VwsPivraTrackSmoidReader.h"

#include <gtest/gtest.h>

#include <random>

namespace {

using Events = std::vector<std::string>;

std::string opt(std::optional<std::string_view> v) {
    return v ? std::string(*v) : std::string("-");
}

// Writes every callback into a log; text callbacks open a log line that the
// element's text is appended to.
template <typename Base> class Recorder : public Base {
public:
    Events events;

    HResult text(std::string line) {
        events.push_back(std::move(line) + ":");
        const size_t index = events.size() - 1;
        this->SetTextTarget(VwsPivraReader::TextTarget(
            [this, index](std::u16string_view piece) { events[index] += text::toUtf8(piece); }));
        return hr::Ok;
    }
    HResult log(std::string line) {
        events.push_back(std::move(line));
        return hr::Ok;
    }

    HResult OnRequest(std::string_view id, std::optional<std::string_view> type) override {
        return log("request " + std::string(id) + " " + opt(type));
    }
    HResult OnTrack(std::string_view id) override { return log("track " + std::string(id)); }
    HResult OnTitle() override { return text("title"); }
    HResult OnSubtitle() override { return text("subtitle"); }
    HResult OnArtist(std::string_view id) override { return text("artist " + std::string(id)); }
    HResult OnLabel() override { return text("label"); }
    HResult OnGenre(std::string_view id) override { return text("genre " + std::string(id)); }
    HResult OnSubGenre(std::string_view id) override { return text("subgenre " + std::string(id)); }
    HResult OnAlbum() override { return text("album"); }
    HResult OnProduct() override { return text("product"); }
    HResult OnCoverArtData() override { return text("cover data"); }
    HResult OnCoverArtLink() override { return text("cover link"); }
    HResult OnThumbArtData() override { return text("thumb data"); }
    HResult OnThumbArtLink() override { return text("thumb link"); }
    HResult OnAddOn(uint32_t addOnId, uint32_t typeId, std::string_view typeName,
                    std::optional<std::string_view> provider) override {
        return log("addon " + std::to_string(addOnId) + " " + std::to_string(typeId) + " " +
                   std::string(typeName) + " " + opt(provider));
    }
    HResult OnAddOnContent(std::string_view type) override {
        return text("content " + std::string(type));
    }
    HResult OnAddOnCaption() override { return text("caption"); }
    HResult OnAddOnIcon(std::string_view encoding, std::optional<std::string_view> type,
                        uint32_t version) override {
        return log("icon " + std::string(encoding) + " " + opt(type) + " " +
                   std::to_string(version));
    }
    HResult OnIconPlain() override { return text("plain"); }
    HResult OnIconFocus() override { return text("focus"); }
    HResult OnShareSubject() override { return text("subject"); }
    HResult OnShareMessage() override { return text("message"); }
};

class ListRecorder final : public Recorder<VwsPivraListReader> {
public:
    HResult OnListStart(uint32_t count, uint32_t from, uint32_t size) override {
        return log("list " + std::to_string(count) + " " + std::to_string(from) + " " +
                   std::to_string(size));
    }
};
class ResultRecorder final : public Recorder<VwsPivraResultReader> {};
class SmoidRecorder final : public Recorder<VwsPivraTrackSmoidReader> {};
class RecognitionRecorder final : public VwsPivraRecognitionReader {
public:
    Events events;
    HResult OnRequestId(uint32_t id, std::optional<std::string_view> type) override {
        events.push_back("requestId " + std::to_string(id) + " " + opt(type));
        return id == 666 ? HResult(0x80001234) : HResult(hr::Ok);
    }
};

// Parses a body from memory, handed out at most `maxRead` bytes per read.
HResult parse(VwsPivraReader* reader, const std::string& body, size_t maxRead = 0) {
    MemoryInternet transport;
    transport.SetReply(200, {{"Content-Type", "text/xml; charset=utf-8"}}, body);
    transport.SetMaxRead(maxRead);
    EXPECT_EQ(transport.Connect(), hr::Ok);
    EXPECT_EQ(transport.BeginGet("/", true), hr::Ok);
    return ReadReply(reader, &transport);
}

const std::string FullTrack =
    "<track id=\"77\">"
    "<ttitle>Blue &amp; Gold</ttitle><tsubtitle>(Live)</tsubtitle>"
    "<tartists><tartist id=\"7\">A</tartist><tartist>no id</tartist><tartist "
    "id=\"0\">B</tartist></tartists>"
    "<tlabel>Lbl</tlabel><tgenre><tparentGenre id=\"1\">Rock</tparentGenre>"
    "<tsubGenre id=\"2\">Indie</tsubGenre></tgenre>"
    "<talbum>Alb</talbum><tproduct>Prod</tproduct>"
    "<tcoverart encoding=\"base64\">QUJD\nREVG</tcoverart><tthumbart "
    "encoding=\"url\">http://t/1</tthumbart>"
    "<addOns><addOn addOnId=\"5\" typeId=\"3\" typeName=\"buy\" providerName=\"Shop\">"
    "<content type=\"application/x-url\">http://buy</content><caption>Buy it</caption>"
    "<icon encoding=\"url\" type=\"image/png\" "
    "version=\"4\"><plain>p</plain><focus>f</focus></icon>"
    "</addOn></addOns>"
    "<extended><shareId><subject>S</subject><message>M</message></shareId></extended>"
    "</track>";

const Events FullTrackEvents = {"track 77",
                                "title:Blue & Gold",
                                "subtitle:(Live)",
                                "artist 7:A",
                                "artist 0:B",
                                "label:Lbl",
                                "genre 1:Rock",
                                "subgenre 2:Indie",
                                "album:Alb",
                                "product:Prod",
                                "cover data:QUJD\nREVG",
                                "thumb link:http://t/1",
                                "addon 5 3 buy Shop",
                                "content application/x-url:http://buy",
                                "caption:Buy it",
                                "icon url image/png 4",
                                "plain:p",
                                "focus:f",
                                "subject:S",
                                "message:M"};

TEST(VwsPivraResultReader, DocumentTable) {
    struct Case {
        const char* name;
        std::string body;
        Events events;
    };
    const std::vector<Case> cases = {
        {"every element",
         "<vellixResponse><requestResults1><request requestId=\"9\" type=\"t\"/>"
         "<tracks>" +
             FullTrack + "</tracks></requestResults1></vellixResponse>",
         [] {
             Events e = {"request 9 t"};
             e.insert(e.end(), FullTrackEvents.begin(), FullTrackEvents.end());
             return e;
         }()},
        {"request without id",
         "<vellixResponse><requestResults1><request type=\"t\"/>"
         "</requestResults1></vellixResponse>",
         {}},
        {"genre with id ignores its children",
         "<vellixResponse><requestResults1><tracks><track id=\"1\"><tgenre id=\"4\">Pop"
         "<tparentGenre id=\"1\">X</tparentGenre></tgenre></track></tracks></requestResults1>"
         "</vellixResponse>",
         {"track 1", "genre 4:PopX"}},
        {"cover art without encoding",
         "<vellixResponse><requestResults1><tracks><track id=\"1\">"
         "<tcoverart>QUJD</tcoverart></track></tracks>"
         "</requestResults1></vellixResponse>",
         {"track 1"}},
        {"add-on without typeName still reads its children",
         "<vellixResponse><requestResults1><tracks><track id=\"1\"><addOns>"
         "<addOn addOnId=\"5\" typeId=\"3\"><caption>C</caption><icon encoding=\"base64\"/>"
         "</addOn></addOns></track></tracks></requestResults1></vellixResponse>",
         {"track 1", "caption:C", "icon base64 - 0"}},
        {"names are case-sensitive",
         "<vellixResponse><requestResults1><tracks><track id=\"1\">"
         "<TTITLE>x</TTITLE><ttitle>y</ttitle></track></tracks>"
         "</requestResults1></vellixResponse>",
         {"track 1", "title:y"}},
        {"text pieces are joined; text after a child is not collected",
         "<vellixResponse><requestResults1><tracks><track id=\"1\"><ttitle>a<![CDATA[<b>]]>&#233;"
         "<x>in</x>after</ttitle></track></tracks></requestResults1></vellixResponse>",
         {"track 1", "title:a<b>\xc3\xa9in"}},
        {"namespaces are ignored",
         "<v:vellixResponse xmlns:v=\"urn:v\"><v:requestResults1><v:tracks><v:track v:id=\"3\"/>"
         "</v:tracks></v:requestResults1></v:vellixResponse>",
         {"track 3"}},
        {"other root",
         "<otherResponse><requestResults1><tracks><track id=\"1\"/></tracks>"
         "</requestResults1></otherResponse>",
         {}},
        {"nested error is not the error element",
         "<vellixResponse><requestResults1><error code=\"5\"/><tracks><track id=\"1\"/></tracks>"
         "</requestResults1></vellixResponse>",
         {"track 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = PivraRef<ResultRecorder>::create();
        EXPECT_EQ(parse(reader.get(), c.body), hr::Ok);
        EXPECT_EQ(reader->events, c.events);
        EXPECT_EQ(reader->errorCode(), 0u);
    }
}

TEST(VwsPivraReader, ErrorElementAndFailures) {
    struct Case {
        const char* name;
        std::string body;
        uint32_t result;
        uint32_t errorCode;
        OptText message;
        OptText text;
    };
    const std::string deep = [] {
        std::string s = "<vellixResponse>";
        for (int i = 0; i < 20; ++i) {
            s += "<a>";
        }
        s += "<error code=\"1\"/>";
        for (int i = 0; i < 20; ++i) {
            s += "</a>";
        }
        return s + "</vellixResponse>";
    }();
    const std::string tooDeep = std::string(300, '<');
    std::string hostileDepth = "<vellixResponse>";
    for (int i = 0; i < 1000; ++i) {
        hostileDepth += "<a>";
    }
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE v [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
        "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
        "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
        "<vellixResponse><error code=\"1\" message=\"x\">&f;</error></vellixResponse>";
    const std::vector<Case> cases = {
        {"service error with message and text",
         "<vellixResponse><error code=\"16000\" message=\"Not yet\">Wait <b>a</b> bit</error>"
         "</vellixResponse>",
         hr::Ok, 0x82583E80, u"Not yet", u"Wait a"},
        {"error without code", "<vellixResponse><error message=\"m\"/></vellixResponse>", hr::Ok, 0,
         u"m", std::nullopt},
        {"error with a non-numeric code", "<vellixResponse><error code=\"x\"/></vellixResponse>",
         hr::Ok, 0x82580000, std::nullopt, std::nullopt},
        {"error deeper than the root's child", deep, hr::Ok, 0, std::nullopt, std::nullopt},
        {"malformed", "<vellixResponse><a></b></vellixResponse>", hr::MalformedXml | 7, 0,
         std::nullopt, std::nullopt},
        {"truncated", "<vellixResponse><error code=\"3\">", hr::MalformedXml | 3, 0x82580003,
         std::nullopt, std::nullopt},
        {"empty body", "", hr::MalformedXml | 3, 0, std::nullopt, std::nullopt},
        {"invalid UTF-8",
         "<vellixResponse><error code=\"1\" message=\"\xff\xfe\"/></vellixResponse>",
         hr::MalformedXml | 4, 0, std::nullopt, std::nullopt},
        {"nesting beyond the limit", hostileDepth, hr::BadReply, 0, std::nullopt, std::nullopt},
        {"entity expansion", laughs, hr::MalformedXml | 43, 0x82580001, u"x", std::nullopt},
        {"junk", tooDeep, hr::MalformedXml | 4, 0, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = PivraRef<ResultRecorder>::create();
        EXPECT_EQ(parse(reader.get(), c.body), c.result);
        EXPECT_EQ(reader->errorCode(), c.errorCode);
        EXPECT_EQ(reader->errorMessage(), c.message);
        EXPECT_EQ(reader->errorText().has_value(), c.text.has_value());
        if (reader->errorText() && c.text) {
            EXPECT_EQ(*reader->errorText(), *c.text);
        }
    }
}

TEST(VwsPivraReader, OversizedBodyAndHugeAttributes) {
    auto reader = PivraRef<ResultRecorder>::create();
    std::string huge = "<vellixResponse><requestResults1><tracks><track id=\"1\"><ttitle>";
    huge += std::string(VwsPivraReader::MaxBodyBytes, 'x');
    huge += "</ttitle></track></tracks></requestResults1></vellixResponse>";
    EXPECT_EQ(parse(reader.get(), huge), hr::BadReply);

    auto big = PivraRef<ResultRecorder>::create();
    const std::string attribute(4 * 1024 * 1024, '9');
    EXPECT_EQ(parse(big.get(), "<vellixResponse><requestResults1><tracks><track id=\"" + attribute +
                                   "\"/></tracks></requestResults1></vellixResponse>"),
              hr::Ok);
    ASSERT_EQ(big->events.size(), 1u);
    EXPECT_EQ(big->events[0].size(), attribute.size() + 6);
}

TEST(VwsPivraReader, DeepDocumentsParseAndTreatDeepLevelsAsUnknown) {
    std::string body =
        "<vellixResponse><requestResults1><tracks><track id=\"1\"><ttitle>t</ttitle>";
    // Levels 6.. are unknown elements; depth 9 and more is beyond the named path.
    for (int i = 0; i < 10; ++i) {
        body += "<tracks>";
    }
    body += "<track id=\"2\"/>";
    for (int i = 0; i < 10; ++i) {
        body += "</tracks>";
    }
    body += "<tlabel>l</tlabel></track></tracks></requestResults1></vellixResponse>";
    auto reader = PivraRef<ResultRecorder>::create();
    EXPECT_EQ(parse(reader.get(), body), hr::Ok);
    EXPECT_EQ(reader->events, (Events{"track 1", "title:t", "label:l"}));
}

TEST(VwsPivraListReader, ListReplies) {
    struct Case {
        const char* name;
        std::string body;
        Events events;
        uint32_t tracks;
    };
    const std::vector<Case> cases = {
        {"list with request",
         "<vellixResponse><requestList1><request from=\"10\" for=\"20\"/>"
         "<list size=\"95\"><tracks><track id=\"1\"/><track id=\"2\">"
         "<ttitle>b</ttitle></track><track/></tracks></list></requestList1>"
         "</vellixResponse>",
         {"list 20 10 95", "track 1", "track 2", "title:b"},
         3},
        {"list without request",
         "<vellixResponse><requestList1><list><tracks/></list>"
         "</requestList1></vellixResponse>",
         {"list 0 4294967295 0"},
         0},
        {"request with from only",
         "<vellixResponse><requestList1><request from=\"10\"/><list/>"
         "</requestList1></vellixResponse>",
         {"list 0 4294967295 0"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto reader = PivraRef<ListRecorder>::create();
        EXPECT_EQ(parse(reader.get(), c.body), hr::Ok);
        EXPECT_EQ(reader->events, c.events);
        EXPECT_EQ(reader->tracksSeen(), c.tracks);
    }
}

TEST(VwsPivraTrackSmoidReader, TracksDirectlyUnderTheReply) {
    auto reader = PivraRef<SmoidRecorder>::create();
    EXPECT_EQ(parse(reader.get(), "<vellixResponse><requestSmoid1><track id=\"5\"><ttitle>x"
                                  "</ttitle></track><track id=\"6\"><tlabel>y</tlabel></track>"
                                  "</requestSmoid1></vellixResponse>"),
              hr::Ok);
    EXPECT_EQ(reader->events, (Events{"track 5", "title:x", "track 6", "label:y"}));
    // Alone, the smoid reader stops at anything below its own element.
    auto alone = PivraRef<VwsPivraSmoidReader>::create();
    EXPECT_EQ(parse(alone.get(), "<vellixResponse><requestSmoid1><track id=\"1\"/>"
                                 "</requestSmoid1></vellixResponse>"),
              hr::NotImplemented);
}

TEST(VwsPivraRecognitionReader, RequestIdAndCallbackFailure) {
    struct Case {
        std::string body;
        uint32_t result;
        Events events;
    } cases[] = {
        {"<vellixResponse><doRecognition1><requestId id=\"12\" type=\"q\"/></doRecognition1>"
         "</vellixResponse>",
         hr::Ok,
         {"requestId 12 q"}},
        {"<vellixResponse><doRecognition1><requestId id=\"abc\"/></doRecognition1>"
         "</vellixResponse>",
         hr::Ok,
         {"requestId 0 -"}},
        {"<vellixResponse><doRecognition1><requestId type=\"q\"/></doRecognition1>"
         "</vellixResponse>",
         hr::Ok,
         {}},
        {"<vellixResponse><doRecognition1><requestId id=\"666\"/><requestId id=\"1\"/>"
         "</doRecognition1></vellixResponse>",
         0x80001234,
         {"requestId 666 -"}},
    };
    for (const Case& c : cases) {
        auto reader = PivraRef<RecognitionRecorder>::create();
        EXPECT_EQ(parse(reader.get(), c.body), c.result) << c.body;
        EXPECT_EQ(reader->events, c.events) << c.body;
    }
}

TEST(VwsPivraReader, RedirectAndStatusWithoutParsing) {
    MemoryInternet transport;
    ASSERT_EQ(transport.Connect(), hr::Ok);
    auto reader = PivraRef<ResultRecorder>::create();
    transport.SetReply(302, {{"Location", "http://portal/x"}}, "<not parsed");
    ASSERT_EQ(transport.BeginGet("/", true), hr::Ok);
    EXPECT_EQ(ReadReply(reader.get(), &transport), hr::Ok);
    EXPECT_EQ(reader->redirectLocation(), OptText(u"http://portal/x"));
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    reader->Reset();
    EXPECT_FALSE(reader->redirectLocation());
    EXPECT_EQ(ReadReply(nullptr, &transport), hr::InvalidArg);
}

// Only web addresses are taken from a redirect; any other scheme is a reply
// the client cannot use, and nothing is offered to the browser.
TEST(VwsPivraReader, RedirectsOnlyToWebAddresses) {
    struct Case {
        const char* location;
        bool followed;
    };
    const Case cases[] = {
        {"http://portal/x", true},          {"HTTPS://portal/x", true},
        {"file:///etc/passwd", false},      {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false}, {"ftp://host/file", false},
        {" http://portal/x", false},        {"http://", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.location);
        MemoryInternet transport;
        ASSERT_EQ(transport.Connect(), hr::Ok);
        auto reader = PivraRef<ResultRecorder>::create();
        transport.SetReply(302, {{"Location", c.location}}, "");
        ASSERT_EQ(transport.BeginGet("/", true), hr::Ok);
        EXPECT_EQ(ReadReply(reader.get(), &transport), c.followed ? hr::Ok : hr::BadReply);
        EXPECT_EQ(reader->redirectLocation().has_value(), c.followed);
    }
}

TEST(VwsPivraReader, ReferenceCountDestroysAtZero) {
    auto* reader = new ResultRecorder;
    EXPECT_EQ(reader->AddRef(), 1u);
    EXPECT_EQ(reader->AddRef(), 2u);
    EXPECT_EQ(reader->Release(), 1u);
    EXPECT_EQ(reader->Release(), 0u); // destroyed here; the sanitizer build checks it
}

TEST(VwsPivraReader, SameEventsWholeAndInChunks) {
    const std::string body =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vellixResponse><requestList1>"
        "<request from=\"0\" for=\"3\"/><list size=\"3\"><tracks>" +
        FullTrack + FullTrack +
        "<track id=\"9\"><ttitle>\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5 &lt;&#x41;&gt;</ttitle>"
        "<tcoverart encoding=\"base64\">" +
        std::string(5000, 'Q') +
        "</tcoverart></track>"
        "</tracks></list></requestList1></vellixResponse>";
    auto whole = PivraRef<ListRecorder>::create();
    ASSERT_EQ(parse(whole.get(), body), hr::Ok);
    ASSERT_EQ(whole->events.size(), 1 + 2 * FullTrackEvents.size() + 3);
    EXPECT_EQ(whole->events[whole->events.size() - 2],
              "title:\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xb5 <A>");
    for (size_t chunk : {1, 2, 3, 7, 63, 64, 65, 1023, 1024, 4096}) {
        auto reader = PivraRef<ListRecorder>::create();
        ASSERT_EQ(parse(reader.get(), body, chunk), hr::Ok) << chunk;
        EXPECT_EQ(reader->events, whole->events) << chunk;
    }
    // Random splits: a transport whose reads end at random places.
    std::mt19937 rng(12345);
    for (int round = 0; round < 20; ++round) {
        auto reader = PivraRef<ListRecorder>::create();
        std::string_view rest = body;
        const HResult result = reader->ParseDocument([&](char* buffer, size_t size, size_t* got) {
            const size_t n = std::min<size_t>({rest.size(), size, 1 + rng() % 700});
            std::copy(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(n), buffer);
            rest.remove_prefix(n);
            *got = n;
            return HResult(hr::Ok);
        });
        ASSERT_EQ(result, hr::Ok) << round;
        EXPECT_EQ(reader->events, whole->events) << round;
    }
}

TEST(VlxPivraConfigHandler, KeysAndValues) {
    auto handler = PivraRef<VlxPivraConfigHandler>::create();
    using Key = VlxPivraConfigHandler::Key;
    ASSERT_EQ(parse(handler.get(),
                    "<vellixResponse><requestConfig1><elements>"
                    "<config key=\"SERVICE\" value=\"cn=app\"/>"
                    "<config key=\"chart\" value=\"first\"/><config key=\"Chart\" value=\"last\"/>"
                    "<config key=\"sampleseconds\" value=\"ten\"/>"
                    "<config key=\"advertfilter\" value=\"home,Chart\"/>"
                    "<config key=\"advertfilter\" value=\"nothing\"/>"
                    "<config key=\"guid\"/><config value=\"orphan\"/>"
                    "<config key=\"unknown\" value=\"x\"/>"
                    "<config key=\"messageok\" value=\"Hello &amp; welcome\"/>"
                    "</elements></requestConfig1></vellixResponse>"),
              hr::Ok);
    EXPECT_EQ(handler->Value(Key::Service), OptText(u"cn=app"));
    EXPECT_EQ(handler->Value(Key::Chart), OptText(u"last"));
    EXPECT_EQ(handler->Value(Key::MessageOk), OptText(u"Hello & welcome"));
    EXPECT_FALSE(handler->Value(Key::Guid));
    EXPECT_TRUE(handler->hasSampleSeconds());
    EXPECT_EQ(handler->sampleSeconds(), 0u);
    EXPECT_EQ(handler->noAdvertScreens(), 17u);
    handler->Reset();
    EXPECT_FALSE(handler->Value(Key::Service));
    EXPECT_EQ(handler->noAdvertScreens(), 0u);

    EXPECT_EQ(VlxPivraConfigHandler::ParseAdvertScreens("all"), 63u);
    EXPECT_EQ(VlxPivraConfigHandler::ParseAdvertScreens("unknown"), 0u);
    EXPECT_EQ(VlxPivraConfigHandler::ParseAdvertScreens("TAG,tagit,brain,list"), 46u);
    EXPECT_EQ(VlxPivraConfigHandler::ParseAdvertScreens(""), 0u);
}

TEST(VlxPivraAdvertHandler, AdvertFields) {
    struct Case {
        const char* name;
        std::string advert;
        uint32_t id;
        OptText image, location, text;
    } cases[] = {
        {"full",
         "<advert id=\"4\"><image encoding=\"URL\" type=\"image/JPEG\">http://i</image>"
         "<location>http://l</location><text>Buy</text></advert>",
         4, u"http://i", u"http://l", u"Buy"},
        {"base64 encoding is still an address",
         "<advert id=\"x\"><image encoding=\"base64\" type=\"image/png\">http://i</image></advert>",
         0, u"http://i", std::nullopt, std::nullopt},
        {"image without type",
         "<advert><image encoding=\"url\">http://i</image>"
         "<location>l</location></advert>",
         0, std::nullopt, u"l", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto handler = PivraRef<VlxPivraAdvertHandler>::create();
        ASSERT_EQ(parse(handler.get(), "<vellixResponse><requestAdvert1>" + c.advert +
                                           "</requestAdvert1></vellixResponse>"),
                  hr::Ok);
        EXPECT_EQ(handler->advertId(), c.id);
        EXPECT_EQ(handler->image(), c.image);
        EXPECT_EQ(handler->location(), c.location);
        EXPECT_EQ(handler->text(), c.text);
    }
}

} // namespace
