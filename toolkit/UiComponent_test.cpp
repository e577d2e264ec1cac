/*
 * Drives the component tree through a screen fixture and checks layout, child lists, pen input,
 * key navigation, focus and painting. Most input goes through the screen's pointer entry or the
 * fixture's key presses, so hit testing, bubbling and scrolling run together as they do in use.
 * Time is a clock the tests advance by hand, which makes flick limits and animations repeatable.
 * Painting is checked by reading single pixels, with box colours telling which child was drawn.
 */
#include "toolkit/UiContainer.h"
#include "toolkit/UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Margins are measured once, in a 200 x 200 box, and then applied to other sizes. In layout, only
// the size of a child with one anchored edge carries over from before.
TEST(UiLayout, AnchorsAndPercentMarginsFollowTheParentsSize) {
    ScreenFixture f;
    UiContainer box(0, 0, 200, 200);
    TestBox fixed(10, 20, 50, 30);                // left and top
    TestBox right(140, 20, 50, 30);               // right only
    TestBox stretched(10, 60, 180, 30);           // left and right
    TestBox percent(50, 100, 100, 40);            // neither: 25 % .. 25 %
    // Anchors are set before the boxes have a parent, so the margins are first measured by
    // addChild, already with the right units for each axis.
    right.setAnchors(false, true, true, false);
    stretched.setAnchors(true, true, true, false);
    percent.setAnchors(false, false, false, false);
    for (UiComponent* c : {static_cast<UiComponent*>(&fixed), static_cast<UiComponent*>(&right),
                           static_cast<UiComponent*>(&stretched), static_cast<UiComponent*>(&percent)})
        box.addChild(c);
    EXPECT_EQ(percent.marginLeft(), 25);
    EXPECT_EQ(percent.marginRight(), 25);
    // The box spans 100 to 140 of 200, leaving 100 above (50 %) and 60 below (30 %).
    EXPECT_EQ(percent.marginTop(), 50);
    EXPECT_EQ(percent.marginBottom(), 30);

    box.setSize(400, 100);
    EXPECT_EQ(fixed.rect(), UiRect::fromSize(10, 20, 50, 30));
    // The right margin is 200 - 140 - 50 = 10, so the right edge lands at 390 and the left at 390
    // - 50 = 340.
    EXPECT_EQ(right.rect(), UiRect::fromSize(340, 20, 50, 30)) << "keeps width and distance to the right edge";
    EXPECT_EQ(stretched.rect(), UiRect::fromSize(10, 60, 380, 30));
    EXPECT_EQ(percent.x(), 100);
    // 25 % of 400 is 100 on either side, leaving 200. Vertically, 50 % and 30 % of 100 put the
    // edges at 50 and 70, hence the height of 20 below.
    EXPECT_EQ(percent.width(), 200);
    EXPECT_EQ(percent.y(), 50);
    EXPECT_EQ(percent.height(), 20);

    // Shrinking below the margins never makes a size below 1.
    box.setSize(5, 5);
    // The left margin of 10 puts the start beyond the end, 5 - 10 = -5; the end is raised to the
    // start and the size then becomes 1.
    EXPECT_GE(stretched.width(), 1);
    EXPECT_GE(percent.height(), 1);
    EXPECT_EQ(box.contentWidth(), static_cast<uint32_t>(std::max({fixed.x() + fixed.width(), right.x() + right.width(),
                                                                stretched.x() + stretched.width(),
                                                                percent.x() + percent.width()})));
}

TEST(UiLayout, ChildManagementKeepsOrderAndParents) {
    ScreenFixture f;
    UiContainer a(0, 0, 100, 100);
    UiContainer b(0, 0, 100, 100);
    // The boxes are declared after the containers and so are destroyed first, each detaching
    // itself from a parent that still exists.
    TestBox x(0, 0, 10, 10);
    TestBox y(0, 0, 10, 10);
    TestBox z(0, 0, 10, 10);
    a.addChild(&x);
    a.addChild(&z);
    a.insertChild(&y, &x, true);
    a.addChild(&x); // already a child: ignored
    ASSERT_EQ(a.children().size(), 3u);
    EXPECT_EQ(a.children()[1], &y);
    b.addChild(&y); // moves
    EXPECT_EQ(a.children().size(), 2u);
    EXPECT_EQ(y.parent(), &b);
    a.removeAllChildren();
    EXPECT_EQ(x.parent(), nullptr);
    EXPECT_EQ(a.contentHeight(), 0u);
}

