// The service against real clients: a server on 127.0.0.1 with a catalogue in
// a temporary folder, driven over HTTP with libcurl as the phone drives it
// (multipart POSTs, enciphered identity fields and sample, keep-alive).
#include <curl/curl.h>
#include <expat.h>
#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "wire/PivraKeys.h"
#include "service/images/SvcArtwork.h"
#include "service/server/SvcHttpServer.h"
#include "service/server/SvcPivraService.h"
#include "service/tests/SvcPivraTestClient.h"
#include "service/tests/SvcRawConnection.h"
#include "service/server/SvcRecognitionQueue.h"
#include "platform/ResultCodes.h"
#include "service/server/SvcSettings.h"
#include "service/catalogue/SvcPgCatalogue.h"
#include "service/catalogue/SvcSqliteCatalogue.h"
#include "service/pg/SvcPgPool.h"
#include "service/pg/testing/SvcPgTestServer.h"
#include "service/server/SvcPgResults.h"
#include "engine/reader/testing/VxContainerBuilder.h"

namespace cb = VxContainerBuilder;

namespace {

using namespace svctest;

// A signature whose first landmark's magnitude names the track the test
// matcher answers (0: no match).
cb::Bytes signatureFor(uint16_t trackId) {
    cb::Bytes band0 = cb::encodeBand({{10, trackId, 64 * 40}, {30, 50, 64 * 50}});
    return cb::seal(cb::payload(cb::standardChunks(80000, band0, {}, {})));
}

// Every case runs over both catalogues: the embedded file, and a PostgreSQL
// database of the test's own server with the results shared through it.
enum class Backend { Sqlite, Postgres };

class ServiceTest : public ::testing::TestWithParam<Backend> {
protected:
    // Fixtures for other settings change them here.
    virtual void adjust(SvcSettings&) {}

    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.string();
        std::string error;
        if (GetParam() == Backend::Sqlite) {
            std::unique_ptr<SvcSqliteCatalogue> sqlite;
            ASSERT_EQ(SvcSqliteCatalogue::open(m_dir, sqlite, error), hr::Ok) << error;
            m_catalogue = std::move(sqlite);
        } else {
            SvcPgTestServer* server = SvcPgTestServer::shared(error);
            ASSERT_NE(server, nullptr) << error;
            m_address = server->createDatabase();
            ASSERT_FALSE(m_address.empty());
            std::unique_ptr<SvcPgCatalogue> pg;
            ASSERT_EQ(SvcPgCatalogue::open(m_address, 8, pg, error), hr::Ok) << error;
            ASSERT_EQ(SvcPgResults::open(pg->pool(), m_results, error), hr::Ok) << error;
            m_catalogue = std::move(pg);
        }
        m_settings.port = 0;
        m_settings.publicUrl = "http://localhost:8080";
        m_settings.noticeMessage = "Welcome & enjoy";
        m_settings.upgradeMessage = "A newer Vellix is available.";
        m_settings.minVersion = "2.2.0";
        m_settings.upgradeUrl = "/download";
        adjust(m_settings);
        m_queue = std::make_unique<SvcRecognitionQueue>(
            2, std::chrono::seconds(60), 100,
            [this](const VxSignature& sig, const std::string& device) {
                std::this_thread::sleep_for(std::chrono::milliseconds(m_matchDelayMs.load()));
                SvcMatchOutcome o;
                uint32_t id =
                    sig.bands[0].landmarks.empty() ? 0 : sig.bands[0].landmarks[0].magnitude;
                if (id != 0 && m_catalogue->trackCount() > 0) {
                    o.matched = true;
                    o.trackId = id;
                    o.score = 1;
                    m_catalogue->recordTag(id, device, std::time(nullptr)).ignore();
                }
                return o;
            });
        m_queue->share(m_results.get());
        m_service = SvcPivraService::create(m_settings, *m_catalogue, *m_queue, error);
        ASSERT_TRUE(m_service) << error;
        ASSERT_EQ(m_server.start(SvcPivraService::serverOptions(m_settings), *m_service, error),
                  hr::Ok)
            << error;
        m_client = std::make_unique<Client>(m_server.port());
    }
    void TearDown() override {
        m_client.reset();
        m_server.stop();
        m_service.reset();
        m_queue.reset();
        m_results.reset();
        m_catalogue.reset();
    }

    uint32_t addTrack(const std::string& title, const std::string& artist,
                      const std::string& genre = "Rock") {
        SvcNewTrack t;
        t.title = title;
        t.artists = {artist};
        t.album = "Album of " + artist;
        t.genre = genre;
        t.source = "/music/" + title + ".ogg";
        t.contentHash = title;
        t.artBytes = SvcArtwork::coverPng(title, artist, 200);
        t.artMime = "image/png";
        uint32_t id = 0;
        EXPECT_EQ(m_catalogue->addTrack(t, id), hr::Ok);
        return id;
    }

    std::vector<Client::Part> samplePart(const cb::Bytes& sig) {
        std::vector<uint8_t> enciphered =
            m_client->encipher(std::vector<uint8_t>(sig.begin(), sig.end()));
        return {{"tagDate", "2026-12-18T12:00:00+0000", ""},
                {"sampleBytes", std::to_string(sig.size()), ""},
                {"sample", std::string(enciphered.begin(), enciphered.end()), "sample.sig"}};
    }

    std::vector<Client::Part> resultOptions(uint32_t requestId) {
        return {{"requestId", std::to_string(requestId), ""},
                {"coverartSize", "150", ""},
                {"thumbartSize", "72", ""},
                {"addoniconSize", "60", ""},
                {"sampleType", "audio/mid, audio/mpeg, audio/x-wav", ""}};
    }

