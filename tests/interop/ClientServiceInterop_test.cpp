// The service as the application sees it: the application's own request
// client, transport, readers and handlers against a running service whose
// catalogue holds generated music, matched by the real landmark index from
// signatures the engine writes. If the two sides disagree about any request
// or reply document, these tests fail.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "wire/PivraKeys.h"
#include "protocol/PivraRef.h"
#include "service/images/SvcArtwork.h"
#include "service/index/SvcFingerprinter.h"
#include "service/server/SvcHttpServer.h"
#include "service/server/SvcPivraService.h"
#include "service/server/SvcRecognitionQueue.h"
#include "platform/ResultCodes.h"
#include "service/server/SvcSettings.h"
#include "service/catalogue/SvcSqliteCatalogue.h"
#include "service/index/SvcTrackIndex.h"
#include "storage/VlxIconSet.h"
#include "protocol/VlxPivraAdvertHandler.h"
#include "protocol/VlxPivraConfigHandler.h"
#include "protocol-handlers/VlxPivraListHandler.h"
#include "protocol-handlers/VlxPivraRecognitionHandler.h"
#include "protocol-handlers/VlxPivraTrackSmoidHandler.h"
#include "protocol/VwsPivraClient.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TestMusic.h"
#include "tests/support/TestSignals.h"
#include "vxprint.h"

namespace {

class IconSets final : public VlxPivraIconSetStore {
public:
    std::vector<std::string> providers;
    HResult AddIconSet(VlxIconSet& s, uint32_t* recordId) override {
        providers.push_back(s.providerName ? text::toUtf8(*s.providerName) : "");
        EXPECT_TRUE(s.plainData && !s.plainData->empty());
        EXPECT_TRUE(s.focusData && !s.focusData->empty());
        *recordId = static_cast<uint32_t>(providers.size());
        return hr::Ok;
    }
};

std::vector<uint8_t> sign(const std::vector<int16_t>& clip) {
    std::vector<uint8_t> signature = testsignal::sign(clip);
    EXPECT_FALSE(signature.empty());
    return signature;
}

class InteropTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.path();
        std::string error;
        ASSERT_EQ(SvcSqliteCatalogue::open(m_dir, m_catalogue, error), hr::Ok) << error;
        m_index = SvcTrackIndex::createInMemory();
        for (uint32_t seed : {21u, 22u, 23u}) {
            std::vector<int16_t> music = TestMusic::piece(seed, 40, 8000);
            SvcNewTrack t;
            t.title = "Melody " + std::to_string(seed);
            t.artists = {"Generator"};
            t.album = "Generated";
            t.genre = "Electronic";
            t.source = "/music/" + std::to_string(seed) + ".wav";
            t.contentHash = std::to_string(seed);
            t.durationSeconds = 40;
            t.artBytes = SvcArtwork::coverPng(t.title, "Generator", 300);
            t.artMime = "image/png";
            uint32_t id = 0;
            ASSERT_EQ(m_catalogue->addTrack(t, id), hr::Ok);
            SvcLandmarks landmarks;
            ASSERT_EQ(SvcFingerprinter::forReference(music.data(), music.size(), landmarks),
                      hr::Ok);
            ASSERT_EQ(m_index->add(id, landmarks), hr::Ok);
            m_ids.push_back(id);
        }
        m_settings.port = 0;
        m_queue = std::make_unique<SvcRecognitionQueue>(
            2, std::chrono::seconds(60), 100,
            [this](const VxSignature& sig, const std::string& device) {
                SvcLandmarks landmarks;
                SvcFingerprinter::fromSignature(sig, landmarks);
                SvcMatchResult m = m_index->query(landmarks);
                SvcMatchOutcome o;
                o.matched = m.matched;
                o.trackId = m.trackId;
                o.score = m.score;
                if (m.matched)
                    m_catalogue->recordTag(m.trackId, device, std::time(nullptr)).ignore();
                return o;
            });
        m_service = SvcPivraService::create(m_settings, *m_catalogue, *m_queue, error);
        ASSERT_TRUE(m_service) << error;
        ASSERT_EQ(m_server.start(SvcPivraService::serverOptions(m_settings), *m_service, error),
                  hr::Ok)
            << error;

