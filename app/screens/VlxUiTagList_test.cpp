#include "screens/VlxUiTagList.h"

#include "screens/VlxTagDate.h"
#include "screens/VlxTrackListWindow.h"
#include "storage/testing/StorageTestSupport.h"
#include "storage/VlxAppData.h"
#include "storage/VlxStorageMgrImpl.h"
#include "tests/support/TestPng.h"
#include "toolkit/UiTestSupport.h"
#include "wire/Base64.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <set>
#include <thread>

namespace {

constexpr int32_t kThumb = 72;
constexpr UiColour kPlaceholder = 0x00404040; // image 14 stands in
constexpr UiColour kNoArt = 0x00202080;       // image 13 stands in

std::string solidPng(int size, UiColour colour) {
    return testpng::solid(size, size, static_cast<uint8_t>(uiRed(colour)), static_cast<uint8_t>(uiGreen(colour)),
                          static_cast<uint8_t>(uiBlue(colour)));
}

// The colour of tag i's thumbnail; every fifth tag has no cover art.
UiColour thumbColour(uint32_t i) { return uiRgb(40 + (i * 7) % 200, 200 - (i * 3) % 150, 90); }
bool hasArt(uint32_t i) { return i % 5 != 4; }

std::unique_ptr<UiBitmap> solidBitmap(int32_t size, UiColour colour) {
    auto b = UiBitmap::create(size, size);
    UiCanvas canvas(b->surface());
    uidraw::fillRect(canvas, {0, 0, size, size}, colour);
    return b;
}

// Forwards to the real window and records which threads load thumbnails;
// a test may hold the loads back to see the placeholder.
class WatchedSource final : public VlxUiTagList::TrackListSource {
public:
    explicit WatchedSource(VlxTrackListWindow& inner) : inner(inner) {}
    uint32_t GetCount() override { return inner.GetCount(); }
    void LoadRange(uint32_t first, uint32_t count) override {
        ++loadRanges;
        inner.LoadRange(first, count);
    }
    const VlxTrack* GetTrack(uint32_t index) override { return inner.GetTrack(index); }
    const UiBitmap* GetThumbnail(uint32_t index, bool cachedOnly) override {
        if (!cachedOnly) {
            std::unique_lock lock(mutex);
            loaderThreads.insert(std::this_thread::get_id());
            released.wait(lock, [&] { return !holding; });
        }
        return inner.GetThumbnail(index, cachedOnly);
    }
    void release() {
        {
            std::lock_guard lock(mutex);
            holding = false;
        }
        released.notify_all();
    }
    VlxTrackListWindow& inner;
    int loadRanges = 0;
    std::mutex mutex;
    std::condition_variable released;
    bool holding = false;
    std::set<std::thread::id> loaderThreads;
};

class Handler final : public VlxUiTagList::EventHandler {
public:
    void OnSelectionChanged(int32_t index) override { selections.push_back(index); }
    void OnItemActivated(int32_t index) override { activated.push_back(index); }
    std::vector<int32_t> selections;
    std::vector<int32_t> activated;
};

class TagListTest : public ::testing::Test {
protected:
    TagListTest() : screen(480, 640) {}

    void SetUp() override {
        ASSERT_EQ(data.Initialise(), hr::Ok);
        titleFont = UiFont::create(32, 700);
        artistsFont = UiFont::create(27, 400);
        dateFont = UiFont::create(27, 400);
        placeholder = solidBitmap(kThumb, kPlaceholder);
        noArt = solidBitmap(kThumb, kNoArt);
        window = std::make_unique<VlxTrackListWindow>(data, noArt.get());
        source = std::make_unique<WatchedSource>(*window);
    }
    void TearDown() override {
        source->release();
        if (list) list->waitForLoader();
        list.reset();
        window.reset();
    }

