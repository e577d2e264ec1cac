/*
 * Runs the message box, dialogs, buttons, popups and labels on a headless screen with a fake
 * clock. Calls such as showMessageBox block until the box ends, so a test first sets up a
 * FrameTicker, whose task on the screen's queue moves the clock, queues itself again and hands the
 * test's step a frame number. The step sends input and records what it sees from inside the open
 * loop, and the test checks the outcome once the call returns. The message box is one shared
 * instance, so a test has to end with it closed.
 */
#include "toolkit/UiMessageBox.h"
#include "toolkit/UiTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// Runs `step` once per frame (from the frame's own message drain) while a
// modal loop is up; the fake clock moves 28 ms per frame.
struct FrameTicker {
    FrameTicker(ScreenFixture& f, std::function<void(int)> step) : fixture(f), onFrame(std::move(step)) { schedule(); }
    // Queues one task, which queues its own successor when it runs. The flag is copied into the
    // task as a shared pointer and so outlives the ticker.
    void schedule() {
        // The task left in the queue when the ticker goes must not touch it.
        fixture.screen->post([this, stopped = stopped] {
            if (*stopped) return;
            fixture.clock.tick += 28;
            // Scheduled first: a step may run a nested modal loop that needs ticks.
            schedule();
            // The number goes up before the step is entered, so a modal loop opened by frame 1's
            // step sees frames 2, 3 and on, and a check for frame 1 cannot fire again.
            onFrame(frame++);
        });
    }
    ~FrameTicker() { *stopped = true; }
    ScreenFixture& fixture;
    std::function<void(int)> onFrame;
    int frame = 0;
    std::shared_ptr<bool> stopped = std::make_shared<bool>(false);
};

struct MessageBoxFixture : ScreenFixture {
    MessageBoxFixture() {
        UiMenuSpec bar;
        bar.add(1, u"Left");
        screen->setSoftkeyBar(40, &bar, u"Select", u"Cancel", 0, 0, 0xFFFFFF, 0x808080, 0x00AE5F00, nullptr);
        screen->handleResize(240, 321);
        screen->handleResize(240, 320);
    }
};

TEST(UiMessageBox, TypesShowTheirButtonsStackedOkYesNoCancel) {
    MessageBoxFixture f;
    UiMessageBox& box = UiMessageBox::instance();
    struct Case {
        int32_t type;
        std::vector<int32_t> stacked; // top to bottom
    };
    const Case cases[] = {{0, {}}, {1, {1}}, {2, {2}}, {3, {1, 2}}, {4, {3, 4}}, {5, {3, 4, 2}}};
    for (const Case& c : cases) {
        std::vector<int32_t> visible;
        UiComponent* focused = nullptr;
        FrameTicker ticker(f, [&](int frame) {
            if (frame != 1) return;
            std::vector<std::pair<int32_t, int32_t>> ys;
            for (int32_t id = 1; id <= 4; ++id)
                if (box.button(id).isVisible()) ys.emplace_back(box.button(id).y(), id);
            std::sort(ys.begin(), ys.end());
            for (auto& [y, id] : ys) visible.push_back(id);
            focused = f.screen->focused();
            // 42 is none of the button ids 1 to 4, so getting it back shows that the result came
            // from this call and not from a click.
            UiMessageBox::closeMessageBox(42);
        });
        EXPECT_EQ(UiMessageBox::showMessageBox(*f.screen, u"Title", u"Text", c.type), 42);
        EXPECT_EQ(visible, c.stacked) << "type " << c.type;
        UiComponent* expectedFocus = c.stacked.empty() ? static_cast<UiComponent*>(&box.textLabel())
                                                       : &box.button(c.type == 5 || c.type == 4 ? 3 : c.stacked[0]);
        EXPECT_EQ(focused, expectedFocus) << "type " << c.type;
        EXPECT_FALSE(UiMessageBox::messageBoxShowing());
    }
    EXPECT_FALSE(UiMessageBox::closeMessageBox(1)) << "nothing showing";
}

TEST(UiMessageBox, DefaultButtonTakesTheFocusAndEnterClicksOnRelease) {
    MessageBoxFixture f;
    UiMessageBox& box = UiMessageBox::instance();
    bool stillUpAfterKeyDown = false;
    FrameTicker ticker(f, [&](int frame) {
        if (frame == 1) {
            EXPECT_EQ(f.screen->focused(), &box.button(UiMessageBox::No));
            // The click belongs to the release: the box must still be up after the key goes down,
            // and the key going up ends it with No.
            f.screen->handleKey(vk::Enter, true);
            stillUpAfterKeyDown = UiMessageBox::messageBoxShowing();
            f.screen->handleKey(vk::Enter, false);
        }
    });
    EXPECT_EQ(UiMessageBox::showMessageBox(*f.screen, u"Delete", u"Sure?", 5, UiMessageBox::No), UiMessageBox::No);
    EXPECT_TRUE(stillUpAfterKeyDown);
}