        pivra::RequestKeys keys;
        ASSERT_TRUE(pivra::DeriveRequestKeys(pivra::DefaultCipherLevel,
                                             pivra::DefaultKeyDerivationKey,
                                             pivra::DefaultKeyMaterial, keys));
        m_client = std::make_unique<VwsPivraClient>(
            u"Test/1.0 (Linux 6.1; PocketPC)", pivra::DefaultCipherLevel, keys.key, keys.token);
        ASSERT_TRUE(m_client->isValid());
        m_client->SetLanguage(u"en_US");
        m_client->SetDeviceModel(u"Test Phone");
        m_client->SetApplicationIdentifier(u"VellixId_Halvane_Zelt__2.1.0/MSFT");
        m_client->SetUserAgent(u"Test/1.0 (Linux 6.1; PocketPC)");
        ASSERT_EQ(m_client->Connect("127.0.0.1", m_server.port()), hr::Ok);
        configure();
    }
    void TearDown() override {
        if (m_client)
            m_client->EndSession().ignore();
        m_client.reset();
        m_server.stop();
        m_service.reset();
        m_queue.reset();
        m_catalogue.reset();
    }

    // The set-up flow's configuration request; keeps what the flow keeps.
    void configure() {
        auto handler = PivraRef<VlxPivraConfigHandler>::create();
        m_client->SetService(Text(VwsPivraClient::ConfigService));
        std::vector<VwsPivraClient::Value> values = {OptText(u"unknown"), OptText(u"001010"),
                                                     OptText(u"DUID")};
        ASSERT_EQ(m_client->RequestConfig(handler.get(), "imei=SZ,imsi=SZ,duid=SZ", values),
                  hr::Ok);
        ASSERT_EQ(handler->errorCode(), 0u);
        using Key = VlxPivraConfigHandler::Key;
        ASSERT_TRUE(handler->Value(Key::Guid));
        ASSERT_TRUE(handler->Value(Key::Service));
        EXPECT_EQ(handler->sampleSeconds(), 10u);
        ASSERT_TRUE(handler->Value(Key::Chart));
        ASSERT_TRUE(handler->Value(Key::Recommendations));
        EXPECT_TRUE(handler->Value(Key::SearchUrl));
        EXPECT_TRUE(handler->Value(Key::PortalUrl));
        m_chart = *handler->Value(Key::Chart);
        m_similar = *handler->Value(Key::Recommendations);
        m_client->SetDeviceId(handler->Value(Key::Guid));
        m_client->SetService(handler->Value(Key::Service));
    }

    VwsPivraClient::ResultOptions options() const {
        VwsPivraClient::ResultOptions o;
        o.coverartSize = 150;
        o.thumbartSize = 72;
        o.addoniconSize = 60;
        o.sampleType = u"audio/mid, audio/mpeg, audio/x-wav";
        return o;
    }

    // One tag as the tagging session runs it; the handler's result code.
    uint32_t tag(const std::vector<uint8_t>& signature, VlxTrack& track, VlxArtImage& cover,
                 VlxArtImage& thumb, VlxAddOnList& addOns, IconSets& icons) {
        auto handler =
            PivraRef<VlxPivraRecognitionHandler>::create(&icons, &track, &cover, &thumb, &addOns);
        EXPECT_EQ(m_client->DoRecognition(handler.get(),
                                          VwsPivraClient::FileTime{133000000000000000ull},
                                          OptText(u"sample.sig"), signature.data(),
                                          static_cast<uint32_t>(signature.size())),
                  hr::Ok);
        if (handler->errorCode() != 0)
            return handler->errorCode();
        uint32_t requestNumber = handler->requestNumber();
        EXPECT_NE(requestNumber, 0u);
        for (int poll = 0; poll < 200; ++poll) {
            handler->Reset();
            EXPECT_EQ(m_client->RequestResults(handler.get(), requestNumber, options()), hr::Ok);
            if (handler->errorCode() != hr::ServiceNotReady)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (handler->errorCode() == 0) {
            handler->Close();
            EXPECT_EQ(handler->requestNumber(), requestNumber);
        }
        return handler->errorCode();
    }

    TempFolder m_folder{"svc-interop"};
    std::filesystem::path m_dir;
    SvcSettings m_settings;
    std::unique_ptr<SvcSqliteCatalogue> m_catalogue;
    std::unique_ptr<SvcTrackIndex> m_index;
    std::vector<uint32_t> m_ids;
    std::unique_ptr<SvcRecognitionQueue> m_queue;
    std::unique_ptr<SvcPivraService> m_service;
    SvcHttpServer m_server;
    std::unique_ptr<VwsPivraClient> m_client;
    Text m_chart;
    Text m_similar;
};