// A panel with a tall scrolling list of boxes.
struct ListFixture : ScreenFixture {
    // Ten items of 60 pixels make 600 pixels of content in a view of 300. Each item gets its own
    // colour, none of them 0, so a pixel identifies the item.
    ListFixture() {
        list = std::make_unique<UiContainer>(0, 0, 240, 300);
        for (int i = 0; i < 10; ++i) {
            items.push_back(std::make_unique<TestBox>(0, i * 60, 240, 60, 0x00100000u * static_cast<uint32_t>(i + 1)));
            list->addChild(items.back().get());
        }
        panel->addChild(list.get());
    }
    ~ListFixture() {
        // Items go before the list they detach from, and both go before the base fixture, whose
        // panel and screen they still refer to.
        items.clear();
        list.reset();
    }
    std::unique_ptr<UiContainer> list;
    std::vector<std::unique_ptr<TestBox>> items;
};

// The limit holds per axis, so 15 pixels both across and down is still a tap although the straight
// distance is about 21.
TEST(UiPointer, TapFocusesWithinFifteenPixelsOnly) {
    ScreenFixture f;
    TestBox a(10, 10, 100, 100);
    TestBox b(120, 10, 100, 100);
    f.panel->addChild(&a);
    f.panel->addChild(&b);
    f.screen->handlePointer(20, 20, PenPhase::Down);
    f.screen->handlePointer(35, 35, PenPhase::Up); // 15 px: still a tap
    EXPECT_TRUE(a.isFocused());
    f.screen->handlePointer(130, 20, PenPhase::Down);
    f.screen->handlePointer(130, 36, PenPhase::Up); // 16 px: not a tap
    EXPECT_FALSE(b.isFocused());
    EXPECT_TRUE(a.isFocused());
    EXPECT_EQ(f.screen->penDownTarget(), nullptr);
}

TEST(UiPointer, DragScrollsPastTheThresholdAndAtMostTwentyPastTheEnd) {
    ListFixture f;
    auto& s = *f.screen;
    s.handlePointer(100, 200, PenPhase::Down);
    s.handlePointer(100, 181, PenPhase::Move); // 19 px: no drag yet
    EXPECT_EQ(f.list->scrollY(), 0);
    EXPECT_TRUE(f.list->isTapPending());
    s.handlePointer(100, 170, PenPhase::Move); // 30 px: dragging, moves by the last step
    // Only the step from 181 to 170 scrolls the list; the 19 pixels before the drag began are not
    // made up for.
    EXPECT_EQ(f.list->scrollY(), 11);
    s.handlePointer(100, 250, PenPhase::Move); // back down: not before the start
    EXPECT_EQ(f.list->scrollY(), 0);
    s.handlePointer(100, 250, PenPhase::Up);
    // Strokes upwards, slow enough to be no flick, end 20 px past the content.
    for (int stroke = 0; stroke < 3; ++stroke) {
        s.handlePointer(100, 290, PenPhase::Down);
        s.handlePointer(100, 270, PenPhase::Move);
        s.handlePointer(100, 5, PenPhase::Move);
        // The wait takes the stroke over the 500 ms flick limit, so lifting the pen starts no
        // animation that would change the offset.
        f.clock.tick += 600;
        s.handlePointer(100, 5, PenPhase::Up);
    }
    EXPECT_EQ(f.list->scrollY(), 600 - 300 + 20);
    EXPECT_EQ(f.list->scrollDirection(), 0);

    // The distance the list scrolled counts as pen movement: no tap.
    f.list->setScrollOffset(0, 0);
    s.handlePointer(100, 100, PenPhase::Down);
    s.handlePointer(100, 81, PenPhase::Move);
    s.handlePointer(100, 60, PenPhase::Move);
    EXPECT_EQ(f.list->scrollY(), 21);
    f.clock.tick += 600;
    // The pen is back where it went down, so its own movement is 0, but the 21 scrolled pixels
    // exceed the 15 allowed and the panel keeps the focus.
    s.handlePointer(100, 100 + 0, PenPhase::Up);
    EXPECT_EQ(s.focused(), f.panel.get());
}