    // Another node over the fixture's database (PostgreSQL only), with the
    // same settings; it never matches (recognitions go to the first).
    struct SecondNode {
        std::unique_ptr<SvcPgCatalogue> catalogue;
        std::unique_ptr<SvcPgResults> results;
        std::unique_ptr<SvcRecognitionQueue> queue;
        std::unique_ptr<SvcPivraService> service;
        SvcHttpServer server;
        ~SecondNode() { server.stop(); }
    };
    void startSecondNode(std::unique_ptr<SecondNode>& out) {
        auto node = std::make_unique<SecondNode>();
        std::string error;
        ASSERT_EQ(SvcPgCatalogue::open(m_address, 4, node->catalogue, error), hr::Ok) << error;
        ASSERT_EQ(SvcPgResults::open(node->catalogue->pool(), node->results, error), hr::Ok)
            << error;
        node->queue = std::make_unique<SvcRecognitionQueue>(
            1, std::chrono::seconds(60), 100, [](const VxSignature&, const std::string&) {
                ADD_FAILURE() << "the second node matched";
                return SvcMatchOutcome{};
            });
        node->queue->share(node->results.get());
        node->service = SvcPivraService::create(m_settings, *node->catalogue, *node->queue, error);
        ASSERT_TRUE(node->service) << error;
        ASSERT_EQ(node->server.start(SvcPivraService::serverOptions(m_settings), *node->service,
                                     error),
                  hr::Ok)
            << error;
        out = std::move(node);
    }

    TempFolder m_folder{"svc-service"};
    std::string m_dir;
    SvcSettings m_settings;
    std::string m_address; // of the PostgreSQL database
    std::unique_ptr<SvcCatalogue> m_catalogue;
    std::unique_ptr<SvcPgResults> m_results;
    std::atomic<int> m_matchDelayMs{0};
    std::unique_ptr<SvcRecognitionQueue> m_queue;
    std::unique_ptr<SvcPivraService> m_service;
    SvcHttpServer m_server;
    std::unique_ptr<Client> m_client;
};

TEST_P(ServiceTest, ConfigurationAssignsADeviceIdAndNamesTheService) {
    Reply r = m_client->pivra("RequestConfig1",
                              {{"imei", "unknown", ""}, {"imsi", "00101", ""}, {"duid", "X", ""}},
                              "", "cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services");
    ASSERT_EQ(r.status, 200);
    EXPECT_NE(r.contentType.find("text/xml"), std::string::npos);
    ASSERT_TRUE(r.wellFormed) << r.body;
    std::map<std::string, std::string> config;
    for (const Element* e : r.all("vellixResponse/requestConfig1/elements/config"))
        config[e->attributes.at("key")] = e->attributes.at("value");
    ASSERT_EQ(config.count("guid"), 1u);
    EXPECT_EQ(config["guid"].size(), 36u);
    EXPECT_TRUE(m_catalogue->knowsDevice(config["guid"]));
    EXPECT_EQ(config["service"], m_settings.appService);
    EXPECT_EQ(config["sampleseconds"], "10");
    EXPECT_EQ(config["chart"], "chart:weekly");
    EXPECT_EQ(config["recommendations"], "similar:");
    EXPECT_EQ(config["searchurl"], "http://localhost:8080/search");
    EXPECT_EQ(config["portalurl"], "http://localhost:8080/portal");
    EXPECT_EQ(config["messageok"], "Welcome & enjoy");
    EXPECT_EQ(config["messageko"], "A newer Vellix is available."); // 2.1.0 is older than 2.2.0
    EXPECT_EQ(config["upgrade"], "http://localhost:8080/download");

    // A device that has an id keeps it; a current version gets no upgrade text.
    m_client->setVersion("2.2.0");
    Reply again = m_client->pivra("RequestConfig1", {{"imei", "unknown", ""}}, config["guid"],
                                  "cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services");
    ASSERT_TRUE(again.wellFormed);
    bool hasGuid = false, hasKo = false;
    for (const Element* e : again.all("vellixResponse/requestConfig1/elements/config")) {
        hasGuid = hasGuid || e->attributes.at("key") == "guid";
        hasKo = hasKo || e->attributes.at("key") == "messageko";
    }
    EXPECT_FALSE(hasGuid);
    EXPECT_FALSE(hasKo);

    // A client before set-up names its missing identifier "unknown": it gets one too.
    Reply fresh = m_client->pivra("RequestConfig1", {{"imei", "unknown", ""}}, "unknown",
                                  "cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services");
    ASSERT_TRUE(fresh.wellFormed) << fresh.body;
    std::string freshGuid;
    for (const Element* e : fresh.all("vellixResponse/requestConfig1/elements/config"))
        if (e->attributes.at("key") == "guid")
            freshGuid = e->attributes.at("value");
    EXPECT_EQ(freshGuid.size(), 36u);
    EXPECT_NE(freshGuid, config["guid"]);
}