TEST_F(InteropTest, TagsARecordingOfACatalogueTrack) {
    std::vector<int16_t> music = TestMusic::piece(22, 40, 8000);
    std::vector<int16_t> clip(music.begin() + 12 * 8000, music.begin() + 22 * 8000);
    VlxTrack track;
    VlxArtImage cover, thumb;
    VlxAddOnList addOns;
    IconSets icons;
    ASSERT_EQ(tag(sign(clip), track, cover, thumb, addOns, icons), 0u);
    EXPECT_EQ(track.trackId(), m_ids[1]);
    EXPECT_EQ(track.title(), OptText(u"Melody 22"));
    EXPECT_EQ(track.GetArtistsText(), OptText(u"Generator"));
    EXPECT_EQ(track.genre(), OptText(u"Electronic"));
    EXPECT_TRUE(track.shareMessage());
    ASSERT_TRUE(cover.data);
    EXPECT_GT(cover.data->size(), 100u);
    ASSERT_TRUE(thumb.data);
    ASSERT_EQ(addOns.size(), 2u);
    EXPECT_EQ(addOns[1]->typeId, 888u);
    ASSERT_TRUE(addOns[0]->url);
    EXPECT_NE(addOns[0]->url->find(u"/addon/buy/"), Text::npos);
    EXPECT_EQ(addOns[0]->trackId, m_ids[1]);
    EXPECT_NE(addOns[0]->iconSet, 0u);
    EXPECT_EQ(icons.providers.size(), 2u);
}

TEST_F(InteropTest, MusicOutsideTheCatalogueIsNoMatchAndSilenceIsUnusable) {
    // A rising sweep is nothing like the catalogue's music.
    const std::vector<int16_t> chirp = testsignal::sweep(10);
    VlxTrack track;
    VlxArtImage cover, thumb;
    VlxAddOnList addOns;
    IconSets icons;
    EXPECT_EQ(tag(sign(chirp), track, cover, thumb, addOns, icons), 0u);
    EXPECT_EQ(track.trackId(), 0u); // no track element: no match
    EXPECT_TRUE(addOns.empty());

    std::vector<int16_t> silence(80000, 0);
    EXPECT_EQ(tag(sign(silence), track, cover, thumb, addOns, icons),
              0x82580000u | svc::code::SampleEmpty);
}

TEST_F(InteropTest, ChartSimilarSmoidAndAdvert) {
    // Three tags of track 23 and one of track 21 make the chart.
    int64_t now = std::time(nullptr);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(m_catalogue->recordTag(m_ids[2], "d" + std::to_string(i), now), hr::Ok);
    ASSERT_EQ(m_catalogue->recordTag(m_ids[0], "d", now), hr::Ok);
    IconSets icons;
    std::vector<VlxPivraListHandler::ListEntry> entries;
    auto list = PivraRef<VlxPivraListHandler>::create(&icons, &entries);
    VwsPivraClient::ResultOptions thumbs;
    thumbs.thumbartSize = 72;
    ASSERT_EQ(m_client->RequestList(list.get(), m_chart, 0, 5, thumbs), hr::Ok);
    list->Close();
    ASSERT_EQ(list->errorCode(), 0u);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].track->trackId(), m_ids[2]);
    EXPECT_EQ(entries[1].track->trackId(), m_ids[0]);
    ASSERT_TRUE(entries[0].thumbnail && entries[0].thumbnail->data);

    entries.clear();
    list->Reset();
    ASSERT_EQ(m_client->RequestList(
                  list.get(), m_similar + text::fromUtf8(std::to_string(m_ids[0])), 0, 5, thumbs),
              hr::Ok);
    list->Close();
    EXPECT_EQ(entries.size(), 2u); // the other two share artist, album and genre

    VlxTrack track;
    VlxArtImage cover, thumb;
    VlxAddOnList addOns;
    auto smoid =
        PivraRef<VlxPivraTrackSmoidHandler>::create(&icons, &track, &cover, &thumb, &addOns);
    ASSERT_EQ(m_client->RequestSmoid(smoid.get(), m_ids[1], options()), hr::Ok);
    smoid->Close();
    ASSERT_EQ(smoid->errorCode(), 0u);
    EXPECT_EQ(track.title(), OptText(u"Melody 22"));
    EXPECT_EQ(addOns.size(), 2u);

    auto advert = PivraRef<VlxPivraAdvertHandler>::create();
    ASSERT_EQ(m_client->RequestAdvert(advert.get(), VwsPivraClient::Home, 240, 48, 0), hr::Ok);
    ASSERT_EQ(advert->errorCode(), 0u);
    EXPECT_TRUE(advert->image());
    EXPECT_TRUE(advert->location());
    EXPECT_TRUE(advert->text());
}

} // namespace
