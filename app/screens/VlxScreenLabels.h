#pragma once
// The softkey and menu labels of the tag list, details and settings screens
// in the user's language.

#include "screens/VlxScreenMenus.h"

class VlxAppMgr;

namespace VlxScreenLabels {
VlxScreenMenus::Labels From(const VlxAppMgr& manager);
}
