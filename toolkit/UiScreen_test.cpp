/*
 * Drives a UiScreen with synthetic pen, key, resize and close input and checks the resulting menu
 * state, focus, notifications and back buffer pixels. Most tests step the screen by hand, so
 * queued work and repaints show up only after an explicit frame. The tests of the pumping waits
 * start the real loop instead: a task posted beforehand does the work on the UI thread and ends
 * with a quit, without which run would not return. The metrics and drawing tests need no screen
 * and check computed sizes and single pixels.
 */
#include "toolkit/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// Keeps the chosen identifiers in order, so tests can check both which item fired and how often.
struct Recorder : UiMenuSpec::EventHandler {
    void menuItemSelected(UiScreen&, uint32_t identifier, const Text&) override { chosen.push_back(identifier); }
    std::vector<uint32_t> chosen;
};

// A screen with a 40 px softkey bar whose left key is a command (1) and whose
// right key opens a menu of twelve items (101 to 112) with a sub-menu at 102.
struct BarFixture : ScreenFixture {
    BarFixture() {
        UiMenuSpec bar;
        bar.add(1, u"Left", &recorder);
        UiMenuSpec& menu = bar.add(2, u"Menu", &recorder);
        for (uint32_t i = 101; i <= 112; ++i) {
            UiMenuSpec& item = menu.add(i, u"Item " + text::fromAscii(std::to_string(i)), &recorder);
            if (i == 102) item.add(201, u"Sub one", &recorder);
            // The separator takes up index 4: items 101 to 104 sit at 0 to 3 and items 105 to 112
            // at 5 to 12. The selection indices expected by the tests count it.
            if (i == 104) menu.addSeparator();
        }
        EXPECT_TRUE(screen->setSoftkeyBar(40, &bar, u"Select", u"Cancel", 0x202020, 0x101010, 0xFFFFFF,
                                          0x808080, 0x00AE5F00, nullptr));
        screen->setMenuStyle(nullptr, 15, 0xFFFFFF, 0x00AE5F00, 0x00AE5F00, 0x00AE5F00, 0x00AE5F00,
                             0x999999, 0xFFFFFF);
        // Two different heights in a row guarantee at least one real size change. The second
        // leaves 240 x 320, which the coordinates in the tests rely on.
        screen->handleResize(240, 321);
        screen->handleResize(240, 320);
    }
    Recorder recorder;
};

TEST(UiScreenBars, SoftkeyAreasActOnlyInTheirOwnThird) {
    BarFixture f;
    auto& s = *f.screen;
    EXPECT_EQ(s.softkeyBarRect(), (UiRect{0, 280, 240, 320}));
    // No title bar is set, so the panel gets all 320 rows less the 40 of the softkey bar.
    EXPECT_EQ(f.panel->height(), 280);
    // Each third of the 240 px width is 80 px, so x 10 is in the left one, 120 in the middle and
    // 230 in the right.
    f.tap(10, 300); // left third
    EXPECT_EQ(f.recorder.chosen, std::vector<uint32_t>{1});
    f.tap(120, 300); // middle third: nothing
    // The press is remembered by softkey. Releasing over another one clears it without choosing
    // either command, so the count stays at 1.
    s.handlePointer(10, 300, PenPhase::Down);
    EXPECT_EQ(s.pressedSoftkey(), 1);
    s.handlePointer(230, 300, PenPhase::Up); // released in another third
    EXPECT_EQ(f.recorder.chosen.size(), 1u);
    EXPECT_EQ(s.pressedSoftkey(), 0);
    // The hardware key takes the same path as a tap on the left area and adds the second entry.
    f.press(vk::SoftLeft);
    EXPECT_EQ(f.recorder.chosen.size(), 2u);
    f.tap(230, 300); // right third opens the menu
    EXPECT_EQ(s.menuDepth(), 1);

    // A bar of three items is refused and changes nothing.
    UiMenuSpec three;
    three.add(1, u"a");
    three.add(2, u"b");
    three.add(3, u"c");
    EXPECT_FALSE(s.setMenuBar(&three));
    EXPECT_EQ(s.menuBar()->itemCount(), 2);
}

