#pragma once
// The settings (screen 7), for now as the two options' values, and in mode 6 the diagnostics page: version, build, user agent and device identifier.

#include "screens/VlxUiSpnlPlaceholder.h"

class VlxUiSpnlOptions final : public VlxUiSpnlPlaceholder {
public:
    VlxUiSpnlOptions(VlxAppMgr& manager, uint32_t mode) : VlxUiSpnlPlaceholder(manager, mode) { refresh(mode); }

    std::optional<std::u16string> helpTopic() const override;

protected:
    Text headerFor(uint32_t mode) const override;
    Text bodyFor(uint32_t mode) const override;
};
