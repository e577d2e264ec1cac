/*
 * Runs the dialog in its real modal loop and checks the reported index, the layout and the painted
 * pixels. doModal blocks, so each test posts its input beforehand; the posted function runs inside
 * the loop and has to bring the dialog to its end. What it observes goes into local variables that
 * are checked after doModal returns.
 */
#include "screens/VlxUiActionDialogBox.h"

#include "toolkit/UiTestSupport.h"

#include <gtest/gtest.h>

namespace {

// Keeps every reported index, so a test also notices a choice that is reported twice or not at
// all.
class Chooser final : public VlxUiActionDialogBox::ActionDlgBoxEventHandler {
public:
    void itemChosen(VlxUiActionDialogBox&, int32_t index) override { chosen.push_back(index); }
    std::vector<int32_t> chosen;
};

// With one colour throughout, a single sampled pixel tells which icon was painted.
std::unique_ptr<UiBitmap> solid(int32_t size, UiColour colour) {
    auto b = UiBitmap::create(size, size);
    UiCanvas canvas(b->surface());
    uidraw::fillRect(canvas, {0, 0, size, size}, colour);
    return b;
}

TEST(ActionDialog, ShareItemsAreNumberedAndTheChosenIndexEndsTheDialog) {
    ScreenFixture f(480, 640);
    auto font = UiFont::create(24, 400);
    VlxUiActionDialogBox dialog(u"Share Tag", nullptr, font.get(), 10, 30);
    Chooser chooser;
    dialog.setListener(&chooser);
    dialog.setCaption(u"Choose how you want to share this tag:");
    dialog.addTextItem(u"SMS");
    dialog.addTextItem(u"E-mail");
    EXPECT_EQ(dialog.item(0)->text(), u"1 SMS");
    EXPECT_EQ(dialog.item(1)->text(), u"2 E-mail");

    bool firstFocused = false;
    UiColour focusFill = 0;
    f.screen->post([&] {
        // Read before the Down key, which moves the focus on to the second item.
        firstFocused = f.screen->focused() == dialog.item(0);
        f.screen->handleKey(vk::Down, true);
        f.screen->handleKey(vk::Down, false);
        UiPoint p;
        dialog.item(1)->getScreenPosition(&p);
        // Painting has to happen between Down and Enter: the second item has the focus by then,
        // and Enter closes the dialog.
        f.screen->paintAll();
        focusFill = f.screen->backBuffer()->pixel(p.x + dialog.item(1)->width() - 2, p.y + 2);
        f.screen->handleKey(vk::Enter, true);
        f.screen->handleKey(vk::Enter, false);
    });
    dialog.doModal();
    EXPECT_TRUE(firstFocused);
    EXPECT_EQ(focusFill, VlxUiActionDialogBox::TextFocusFill);
    // The index counts from 0, so the item labelled 2 reports 1.
    EXPECT_EQ(chooser.chosen, std::vector<int32_t>{1});
    EXPECT_EQ(dialog.width(), f.screen->panelRect().width() * 8 / 10);
    EXPECT_EQ(dialog.height(), f.screen->panelRect().height() * 8 / 10);
    // The items stand in one column below the caption.
    EXPECT_GT(dialog.item(0)->y(), 0);
    // The 10 is the spacing given to the constructor.
    EXPECT_EQ(dialog.item(1)->y(), dialog.item(0)->y() + dialog.item(0)->height() + 10);
    EXPECT_TRUE(f.screen->popups().empty());
}

TEST(ActionDialog, AddOnItemsShowTheirIconsAndAnEmptyListCanBeLeft) {
    ScreenFixture f(480, 640);
    auto font = UiFont::create(24, 400);
    auto plain = solid(30, 0x000000C0);
    auto focus = solid(30, 0x0000C000);
    VlxUiActionDialogBox dialog(u"Buy", nullptr, font.get(), 10, 30);
    Chooser chooser;
    dialog.setListener(&chooser);
    dialog.addIconItem(u"Buy the album", plain.get(), focus.get());
    dialog.addIconItem(u"No icon", nullptr, nullptr);
    UiColour focusedIcon = 0;
    f.screen->post([&] {
        UiPoint p;
        dialog.item(0)->getScreenPosition(&p);
        f.screen->paintAll();
        // The first item has the focus from shown, so its focus icon is expected. Offset 15 is the
        // middle of the 30 pixel icon.
        focusedIcon = f.screen->backBuffer()->pixel(p.x + 15, p.y + 15);
        f.tap(p.x + 15, p.y + 15);
    });
    dialog.doModal();
    EXPECT_EQ(focusedIcon, 0x0000C000u);
    EXPECT_EQ(chooser.chosen, std::vector<int32_t>{0});

    // Rebuilt empty (Buy on a track with information add-ons only): nothing
    // to choose, the dialog still closes.
    dialog.clearItems();
    EXPECT_EQ(dialog.itemCount(), 0);
    // With no item to click, the posted function must end the loop itself.
    f.screen->post([&] { dialog.endModal(); });
    dialog.doModal();
    // The one entry is from the first run; ending the dialog directly reports no choice.
    EXPECT_EQ(chooser.chosen.size(), 1u);
}

} // namespace
