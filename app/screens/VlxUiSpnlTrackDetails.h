#pragma once
// The track details (screen 6): the track of the last tag or the one chosen in a list, for now as its title, artists, album, genre and label.

#include "screens/VlxUiSpnlPlaceholder.h"

class VlxUiSpnlTrackDetails final : public VlxUiSpnlPlaceholder {
public:
    VlxUiSpnlTrackDetails(VlxAppMgr& manager, uint32_t mode) : VlxUiSpnlPlaceholder(manager, mode) { refresh(mode); }

    std::optional<std::u16string> helpTopic() const override;

protected:
    Text headerFor(uint32_t mode) const override;
    Text bodyFor(uint32_t mode) const override;
};
