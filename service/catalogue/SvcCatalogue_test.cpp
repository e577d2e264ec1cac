#include "service/catalogue/SvcSqliteCatalogue.h"

#include <gtest/gtest.h>

#include "tests/support/TempFolder.h"
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "service/catalogue/SvcPgCatalogue.h"
#include "service/images/SvcArtwork.h"
#include "service/pg/SvcPgConnection.h"
#include "service/pg/SvcPgPool.h"
#include "service/pg/testing/SvcPgTestServer.h"

namespace {

// Every case runs on both back ends: the embedded file and a PostgreSQL
// database of the test's own server.
enum class Backend { Sqlite, Postgres };

class CatalogueTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.path().empty());
        m_dir = m_folder.string();
        std::string error;
        if (GetParam() == Backend::Sqlite) {
            std::unique_ptr<SvcSqliteCatalogue> sqlite;
            ASSERT_EQ(SvcSqliteCatalogue::open(m_dir, sqlite, error), hr::Ok) << error;
            m_catalogue = std::move(sqlite);
            return;
        }
        SvcPgTestServer* server = SvcPgTestServer::shared(error);
        ASSERT_NE(server, nullptr) << error;
        m_address = server->createDatabase();
        ASSERT_FALSE(m_address.empty());
        std::unique_ptr<SvcPgCatalogue> pg;
        ASSERT_EQ(SvcPgCatalogue::open(m_address, 4, pg, error), hr::Ok) << error;
        m_catalogue = std::move(pg);
    }
    void TearDown() override {
        m_catalogue.reset();
    }

    uint32_t add(const std::string& title, std::vector<std::string> artists,
                 const std::string& album, const std::string& genre) {
        SvcNewTrack t;
        t.title = title;
        t.artists = std::move(artists);
        t.album = album;
        t.genre = genre;
        t.source = "/music/" + title + ".flac";
        t.contentHash = "hash-" + title;
        t.durationSeconds = 180.5;
        t.artBytes = SvcArtwork::coverPng(title, t.artists.empty() ? "" : t.artists[0], 64);
        t.artMime = "image/png";
        uint32_t id = 0;
        EXPECT_EQ(m_catalogue->addTrack(t, id), hr::Ok);
        return id;
    }

    TempFolder m_folder{"svc-catalogue"};
    std::string m_dir;
    std::string m_address; // of the PostgreSQL database
    std::unique_ptr<SvcCatalogue> m_catalogue;
};

TEST_P(CatalogueTest, StoresAndReadsATrackWithItsAddOns) {
    SvcNewTrack t;
    t.title = "Night & Day";
    t.subtitle = "Live";
    t.artists = {"Ana Ruiz", "The Quiet"};
    t.album = "Evenings";
    t.genre = "Jazz";
    t.subGenre = "Vocal";
    t.label = "Blue Room";
    t.product = "CD 1234";
    t.year = "2001";
    t.source = "/music/night.flac";
    t.contentHash = "abc";
    t.durationSeconds = 201.25;
    t.artBytes = SvcArtwork::coverPng(t.title, "Ana Ruiz", 64);
    t.artMime = "image/png";
    uint32_t id = 0;
    ASSERT_EQ(m_catalogue->addTrack(t, id), hr::Ok);
    ASSERT_NE(id, 0u);

    SvcTrackInfo info;
    ASSERT_EQ(m_catalogue->track(id, info), hr::Ok);
    EXPECT_EQ(info.title, "Night & Day");
    ASSERT_EQ(info.artists.size(), 2u);
    EXPECT_EQ(info.artists[0].name, "Ana Ruiz");
    EXPECT_EQ(info.artists[1].name, "The Quiet");
    EXPECT_NE(info.artists[0].id, info.artists[1].id);
    EXPECT_EQ(info.album, "Evenings");
    EXPECT_EQ(info.genre, "Jazz");
    EXPECT_EQ(info.subGenre, "Vocal");
    EXPECT_NE(info.genreId, info.subGenreId);
    EXPECT_EQ(info.label, "Blue Room");
    EXPECT_EQ(info.source, "/music/night.flac");
    EXPECT_DOUBLE_EQ(info.durationSeconds, 201.25);
    EXPECT_NE(info.shareMessage.find("Night & Day"), std::string::npos);

    SvcImage art;
    ASSERT_EQ(m_catalogue->art(info.artId, art), hr::Ok);
    EXPECT_EQ(art.bytes, t.artBytes);

    std::vector<SvcAddOn> addOns;
    ASSERT_EQ(m_catalogue->addOns(id, addOns), hr::Ok);
    ASSERT_EQ(addOns.size(), 2u);
    EXPECT_EQ(addOns[1].typeId, 888u);
    EXPECT_EQ(addOns[0].contentType, "application/x-url");
    SvcImage icon;
    EXPECT_EQ(m_catalogue->providerIcon(addOns[1].providerName, true, icon), hr::Ok);
    EXPECT_EQ(SvcArtwork::mimeOf(icon.bytes), "image/png");

    // The same file again changes nothing; a changed file under the same path is refused.
    uint32_t again = 0;
    EXPECT_EQ(m_catalogue->addTrack(t, again), hr::AlreadyExists);
    EXPECT_EQ(again, id);
    t.source = "/music/copy-of-night.flac"; // same bytes, another name
    EXPECT_EQ(m_catalogue->addTrack(t, again), hr::AlreadyExists);
    EXPECT_EQ(again, id);
    t.source = "/music/night.flac";
    t.contentHash = "changed";
    EXPECT_EQ(m_catalogue->addTrack(t, again), hr::InvalidData);
    EXPECT_EQ(m_catalogue->trackCount(), 1u);
}