    // Tags 0 ... n-1; tag i is i minutes old, so My Tags (newest first)
    // shows tag i in row i.
    void addTags(uint32_t n, const Text& titlePrefix = u"Track ") {
        VlxAppData::Change change(data);
        ASSERT_EQ(change.result(), hr::Ok);
        for (uint32_t i = 0; i < n; ++i) {
            VlxTrack track;
            track.SetTrackId(1000 + i);
            track.SetStringProperty(VlxTrack::PropTitle, titlePrefix + text::fromAscii(std::to_string(i)));
            track.AddArtist(i + 1).name = u"Artist " + text::fromAscii(std::to_string(i));
            track.SetTagTime(filetime::fromUnixSeconds(1'800'000'000 - 60 * static_cast<int64_t>(i)));
            if (hasArt(i)) {
                VlxArtImage art;
                art.data = text::fromAscii(Base64Encode(solidPng(kThumb, thumbColour(i))));
                uint32_t artId = 0;
                ASSERT_EQ(data.AddArtImage(art, &artId), hr::Ok);
                track.SetThumbnailImage(artId);
            }
            uint32_t id = 0;
            ASSERT_EQ(data.AddMyTag(track, &id), hr::Ok);
        }
        ASSERT_EQ(change.Commit(), hr::Ok);
    }

    void openList(VlxTrackListWindow::List which = VlxTrackListWindow::List::MyTags) {
        window->SetList(which, which == VlxTrackListWindow::List::MyTags);
        VlxUiTagList::Style style;
        style.titleFont = titleFont.get();
        style.artistsFont = artistsFont.get();
        style.dateFont = dateFont.get();
        style.placeholder = placeholder.get();
        style.thumbnailSize = kThumb;
        list = std::make_unique<VlxUiTagList>(0, 0, 480, 640, style, *source);
        list->setListEventHandler(&handler);
        screen.panel->addChild(list.get());
        list->Reload();
        list->requestFocus(false);
    }

    // Runs frames until the animation ends, checking after every frame that
    // each row in view is loaded.
    void settle(int maxFrames = 60) {
        for (int i = 0; i < maxFrames; ++i) {
            screen.frames(1);
            expectViewLoaded();
            if (!list->isAnimating()) break;
        }
    }
    void expectViewLoaded() {
        const int32_t first = list->scrollOffset() / list->rowHeight();
        const int32_t last = std::min<int32_t>(static_cast<int32_t>(list->rowCount()) - 1,
                                               (list->scrollOffset() + list->height() - 1) / list->rowHeight());
        for (int32_t r = first; r <= last; ++r)
            ASSERT_NE(source->GetTrack(static_cast<uint32_t>(r)), nullptr)
                << "row " << r << " in view, window " << list->windowStart() << "+" << list->windowCount();
    }
    // The pixel in the middle of a row's thumbnail, on screen.
    UiColour thumbPixel(int32_t row) {
        const int32_t margin = artistsFont->averageCharWidth();
        return screen.pixel(5 * margin + kThumb / 2, row * list->rowHeight() - list->scrollOffset() + 2 + kThumb / 2);
    }
    void flick(int32_t fromY, int32_t toY, uint32_t ms) {
        screen.screen->handlePointer(240, fromY, PenPhase::Down);
        const int steps = 5;
        for (int i = 1; i <= steps; ++i) {
            screen.clock.tick += ms / steps;
            screen.screen->handlePointer(240, fromY + (toY - fromY) * i / steps, PenPhase::Move);
        }
        screen.screen->handlePointer(240, toY, PenPhase::Up);
    }

    TempDataHome home;
    VlxStorageMgrImpl storage;
    VlxAppData data{storage};
    ScreenFixture screen;
    std::unique_ptr<UiFont> titleFont, artistsFont, dateFont;
    std::unique_ptr<UiBitmap> placeholder, noArt;
    std::unique_ptr<VlxTrackListWindow> window;
    std::unique_ptr<WatchedSource> source;
    Handler handler;
    std::unique_ptr<VlxUiTagList> list;
};

TEST_F(TagListTest, MyTagsOpensOnAWindowWithThumbnailsLoadedOffTheUiThread) {
    addTags(200);
    source->holding = true;
    openList();
    EXPECT_EQ(list->rowCount(), 200u);
    EXPECT_EQ(list->windowStart(), 0u);
    EXPECT_EQ(list->windowCount(), 30u);
    EXPECT_EQ(list->selected(), 0);
    EXPECT_EQ(list->rowHeight(), std::max(titleFont->height() + artistsFont->height() + dateFont->height() + 6, kThumb + 4));
    // Newest first, with the date text of the tag.
    const VlxTrack* first = source->GetTrack(0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(*first->title(), u"Track 0");
    EXPECT_EQ(std::u16string_view(first->dateText.data()), VlxTagDate::format(first->tagTime()));
    EXPECT_EQ(source->GetTrack(30), nullptr); // outside the window

    // While the loader is held, rows show the placeholder.
    screen.frames(1);
    EXPECT_EQ(thumbPixel(1), kPlaceholder);
    source->release();
    list->waitForLoader();
    screen.frames(2); // the loader's repaint arrives as a posted task
    EXPECT_EQ(source->loaderThreads.size(), 1u);
    EXPECT_EQ(source->loaderThreads.count(std::this_thread::get_id()), 0u);
    EXPECT_EQ(window->thumbnailsLoaded(), 24u); // 30 rows, every fifth without art
    EXPECT_EQ(thumbPixel(1), thumbColour(1));
    EXPECT_EQ(thumbPixel(4), kNoArt);
    // The selected focused row is filled, the others are separated by a line.
    EXPECT_EQ(screen.pixel(470, 10), 0x333333u);
    EXPECT_EQ(screen.pixel(470, list->rowHeight() + 10), 0u);
    EXPECT_EQ(screen.pixel(470, 2 * list->rowHeight() - 1), 0x333333u);
}

TEST_F(TagListTest, KeysMoveTheSelectionAndTheWindowFollowsTheEasedScroll) {
    addTags(200);
    openList();
    list->waitForLoader();
    screen.press(vk::Down);
    EXPECT_EQ(list->selected(), 1);
    // Paging by Right, the view eases to keep the row in sight.
    for (int i = 0; i < 10; ++i) {
        screen.press(vk::Right);
        settle();
    }
    EXPECT_EQ(list->selected(), 1 + 10 * list->pageRows());
    const int32_t sel = list->selected();
    EXPECT_GE(sel * list->rowHeight(), list->scrollOffset());
    EXPECT_LE((sel + 1) * list->rowHeight(), list->scrollOffset() + list->height());
    EXPECT_GT(list->windowStart(), 0u);

    // The ease-out: half way through the time, three quarters of the way.
    screen.press(vk::Left);
    const int32_t from = list->scrollOffset();
    ASSERT_TRUE(list->isAnimating());
    screen.frames(1, 250);
    const int32_t to = std::max(0, (list->selected()) * list->rowHeight() - VlxUiTagList::ScrollSlack);
    EXPECT_NEAR(from - list->scrollOffset(), (from - to) * 3 / 4, 2);
    settle();
    EXPECT_EQ(list->scrollOffset(), to);
    list->waitForLoader();
    screen.frames(2);
    const int32_t visible = list->scrollOffset() / list->rowHeight() + 1;
    EXPECT_EQ(thumbPixel(visible), hasArt(visible) ? thumbColour(visible) : kNoArt);
}

TEST_F(TagListTest, TheEndsStopOrWrapAndAnEmptyListIgnoresKeys) {
    openList();
    EXPECT_EQ(list->rowCount(), 0u);
    EXPECT_EQ(list->selected(), -1);
    EXPECT_FALSE(list->onKey(vk::Down, true));
    EXPECT_FALSE(list->onKey(vk::Enter, false));
    EXPECT_TRUE(list->loaderIdle());
    EXPECT_TRUE(handler.selections.empty());
    list.reset();

    addTags(3);
    openList();
    EXPECT_FALSE(list->onKey(vk::Up, true)); // focus may leave the list
    list->onKey(vk::Down, true);
    list->onKey(vk::Down, true);
    EXPECT_EQ(list->selected(), 2);
    EXPECT_FALSE(list->onKey(vk::Down, true));
    list->SetWrapAround(true);
    EXPECT_TRUE(list->onKey(vk::Down, true));
    EXPECT_EQ(list->selected(), 0);
    EXPECT_TRUE(list->onKey(vk::Enter, false));
    EXPECT_EQ(handler.activated, std::vector<int32_t>{0});
}

TEST_F(TagListTest, KeyRepeatDelaySwallowsArrowsDuringTheStartOfAScroll) {
    EXPECT_EQ(VlxUiTagList::keyRepeatDelayFor("HTC-P4600"), 150u);
    EXPECT_EQ(VlxUiTagList::keyRepeatDelayFor("Linux phone"), 0u);
    addTags(50);
    openList();
    list->SetKeyRepeatDelay(150);
    list->Select(5, false, 0);
    list->onKey(vk::Down, true); // row 6 is below the view: it scrolls
    ASSERT_TRUE(list->isAnimating());
    list->onKey(vk::Down, true);
    EXPECT_EQ(list->selected(), 6);
    screen.clock.tick += 151;
    list->onKey(vk::Down, true);
    EXPECT_EQ(list->selected(), 7);
}

TEST_F(TagListTest, AFlickScrollsByItsSpeedAndDraggingFollowsThePen) {
    addTags(200);
    openList();
    list->waitForLoader();
    // Drag: the list follows the pen once it moved more than 9 pixels.
    screen.screen->handlePointer(240, 400, PenPhase::Down);
    screen.screen->handlePointer(240, 395, PenPhase::Move);
    EXPECT_EQ(list->scrollOffset(), 0);
    screen.screen->handlePointer(240, 380, PenPhase::Move);
    EXPECT_EQ(list->scrollOffset(), 15);
    screen.clock.tick += 600; // too slow for a flick
    screen.screen->handlePointer(240, 380, PenPhase::Up);
    EXPECT_FALSE(list->isAnimating());
    EXPECT_TRUE(handler.activated.empty());

    // Flick up by 300 pixels in 100 ms: (500 - 100) x 0.006 x 300 = 720 more.
    const int32_t before = list->scrollOffset();
    flick(500, 200, 100);
    ASSERT_TRUE(list->isAnimating());
    settle();
    EXPECT_EQ(list->scrollOffset(), before + 300 + 720);

    // Flicks all the way down: the window always covers the view, and the
    // end stops at the last row plus the slack.
    for (int i = 0; i < 40; ++i) {
        screen.clock.tick += 60;
        flick(600, 100, 50);
        settle();
    }
    EXPECT_EQ(list->scrollOffset(), list->totalHeight() - list->height() + VlxUiTagList::ScrollSlack);
    EXPECT_EQ(list->windowStart() + list->windowCount(), 200u);
    list->waitForLoader();
    screen.frames(2);
    EXPECT_EQ(thumbPixel(198), thumbColour(198));

    // And back up: the window moves up with the view.
    for (int i = 0; i < 40; ++i) {
        screen.clock.tick += 60;
        flick(100, 600, 50);
        settle();
    }
    EXPECT_EQ(list->scrollOffset(), 0);
    EXPECT_EQ(list->windowStart(), 0u);
}

TEST_F(TagListTest, ATapSelectsAndASecondTapOnTheSelectedRowActivatesIt) {
    addTags(20);
    openList();
    const int32_t y = list->rowHeight() * 2 + 10;
    screen.tap(100, y);
    EXPECT_EQ(list->selected(), 2);
    EXPECT_TRUE(handler.activated.empty()); // the pen went down and up at the same tick
    screen.screen->handlePointer(100, y, PenPhase::Down);
    screen.clock.tick += 80;
    screen.screen->handlePointer(102, y + 3, PenPhase::Up);
    EXPECT_EQ(handler.activated, std::vector<int32_t>{2});
}

TEST_F(TagListTest, RemovedRowsAndTagsDeletedByAnotherProgramLeaveASaneList) {
    addTags(40);
    openList();
    list->Select(3, false, 0);
    // The details screen deleted row 3; the list follows.
    const uint32_t gone = window->RecordIdAt(3);
    ASSERT_EQ(data.DeleteMyTag(gone), hr::Ok);
    window->RemoveRow(3);
    list->RowRemoved(3);
    EXPECT_EQ(list->rowCount(), 39u);
    EXPECT_EQ(list->selected(), 3);
    EXPECT_EQ(*source->GetTrack(3)->title(), u"Track 4");
    EXPECT_EQ(*source->GetTrack(29)->title(), u"Track 30"); // the window was filled up again

    // Another program (the terminal client) deletes the last ten tags
    // while the list still counts them.
    {
        VlxStorageMgrImpl otherStorage;
        VlxAppData other(otherStorage);
        ASSERT_EQ(other.Initialise(), hr::Ok);
        auto* store = other.OpenMyTags(VlxTrack::PropTagTime, VlxAppData::SortDirection::Descending);
        ASSERT_NE(store, nullptr);
        std::vector<uint32_t> ids;
        ASSERT_EQ(store->Seek(VlxStorageMgr::SeekOrigin::Beginning, VlxStorageMgr::SeekDirection::Forward, 29).isOk(), true);
        VlxTrack t;
        for (uint32_t id = 0; store->ReadRecord(&(id = 0), &t).succeeded();) ids.push_back(id);
        other.CloseMyTags();
        ASSERT_EQ(ids.size(), 10u);
        for (uint32_t id : ids) ASSERT_EQ(other.DeleteMyTag(id), hr::Ok);
    }
    EXPECT_EQ(list->rowCount(), 39u);
    list->Select(38, true, 1);
    settle();
    // The window read found fewer rows: the list shrank, nothing is drawn
    // for rows that are gone, and the remaining tags are all still stored.
    EXPECT_EQ(list->rowCount(), 29u);
    EXPECT_EQ(list->selected(), 28);
    screen.frames(1);
    list.reset();
    window->SetList(VlxTrackListWindow::List::MyTags, true);
    EXPECT_EQ(data.myTagCount(), 29u);
    openList();
    EXPECT_EQ(list->rowCount(), 29u);
    EXPECT_EQ(*source->GetTrack(28)->title(), u"Track 29");
}

TEST_F(TagListTest, ALongTitleIsCutInsideItsRowAndTheChartShowsNumbers) {
    Text longTitle(600, u'W');
    {
        VlxTrack track;
        track.SetTrackId(7);
        track.SetStringProperty(VlxTrack::PropTitle, longTitle);
        uint32_t id = 0;
        ASSERT_EQ(data.AddChartTrack(track, &id), hr::Ok);
    }
    source->release();
    openList(VlxTrackListWindow::List::Chart);
    list->SetShowNumbers(true);
    list->SetShowDates(false);
    ASSERT_EQ(list->rowCount(), 1u);
    list->waitForLoader();
    screen.frames(2);
    // No cover art: the no-art image, and nothing painted past the text's edge.
    EXPECT_EQ(thumbPixel(0), kNoArt);
    screen.screen->paintAll();
    const UiBitmap& shown = *screen.screen->backBuffer();
    for (int32_t y = 2; y < 34; ++y) EXPECT_EQ(shown.pixel(479, y), 0x333333u) << y;
    // The number "1" is drawn left of the thumbnail.
    const int32_t margin = artistsFont->averageCharWidth();
    bool numberDrawn = false;
    for (int32_t x = margin; x < 4 * margin && !numberDrawn; ++x)
        for (int32_t y = 0; y < list->rowHeight() && !numberDrawn; ++y)
            numberDrawn = shown.pixel(x, y) != 0x333333u;
    EXPECT_TRUE(numberDrawn);
}

} // namespace