TEST_P(ServiceTest, RecognitionIsPolledUntilTheTrackIsReady) {
    uint32_t id = addTrack("Blue & Gold", "Ana <Ruiz>");
    m_matchDelayMs = 400;
    Reply rec =
        m_client->pivra("DoRecognition1", samplePart(signatureFor(static_cast<uint16_t>(id))));
    ASSERT_TRUE(rec.wellFormed) << rec.body;
    std::string requestId = rec.attr("vellixResponse/doRecognition1/requestId", "id");
    ASSERT_NE(std::stoul(requestId), 0u);

    Reply first = m_client->pivra("RequestResults1", resultOptions(std::stoul(requestId)));
    EXPECT_EQ(first.errorCode(), svc::code::NotReady);
    Reply results;
    for (int poll = 0; poll < 40; ++poll) {
        results = m_client->pivra("RequestResults1", resultOptions(std::stoul(requestId)));
        if (results.errorCode() != svc::code::NotReady)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(results.wellFormed) << results.body;
    ASSERT_EQ(results.errorCode(), 0u) << results.body;
    EXPECT_EQ(results.attr("vellixResponse/requestResults1/request", "requestId"), requestId);
    const std::string track = "vellixResponse/requestResults1/tracks/track";
    EXPECT_EQ(results.attr(track, "id"), std::to_string(id));
    EXPECT_EQ(results.first(track + "/ttitle")->text, "Blue & Gold");
    EXPECT_EQ(results.first(track + "/tartists/tartist")->text, "Ana <Ruiz>");
    EXPECT_EQ(results.first(track + "/tgenre")->text, "Rock");
    EXPECT_EQ(results.first(track + "/talbum")->text, "Album of Ana <Ruiz>");
    // The client shows the product: a track without one is sold on its album.
    ASSERT_NE(results.first(track + "/tproduct"), nullptr) << results.body;
    EXPECT_EQ(results.first(track + "/tproduct")->text, "Album of Ana <Ruiz>");
    EXPECT_EQ(results.attr(track + "/tcoverart", "encoding"), "base64");
    EXPECT_GT(results.first(track + "/tcoverart")->text.size(), 100u);
    EXPECT_EQ(results.attr(track + "/tthumbart", "encoding"), "base64");
    auto addOns = results.all(track + "/addOns/addOn");
    ASSERT_EQ(addOns.size(), 2u);
    EXPECT_EQ(addOns[1]->attributes.at("typeId"), "888");
    EXPECT_EQ(results.attr(track + "/addOns/addOn/content", "type"), "application/x-url");
    EXPECT_EQ(results.first(track + "/addOns/addOn/content")->text,
              "http://localhost:8080/addon/buy/" + std::to_string(id));
    EXPECT_EQ(results.attr(track + "/addOns/addOn/icon", "encoding"), "base64");
    EXPECT_FALSE(results.first(track + "/addOns/addOn/icon/plain")->text.empty());
    EXPECT_FALSE(results.first(track + "/extended/shareId/message")->text.empty());

    // The search page finds it; what was searched for comes back escaped.
    Reply search = m_client->get("/search?q=Gold");
    EXPECT_EQ(search.status, 200);
    EXPECT_NE(search.body.find("/track/" + std::to_string(id)), std::string::npos);
    Reply hostile = m_client->get("/search?q=%3Cscript%3E");
    EXPECT_EQ(hostile.body.find("<script>"), std::string::npos);
    EXPECT_NE(hostile.body.find("&lt;script&gt;"), std::string::npos);

    // The add-on address answers with a page.
    Reply buy = m_client->get("/addon/buy/" + std::to_string(id));
    EXPECT_EQ(buy.status, 200);
    EXPECT_NE(buy.body.find("Blue &amp; Gold"), std::string::npos);
}

TEST_P(ServiceTest, NoMatchGivesAnEmptyTrackList) {
    addTrack("Only", "One");
    Reply rec = m_client->pivra("DoRecognition1", samplePart(signatureFor(0)));
    uint32_t requestId = std::stoul(rec.attr("vellixResponse/doRecognition1/requestId", "id"));
    Reply results;
    for (int poll = 0; poll < 40; ++poll) {
        results = m_client->pivra("RequestResults1", resultOptions(requestId));
        if (results.errorCode() != svc::code::NotReady)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(results.errorCode(), 0u) << results.body;
    EXPECT_NE(results.first("vellixResponse/requestResults1/tracks"), nullptr);
    EXPECT_EQ(results.first("vellixResponse/requestResults1/tracks/track"), nullptr);
    // An unknown request number is an error, not a wait.
    EXPECT_EQ(m_client->pivra("RequestResults1", resultOptions(requestId + 1)).errorCode(),
              svc::code::UnknownRequest);
}

TEST_P(ServiceTest, UnusableSignaturesGetTheSampleCodes) {
    cb::Bytes good = signatureFor(1);
    cb::Bytes flipped = good;
    flipped[90] ^= 0x01;
    cb::Bytes empty = cb::seal(cb::payload(cb::standardChunks(80000, {}, {}, {})));
    cb::Bytes badMarker =
        cb::seal(cb::payload(cb::standardChunks(80000, {}, {}, {})), 1, 0x11111111);
    cb::Bytes noBands =
        cb::seal(cb::payload({cb::Chunk{0x0909930A, 0x50000001, cb::headerRecord(1)}}));
    struct Case {
        const char* what;
        cb::Bytes sig;
        uint32_t code;
    } cases[] = {{"corrupted byte", flipped, svc::code::SampleContainer},
                 {"no landmark", empty, svc::code::SampleEmpty},
                 {"scrambling", badMarker, svc::code::SampleScrambling},
                 {"chunk layout", noBands, svc::code::SampleLayout}};
    for (const Case& c : cases) {
        Reply r = m_client->pivra("DoRecognition1", samplePart(c.sig));
        EXPECT_EQ(r.status, 200) << c.what;
        EXPECT_EQ(r.errorCode(), c.code) << c.what << ": " << r.body;
    }
    // A sample whose length disagrees with sampleBytes.
    auto parts = samplePart(good);
    parts[1].value = std::to_string(good.size() + 20);
    EXPECT_EQ(m_client->pivra("DoRecognition1", parts).errorCode(), svc::code::SampleContainer);
    // No sample at all.
    EXPECT_EQ(m_client->pivra("DoRecognition1", {{"tagDate", "x", ""}}).errorCode(),
              svc::code::BadRequest);
}

TEST_P(ServiceTest, ChartOfTwelveComesInPagesOfFive) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 12; ++i)
        ids.push_back(addTrack("Song " + std::to_string(i), "Artist " + std::to_string(i)));
    int64_t now = std::time(nullptr);
    for (int i = 0; i < 12; ++i)
        for (int n = 0; n <= 12 - i; ++n) // track i is tagged 13 - i times
            ASSERT_EQ(m_catalogue->recordTag(ids[i], "d", now - 60), hr::Ok);

    std::vector<std::string> seen;
    for (uint32_t from : {0u, 5u, 10u, 15u}) {
        Reply r = m_client->pivra("RequestList1", {{"listId", "chart:weekly", ""},
                                                   {"from", std::to_string(from), ""},
                                                   {"for", "5", ""},
                                                   {"thumbartSize", "48", ""}});
        ASSERT_TRUE(r.wellFormed) << r.body;
        EXPECT_EQ(r.attr("vellixResponse/requestList1/request", "from"), std::to_string(from));
        EXPECT_EQ(r.attr("vellixResponse/requestList1/list", "size"), "12");
        auto tracks = r.all("vellixResponse/requestList1/list/tracks/track");
        EXPECT_EQ(tracks.size(), from == 0 || from == 5 ? 5u : from == 10 ? 2u : 0u) << from;
        for (const Element* t : tracks)
            seen.push_back(t->attributes.at("id"));
        if (!tracks.empty()) {
            EXPECT_EQ(r.attr("vellixResponse/requestList1/list/tracks/track/tthumbart", "encoding"),
                      "base64");
        }
    }
    ASSERT_EQ(seen.size(), 12u);
    Reply chartPage = m_client->get("/chart");
    EXPECT_EQ(chartPage.status, 200);
    EXPECT_NE(chartPage.body.find("Song 11"), std::string::npos);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_EQ(seen[i], std::to_string(ids[i])) << "rank " << i;

    // Similar tracks and unknown lists.
    uint32_t same = addTrack("Another", "Artist 3", "Jazz");
    Reply similar = m_client->pivra(
        "RequestList1",
        {{"listId", "similar:" + std::to_string(ids[3]), ""}, {"from", "0", ""}, {"for", "5", ""}});
    EXPECT_EQ(similar.attr("vellixResponse/requestList1/list/tracks/track", "id"),
              std::to_string(same));
    // A track that is not (or no longer) in the catalogue has an empty list.
    Reply gone = m_client->pivra(
        "RequestList1", {{"listId", "similar:99999", ""}, {"from", "0", ""}, {"for", "5", ""}});
    EXPECT_EQ(gone.errorCode(), 0u) << gone.body;
    EXPECT_EQ(gone.attr("vellixResponse/requestList1/list", "size"), "0");
    EXPECT_EQ(m_client
                  ->pivra("RequestList1",
                          {{"listId", "nonsense", ""}, {"from", "0", ""}, {"for", "5", ""}})
                  .errorCode(),
              svc::code::UnknownList);
}