TEST(UiMessageBox, PenPressedOnOneButtonAndReleasedOnAnotherClicksNothing) {
    MessageBoxFixture f;
    UiMessageBox& box = UiMessageBox::instance();
    int32_t extraFrames = -1;
    FrameTicker ticker(f, [&](int frame) {
        if (frame == 1) {
            UiPoint yes;
            UiPoint no;
            box.button(UiMessageBox::Yes).getScreenPosition(&yes);
            box.button(UiMessageBox::No).getScreenPosition(&no);
            f.screen->handlePointer(yes.x + 20, yes.y + 5, PenPhase::Down);
            f.screen->handlePointer(no.x + 20, no.y + 5, PenPhase::Up);
            EXPECT_TRUE(box.button(UiMessageBox::Yes).isFocused());
        } else if (frame == 3) {
            // Reached only if the box survived the crossed release. The result alone would not
            // tell, since a wrong click on No would also return No, so the frame number is kept.
            extraFrames = frame;
            UiPoint no;
            box.button(UiMessageBox::No).getScreenPosition(&no);
            f.tap(no.x + 20, no.y + 5);
        }
    });
    EXPECT_EQ(UiMessageBox::showMessageBox(*f.screen, u"Q", u"Text", 4), UiMessageBox::No);
    EXPECT_EQ(extraFrames, 3) << "the first release clicked nothing";
}

TEST(UiMessageBox, BusyBoxClosedByAWorkerEndsWithinAFrame) {
    MessageBoxFixture f;
    // Atomic because the ticker writes the frame on the test's thread while the worker reads it.
    // The worker uses this and not the step's own parameter, which is gone once the step returns.
    std::atomic<int> frameNow{0};
    std::atomic<int> closedAtFrame{-1};
    std::atomic<bool> waited{false};
    std::thread worker;
    FrameTicker ticker(f, [&](int frame) {
        frameNow = frame;
        if (frame == 2) {
            worker = std::thread([&] {
                closedAtFrame = frameNow.load();
                EXPECT_TRUE(UiMessageBox::closeMessageBox(9));
                UiMessageBox::instance().waitUntilClosed();
                waited = true;
            });
        }
    });
    EXPECT_EQ(UiMessageBox::showMessageBox(*f.screen, u"Please wait", u"Working", 0), 9);
    worker.join();
    EXPECT_TRUE(waited.load());
    EXPECT_GE(closedAtFrame.load(), 2);
    EXPECT_LE(frameNow.load() - closedAtFrame.load(), 1) << "the loop ended at the next frame";
}

TEST(UiMessageBox, AutoCloseEndsTheBoxAndANewerBoxEndsAnOlderOne) {
    MessageBoxFixture f;
    {
        int frames = 0;
        FrameTicker ticker(f, [&](int frame) { frames = frame; });
        EXPECT_EQ(UiMessageBox::showMessageBox(*f.screen, u"Saved", u"", 0, 0, 1000), 0);
        // The clock moves 28 ms a frame, so the two bounds, 972 and 1056 ms, let the last frame
        // number be 35 to 37.
        EXPECT_GE(frames * 28, 1000 - 28) << "stayed up until the auto-close time";
        EXPECT_LE(frames * 28, 1000 + 2 * 28);
    }
    int32_t inner = -1;
    {
        FrameTicker ticker(f, [&](int frame) {
            // Opens the second box from within the first one's loop. The first then returns 0
            // though nothing clicked its button, and the second ends with 0 at its own 100 ms
            // limit.
            if (frame == 1) inner = UiMessageBox::showMessageBox(*f.screen, u"Second", u"Text", 0, 0, 100);
        });
        EXPECT_EQ(UiMessageBox::showMessageBox(*f.screen, u"First", u"Text", 1), 0);
    }
    EXPECT_EQ(inner, 0);
    EXPECT_FALSE(UiMessageBox::messageBoxShowing());
}

class TestDialog : public UiDialogBox {
public:
    using UiDialogBox::UiDialogBox;
    void shown() override { ++shownCount; }
    int shownCount = 0;
};