TEST_P(CatalogueTest, ArtIsStoredOnceAndRemovedWithItsLastTrack) {
    SvcNewTrack t;
    t.title = "A";
    t.source = "/a";
    t.contentHash = "1";
    t.artBytes = SvcArtwork::coverPng("same", "art", 32);
    t.artMime = "image/png";
    uint32_t a = 0, b = 0;
    ASSERT_EQ(m_catalogue->addTrack(t, a), hr::Ok);
    t.title = "B";
    t.source = "/b";
    t.contentHash = "2";
    ASSERT_EQ(m_catalogue->addTrack(t, b), hr::Ok);
    SvcTrackInfo ia, ib;
    ASSERT_EQ(m_catalogue->track(a, ia), hr::Ok);
    ASSERT_EQ(m_catalogue->track(b, ib), hr::Ok);
    EXPECT_EQ(ia.artId, ib.artId);
    ASSERT_EQ(m_catalogue->removeTrack(a), hr::Ok);
    SvcImage art;
    EXPECT_EQ(m_catalogue->art(ib.artId, art), hr::Ok);
    ASSERT_EQ(m_catalogue->removeTrack(b), hr::Ok);
    EXPECT_EQ(m_catalogue->art(ib.artId, art), hr::NothingFound);
    EXPECT_EQ(m_catalogue->removeTrack(b), hr::NothingFound);
    // Ids are never reused.
    t.source = "/c";
    t.contentHash = "3";
    uint32_t c = 0;
    ASSERT_EQ(m_catalogue->addTrack(t, c), hr::Ok);
    EXPECT_GT(c, b);
}

TEST_P(CatalogueTest, ChartCountsTheLastWeekMostFirst) {
    std::vector<uint32_t> ids;
    for (int i = 0; i < 4; ++i)
        ids.push_back(add("T" + std::to_string(i), {"X"}, "", ""));
    const int64_t now = 1'700'000'000;
    const int64_t week = 7 * 86400;
    const auto device = [](int n) { return "d" + std::to_string(n); };
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(m_catalogue->recordTag(ids[2], device(n), now - 10), hr::Ok);
    for (int n = 0; n < 2; ++n)
        ASSERT_EQ(m_catalogue->recordTag(ids[0], device(n), now - 10), hr::Ok);
    ASSERT_EQ(m_catalogue->recordTag(ids[3], "d", now - 5), hr::Ok);
    for (int n = 0; n < 5; ++n) // older than a week: not in the chart
        ASSERT_EQ(m_catalogue->recordTag(ids[1], device(n), now - week - 1), hr::Ok);
    EXPECT_EQ(m_catalogue->recordTag(9999, "d", now), hr::Ok); // unknown tracks are not recorded

    SvcTrackPage page;
    ASSERT_EQ(m_catalogue->chart(now - week, 0, 10, page), hr::Ok);
    EXPECT_EQ(page.trackIds, (std::vector<uint32_t>{ids[2], ids[0], ids[3]}));
    EXPECT_EQ(page.total, 3u);
    EXPECT_EQ(page.counts, (std::vector<uint32_t>{3, 2, 1}));
    ASSERT_EQ(m_catalogue->chart(now - week, 1, 1, page), hr::Ok);
    EXPECT_EQ(page.trackIds, (std::vector<uint32_t>{ids[0]}));
    EXPECT_EQ(page.counts, (std::vector<uint32_t>{2}));
    ASSERT_EQ(m_catalogue->chart(now - week, 5, 5, page), hr::Ok);
    EXPECT_TRUE(page.trackIds.empty());
}