TEST_P(ServiceTest, SmoidAdvertAndTheirImages) {
    uint32_t id = addTrack("Lookup", "Someone");
    Reply smoid = m_client->pivra("RequestSmoid1", {{"smoid", "track:" + std::to_string(id), ""},
                                                    {"coverartSize", "100", ""},
                                                    {"addoniconSize", "30", ""}});
    ASSERT_TRUE(smoid.wellFormed) << smoid.body;
    EXPECT_EQ(smoid.attr("vellixResponse/requestSmoid1/track", "id"), std::to_string(id));
    EXPECT_EQ(smoid.first("vellixResponse/requestSmoid1/track/ttitle")->text, "Lookup");
    EXPECT_EQ(m_client->pivra("RequestSmoid1", {{"smoid", "track:99999", ""}}).errorCode(),
              svc::code::UnknownTrack);
    EXPECT_EQ(m_client->pivra("RequestSmoid1", {{"smoid", "album:1", ""}}).errorCode(),
              svc::code::BadRequest);

    Reply advert = m_client->pivra("RequestAdvert1", {{"screen", "home", ""},
                                                      {"frameW", "240", ""},
                                                      {"frameH", "48", ""},
                                                      {"trackId", "0", ""}});
    ASSERT_TRUE(advert.wellFormed) << advert.body;
    EXPECT_EQ(advert.attr("vellixResponse/requestAdvert1/advert/image", "encoding"), "url");
    EXPECT_EQ(advert.attr("vellixResponse/requestAdvert1/advert/image", "type"), "image/jpeg");
    EXPECT_FALSE(advert.first("vellixResponse/requestAdvert1/advert/location")->text.empty());
    std::string imageUrl = advert.first("vellixResponse/requestAdvert1/advert/image")->text;
    const std::string base = "http://localhost:8080";
    ASSERT_EQ(imageUrl.compare(0, base.size(), base), 0) << imageUrl;
    Reply image = m_client->get(imageUrl.substr(base.size()));
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(image.contentType, "image/jpeg");
    EXPECT_EQ(SvcArtwork::mimeOf(image.body), "image/jpeg");
}

TEST_P(ServiceTest, RefusesClientsWithoutTheToken) {
    std::vector<Client::Part> parts = m_client->identity(m_settings.appService, "D");
    parts[2].value = "#0x0000000000000000";
    Reply wrong = m_client->post("/pivra/RequestSmoid1", Client::multipart(parts));
    EXPECT_EQ(wrong.status, 200);
    EXPECT_EQ(wrong.errorCode(), svc::code::BadToken);
    EXPECT_FALSE(wrong.first("vellixResponse/error")->attributes.at("message").empty());
    parts.erase(parts.begin() + 2);
    EXPECT_EQ(m_client->post("/pivra/RequestSmoid1", Client::multipart(parts)).errorCode(),
              svc::code::BadToken);
    // An identity field that is not properly enciphered.
    parts = m_client->identity(m_settings.appService, "D");
    parts[3].value = "#0x12";
    EXPECT_EQ(m_client->post("/pivra/RequestSmoid1", Client::multipart(parts)).errorCode(),
              svc::code::BadRequest);
}

