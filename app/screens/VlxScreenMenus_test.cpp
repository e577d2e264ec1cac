/*
 * Checks the menus as plain data: each is built with a null handler and its item ids are compared
 * with the expected sequence, so both presence and order count.
 */
#include "screens/VlxScreenMenus.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace VlxScreenMenus;

// Lists direct children only, without descending into submenus. A separator shows up as 0, which
// explains the 0 before Exit's 3 in the expected lists.
std::vector<uint32_t> ids(const UiMenuSpec& menu) {
    std::vector<uint32_t> out;
    for (int32_t i = 0; i < menu.itemCount(); ++i) out.push_back(menu.item(i)->identifier());
    return out;
}

TEST(ScreenMenus, TagListMenusByModeWithTheirEnabledItems) {
    const Labels labels;
    State none;
    State all{true, true, true};
    struct Case {
        uint32_t mode;
        State state;
        std::vector<uint32_t> items;
    } cases[] = {
        {1, all, {21, 23, 25, 26, 27, 0, 3}},
        {2, all, {21, 24, 25, 26, 27, 0, 3}},
        {2, none, {21, 25, 26, 27, 0, 3}}, // no tags: no My Tags
        {3, all, {21, 22, 24, 23, 25, 26, 27, 0, 3}},
        {3, none, {21, 22, 23, 25, 26, 27, 0, 3}},
    };
    for (const Case& c : cases) {
        const UiMenuSpec bar = TagListMenu(c.mode, c.state, labels, nullptr);
        // Fatal on purpose, because item(1) is dereferenced below.
        ASSERT_EQ(bar.itemCount(), 2);
        EXPECT_EQ(bar.item(0)->text(), u"Tag Now");
        EXPECT_EQ(ids(*bar.item(1)), c.items) << "mode " << c.mode;
    }
    // Tags exist but there is no chart or search address: both items are still found by id, just
    // disabled.
    const UiMenuSpec bar = TagListMenu(1, State{true, false, false}, labels, nullptr);
    const UiMenuSpec& menu = *bar.item(1);
    EXPECT_FALSE(menu.item(menu.indexOf(list::TagChart))->enabled());
    EXPECT_FALSE(menu.item(menu.indexOf(list::Search))->enabled());
    EXPECT_TRUE(menu.item(menu.indexOf(list::Settings))->enabled());
    EXPECT_EQ(TagListDefaultItem(3), list::Back);
    EXPECT_EQ(TagListDefaultItem(1), list::Home);
}

TEST(ScreenMenus, TrackDetailsAndSettingsMenus) {
    const Labels labels;
    // Mode 1 drops My Tags, here 23, even though tags exist. The numbers are swapped against the
    // tag list, where 23 is the chart and 24 My Tags, so ids of one screen must not be used for
    // the other.
    EXPECT_EQ(ids(*TrackDetailsMenu(1, State{true, true, true}, labels, nullptr).item(1)),
              (std::vector<uint32_t>{21, 24, 25, 26, 27, 0, 3}));
    EXPECT_EQ(ids(*TrackDetailsMenu(3, State{true, true, true}, labels, nullptr).item(1)),
              (std::vector<uint32_t>{21, 22, 23, 24, 25, 26, 27, 0, 3}));
    // An empty state also drops 23, while chart 24 and search 25 remain listed.
    EXPECT_EQ(ids(*TrackDetailsMenu(2, State{}, labels, nullptr).item(1)),
              (std::vector<uint32_t>{21, 24, 25, 26, 27, 0, 3}));
    EXPECT_EQ(ids(OptionsMenu(1, labels, nullptr)), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(ids(OptionsMenu(2, labels, nullptr)), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(ids(OptionsMenu(5, labels, nullptr)), (std::vector<uint32_t>{1}));
    EXPECT_EQ(ids(OptionsMenu(6, labels, nullptr)), (std::vector<uint32_t>{1}));
    EXPECT_EQ(OptionsMenu(2, labels, nullptr).item(1)->text(), u"OK");
}

} // namespace
