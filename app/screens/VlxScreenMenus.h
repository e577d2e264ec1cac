#pragma once
// The softkey menus of the tag list, track details and settings screens, as
// each screen builds them for its mode: which commands appear, in which order,
// which are enabled, and which one the right menu preselects. Item texts come
// from the resource manager's fixed labels; the panels are the listeners.

#include "platform/Text.h"
#include "toolkit/UiMenuSpec.h"

#include <cstdint>

namespace VlxScreenMenus {

struct Labels {
    Text tagNow = u"Tag Now", menu = u"Menu", home = u"Home", back = u"Back", myTags = u"My Tags",
         tagChart = u"Tag Chart", search = u"Search", help = u"Help", settings = u"Settings",
         exit = u"Exit", select = u"Select", ok = u"OK";
};

// What the settings and the data say when a menu is built.
struct State {
    bool hasTags = false;      // My Tags holds at least one tag
    bool hasChartList = false; // the settings name the chart list
    bool hasSearchUrl = false; // the settings hold a search address
};

// Commands of the tag list (screen 5).
namespace list {
inline constexpr uint32_t TagNow = 1, Menu = 2, Exit = 3, Home = 21, Back = 22, TagChart = 23,
                          MyTags = 24, Search = 25, Help = 26, Settings = 27;
}
// mode 1 My Tags, 2 the chart, 3 similar tracks.
UiMenuSpec TagListMenu(uint32_t mode, const State& state, const Labels& labels,
                       UiMenuSpec::EventHandler* handler);
// The item the right menu preselects: Back for similar tracks, else Home.
uint32_t TagListDefaultItem(uint32_t mode);

// Commands of the track details (screen 6).
namespace details {
inline constexpr uint32_t TagNow = 1, Menu = 2, Exit = 3, Home = 21, Back = 22, MyTags = 23,
                          TagChart = 24, Search = 25, Help = 26, Settings = 27;
}
UiMenuSpec TrackDetailsMenu(uint32_t mode, const State& state, const Labels& labels,
                            UiMenuSpec::EventHandler* handler);

// Commands of the settings (screen 7); page 1 main, 2 General, 5 About, 6 diagnostics.
namespace options {
inline constexpr uint32_t Back = 1, Select = 2, Ok = 3;
}
UiMenuSpec OptionsMenu(uint32_t page, const Labels& labels, UiMenuSpec::EventHandler* handler);

} // namespace VlxScreenMenus
