#pragma once
// Makes the panel of each screen id for the application manager.

#include "shell/VlxAppMgr.h"
#include "shell/VlxUiScreenPanel.h"

namespace VlxScreenFactory {
std::unique_ptr<VlxUiScreenPanel> create(VlxAppMgr& manager, uint32_t id, uint32_t mode);
}
