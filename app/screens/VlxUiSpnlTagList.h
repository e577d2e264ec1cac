#pragma once
// The tag lists (screen 5): My Tags (mode 1), the Tag Chart (2) and similar tracks (3), for now as a count and the latest titles.

#include "screens/VlxUiSpnlPlaceholder.h"

class VlxUiSpnlTagList final : public VlxUiSpnlPlaceholder {
public:
    VlxUiSpnlTagList(VlxAppMgr& manager, uint32_t mode) : VlxUiSpnlPlaceholder(manager, mode) { refresh(mode); }

    std::optional<std::u16string> helpTopic() const override;

protected:
    Text headerFor(uint32_t mode) const override;
    Text bodyFor(uint32_t mode) const override;
};