TEST_P(ServiceTest, ProtocolFaultsAndUnknownPaths) {
    std::string good = Client::multipart(m_client->identity(m_settings.appService, "D"));
    struct Case {
        const char* what;
        std::string path;
        std::string body;
        std::string type;
        long status;
    } cases[] = {
        {"cut multipart", "/pivra/RequestSmoid1", good.substr(0, good.size() - 10),
         std::string("multipart/form-data; boundary=") + kBoundary, 400},
        {"broken part header", "/pivra/RequestSmoid1",
         std::string("--") + kBoundary + "\r\nbroken\r\n\r\n",
         std::string("multipart/form-data; boundary=") + kBoundary, 400},
        {"not a form", "/pivra/RequestSmoid1", "a=b", "application/x-www-form-urlencoded", 400},
        {"unknown endpoint", "/pivra/RequestNothing1", good,
         std::string("multipart/form-data; boundary=") + kBoundary, 404},
        {"oversized body", "/pivra/DoRecognition1",
         std::string(SvcPivraService::maxBodyBytes() + 1, 'x'),
         std::string("multipart/form-data; boundary=") + kBoundary, 413},
    };
    for (const Case& c : cases) {
        Reply r = m_client->post(c.path, c.body, c.type);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_TRUE(r.wellFormed) << c.what << ": " << r.body;
        EXPECT_NE(r.errorCode(), 0u) << c.what;
    }
    // A request head larger than a connection may hold is refused.
    {
        CURL* curl = curl_easy_init();
        std::string huge = "X-Padding: " + std::string(40 * 1024, 'a');
        curl_slist* headers = curl_slist_append(nullptr, huge.c_str());
        std::string url = "http://127.0.0.1:" + std::to_string(m_server.port()) + "/portal";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendBody);
        std::string ignored;
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ignored);
        long status = 0;
        if (curl_easy_perform(curl) == CURLE_OK)
            curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        EXPECT_TRUE(status == 0 || status == 413 || status == 431) << status;
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    // A body without a length that grows past the limit is cut off: the
    // server answers 413 and closes while the client is still sending, so the
    // client sees either the 413 or the closed connection. One within the
    // limit is read as usual.
    Reply chunked = m_client->post(
        "/pivra/DoRecognition1", std::string(SvcPivraService::maxBodyBytes() + 5000, 'x'),
        std::string("multipart/form-data; boundary=") + kBoundary, Client::Framing::Chunked);
    EXPECT_TRUE(chunked.status == 413 || chunked.status == 0) << chunked.status;
    Client fresh(m_server.port());
    Reply small = fresh.post("/pivra/RequestSmoid1", good,
                             std::string("multipart/form-data; boundary=") + kBoundary,
                             Client::Framing::Chunked);
    EXPECT_EQ(small.status, 200);
    EXPECT_EQ(small.errorCode(), svc::code::BadRequest); // a proper form, but it names no track
    EXPECT_EQ(m_client->get("/no/such/page").status, 404);
    EXPECT_EQ(m_client->get("/pivra/RequestConfig1").status, 405);
    EXPECT_EQ(m_client->get("/terms").status, 200);

    // The service still answers normally afterwards.
    EXPECT_EQ(m_client->get("/portal").status, 200);
}

TEST_P(ServiceTest, ClosingHeadEndsTheConnection) {
    long connects = 0;
    EXPECT_EQ(m_client->get("/portal").status, 200);
    EXPECT_EQ(m_client->get("/terms").status, 200); // same connection
    curl_easy_getinfo(m_client->handle(), CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 0); // kept alive: no new connection for the second request

    // HEAD / with "Connection: close": answered, then the server closes.
    CURL* curl = curl_easy_init();
    curl_slist* headers = curl_slist_append(nullptr, "Connection: close");
    std::string url = "http://127.0.0.1:" + std::to_string(m_server.port()) + "/";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    EXPECT_EQ(status, 200);
    // The next request needs a new connection.
    curl_slist_free_all(headers);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
    curl_easy_getinfo(curl, CURLINFO_NUM_CONNECTS, &connects);
    EXPECT_EQ(connects, 1);
    curl_easy_cleanup(curl);
}

// The same service configured to send art as addresses, with a small limit
// of connections per client.
class LinkedArtTest : public ServiceTest {
protected:
    void adjust(SvcSettings& s) override {
        s.artAsLinks = true;
        s.maxConnectionsPerClient = 2;
        s.advertFilter = "tag, tagit";
    }
};

TEST_P(LinkedArtTest, CoverArtComesAsAnAddressServingTheRequestedSize) {
    uint32_t id = addTrack("Linked", "Someone");
    Reply smoid = m_client->pivra("RequestSmoid1", {{"smoid", "track:" + std::to_string(id), ""},
                                                    {"coverartSize", "120", ""}});
    ASSERT_TRUE(smoid.wellFormed) << smoid.body;
    const std::string cover = "vellixResponse/requestSmoid1/track/tcoverart";
    EXPECT_EQ(smoid.attr(cover, "encoding"), "url");
    std::string url = smoid.first(cover)->text;
    const std::string base = "http://localhost:8080";
    ASSERT_EQ(url.compare(0, base.size(), base), 0) << url;
    Reply image = m_client->get(url.substr(base.size()));
    EXPECT_EQ(image.status, 200);
    EXPECT_EQ(SvcArtwork::mimeOf(image.body), "image/jpeg");
    // A JPEG's size is in its start-of-frame segment: 120 x 120 here.
    size_t sof = image.body.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    auto be16 = [&](size_t at) {
        return (static_cast<unsigned char>(image.body[at]) << 8) |
               static_cast<unsigned char>(image.body[at + 1]);
    };
    EXPECT_EQ(be16(sof + 5), 120);
    EXPECT_EQ(be16(sof + 7), 120);
}

