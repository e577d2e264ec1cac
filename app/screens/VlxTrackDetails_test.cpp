#include "screens/VlxTrackDetailsContent.h"
#include "screens/VlxTrackDetailsLoader.h"
#include "screens/VlxTagDate.h"

#include "device/testing/StandInPrograms.h"
#include "platform/Clock.h"
#include "device/VlxLauncher.h"
#include "storage/testing/StorageTestSupport.h"
#include "storage/VlxStorageMgrImpl.h"
#include "tests/support/TestPng.h"
#include "wire/Base64.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>

namespace {

using namespace VlxTrackDetailsContent;

std::string png(int size, uint8_t r, uint8_t g, uint8_t b) { return testpng::solid(size, size, r, g, b); }

const Text kUnavailable = u"Unable to retrieve information";

// Goes from a track with nothing but a tag time, through one with values, to one with values whose
// details are pending.
TEST(TrackDetailsContent, RowsShowWhatTheTrackHas) {
    VlxTrack bare;
    bare.SetTagTime(filetime::fromUnixSeconds(1'800'000'000));
    Rows rows = RowsFor(bare, Mode::MyTags, kUnavailable);
    EXPECT_FALSE(rows.album.shown);
    EXPECT_FALSE(rows.genre.shown);
    EXPECT_FALSE(rows.label.shown);
    EXPECT_TRUE(rows.tagged.shown);
    EXPECT_EQ(rows.tagged.value, VlxTagDate::format(bare.tagTime()));
    // 17 is the room a list row has in its 18-character buffer beside the terminator.
    EXPECT_LE(rows.tagged.value.size(), 17u);

    VlxTrack full;
    full.SetStringProperty(VlxTrack::PropProduct, Text(u"Album"));
    full.SetStringProperty(VlxTrack::PropGenre, Text(u"Jazz"));
    full.SetStringProperty(VlxTrack::PropLabel, Text(u"Label"));
    rows = RowsFor(full, Mode::Chart, kUnavailable);
    EXPECT_EQ(rows.album.value, u"Album");
    // Only the visibility is checked, as the text comes from GetDisplayGenre and not straight from
    // the stored property.
    EXPECT_TRUE(rows.genre.shown);
    EXPECT_EQ(rows.label.value, u"Label");
    EXPECT_FALSE(rows.tagged.shown); // only My Tags has a tag time

    // The track keeps its album, genre and label, so this shows that pending details win over
    // values already there.
    full.SetDetailsPending(true);
    rows = RowsFor(full, Mode::Chart, kUnavailable);
    EXPECT_EQ(rows.album.value, kUnavailable);
    EXPECT_EQ(rows.genre.value, kUnavailable);
    EXPECT_EQ(rows.label.value, kUnavailable);
}

TEST(TrackDetailsContent, BuyAndMoreInfoSplitOnTheInformationType) {
    std::vector<std::unique_ptr<VlxAddOn>> addOns;
    for (uint32_t type : {1u, 888u, 5u, 888u}) {
        addOns.push_back(std::make_unique<VlxAddOn>());
        addOns.back()->typeId = type;
    }
    // Compares addresses, so the filter has to return the very objects of the list and keep their
    // order.
    EXPECT_EQ(Filtered(addOns, AddOnFilter::Buy), (std::vector<const VlxAddOn*>{addOns[0].get(), addOns[2].get()}));
    EXPECT_EQ(Filtered(addOns, AddOnFilter::MoreInfo), (std::vector<const VlxAddOn*>{addOns[1].get(), addOns[3].get()}));
    // The later offer goes first; erasing index 0 before it would move it from index 2 to 1. Only
    // the two add-ons of type 888 remain.
    addOns.erase(addOns.begin() + 2);
    addOns.erase(addOns.begin());
    EXPECT_TRUE(Filtered(addOns, AddOnFilter::Buy).empty());
    EXPECT_EQ(Filtered(addOns, AddOnFilter::MoreInfo).size(), 2u);
}

// The cases sit on both sides of each limit: 39 and 40 pixels at size class 3, 79 and 80 at class
// 4, 500 and 501 ms. A negative dx is a stroke to the left and gives 1.
TEST(TrackDetailsContent, AStrokeStepsByItsDirectionWhenLongAndQuickEnough) {
    struct Case {
        int32_t dx;
        uint32_t ms;
        uint32_t sizeClass;
        int step;
    } cases[] = {
        {-40, 100, 3, 1}, {40, 100, 3, -1}, {-39, 100, 3, 0}, {-40, 500, 0, 1},
        {-40, 501, 0, 0}, {-79, 100, 4, 0}, {-80, 100, 4, 1}, {120, 10, 6, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(StrokeStep(c.dx, c.ms, c.sizeClass), c.step) << c.dx << " " << c.ms;
}

class DetailsData : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(data.Initialise(), hr::Ok); }
    // Runs one load of the worker and returns what it delivered (null after 10 s).
    std::unique_ptr<VlxTrackDetailsLoader::Result> loadOnce(const VlxTrackDetailsLoader::Services& services,
                                                            const VlxTrack& track, Mode mode) {
        // These three are declared before the loader and so destroyed after it. The callback uses
        // them by reference on the worker thread, which ends only when the loader's destructor has
        // joined it.
        std::mutex mutex;
        std::condition_variable cv;
        std::unique_ptr<VlxTrackDetailsLoader::Result> got;
        VlxTrackDetailsLoader loader(data, services, [&](std::unique_ptr<VlxTrackDetailsLoader::Result> r) {
            std::lock_guard lock(mutex);
            got = std::move(r);
            cv.notify_all();
        });
        loader.Load(track, mode);
        // Declared after the loader, so it is released before the loader's destructor joins the
        // worker; a callback waiting for the mutex can then finish.
        std::unique_lock lock(mutex);
        // The condition also covers a result delivered before the wait begins, whose notification
        // would otherwise be missed, and wakes without a result.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return got != nullptr; });
        return got;
    }
    TempDataHome home;
    VlxStorageMgrImpl storage;
    VlxAppData data{storage};
};

TEST_F(DetailsData, SteppingReadsTheNeighboursAndStopsAtTheEnds) {
    // Tags are added oldest first while My Tags opens newest first: index 0 is track 12, index 2
    // is track 10, and index 3 is past the end.
    for (uint32_t i = 0; i < 3; ++i) {
        VlxTrack t;
        t.SetTrackId(10 + i);
        t.SetTagTime(filetime::fromUnixSeconds(1'800'000'000 + i)); // newest is track 12
        uint32_t id = 0;
        ASSERT_EQ(data.AddMyTag(t, &id), hr::Ok);
    }
    EXPECT_EQ(CountOf(data, Mode::MyTags), 3u);
    VlxTrack shown;
    ASSERT_EQ(ReadAt(data, Mode::MyTags, 0, shown), hr::Ok);
    EXPECT_EQ(shown.trackId(), 12u);
    // ReadAt has to put the record id on the track itself; the screen needs it to find the track
    // again with IndexOf.
    EXPECT_NE(shown.recordId(), 0u);
    ASSERT_EQ(ReadAt(data, Mode::MyTags, 2, shown), hr::Ok);
    EXPECT_EQ(shown.trackId(), 10u);
    EXPECT_TRUE(ReadAt(data, Mode::MyTags, 3, shown).failed());
    EXPECT_EQ(shown.trackId(), 10u); // the last one stays on screen
    data.CloseMyTags();
}

TEST(TrackDetailsShare, SmsAndEmailReachTheComposersAsOneUnalteredArgumentEach) {
    StandInPrograms programs;
    programs.add("xdg-open");
    programs.add("xdg-email");
    VlxTrack track;
    // Quotes, backquotes, a dollar sign, a semicolon and a backslash mean something to a shell,
    // and the ampersand and question mark to an address. Text that went through a shell or was
    // left unencoded would arrive changed.
    const Text subject = u"I tagged \"Song\"; $(rm -rf ~) & more";
    const Text message = u"Listen: Song by Artist 'x' `y` \\ http://localhost:8080/track/3?a=1&b=2";
    track.SetStringProperty(VlxTrack::PropShareSubject, subject);
    track.SetStringProperty(VlxTrack::PropShareMessage, message);
    const VlxLauncher launcher{VlxLauncher::Config{}};

    ASSERT_EQ(Share(launcher, track, Channel::Email), hr::Ok);
    // Subject and body must each be one argument with their spaces and quotes intact, and the
    // address ends without a recipient.
    EXPECT_EQ(programs.arguments("xdg-email"),
              (std::vector<std::string>{"--utf8", "--subject", text::toUtf8(subject), "--body",
                                        text::toUtf8(message), "mailto:"}));
    ASSERT_EQ(Share(launcher, track, Channel::Sms), hr::Ok);
    const auto sms = programs.arguments("xdg-open");
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].rfind("sms:", 0), 0u);
    // In the text message address the body has to be percent-encoded, so none of these characters
    // may appear as they are.
    EXPECT_EQ(sms[0].find_first_of(" \n;$\"'`"), std::string::npos);
    // The body comes back whole from the address.
    const std::string prefix = "sms:?body=";
    ASSERT_EQ(sms[0].rfind(prefix, 0), 0u) << sms[0];
    std::string body;
    for (size_t i = prefix.size(); i < sms[0].size(); ++i) {
        // A percent sign and two hex digits give one byte: "%20" becomes 32, a space. Adding 2
        // here, with the loop's own step, moves past all three characters.
        if (sms[0][i] == '%' && i + 2 < sms[0].size()) {
            body += static_cast<char>(std::stoi(sms[0].substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            body += sms[0][i];
        }
    }
    // Compared as UTF-8 bytes, the form in which the address carries the text.
    EXPECT_EQ(body, text::toUtf8(message));
}

TEST_F(DetailsData, TheWorkerFetchesPendingDetailsCoverArtAndIconsOffTheCallingThread) {
    // A chart track whose details were never fetched, with cover art and an
    // add-on of each kind sharing one icon set given only by addresses.
    VlxArtImage cover;
    // The first argument is the side length, so this is a 150 by 150 picture in the colour 200,
    // 10, 10.
    cover.data = text::fromAscii(Base64Encode(png(150, 200, 10, 10)));
    uint32_t coverId = 0;
    ASSERT_EQ(data.AddArtImage(cover, &coverId), hr::Ok);
    VlxIconSet icons;
    icons.refCount = 0;
    icons.providerName = u"Shop";
    icons.version = 1;
    icons.plainUrl = u"http://127.0.0.1/plain.png";
    icons.focusUrl = u"http://127.0.0.1/focus.png";
    uint32_t iconSetId = 0;
    ASSERT_EQ(data.AddIconSet(icons, &iconSetId), hr::Ok);
    // The type doubles as the add-on id, which keeps the two ids apart. Both add-ons name the same
    // icon set and the track with id 77.
    for (uint32_t type : {1u, 888u}) {
        VlxAddOn a;
        a.addOnId = type;
        a.trackId = 77;
        a.typeId = type;
        a.typeName = type == 888 ? u"Artist info" : u"Buy the album";
        a.url = u"http://127.0.0.1/addon";
        a.iconSet = iconSetId;
        a.refCount = 1;
        ASSERT_EQ(data.AddAddOn(a), hr::Ok);
    }
    VlxTrack track;
    track.SetTrackId(77);
    track.SetDetailsPending(true);
    track.SetStringProperty(VlxTrack::PropTitle, Text(u"Listed"));
    uint32_t recordId = 0;
    ASSERT_EQ(data.AddChartTrack(track, &recordId), hr::Ok);
    // Needed for the write-back: the loader stores fetched details only for a track whose record
    // id is not 0.
    track.SetRecordId(recordId);

    // Written on the worker thread and read here after loadOnce has joined it.
    std::thread::id fetchThread;
    std::vector<std::string> downloads;
    VlxTrackDetailsLoader::Services services;
    services.fetchTrackLinks = [&](VlxTrack& t) {
        fetchThread = std::this_thread::get_id();
        t.SetStringProperty(VlxTrack::PropProduct, Text(u"The Album"));
        // Only the fetch supplies the cover art id, so a decoded cover proves that the picture is
        // loaded after the details.
        t.SetCoverArtImage(coverId);
        return HResult(hr::Ok);
    };
    services.download = [&](const Text& url, std::vector<uint8_t>& body) {
        downloads.push_back(text::toUtf8(url));
        // The focus icon has green 200 and the plain icon green 0, so a mix-up of the two shows in
        // the pixels.
        const std::string bytes = png(30, 0, url.find(u"focus") != Text::npos ? 200 : 0, 200);
        body.assign(bytes.begin(), bytes.end());
        return HResult(hr::Ok);
    };
    std::unique_ptr<VlxTrackDetailsLoader::Result> got = loadOnce(services, track, Mode::Chart);
    ASSERT_NE(got, nullptr);
    // The fetch must have run on another thread than this one, which is the calling thread.
    EXPECT_NE(fetchThread, std::this_thread::get_id());
    EXPECT_FALSE(got->track.detailsPending());
    ASSERT_NE(got->coverArt, nullptr);
    EXPECT_EQ(got->coverArt->width(), 150);
    EXPECT_EQ(got->coverArt->pixel(75, 75), uiRgb(200, 10, 10));
    ASSERT_EQ(got->addOns.size(), 2u);
    EXPECT_EQ(Filtered(got->addOns, AddOnFilter::Buy).size(), 1u);
    EXPECT_EQ(Filtered(got->addOns, AddOnFilter::MoreInfo).size(), 1u);
    // One icon set for both add-ons, fetched once and decoded.
    ASSERT_EQ(got->iconSets.size(), 1u);
    // The same pointer, not just equal contents: the second add-on took over the set loaded for
    // the first.
    EXPECT_EQ(got->addOns[0]->loadedIconSet, got->addOns[1]->loadedIconSet);
    // One download for each of the two addresses, although two add-ons use them.
    EXPECT_EQ(downloads.size(), 2u);
    ASSERT_NE(got->plainIcons[0], nullptr);
    ASSERT_NE(got->focusIcons[0], nullptr);
    EXPECT_EQ(got->focusIcons[0]->pixel(15, 15), uiRgb(0, 200, 200));

    // The details reached the stored chart track, so the next visit has them.
    VlxTrack stored;
    // The only chart track, so it is at index 0. It was stored as pending and without a product,
    // so both values checked next can only come from the worker's write.
    ASSERT_EQ(ReadAt(data, Mode::Chart, 0, stored), hr::Ok);
    EXPECT_FALSE(stored.detailsPending());
    EXPECT_EQ(*stored.product(), u"The Album");
    data.CloseChartTracks();
    // And the icons are stored: a second load downloads nothing.
    VlxIconSet again;
    ASSERT_EQ(data.LoadIconSetImages(iconSetId, again, VlxAppData::Icons::Both), hr::Ok);
    // Compared byte for byte: the stored icon is the PNG exactly as it was downloaded.
    EXPECT_EQ(std::string(again.plainImage.begin(), again.plainImage.end()), png(30, 0, 0, 200));
}

TEST_F(DetailsData, AFailedFetchLeavesTheDetailsPending) {
    VlxTrack track;
    track.SetTrackId(5);
    track.SetDetailsPending(true);
    // The download function stays empty; the loader tests for that before it would call one.
    VlxTrackDetailsLoader::Services services;
    services.fetchTrackLinks = [](VlxTrack&) { return HResult(hr::Fail); };
    std::unique_ptr<VlxTrackDetailsLoader::Result> got = loadOnce(services, track, Mode::Similar);
    // A failed fetch still delivers a result. The failure is reported in linksResult, and the rows
    // go on showing the unavailable text.
    ASSERT_NE(got, nullptr);
    EXPECT_TRUE(got->track.detailsPending());
    EXPECT_EQ(got->linksResult, hr::Fail);
    EXPECT_EQ(got->coverArt, nullptr);
    EXPECT_EQ(RowsFor(got->track, Mode::Similar, kUnavailable).album.value, kUnavailable);
}

} // namespace
