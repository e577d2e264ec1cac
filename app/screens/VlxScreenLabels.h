#pragma once
// What the tag list, details and settings screens share: their softkey and
// menu labels in the user's language, and the way home.

#include "screens/VlxScreenMenus.h"

#include <cstdint>

class VlxAppMgr;

namespace VlxScreenLabels {
VlxScreenMenus::Labels From(const VlxAppMgr& manager);
// Shows the home screen; the panel that asks is not kept.
void ShowHome(VlxAppMgr& manager);
// The pixel height of a font of this many points on the manager's screen.
int32_t Points(VlxAppMgr& manager, int32_t points);
}
