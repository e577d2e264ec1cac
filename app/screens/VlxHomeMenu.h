#pragma once
// The items of the right softkey's menu that the home screen and the
// no-match screen share: My Tags (only while there are tags), Tag Chart
// (enabled with a chart list), Search (enabled with a search address), Help,
// Settings, a separator and Exit. Each panel numbers the commands its own way.

#include "settings/VlxAppSettings.h"
#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiMenuSpec.h"

#include <cstdint>

struct VlxHomeMenuCommands {
    uint32_t myTags;
    uint32_t tagChart;
    uint32_t search;
    uint32_t help;
    uint32_t settings;
    uint32_t exit;
};

inline void addHomeMenuItems(UiMenuSpec& menu, VlxAppMgr& mgr, const VlxHomeMenuCommands& commands,
                             UiMenuSpec::EventHandler* handler) {
    const VlxAppSettings& settings = mgr.settings();
    if (mgr.data().myTagCount() != 0) {
        menu.add(commands.myTags, mgr.message(VlxAppMgr::MessageMyTags), handler);
    }
    menu.add(commands.tagChart, mgr.message(VlxAppMgr::MessageTagChart), handler,
             settings.GetChartList().has_value());
    menu.add(commands.search, mgr.message(VlxAppMgr::MessageSearch), handler,
             settings.GetSearchUrl().has_value());
    menu.add(commands.help, mgr.message(VlxAppMgr::MessageHelp), handler);
    menu.add(commands.settings, mgr.message(VlxAppMgr::MessageSettings), handler);
    menu.addSeparator();
    menu.add(commands.exit, mgr.message(VlxAppMgr::MessageExitMenu), handler);
}