TEST(UiPointer, FlickStartsOneEasedAnimation) {
    ListFixture f;
    auto& s = *f.screen;
    s.handlePointer(100, 250, PenPhase::Down);
    f.clock.tick += 50;
    s.handlePointer(100, 200, PenPhase::Move);
    f.clock.tick += 50;
    s.handlePointer(100, 150, PenPhase::Move);
    s.handlePointer(100, 150, PenPhase::Up);
    // Read before any frame runs, since the target is the dragged offset plus the flick's distance
    // and the drag itself has already scrolled the list.
    const int32_t afterDrag = f.list->scrollY();
    ASSERT_EQ(f.list->scrollDirection(), 1);
    // 100 px in 100 ms: (500 - 100) * 0.003 * 100 = 120 px further.
    EXPECT_EQ(f.list->scrollTarget(), afterDrag + 120);
    f.frames(5, 50);
    EXPECT_GT(f.list->scrollY(), afterDrag);
    EXPECT_LT(f.list->scrollY(), afterDrag + 120);
    f.frames(10, 50);
    EXPECT_EQ(f.list->scrollY(), afterDrag + 120);
    EXPECT_EQ(f.list->scrollDirection(), 0);

    // A second flick within 50 ms of the first starts no new animation.
    const int32_t start = f.list->scrollY();
    s.handlePointer(100, 250, PenPhase::Down);
    f.clock.tick += 20;
    s.handlePointer(100, 200, PenPhase::Move);
    s.handlePointer(100, 180, PenPhase::Up);
    // Both strokes are identical and the second ends 20 ms after the first. A new animation would
    // start from the list's current offset and show up as a different target.
    const int32_t firstTarget = f.list->scrollTarget();
    s.handlePointer(100, 250, PenPhase::Down);
    f.clock.tick += 20;
    s.handlePointer(100, 200, PenPhase::Move);
    s.handlePointer(100, 180, PenPhase::Up);
    EXPECT_EQ(f.list->scrollTarget(), firstTarget);
    EXPECT_GT(firstTarget, start);
}

TEST(UiPointer, SlowOrShortFlicksAreIgnored) {
    struct Case {
        uint32_t ms;
        int32_t distance;
    };
    // Each case breaks one limit and keeps the other: 100 pixels but 501 ms, then 100 ms but only
    // 9 pixels.
    for (const Case c : {Case{501, 100}, Case{100, 9}}) {
        ListFixture f;
        auto& s = *f.screen;
        s.handlePointer(100, 250, PenPhase::Down);
        f.clock.tick += c.ms;
        s.handlePointer(100, 250 - c.distance, PenPhase::Move);
        s.handlePointer(100, 250 - c.distance, PenPhase::Up);
        EXPECT_EQ(f.list->scrollDirection(), 0) << c.ms << " ms, " << c.distance << " px";
    }
}

TEST(UiKeys, TallItemScrollsFiftyPixelsPerPressBeforeTheFocusMoves) {
    ScreenFixture f;
    UiContainer list(0, 0, 240, 200);
    TestBox a(0, 0, 240, 50);
    TestBox tall(0, 50, 240, 400);
    TestBox c(0, 450, 240, 50);
    for (TestBox* b : {&a, &tall, &c}) list.addChild(b);
    f.panel->addChild(&list);
    tall.requestFocus(false);
    std::vector<int32_t> offsets;
    // The cap of ten presses keeps the test from hanging should the focus never arrive.
    for (int press = 0; press < 10 && !c.isFocused(); ++press) {
        f.press(vk::Down);
        f.frames(20, 30); // let each eased step finish
        offsets.push_back(list.scrollY());
    }
    ASSERT_TRUE(c.isFocused());
    // 50 px per press until the tall item's end is in view (offset 250); then
    // the focus moves on and the next item is scrolled in with 20 px to spare.
    const std::vector<int32_t> expected = {50, 100, 150, 200, 250, 320};
    // The tall item ends at 450, so 450 - 200 = 250 shows its end. The last item ends at 500, and
    // 500 - 200 + 20 = 320.
    EXPECT_EQ(offsets, expected);
}

TEST(UiKeys, NavigationClimbsOutwardsAndStopsAtTheOutermostContainer) {
    ScreenFixture f;
    UiContainer inner(0, 0, 240, 100);
    TestBox a(0, 0, 240, 40);
    TestBox b(0, 50, 240, 40);
    TestBox after(0, 120, 240, 40);
    inner.addChild(&a);
    inner.addChild(&b);
    f.panel->addChild(&inner);
    f.panel->addChild(&after);
    a.requestFocus(false);
    f.press(vk::Down);
    EXPECT_TRUE(b.isFocused());
    f.press(vk::Down); // last in the inner container: the outer one goes on
    EXPECT_TRUE(after.isFocused());
    f.press(vk::Down); // no wrap-around
    EXPECT_TRUE(after.isFocused());
    f.press(vk::Up);
    EXPECT_TRUE(b.isFocused()) << "entering a container backwards focuses its last child";
    // The first gain came from moving down from its sibling, the second from coming back up.
    EXPECT_EQ(b.focusGained, 2);
}