TEST(UiDialog, TallDialogSitsOnTheSoftkeyBarAndTheModalLoopPausesThePanel) {
    MessageBoxFixture f;
    TestBox behind(0, 0, 240, 280);
    f.panel->addChild(&behind);
    behind.requestFocus(false);
    TestDialog dialog(u"Tall", nullptr, 100, 200, 270);
    bool panelLive = true;
    UiRect placed;
    FrameTicker ticker(f, [&](int frame) {
        if (frame == 1) {
            panelLive = f.panel->isLive();
            placed = dialog.rect();
            f.tap(10, 5); // the panel takes no pen while the dialog is up
            // Ends the dialog from another thread. The join blocks the loop's own thread, so
            // endModal has to return without waiting for the loop to finish.
            std::thread([&] { dialog.endModal(); }).join();
        }
    });
    dialog.doModal();
    EXPECT_FALSE(panelLive);
    // Centred, 270 pixels in 320 would run from 25 to 295 and cover the bar's top at 280, so the
    // dialog moves up to 10. The small one below fits at 110 to 210 and stays centred.
    EXPECT_EQ(placed.bottom, 280) << "bottom on the softkey bar's top";
    EXPECT_EQ(placed.left, 20);
    EXPECT_EQ(dialog.shownCount, 1);
    EXPECT_TRUE(f.panel->isLive());
    EXPECT_EQ(f.screen->focused(), &behind) << "the focus comes back";
    EXPECT_TRUE(f.screen->popups().empty());

    TestDialog small(u"Small", nullptr, 100, 100, 100);
    small.place();
    EXPECT_EQ(small.y(), (320 - 100) / 2);
}

TEST(UiWidgets, ButtonsPaintTheirFocusFillAndPopupsBlendTheirBackdrop) {
    ScreenFixture f;
    UiButton a(10, 10, 100, 40, u"A", nullptr, false, 1);
    UiButton b(10, 60, 100, 40, u"B", nullptr, false, 2);
    a.setStyle(UiButton::Style::Rectangle, 2, 0);
    a.setColours(0xFFFFFF, 0xFFFFFF, 0x00000040, 0x00AE5F00);
    f.panel->addChild(&a);
    f.panel->addChild(&b);
    EXPECT_EQ(f.pixel(15, 30), 0x00000040u);
    a.requestFocus(false);
    EXPECT_EQ(f.pixel(15, 30), 0x00AE5F00u);
    EXPECT_EQ(f.pixel(10, 10), 0x00FFFFFFu) << "border";

    UiPopup popup(0, 0, 100, 100, 50, 10);
    popup.setBackgroundColor(0x000000FF);
    f.screen->addPopup(&popup);
    // The point lies over button a, whose focus fill 0x00AE5F00 has no red. The red read here is
    // therefore the popup's own 255 at half strength, about 127.
    const UiColour blended = f.pixel(50, 5 + 10);
    EXPECT_NEAR(static_cast<int>(uiRed(blended)), 127, 2);
    EXPECT_EQ(f.pixel(5, 5), 0u) << "the margin stays clear";
    f.screen->removePopup(&popup);

    // A picture button with no focus picture of its own shows the focused fill around it.
    auto picture = UiBitmap::create(20, 20);
    UiButton c(picture.get(), picture.get(), 120, 10, 3);
    c.setSize(40, 40);
    c.setColours(0xFFFFFF, 0, 0, 0x00E48B14);
    f.panel->addChild(&c);
    // The picture is 20 by 20 and the button 40 by 40, so 2 pixels in from the corner shows the
    // fill and not the picture.
    EXPECT_EQ(f.pixel(122, 12), 0u);
    c.requestFocus(false);
    EXPECT_EQ(f.pixel(122, 12), 0x00E48B14u);
}

TEST(UiWidgets, LabelsFitTheirText) {
    ScreenFixture f;
    UiLabel single(0, 0, 10, 10, false, u"Hello world", nullptr, 0xFFFFFF, true);
    EXPECT_GT(single.width(), 50);
    EXPECT_EQ(single.height(), UiLabel::defaultFont().height() + 2);
    UiLabel wrapped(0, 0, 100, 10, true, u"one two three four five six seven eight nine ten", nullptr, 0xFFFFFF, true);
    EXPECT_EQ(wrapped.width(), 100);
    EXPECT_GT(wrapped.height(), 3 * UiLabel::defaultFont().height());
    const int32_t before = wrapped.height();
    // The old height is passed back in, so a smaller one afterwards shows that the label fits its
    // height again when the width changes.
    wrapped.setSize(200, wrapped.height());
    EXPECT_LT(wrapped.height(), before) << "a wider label needs fewer lines";
    EXPECT_FALSE(single.isEnabled());
}

} // namespace
