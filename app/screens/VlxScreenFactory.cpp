/*
 * Turns a screen id into a newly made panel, handing the manager and the mode through unchanged.
 * The caller owns the result, and nothing is cached, so two calls with one id give two panels.
 */
#include "screens/VlxScreenFactory.h"

#include "screens/VlxUiSpnlOptions.h"
#include "screens/VlxUiSpnlSplash.h"
#include "screens/VlxUiSpnlTagList.h"
#include "screens/VlxUiSpnlTagNow.h"
#include "screens/VlxUiSpnlTrackDetails.h"
#include "screens/VlxUiSpnlUnrecognisedTag.h"
#include "screens/VlxUiSpnlWelcome.h"

std::unique_ptr<VlxUiScreenPanel> VlxScreenFactory::create(VlxAppMgr& manager, uint32_t id,
                                                           uint32_t mode) {
    switch (id) {
    case VlxAppMgr::ScreenSplash:
        return std::make_unique<VlxUiSpnlSplash>(manager, mode);
    case VlxAppMgr::ScreenWelcome:
        return std::make_unique<VlxUiSpnlWelcome>(manager, mode);
    case VlxAppMgr::ScreenTagNow:
        return std::make_unique<VlxUiSpnlTagNow>(manager, mode);
    case VlxAppMgr::ScreenNoMatch:
        return std::make_unique<VlxUiSpnlUnrecognisedTag>(manager, mode);
    case VlxAppMgr::ScreenTagList:
        return std::make_unique<VlxUiSpnlTagList>(manager, mode);
    case VlxAppMgr::ScreenTrackDetails:
        return std::make_unique<VlxUiSpnlTrackDetails>(manager, mode);
    case VlxAppMgr::ScreenOptions:
        return std::make_unique<VlxUiSpnlOptions>(manager, mode);
    // An unknown id gives null instead of a substitute screen, so callers must test the pointer. A
    // new screen needs its own case above.
    default:
        return nullptr;
    }
}
