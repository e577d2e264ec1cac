#include "screens/VlxUiTrackHeader.h"

#include "toolkit/UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

class Steps final : public VlxUiTrackHeader::StepHandler {
public:
    void step(int direction) override { taken.push_back(direction); }
    std::vector<int> taken;
};

TEST(TrackHeader, KeysAndQuickStrokesStepAndTheTextsStayInTheirLines) {
    ScreenFixture f(480, 640);
    auto title = UiFont::create(32, 700);
    auto artists = UiFont::create(27, 400);
    VlxUiTrackHeader header(0, 0, 480, 150, title.get(), artists.get(), 5);
    Steps steps;
    header.setStepHandler(&steps);
    f.panel->addChild(&header);
    auto art = UiBitmap::create(300, 300); // larger than asked for: scaled into the square
    {
        UiCanvas canvas(art->surface());
        uidraw::fillRect(canvas, {0, 0, 300, 300}, 0x00204080);
    }
    header.setTrack(std::string(600, 'M'), "Artist", art.get());
    EXPECT_EQ(f.pixel(2 + 75, 2 + 75), 0x00204080u);
    EXPECT_EQ(f.pixel(2 + 151, 2 + 75), 0u); // nothing past the square
    f.screen->paintAll();
    for (int32_t y = 0; y < header.height(); ++y)
        EXPECT_NE(f.screen->backBuffer()->pixel(479, y), 0xFFFFFFu) << "text past the edge at " << y;

    // Strokes: 80 pixels on this large screen, in less than 501 ms.
    auto stroke = [&](int32_t from, int32_t to, uint32_t ms) {
        f.screen->handlePointer(from, 60, PenPhase::Down);
        f.clock.tick += ms;
        f.screen->handlePointer(to, 60, PenPhase::Up);
    };
    stroke(300, 200, 200); // to the left: forward
    stroke(200, 300, 200); // to the right: back
    stroke(300, 230, 200); // too short
    stroke(300, 100, 501); // too slow
    EXPECT_EQ(steps.taken, (std::vector<int>{1, -1}));
    EXPECT_TRUE(header.isFocused());
    f.press(vk::Right);
    f.press(vk::Left);
    EXPECT_EQ(steps.taken, (std::vector<int>{1, -1, 1, -1}));

    // No cover art: the square stays empty.
    header.setTrack("Title", "Artist", nullptr);
    EXPECT_EQ(f.pixel(2 + 75, 2 + 75), 0u);
}

} // namespace