TEST(UiKeys, KeysBubbleToTheNavigatingContainerAndDisabledItemsAreSkipped) {
    ScreenFixture f;
    TestBox a(0, 0, 240, 40);
    TestBox disabled(0, 50, 240, 40);
    TestBox c(0, 100, 240, 40);
    disabled.setEnabled(false);
    for (TestBox* b : {&a, &disabled, &c}) f.panel->addChild(b);
    int seen = 0;
    // Returning false leaves the key unconsumed, so it climbs to the panel, which does the
    // navigating. One press reaches the hook twice, hence the count of 2.
    a.onKeyHook = [&](uint32_t key, bool) {
        if (key == 'X') ++seen;
        return false;
    };
    a.requestFocus(false);
    f.press('X');
    EXPECT_EQ(seen, 2);
    f.press(vk::Down);
    EXPECT_TRUE(c.isFocused());
}

TEST(UiScroll, ForwardArrowDisappearsWithinTwentyPixelsOfTheEnd) {
    ListFixture f;
    f.list->setScrollIndicators(true);
    // Nothing inside the list has the focus here, so the arrows would otherwise stay hidden.
    f.list->setScrollIndicatorsWhenFocusedOnly(false);
    f.list->setScrollIndicatorStyle(0x0000FF00, 0x0000FF00, 10);
    // The forward arrow's box is at (width - size - 2, height - size - 2); its
    // middle column is filled.
    const int32_t ax = 240 - 10 - 2 + 5;
    const int32_t ay = 300 - 10 - 2 + 7;
    EXPECT_EQ(f.pixel(ax, ay), 0x0000FF00u);
    EXPECT_NE(f.pixel(240 - 10 - 2 + 5, 2 + 7), 0x0000FF00u) << "no back arrow at offset 0";
    f.list->setScrollOffset(0, 600 - 300 - 21);
    EXPECT_EQ(f.pixel(ax, ay), 0x0000FF00u);
    EXPECT_EQ(f.pixel(240 - 10 - 2 + 5, 2 + 7), 0x0000FF00u) << "back arrow once scrolled";
    // The arrow needs an offset below 600 - 300 - 20 = 280: at 279 it is drawn, at 280 it is gone.
    f.list->setScrollOffset(0, 600 - 300 - 20);
    EXPECT_NE(f.pixel(ax, ay), 0x0000FF00u);
}

TEST(UiFocus, RemovingOrDeletingTheFocusedComponentClearsTheScreensFocus) {
    ScreenFixture f;
    auto a = std::make_unique<TestBox>(0, 0, 50, 50);
    TestBox b(0, 60, 50, 50);
    f.panel->addChild(a.get());
    f.panel->addChild(&b);
    b.requestFocus(false);
    f.panel->removeChild(&b);
    EXPECT_EQ(f.screen->focused(), nullptr);
    EXPECT_FALSE(b.isFocused());

    // Deleting a component from inside its own key handler.
    a->requestFocus(false);
    // The hook destroys the component whose key dispatch is still running. The dispatch then sees
    // the cleared alive token and returns without reading the parent.
    a->onKeyHook = [&](uint32_t, bool) {
        a.reset();
        return false;
    };
    f.press('Q');
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(f.screen->focused(), nullptr);
    EXPECT_TRUE(f.panel->children().size() == 0);
}

TEST(UiPaint, ChildrenPaintClippedAndScrolledAndCachesStandIn) {
    ListFixture f;
    EXPECT_EQ(f.pixel(5, 5), f.items[0]->colour);
    f.list->setScrollOffset(0, 60);
    EXPECT_EQ(f.pixel(5, 5), f.items[1]->colour);
    // Scrolled by 60, the seventh item covers 300 to 360 on screen, so it would show at 305 if it
    // were not clipped.
    EXPECT_EQ(f.pixel(5, 305), 0u) << "the list's clip ends at its height";
    f.items[1]->renderToCache();
    ASSERT_NE(f.items[1]->cache(), nullptr);
    f.items[1]->colour = 0x000000FF;
    EXPECT_NE(f.pixel(5, 5), 0x000000FFu) << "the cache is drawn, not paint";
    f.items[1]->dropCache();
    EXPECT_EQ(f.pixel(5, 5), 0x000000FFu);
}

} // namespace