// One device tagging one track over and over counts once a day: three
// devices tagging another track once each put it first. History beyond the
// retention is gone once later tags are recorded.
TEST_P(CatalogueTest, ChartCountsADeviceOncePerTrackAndDayAndForgetsOldHistory) {
    const uint32_t flooded = add("Flooded", {"X"}, "", "");
    const uint32_t liked = add("Liked", {"Y"}, "", "");
    const uint32_t old = add("Old", {"Z"}, "", "");
    const int64_t now = 1'700'000'000;
    const int64_t today = now / 86400 * 86400;
    ASSERT_EQ(m_catalogue->recordTag(old, "d0", now - SvcCatalogue::kHistorySeconds - 5), hr::Ok);
    ASSERT_EQ(m_catalogue->recordTag(old, "d1", now - SvcCatalogue::kHistorySeconds - 5), hr::Ok);
    for (int n = 0; n < 500; ++n)
        ASSERT_EQ(m_catalogue->recordTag(flooded, "flooder", today + n % 80000), hr::Ok);
    // The next day the flooder counts once more.
    ASSERT_EQ(m_catalogue->recordTag(flooded, "flooder", today - 10), hr::Ok);
    for (int n = 0; n < 3; ++n)
        ASSERT_EQ(m_catalogue->recordTag(liked, "fan" + std::to_string(n), now), hr::Ok);
    SvcTrackPage page;
    ASSERT_EQ(m_catalogue->chart(0, 0, 10, page), hr::Ok);
    EXPECT_EQ(page.trackIds, (std::vector<uint32_t>{liked, flooded}));
}

TEST_P(CatalogueTest, SimilarRanksArtistThenAlbumThenGenre) {
    uint32_t seed = add("seed", {"A"}, "Album1", "Rock");
    uint32_t genreOnly = add("g", {"Z"}, "", "Rock");
    uint32_t albumOnly = add("al", {"Y"}, "Album1", "Pop");
    uint32_t artist = add("ar", {"A"}, "", "Pop");
    add("none", {"Q"}, "Other", "Folk");
    SvcTrackPage page;
    ASSERT_EQ(m_catalogue->similar(seed, 0, 5, page), hr::Ok);
    EXPECT_EQ(page.trackIds, (std::vector<uint32_t>{artist, albumOnly, genreOnly}));
    EXPECT_EQ(m_catalogue->similar(424242, 0, 5, page), hr::NothingFound);
    ASSERT_EQ(m_catalogue->setSimilar(seed, {genreOnly}), hr::Ok);
    ASSERT_EQ(m_catalogue->similar(seed, 0, 5, page), hr::Ok);
    EXPECT_EQ(page.trackIds, (std::vector<uint32_t>{genreOnly}));
}

TEST_P(CatalogueTest, SearchFindsTitleArtistAndAlbumLiterally) {
    uint32_t night = add("Night Train", {"Ana Ruiz"}, "Evenings", "Jazz");
    uint32_t percent = add("100% Pure", {"Zed"}, "Numbers", "Pop");
    uint32_t under = add("a_b", {"Quiet"}, "", "");
    struct Case {
        const char* text;
        std::vector<uint32_t> ids;
    } cases[] = {
        {"night", {night}}, {"RUIZ", {night}}, {"evening", {night}}, {"%", {percent}},
        {"_", {under}},     {"nothing", {}},   {"' OR 1=1 --", {}},  {"", {}},
    };
    for (const Case& c : cases) {
        std::vector<uint32_t> found;
        ASSERT_EQ(m_catalogue->search(c.text, 10, found), hr::Ok) << c.text;
        EXPECT_EQ(found, c.ids) << c.text;
    }
}

TEST_P(CatalogueTest, AdvertsAndDevices) {
    SvcAdvert ad;
    ASSERT_EQ(m_catalogue->advertFor(4, ad), hr::Ok); // the house advert shows everywhere
    EXPECT_EQ(SvcArtwork::mimeOf(ad.image.bytes), "image/jpeg");
    EXPECT_FALSE(ad.location.empty());
    SvcAdvert same;
    ASSERT_EQ(m_catalogue->advert(ad.id, same), hr::Ok);
    EXPECT_EQ(same.text, ad.text);
    EXPECT_EQ(m_catalogue->advert(ad.id + 100, same), hr::NothingFound);

    EXPECT_FALSE(m_catalogue->knowsDevice("G1"));
    EXPECT_EQ(m_catalogue->addDevice("G1", "Model", 1), hr::Ok);
    EXPECT_TRUE(m_catalogue->knowsDevice("G1"));
    EXPECT_EQ(m_catalogue->addDevice("G1", "Model", 2), hr::AlreadyExists);
}