TEST(UiScreenMenus, DigitsSelectAndActivateAndZeroIsTheTenthItem) {
    BarFixture f;
    auto& s = *f.screen;
    f.press(vk::SoftRight);
    ASSERT_EQ(s.menuDepth(), 1);
    EXPECT_EQ(s.menuSelection(), 0);
    s.handleKey('0', true); // the tenth non-separator item: 110 at index 10
    EXPECT_EQ(s.menuSelection(), 10);
    // Key-down only moves the selection; the release activates the item and closes the menu.
    s.handleKey('0', false);
    EXPECT_EQ(f.recorder.chosen, std::vector<uint32_t>{110});
    EXPECT_EQ(s.menuDepth(), 0);

    f.press(vk::SoftRight);
    // Twelve items and one separator make thirteen entries, so the last index is 12.
    f.press(vk::Up); // wraps from the first to the last
    EXPECT_EQ(s.menuSelection(), 12);
    f.press('5'); // after the separator: fifth item is 105 at index 5
    EXPECT_EQ(f.recorder.chosen.back(), 105u);
}

TEST(UiScreenMenus, SubMenusStackFiftyPixelsInAndSlideUpOverTheBar) {
    BarFixture f;
    auto& s = *f.screen;
    f.press(vk::SoftRight);
    // Taken before any frame has run, this is the start of the slide: the menu's top edge lies on
    // the bar's top edge, at 280.
    const UiRect first = s.menuRect(0);
    EXPECT_EQ(first.right, 240);
    EXPECT_EQ(first.top, 280) << "starts at the bar's top";
    EXPECT_TRUE(s.menuSliding());
    f.frames(40, 28);
    EXPECT_FALSE(s.menuSliding());
    // At the end of the slide the bottom edge has reached 280, so the menu stands on the bar and
    // covers none of it.
    EXPECT_EQ(s.menuRect(0).bottom, 280);
    // Digit 2 hits item 102, the one with a sub-item, so a second level opens and nothing is sent
    // to the recorder.
    f.press('2');
    ASSERT_EQ(s.menuDepth(), 2) << "an item with sub-items opens them";
    EXPECT_EQ(s.menuRect(1).right, 240 - 50);
    f.press(vk::Left);
    EXPECT_EQ(s.menuDepth(), 1);
    // Closing the sub-menu keeps the parent's selection on item 102, which is index 1.
    EXPECT_EQ(s.menuSelection(), 1);
    s.handleKey(vk::Back, true);
    EXPECT_EQ(s.menuDepth(), 1) << "Back is consumed on key-down";
    s.handleKey(vk::Back, false);
    EXPECT_EQ(s.menuDepth(), 0);
}

TEST(UiScreenMenus, OpeningSavesTheFocusAndClosingRestoresIt) {
    BarFixture f;
    TestBox box(0, 0, 50, 50);
    f.panel->addChild(&box);
    // This is the first focus gain. Opening the menu takes the focus away and closing it gives it
    // back, which makes the expected count 2.
    box.requestFocus(false);
    f.press(vk::SoftRight);
    EXPECT_EQ(f.screen->focused(), nullptr);
    EXPECT_EQ(box.focusLost, 1);
    f.press(vk::SoftLeft); // the cancelling key closes one level
    EXPECT_EQ(f.screen->focused(), &box);
    EXPECT_EQ(box.focusGained, 2);
}

TEST(UiScreenFrames, IdleFramesPaintNothingAndDirtyOnesPaintOnce) {
    ScreenFixture f;
    TestBox box(0, 0, 50, 50, 0x000000FF);
    f.panel->addChild(&box);
    f.screen->runFrame();
    EXPECT_TRUE(f.screen->lastFramePainted());
    EXPECT_EQ(f.screen->backBuffer()->pixel(10, 10), 0x000000FFu);
    // The first frame painted the box, so these two find nothing to do. The check below sees only
    // the later one.
    f.screen->runFrame();
    f.screen->runFrame();
    EXPECT_FALSE(f.screen->lastFramePainted());
    EXPECT_TRUE(f.screen->isIdle());
    box.colour = 0x0000FF00;
    // The repaint request is what makes the next frame paint the new colour.
    box.repaint();
    f.screen->runFrame();
    EXPECT_TRUE(f.screen->lastFramePainted());
    EXPECT_EQ(f.screen->backBuffer()->pixel(10, 10), 0x0000FF00u);
}

