/*
 * Gives the screens their menu labels, the way home and font heights, all drawn from the
 * application manager at the time of the call. Nothing is stored here, so a label set is a
 * snapshot that does not follow later changes to the messages.
 */
#include "screens/VlxScreenLabels.h"

#include "shell/VlxAppMgr.h"
#include "toolkit/UiMetrics.h"

namespace VlxScreenLabels {

namespace {
constexpr uint32_t MessageOk = 0x0001000B;
}

VlxScreenMenus::Labels From(const VlxAppMgr& manager) {
    VlxScreenMenus::Labels labels;
    // A label the message table lacks keeps its English default.
    const auto take = [&](Text& label, uint32_t id) {
        Text text = manager.message(id);
        if (!text.empty()) label = std::move(text);
    };
    take(labels.tagNow, VlxAppMgr::MessageTagNow);
    take(labels.menu, VlxAppMgr::MessageMenu);
    take(labels.home, VlxAppMgr::MessageHome);
    take(labels.back, VlxAppMgr::MessageBack);
    take(labels.myTags, VlxAppMgr::MessageMyTags);
    take(labels.tagChart, VlxAppMgr::MessageTagChart);
    take(labels.search, VlxAppMgr::MessageSearch);
    take(labels.help, VlxAppMgr::MessageHelp);
    take(labels.settings, VlxAppMgr::MessageSettings);
    take(labels.exit, VlxAppMgr::MessageExitMenu);
    take(labels.select, VlxAppMgr::MessageSelect);
    take(labels.ok, MessageOk);
    return labels;
}

void ShowHome(VlxAppMgr& manager) {
    // Home is not a fixed screen: the manager chooses it, and its screen and mode belong together.
    const VlxAppMgr::StartupChoice home = manager.startupScreen(true);
    manager.showScreen(home.screen, home.mode, false);
}

int32_t Points(VlxAppMgr& manager, int32_t points) {
    // Uses the vertical resolution, because the result is a height.
    return UiMetrics::pointsToPixels(manager.screen().dpi().y, points);
}

} // namespace VlxScreenLabels