TEST_P(LinkedArtTest, FilteredScreensGetNoAdvert) {
    Reply config = m_client->pivra("RequestConfig1", {{"imei", "unknown", ""}}, "",
                                   "cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services");
    std::string filter;
    for (const Element* e : config.all("vellixResponse/requestConfig1/elements/config"))
        if (e->attributes.at("key") == "advertfilter")
            filter = e->attributes.at("value");
    EXPECT_EQ(filter, "tag, tagit");
    auto advert = [&](const char* screen) {
        return m_client
            ->pivra("RequestAdvert1",
                    {{"screen", screen, ""}, {"frameW", "240", ""}, {"frameH", "48", ""}})
            .errorCode();
    };
    EXPECT_EQ(advert("tag"), svc::code::NoAdvert);
    EXPECT_EQ(advert("TagIt"), svc::code::NoAdvert);
    EXPECT_EQ(advert("home"), 0u);
}

TEST_P(LinkedArtTest, ConnectionsBeyondTheClientsLimitAreRefused) {
    // Two connections are held open (one by the fixture's client); a third is closed at once.
    EXPECT_EQ(m_client->get("/portal").status, 200);
    Client second(m_server.port());
    EXPECT_EQ(second.get("/portal").status, 200);
    Client third(m_server.port());
    EXPECT_EQ(third.get("/portal").status, 0);
    // Once one goes, a new client is served again.
    m_client.reset();
    Reply later;
    for (int i = 0; i < 50 && later.status != 200; ++i) {
        Client fresh(m_server.port());
        later = fresh.get("/portal");
        if (later.status != 200)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(later.status, 200);
    m_client = std::make_unique<Client>(m_server.port());
}

} // namespace

// One device flooding DoRecognition gets "busy" once it has its share
// waiting; another device is still served at once.
TEST_P(ServiceTest, ARecognitionFloodFromOneDeviceLeavesRoomForOthers) {
    addTrack("Only", "One");
    m_matchDelayMs = 200;
    int accepted = 0, busy = 0;
    for (int i = 0; i < 150; ++i) {
        Reply r = m_client->pivra("DoRecognition1", samplePart(signatureFor(1)), "FLOODER");
        if (r.errorCode() == svc::code::Busy)
            ++busy;
        else if (r.errorCode() == 0)
            ++accepted;
    }
    EXPECT_LE(accepted, 4);
    EXPECT_GE(busy, 146);
    Reply honest = m_client->pivra("DoRecognition1", samplePart(signatureFor(1)), "HONEST");
    EXPECT_EQ(honest.errorCode(), 0u) << honest.body;
    m_matchDelayMs = 0;
}

// A request number alone does not reveal a result: only the device that
// asked is answered; for any other it is unknown.
TEST_P(ServiceTest, AResultIsGivenOnlyToTheDeviceThatAsked) {
    uint32_t trackId = addTrack("Private", "Owner");
    Reply rec = m_client->pivra("DoRecognition1", samplePart(signatureFor(trackId)), "OWNER");
    uint32_t requestId = std::stoul(rec.attr("vellixResponse/doRecognition1/requestId", "id"));
    Reply results;
    for (int poll = 0; poll < 100; ++poll) {
        results = m_client->pivra("RequestResults1", resultOptions(requestId), "OWNER");
        if (results.errorCode() != svc::code::NotReady)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(results.errorCode(), 0u) << results.body;
    for (const char* other : {"INTRUDER", "unknown", "OWNER2"}) {
        SCOPED_TRACE(other);
        Reply theirs = m_client->pivra("RequestResults1", resultOptions(requestId), other);
        EXPECT_EQ(theirs.errorCode(), svc::code::UnknownRequest);
        EXPECT_EQ(theirs.body.find("Private"), std::string::npos);
    }
}

// A device that asks for its configuration again and again keeps one
// identifier, so the catalogue keeps one device for it; another device
// gets another.
TEST_P(ServiceTest, ConfigurationRequestsAddOneDevicePerDevice) {
    const std::string configService = "cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services";
    auto guidFor = [&](const std::string& duid) {
        Reply r = m_client->pivra("RequestConfig1",
                                  {{"imei", "unknown", ""}, {"imsi", "00101", ""}, {"duid", duid, ""}},
                                  "unknown", configService);
        for (const Element* e : r.all("vellixResponse/requestConfig1/elements/config"))
            if (e->attributes.at("key") == "guid")
                return e->attributes.at("value");
        return std::string();
    };
    const std::string first = guidFor("C0FFEE01");
    ASSERT_EQ(first.size(), 36u);
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(guidFor("C0FFEE01"), first);
    EXPECT_TRUE(m_catalogue->knowsDevice(first));
    const std::string other = guidFor("C0FFEE02");
    EXPECT_EQ(other.size(), 36u);
    EXPECT_NE(other, first);

    // A device that names no hardware cannot be told from a new one, and
    // gets a new identifier each time; the row is made when it first tags
    // with it, so asking again and again stores nothing.
    std::set<std::string> anonymous;
    for (int i = 0; i < 200; ++i) {
        const std::string guid = guidFor("unknown");
        ASSERT_EQ(guid.size(), 36u);
        anonymous.insert(guid);
        ASSERT_FALSE(m_catalogue->knowsDevice(guid)) << i;
    }
    EXPECT_EQ(anonymous.size(), 200u);
    const uint32_t track = addTrack("Tagged Once", "Anon");
    const std::string tagger = *anonymous.begin();
    for (int i = 0; i < 2; ++i) {
        Reply tag = m_client->pivra("DoRecognition1",
                                    samplePart(signatureFor(static_cast<uint16_t>(track))), tagger);
        ASSERT_NE(tag.attr("vellixResponse/doRecognition1/requestId", "id"), "") << tag.body;
    }
    EXPECT_TRUE(m_catalogue->knowsDevice(tagger));
    // An identifier the service never issued is used for its results, not stored.
    const std::string madeUp = "0123ABCD-0123-4123-8123-0123456789AB";
    Reply tag = m_client->pivra("DoRecognition1",
                                samplePart(signatureFor(static_cast<uint16_t>(track))), madeUp);
    ASSERT_NE(tag.attr("vellixResponse/doRecognition1/requestId", "id"), "") << tag.body;
    EXPECT_FALSE(m_catalogue->knowsDevice(madeUp));
    EXPECT_FALSE(m_catalogue->knowsDevice(*std::next(anonymous.begin())));
}

// Scaled-down limits, so that attacks fill the service in a fraction of a
// second: 24 connections, 6 per client address, one second for a request head.
class SmallLimitsTest : public ServiceTest {
protected:
    void adjust(SvcSettings& s) override {
        s.maxConnections = 24;
        s.maxConnectionsPerClient = 6;
        s.requestHeadSeconds = 1;
        s.connectionTimeoutSeconds = 30;
    }
    static bool answered(const std::string& reply) {
        return reply.rfind("HTTP/1.1 200", 0) == 0;
    }
    std::string honestGet(std::chrono::milliseconds wait) {
        RawConnection c(m_server.port());
        return c.exchange("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n", wait);
    }
};

// Slow headers from four addresses (one byte every 300 ms, which restarts the
// idle time-out each time) take every slot the per-address limit gives them;
// the head deadline ends them, and an honest request is answered meanwhile.
TEST_P(SmallLimitsTest, SlowHeadersLockNobodyOut) {
    std::vector<RawConnection> slow;
    for (int a = 2; a <= 5; ++a)
        for (int i = 0; i < 6; ++i) {
            slow.emplace_back(m_server.port(), "127.0.0." + std::to_string(a));
            ASSERT_TRUE(slow.back().connected());
            slow.back().send("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ");
        }
    // A seventh from an address that has its six is not served.
    RawConnection seventh(m_server.port(), "127.0.0.2");
    seventh.send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_FALSE(answered(seventh.receive(std::chrono::milliseconds(300))));

    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        for (int step = 0; step < 20 && !stop; ++step) {
            for (RawConnection& c : slow)
                c.send("a");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
    });
    auto start = std::chrono::steady_clock::now();
    std::string reply = honestGet(std::chrono::seconds(4));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(answered(reply)) << reply;
    EXPECT_LT(waited, std::chrono::seconds(3));
    // Every slow head is cut off by its deadline, not by the 30 s idle limit.
    int closedCount = 0;
    for (RawConnection& c : slow) {
        bool closed = false;
        c.receive(std::chrono::milliseconds(2500), &closed);
        closedCount += closed;
    }
    stop = true;
    trickle.join();
    EXPECT_EQ(closedCount, 24);
}