TEST(UiScreenFrames, SetPanelSwitchesFocusAndNotifiesBothPanels) {
    ScreenFixture f;
    TestPanel second(0, 0, 10, 10);
    // The fixture has already made its own panel current, which accounts for this one activation.
    EXPECT_EQ(f.panel->activated, 1);
    f.screen->setPanel(&second);
    EXPECT_EQ(f.panel->deactivated, 1);
    EXPECT_EQ(second.activated, 1);
    EXPECT_EQ(f.screen->focused(), &second);
    EXPECT_EQ(second.width(), 240) << "sized to the space between the bars";
    EXPECT_TRUE(second.isVisible());
    EXPECT_FALSE(f.panel->isVisible());
    // The second panel is declared after the fixture and so destroyed before it; the screen has to
    // let go of it first.
    f.screen->setPanel(nullptr);
}

TEST(UiScreenThreads, PostedTasksRunOnTheUiThreadInTheNextFrame) {
    ScreenFixture f;
    std::thread::id ranOn;
    std::thread worker([&] { f.screen->post([&] { ranOn = std::this_thread::get_id(); }); });
    worker.join();
    // A default-constructed id stands for no thread, so this shows that the task was only queued,
    // although the posting thread has already finished.
    EXPECT_EQ(ranOn, std::thread::id());
    f.screen->runFrame();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(UiScreenThreads, WaitPumpingRunsFramesUntilAWorkerSignals) {
    ScreenFixture f;
    auto& s = *f.screen;
    // Outside run there is no loop to pump, and the call returns -1 at once.
    EXPECT_EQ(s.waitPumping(0, nullptr, 0), -1) << "no loop running";
    Event done(Event::Reset::Manual);
    int framesSeen = 0;
    // The value -2 marks a result that the posted task has not written yet.
    int32_t result = -2;
    int32_t timeout = -2;
    s.post([&] {
        std::thread worker([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            done.set();
        });
        Event* events[] = {&done};
        s.setMessageHook([&](uint32_t, int32_t, int32_t, int32_t) { return false; });
        std::thread ticker([&] {
            // The counter needs no lock, because the posted tasks change it on the UI thread and
            // the ticker only queues them.
            for (int i = 0; i < 5; ++i) s.post([&] { ++framesSeen; });
        });
        // Once the ticker is joined, all five tasks are queued. The UI thread is still inside this
        // outer task, so they have to wait for the pumping below.
        ticker.join();
        result = s.waitPumping(1, events, WaitInfinite);
        // The join comes after the wait: joining first would block the UI thread for the 30 ms
        // without running a frame.
        worker.join();
        Event never(Event::Reset::Manual);
        Event* none[] = {&never};
        // Nothing sets this event, so the wait can end only by its 20 ms limit.
        timeout = s.waitPumping(1, none, 20);
        s.quit(7);
    });
    EXPECT_EQ(s.run(), 7);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(timeout, static_cast<int32_t>(WaitTimeout));
    EXPECT_EQ(framesSeen, 5) << "tasks posted meanwhile ran inside the wait";
}

TEST(UiScreenThreads, QuitInsideWaitPumpingEndsTheOuterRunToo) {
    ScreenFixture f;
    auto& s = *f.screen;
    int32_t inner = 0;
    s.post([&] {
        // Joining at once makes sure the quit has been requested before the wait begins. The event
        // is not set by anyone, so only that quit can end the infinite wait.
        std::thread([&] { s.quit(3); }).join();
        Event never(Event::Reset::Manual);
        Event* events[] = {&never};
        inner = s.waitPumping(1, events, WaitInfinite);
    });
    EXPECT_EQ(s.run(), 3);
    // The inner wait reports the quit as -1, while the exit code 3 goes to the outer run.
    EXPECT_EQ(inner, -1);
}

TEST(UiScreenThreads, LockPumpingKeepsFramesRunningWhileAWorkerHoldsTheLock) {
    ScreenFixture f;
    auto& s = *f.screen;
    std::mutex lock;
    int ticks = 0;
    s.post([&] {
        // The worker takes the lock (a mutex is unlocked by the thread that
        // locked it) and holds it while the UI thread keeps running frames.
        std::atomic<bool> held{false};
        std::thread worker([&] {
            lock.lock();
            // Set only after the lock is taken, so the UI thread cannot get to lockPumping first
            // and find the mutex free.
            held.store(true);
            for (int i = 0; i < 3; ++i) s.post([&] { ++ticks; });
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
            lock.unlock();
        });
        while (!held.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Detaching lets the thread object go out of scope without a join, which would otherwise
        // terminate the program.
        worker.detach();
        // On return the UI thread owns the mutex, hence the unlock that follows.
        s.lockPumping(lock);
        lock.unlock();
        s.quit(0);
    });
    EXPECT_EQ(s.run(), 0);
    EXPECT_EQ(ticks, 3);
}

TEST(UiScreenTitle, TitleBarDrawsBackgroundTextAreaAndIndicators) {
    ScreenFixture f;
    auto battery = UiBitmap::create(7 * 10, 10);
    {
        // The inner braces end the canvas before the strip is handed to the screen.
        UiCanvas c(battery->surface());
        // Each 10 px frame gets its own shade, 0x10 times its index plus one, so a single pixel
        // tells which frame was drawn: frame 4 gives 0x50 and frame 1 gives 0x20.
        for (int i = 0; i < 7; ++i) uidraw::fillRect(c, UiRect::fromSize(i * 10, 0, 10, 10), 0x00000010u * static_cast<uint32_t>(i + 1));
    }
    f.screen->setIndicatorImages(battery.get(), nullptr, nullptr);
    f.screen->setTitleBar(30, u"Title", nullptr, UiScreen::IndicatorBattery, 0x00400000, 0x00400000, 0xFFFFFF, nullptr);
    // The image's right edge is at 238 - 8 = 230, so the probe at x 225 falls in the middle of the
    // 10 px wide frame.
    f.screen->setIndicatorValues(0, 50, 0, 0);
    f.screen->handleResize(240, 320);
    f.screen->handleResize(240, 321);
    EXPECT_EQ(f.panel->y(), 30);
    EXPECT_EQ(f.pixel(100, 5), 0x00400000u);
    EXPECT_EQ(f.pixel(100, 29), 0u) << "black line on the last row";
    // Battery 50 %: frame (50 - 1) / 20 + 2 = 4, drawn right of a gap of 8 from x = 238.
    EXPECT_EQ(f.pixel(238 - 8 - 5, 15), 0x00000050u);
    f.screen->setIndicatorValues(1, 50, 0, 0); // charging: frame 1
    EXPECT_EQ(f.pixel(238 - 8 - 5, 15), 0x00000020u);
}

} // namespace

#include "toolkit/UiMetrics.h"

namespace {

TEST(UiMetrics, BarsAndFontsFollowTheScreen) {
    UiMetricsInput touch; // 480 x 640 at 192 dpi
    auto m = UiMetrics::compute(touch);
    // A point is 1/72 inch: 12 * 192 / 72 = 32.
    EXPECT_EQ(UiMetrics::pointsToPixels(192, 12), 32);
    EXPECT_EQ(m->titleFont->pixelSize(), 32);
    EXPECT_EQ(m->titleBarHeight, m->softkeyBarHeight) << "touch screens give both bars one height";
    // The lower bound is 51 px here, 8 % of 640 rounded down.
    EXPECT_GE(m->softkeyBarHeight, 640 * 8 / 100);
    EXPECT_EQ(m->menuFont->pixelSize(), std::clamp(m->menuItemHeight * 80 / 100, 24, 32));
    EXPECT_EQ(m->messageBoxWidth, 384) << "480 at most 80 % of the client width";

    UiMetricsInput keypad = touch;
    keypad.smartphone = true;
    keypad.dpi = 96;
    keypad.screenHeight = keypad.clientHeight = 320;
    keypad.clientWidth = 240;
    keypad.smallScreen = true;
    auto k = UiMetrics::compute(keypad);
    EXPECT_EQ(k->softkeyBarHeight, k->softkeyFont->height() + 2);
    // Here 8 % of 320 is only 25, so the floor of 32 or the font height decides.
    EXPECT_EQ(k->titleBarHeight, std::max({320 * 8 / 100, k->titleFont->height() + 2, 32}));
    EXPECT_LE(k->menuItemHeight, static_cast<int32_t>(96 * 0.25));
    // 80 % of the 240 px client width is 192, well below the 480 limit.
    EXPECT_EQ(k->messageBoxWidth, 192);
}

TEST(UiDraw, RoundedRectangleIsInsetByHalfThePenAndTrianglesPoint) {
    auto bitmap = UiBitmap::create(40, 40);
    UiCanvas canvas(bitmap->surface());
    uidraw::fillRect(canvas, {0, 0, 40, 40}, 0);
    uidraw::fillRoundedRect(canvas, {0, 0, 40, 40}, 0x0000FF00, 0x000000FF, 3, 4);
    // Pen 3 runs along a path inset by 1 (3 / 2): rows 0 to 2 are pen, row 3 fill.
    EXPECT_EQ(bitmap->pixel(20, 0), 0x0000FF00u);
    EXPECT_EQ(bitmap->pixel(20, 2), 0x0000FF00u);
    EXPECT_EQ(bitmap->pixel(20, 3), 0x000000FFu);
    EXPECT_EQ(bitmap->pixel(20, 20), 0x000000FFu);
    EXPECT_EQ(bitmap->pixel(0, 0), 0u) << "rounded corner";

    uidraw::fillRect(canvas, {0, 0, 40, 40}, 0);
    // Pointing up, the triangle is wide near the bottom of its box and leaves the upper corners
    // empty, hence the probes at (10, 18) and (2, 2).
    uidraw::triangle(canvas, {0, 0, 20, 20}, 0x00FFFFFF, 0x00FFFFFF, true, -1); // pointing up
    EXPECT_EQ(bitmap->pixel(10, 18), 0x00FFFFFFu);
    EXPECT_EQ(bitmap->pixel(2, 2), 0u);
    // Toolkit colours keep red in the low byte. The conversion swaps red and blue and sets full
    // alpha: 0x56 red, 0x34 green and 0x12 blue become 0xFF563412.
    EXPECT_EQ(uidraw::colourToArgb(0x00123456), 0xFF563412u);
}

} // namespace

namespace {

TEST(UiScreenTitle, IndicatorMaskSubscribesTheSourceAndReadingsFromAnyThreadRepaint) {
    ScreenFixture f;
    struct Source : UiScreen::IndicatorSource {
        void subscribe(UiScreen&, uint32_t mask) override { masks.push_back(mask); }
        std::vector<uint32_t> masks;
    } source;
    f.screen->setIndicatorSource(&source);
    f.screen->setTitleBar(30, u"T", nullptr, UiScreen::IndicatorBattery | UiScreen::IndicatorSignal, 0, 0, 0xFFFFFF,
                          nullptr);
    f.screen->setIndicators(UiScreen::IndicatorConnection);
    // Battery and signal combine to mask 3 and connection alone is 4. Each change of the mask
    // reaches the source once, in order.
    EXPECT_EQ(source.masks, (std::vector<uint32_t>{3, 4}));
    f.screen->runFrame();
    // The first frame uses up the pending repaint; the second proves that the screen is idle
    // before the reading arrives.
    f.screen->runFrame();
    EXPECT_FALSE(f.screen->lastFramePainted());
    std::thread([&] { f.screen->setIndicatorValues(0, 40, 60, 2); }).join();
    f.screen->runFrame();
    EXPECT_TRUE(f.screen->lastFramePainted()) << "a reading repaints the title bar at the next frame";
    // The source is a local that is destroyed before the fixture, so the screen's pointer to it is
    // cleared here.
    f.screen->setIndicatorSource(nullptr);
}

} // namespace

namespace {

TEST(UiScreenLoop, TheCloseButtonEndsTheLoopOrAsksTheCloseHandler) {
    ScreenFixture f;
    int code = -1;
    // Without a handler the loop ends with 0.
    f.screen->requestClose();
    // The request alone does not end anything: the next frame handles it, returns false and stores
    // the exit code.
    EXPECT_FALSE(f.screen->runFrame(&code));
    EXPECT_EQ(code, 0);
    // With one, the program decides: here it ends only at the second request.
    int asked = 0;
    f.screen->setCloseHandler([&] {
        if (++asked == 2) {
            f.screen->quit(3);
        }
    });
    f.screen->requestClose();
    // With a handler installed the request only calls it. The first call does not quit, so the
    // frame returns true and the loop goes on.
    EXPECT_TRUE(f.screen->runFrame(&code));
    f.screen->requestClose();
    EXPECT_FALSE(f.screen->runFrame(&code));
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(code, 3);
}

} // namespace
