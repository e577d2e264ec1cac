/*
 * Builds each softkey bar afresh from the mode and state passed in, so a change in either shows up
 * only in a newly built menu. The handler is passed on to every item except the separator.
 */
#include "screens/VlxScreenMenus.h"

namespace VlxScreenMenus {

UiMenuSpec TagListMenu(uint32_t mode, const State& state, const Labels& labels,
                       UiMenuSpec::EventHandler* handler) {
    UiMenuSpec bar;
    bar.add(list::TagNow, labels.tagNow, handler);
    // A reference to the entry inside bar, so what is added to it is returned with the bar.
    UiMenuSpec& menu = bar.add(list::Menu, labels.menu, handler);
    menu.add(list::Home, labels.home, handler);
    if (mode == 3) menu.add(list::Back, labels.back, handler);
    // My Tags is left out when there is nothing to show or it is the current list, while an
    // unavailable chart or search stays visible but disabled.
    if (mode != 1 && state.hasTags) menu.add(list::MyTags, labels.myTags, handler);
    if (mode != 2) menu.add(list::TagChart, labels.tagChart, handler, state.hasChartList);
    menu.add(list::Search, labels.search, handler, state.hasSearchUrl);
    menu.add(list::Help, labels.help, handler);
    menu.add(list::Settings, labels.settings, handler);
    menu.addSeparator();
    menu.add(list::Exit, labels.exit, handler);
    return bar;
}

uint32_t TagListDefaultItem(uint32_t mode) { return mode == 3 ? list::Back : list::Home; }

UiMenuSpec TrackDetailsMenu(uint32_t mode, const State& state, const Labels& labels,
                            UiMenuSpec::EventHandler* handler) {
    UiMenuSpec bar;
    bar.add(details::TagNow, labels.tagNow, handler);
    UiMenuSpec& menu = bar.add(details::Menu, labels.menu, handler);
    menu.add(details::Home, labels.home, handler);
    if (mode == 3) menu.add(details::Back, labels.back, handler);
    if (mode != 1 && state.hasTags) menu.add(details::MyTags, labels.myTags, handler);
    // Unlike in the tag list, mode 2 keeps this entry, since a chart track's details are not the
    // chart itself.
    menu.add(details::TagChart, labels.tagChart, handler, state.hasChartList);
    menu.add(details::Search, labels.search, handler, state.hasSearchUrl);
    menu.add(details::Help, labels.help, handler);
    menu.add(details::Settings, labels.settings, handler);
    menu.addSeparator();
    menu.add(details::Exit, labels.exit, handler);
    return bar;
}

UiMenuSpec OptionsMenu(uint32_t page, const Labels& labels, UiMenuSpec::EventHandler* handler) {
    UiMenuSpec bar;
    bar.add(options::Back, labels.back, handler);
    if (page == 1) bar.add(options::Select, labels.select, handler);
    else if (page == 2) bar.add(options::Ok, labels.ok, handler);
    return bar;
}

} // namespace VlxScreenMenus