TEST_P(CatalogueTest, RefusesFilesThatAreNotACatalogue) {
    if (GetParam() != Backend::Sqlite)
        GTEST_SKIP() << "a file of the embedded back end";
    m_catalogue.reset();
    std::string other = m_dir + "/other";
    std::filesystem::create_directories(other);
    {
        std::ofstream f(other + "/catalogue.db", std::ios::binary);
        f << "this is not a database, just some text that is long enough to look like a header....";
    }
    std::unique_ptr<SvcSqliteCatalogue> c;
    std::string error;
    EXPECT_EQ(SvcSqliteCatalogue::open(other, c, error), hr::InvalidData);
    EXPECT_FALSE(error.empty());

    // Another program's database is left alone.
    std::string foreign = m_dir + "/foreign";
    std::filesystem::create_directories(foreign);
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((foreign + "/catalogue.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes(x); INSERT INTO notes VALUES(1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    EXPECT_EQ(SvcSqliteCatalogue::open(foreign, c, error), hr::InvalidData);

    // A real catalogue reopens with its tracks.
    ASSERT_EQ(SvcSqliteCatalogue::open(m_dir, c, error), hr::Ok) << error;
}

TEST_P(CatalogueTest, DatabaseOfAnotherProgramOrANewerVersionIsRefused) {
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "a database of the server back end";
    const uint32_t id = add("Kept", {"A"}, "", "");
    m_catalogue.reset();
    std::string error;
    std::unique_ptr<SvcPgCatalogue> again;
    // Opening again migrates nothing and keeps the tracks.
    ASSERT_EQ(SvcPgCatalogue::open(m_address, 2, again, error), hr::Ok) << error;
    SvcTrackInfo info;
    EXPECT_EQ(again->track(id, info), hr::Ok);
    again.reset();

    SvcPgTestServer* server = SvcPgTestServer::shared(error);
    ASSERT_NE(server, nullptr);
    std::unique_ptr<SvcPgConnection> conn = SvcPgConnection::connect(m_address, error);
    ASSERT_NE(conn, nullptr) << error;
    ASSERT_TRUE(conn->run("newer", "UPDATE schema_versions SET version = 99").ok());
    EXPECT_EQ(SvcPgCatalogue::open(m_address, 2, again, error), hr::InvalidData);
    EXPECT_NE(error.find("newer"), std::string::npos) << error;

    const std::string foreign = server->createDatabase();
    std::unique_ptr<SvcPgConnection> other = SvcPgConnection::connect(foreign, error);
    ASSERT_NE(other, nullptr) << error;
    ASSERT_TRUE(other->run("notes", "CREATE TABLE notes(x integer)").ok());
    EXPECT_EQ(SvcPgCatalogue::open(foreign, 2, again, error), hr::InvalidData);
    EXPECT_TRUE(other->run("untouched", "SELECT to_regclass('tracks') IS NULL").text(0, 0) == "t");
}

// The server going away and coming back: operations in between fail (never
// answer as if the data were gone for good) and the pool reconnects by itself.
TEST_P(CatalogueTest, OperationsFailWhileTheServerIsDownAndRecoverAfter) {
    if (GetParam() != Backend::Postgres)
        GTEST_SKIP() << "a server of the server back end";
    const uint32_t id = add("Survivor", {"A"}, "", "");
    std::string error;
    SvcPgTestServer* server = SvcPgTestServer::shared(error);
    ASSERT_NE(server, nullptr) << error;
    ASSERT_TRUE(server->stop());
    SvcTrackInfo info;
    EXPECT_EQ(m_catalogue->track(id, info), hr::Fail);
    EXPECT_EQ(m_catalogue->recordTag(id, "d", 1), hr::Fail);
    SvcTrackPage chart;
    EXPECT_EQ(m_catalogue->chart(0, 0, 10, chart), hr::Fail);
    ASSERT_TRUE(server->restart());
    ASSERT_EQ(m_catalogue->track(id, info), hr::Ok);
    EXPECT_EQ(info.title, "Survivor");
    EXPECT_EQ(m_catalogue->recordTag(id, "d", 1), hr::Ok);
}

INSTANTIATE_TEST_SUITE_P(Backends, CatalogueTest,
                         ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const ::testing::TestParamInfo<Backend>& info) {
                             return info.param == Backend::Sqlite ? "Sqlite" : "Postgres";
                         });

} // namespace
