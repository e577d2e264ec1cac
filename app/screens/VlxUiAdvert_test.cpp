#include "screens/VlxUiAdvert.h"

#include "toolkit/UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

std::unique_ptr<UiBitmap> halves(int32_t w, int32_t h, UiColour left, UiColour right) {
    auto b = UiBitmap::create(w, h);
    UiCanvas canvas(b->surface());
    uidraw::fillRect(canvas, {0, 0, w / 2, h}, left);
    uidraw::fillRect(canvas, {w / 2, 0, w, h}, right);
    return b;
}

class Chosen final : public VlxUiAdvert::AdvertEventHandler {
public:
    void advertSelected(VlxUiAdvert&) override { ++count; }
    int count = 0;
};

class AdvertTest : public ::testing::Test {
protected:
    AdvertTest() {
        font = UiFont::create(14, 400);
        advert = std::make_unique<VlxUiAdvert>(20, 100, 200, 40, "Loading - please wait...", "Buy now",
                                               font.get(), nullptr);
        advert->setBackground(0x00102030);
        advert->setAdvertEventHandler(&chosen);
        screen.panel->addChild(advert.get());
    }
    // Whether any pixel in the rectangle (screen coordinates) is white text.
    bool textIn(const UiRect& r) {
        screen.screen->paintAll();
        for (int32_t y = r.top; y < r.bottom; ++y)
            for (int32_t x = r.left; x < r.right; ++x)
                if (screen.screen->backBuffer()->pixel(x, y) == 0xFFFFFFu) return true;
        return false;
    }
    ScreenFixture screen;
    std::unique_ptr<UiFont> font;
    std::unique_ptr<VlxUiAdvert> advert;
    Chosen chosen;
};

TEST_F(AdvertTest, TheThreeStatesDrawLoadingTextImageAndImageWithTextLine) {
    EXPECT_TRUE(textIn({22, 102, 218, 138})); // loading text
    // A wider image shows its horizontal middle: the seam of the halves is
    // at the component's centre.
    auto wide = halves(400, 40, 0x000000FF, 0x0000FF00);
    advert->setBitmap(wide.get());
    advert->setState(VlxUiAdvert::Image);
    EXPECT_EQ(screen.pixel(20 + 99, 120), 0x000000FFu);
    EXPECT_EQ(screen.pixel(20 + 100, 120), 0x0000FF00u);
    EXPECT_FALSE(textIn({20, 100, 220, 140}));
    // A smaller image sits in the middle with the background around it.
    auto small = halves(20, 10, 0x000000FF, 0x000000FF);
    advert->setBitmap(small.get());
    EXPECT_EQ(screen.pixel(20 + 100, 120), 0x000000FFu);
    EXPECT_EQ(screen.pixel(25, 105), 0x00102030u);
    // State 2: the text on the bottom line, the image above it untouched.
    advert->setBitmap(wide.get());
    advert->setState(VlxUiAdvert::ImageAndText);
    EXPECT_TRUE(textIn({20, 140 - font->height(), 220, 138}));
    EXPECT_FALSE(textIn({20, 100, 220, 140 - font->height()}));
    // Without an image the text takes the whole strip; other states show nothing.
    advert->setBitmap(nullptr);
    EXPECT_TRUE(textIn({22, 102, 218, 138}));
    advert->setState(VlxUiAdvert::Nothing);
    EXPECT_FALSE(textIn({20, 100, 220, 140}));
}

TEST_F(AdvertTest, FocusFrameAndChoosingByEnterOrTap) {
    advert->setState(VlxUiAdvert::Image);
    EXPECT_NE(screen.pixel(20, 100), VlxUiAdvert::FocusColour);
    screen.tap(120, 120);
    EXPECT_TRUE(advert->isFocused());
    EXPECT_EQ(chosen.count, 1);
    EXPECT_EQ(screen.pixel(20, 100), VlxUiAdvert::FocusColour);
    EXPECT_EQ(screen.pixel(219, 139), VlxUiAdvert::FocusColour);
    screen.press(vk::Enter);
    EXPECT_EQ(chosen.count, 2);
    // A press that ends elsewhere chooses nothing.
    screen.screen->handlePointer(120, 120, PenPhase::Down);
    screen.screen->handlePointer(120, 300, PenPhase::Up);
    EXPECT_EQ(chosen.count, 2);
}

TEST_F(AdvertTest, TheFilterAndTheManagersAnswersDecideWhatIsShown) {
    // The configuration's advertfilter names screens by their bits.
    EXPECT_EQ(VlxUiAdvert::screenForListMode(1), 2u);
    EXPECT_EQ(VlxUiAdvert::screenForListMode(2), 16u);
    EXPECT_EQ(VlxUiAdvert::screenForListMode(3), 32u);
    const uint32_t filter = VlxUiAdvert::Chart | VlxUiAdvert::Tag;
    EXPECT_TRUE(VlxUiAdvert::shownOn(VlxUiAdvert::List, filter));
    EXPECT_FALSE(VlxUiAdvert::shownOn(VlxUiAdvert::Chart, filter));
    EXPECT_FALSE(VlxUiAdvert::shownOn(VlxUiAdvert::Tag, filter));
    EXPECT_TRUE(VlxUiAdvert::shownOn(VlxUiAdvert::Similar, filter));

    TestBox other(20, 200, 100, 40);
    screen.panel->addChild(&other);
    auto image = halves(200, 40, 0x000000FF, 0x000000FF);
    VlxUiAdvert::Answer pending;
    pending.pending = true;
    advert->apply(pending);
    EXPECT_TRUE(advert->visibleFlag());
    EXPECT_EQ(advert->state(), VlxUiAdvert::Loading);
    EXPECT_TRUE(textIn({22, 102, 218, 138}));

    VlxUiAdvert::Answer result;
    result.image = image.get();
    result.text = "Buy now";
    advert->apply(result);
    EXPECT_EQ(advert->state(), VlxUiAdvert::Image);
    EXPECT_EQ(screen.pixel(120, 120), 0x000000FFu);

    // A failed fetch: nothing to show; the advert hides and lets go of the focus.
    advert->requestFocus(false);
    advert->apply(VlxUiAdvert::Answer{});
    EXPECT_FALSE(advert->visibleFlag());
    EXPECT_NE(screen.screen->focused(), advert.get());
    EXPECT_EQ(screen.pixel(120, 120), 0u);
    screen.panel->removeChild(&other);
}

} // namespace