// Clients that send part of a POST and close leave no slot behind: right
// after 300 of them, an honest request is answered at once, well before any
// deadline would have freed a slot.
TEST_P(SmallLimitsTest, ClosedConnectionsFreeTheirSlotsAtOnce) {
    const std::string partial =
        "POST /pivra/DoRecognition1 HTTP/1.1\r\nHost: x\r\nContent-Type: multipart/form-data; "
        "boundary=b\r\nContent-Length: 5000\r\n\r\n--b\r\nContent-Disposition: form-data; "
        "name=\"service\"\r\n\r\ncn=";
    for (int i = 0; i < 300; ++i) {
        // From addresses enough for the per-address limit not to be what refuses them.
        RawConnection c(m_server.port(), "127.0.1." + std::to_string(1 + i % 100));
        c.send(partial);
        // Closed at once, as the attack does.
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto start = std::chrono::steady_clock::now();
    std::string reply = honestGet(std::chrono::milliseconds(900));
    EXPECT_TRUE(answered(reply)) << reply;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

// Framing that could be read two ways, escaped NUL bytes and image sizes of
// zero. Each request is sent raw; the reply must be one response with the
// given status.
TEST_P(ServiceTest, HostileFramingIsRefusedOnce) {
    uint32_t trackId = addTrack("Framed", "Someone");
    SvcTrackInfo t;
    ASSERT_EQ(m_catalogue->track(trackId, t), hr::Ok);
    std::string bigChunked;
    for (int i = 0; i < 40; ++i)
        bigChunked += "1000\r\n" + std::string(0x1000, 'x') + "\r\n";
    bigChunked += "0\r\n\r\n";
    struct Case {
        const char* name;
        std::string request;
        const char* status;
        const char* contentType; // of the answer, when it matters
        // The HTTP library answers a length that is not a number, or too
        // large for one, itself: it checks the length as it takes in the
        // head, before any callback of the service sees the headers. Its
        // 0.9.75 writes that answer's status line and headers twice. The
        // connection is closed after it, so nothing else is read as a
        // request.
        bool libraryAnswers = false;
    };
    const std::string form = "Content-Type: multipart/form-data; boundary=b\r\n";
    const std::vector<Case> cases = {
        {"negative length", "POST /pivra/RequestConfig1 HTTP/1.1\r\nHost: x\r\n" + form +
                                "Content-Length: -5\r\nConnection: close\r\n\r\n",
         "400", nullptr, true},
        {"two different lengths",
         "POST /pivra/RequestConfig1 HTTP/1.1\r\nHost: x\r\n" + form +
             "Content-Length: 4\r\nContent-Length: 40\r\nConnection: close\r\n\r\n--b-",
         "400", nullptr},
        {"a length with a sign", "POST /pivra/RequestConfig1 HTTP/1.1\r\nHost: x\r\n" + form +
                                     "Content-Length: +4\r\nConnection: close\r\n\r\n--b-",
         "400", nullptr, true},
        {"a length beyond any number",
         "POST /pivra/RequestConfig1 HTTP/1.1\r\nHost: x\r\n" + form +
             "Content-Length: 99999999999999999999999\r\nConnection: close\r\n\r\n",
         "413", nullptr, true},
        {"a chunked body over the limit",
         "POST /pivra/DoRecognition1 HTTP/1.1\r\nHost: x\r\n" + form +
             "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + bigChunked,
         "413", nullptr},
        {"%00 in the path", "GET /track/" + std::to_string(trackId) +
                                "%00.html HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "400", nullptr},
        {"%00 in the query",
         "GET /search?q=Fr%00amed HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "400",
         nullptr},
        {"art of size 0",
         "GET /art/" + std::to_string(t.artId) +
             "?size=0 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "200", "image/jpeg"},
        {"icon of size 0",
         "GET /icon?provider=Vellix%20Store&focus=0&size=0 HTTP/1.1\r\nHost: x\r\nConnection: "
         "close\r\n\r\n",
         "200", "image/png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawConnection raw(m_server.port());
        std::string reply = raw.exchange(c.request);
        EXPECT_EQ(reply.substr(0, 12), std::string("HTTP/1.1 ") + c.status) << reply.substr(0, 300);
        size_t lines = 0;
        for (size_t at = reply.find("HTTP/1."); at != std::string::npos;
             at = reply.find("HTTP/1.", at + 1))
            ++lines;
        if (!c.libraryAnswers) {
            EXPECT_EQ(lines, 1u) << reply.substr(0, 600);
        }
        if (c.contentType) {
            EXPECT_NE(reply.find(std::string("Content-Type: ") + c.contentType),
                      std::string::npos);
            size_t body = reply.find("\r\n\r\n");
            ASSERT_NE(body, std::string::npos);
            EXPECT_GT(reply.size() - body - 4, 100u);
        }
    }
}
// A second node over the same database: it answers the poll for a
// recognition the first accepted, for the same device only, and serves
// the chart the first node's tags made.
TEST_P(ServiceTest, ASecondNodeAnswersForTheFirst) {
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "nodes share a database";
    std::unique_ptr<SecondNode> node;
    ASSERT_NO_FATAL_FAILURE(startSecondNode(node));
    Client second(node->server.port());

    const uint32_t trackId = addTrack("Shared", "Both");
    m_matchDelayMs = 300;
    Reply rec = m_client->pivra("DoRecognition1", samplePart(signatureFor(trackId)), "PHONE");
    const uint32_t requestId =
        std::stoul(rec.attr("vellixResponse/doRecognition1/requestId", "id"));
    Reply first = second.pivra("RequestResults1", resultOptions(requestId), "PHONE");
    EXPECT_EQ(first.errorCode(), svc::code::NotReady) << first.body;
    Reply done;
    for (int poll = 0; poll < 100; ++poll) {
        done = second.pivra("RequestResults1", resultOptions(requestId), "PHONE");
        if (done.errorCode() != svc::code::NotReady)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(done.errorCode(), 0u) << done.body;
    EXPECT_EQ(done.attr("vellixResponse/requestResults1/tracks/track", "id"),
              std::to_string(trackId));
    Reply theirs = second.pivra("RequestResults1", resultOptions(requestId), "OTHER");
    EXPECT_EQ(theirs.errorCode(), svc::code::UnknownRequest);
    Reply chart = second.get("/chart");
    EXPECT_NE(chart.body.find("/track/" + std::to_string(trackId)), std::string::npos);
}

// Two nodes over one database answer the same chart at every moment, and
// both take in new tags once it is counted again (every 3 s here).
class ChartNodesTest : public ServiceTest {
protected:
    void adjust(SvcSettings& s) override { s.chartSeconds = 3; }
};

TEST_P(ChartNodesTest, TheChartIsTheSameFromEveryNode) {
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "nodes share a database";
    std::unique_ptr<SecondNode> node;
    ASSERT_NO_FATAL_FAILURE(startSecondNode(node));
    Client second(node->server.port());
    auto chartOf = [](Client& node) {
        Reply r = node.pivra("RequestList1", {{"listId", "chart:weekly", ""},
                                               {"from", "0", ""},
                                               {"for", "10", ""}});
        std::vector<std::string> ids;
        for (const Element* t : r.all("vellixResponse/requestList1/list/tracks/track"))
            ids.push_back(t->attributes.at("id"));
        return ids;
    };

    const std::string older = std::to_string(addTrack("Older Hit", "First"));
    const std::string newer = std::to_string(addTrack("Newer Hit", "Second"));
    const int64_t now = std::time(nullptr);
    for (const char* device : {"d1", "d2"})
        ASSERT_EQ(m_catalogue->recordTag(std::stoul(older), device, now), hr::Ok);
    const std::vector<std::string> before = chartOf(*m_client);
    ASSERT_EQ(before, std::vector<std::string>{older});
    // Tags another node recorded: until the chart is counted again, both
    // nodes answer the chart as it was, then both the new one.
    for (const char* device : {"d3", "d4", "d5"})
        ASSERT_EQ(node->catalogue->recordTag(std::stoul(newer), device, now), hr::Ok);
    EXPECT_EQ(chartOf(second), before);
    EXPECT_EQ(chartOf(*m_client), before);
    std::this_thread::sleep_for(std::chrono::milliseconds(3200));
    const std::vector<std::string> after = {newer, older};
    EXPECT_EQ(chartOf(second), after);
    EXPECT_EQ(chartOf(*m_client), after);
}

namespace {
const auto kBackends = ::testing::Values(Backend::Sqlite, Backend::Postgres);
std::string backendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
}
} // namespace

INSTANTIATE_TEST_SUITE_P(Backends, ServiceTest, kBackends, backendName);
INSTANTIATE_TEST_SUITE_P(Backends, LinkedArtTest, kBackends, backendName);
INSTANTIATE_TEST_SUITE_P(Backends, SmallLimitsTest, kBackends, backendName);
INSTANTIATE_TEST_SUITE_P(Backends, ChartNodesTest, kBackends, backendName);
