#pragma once
// What a screen with an advert strip does to fill it: asks the application
// manager for the advert of its screen value at the strip's size (through the
// manager's deferred action), shows the loading text while the fetch is
// pending, then the picture and text, or hides the strip when the service has
// nothing for this screen. It also answers the strip's selection by opening
// the advert's link. One per advert strip, owned by its panel beside the
// strip; it keeps the picture the strip shows alive.
//
// Not for: deciding whether a screen carries an advert (the panel does, with
// VlxUiAdvert::shownOn and the settings' filter), or laying the strip out.
//
// Threads: UI thread only; the manager calls back on the UI thread, and only
// while the panel is the current one.

#include "platform/HResult.h"
#include "platform/Text.h"
#include "screens/VlxUiAdvert.h"

#include <cstdint>
#include <functional>
#include <memory>

class VlxAppMgr;
class VlxUiScreenPanel;

class VlxAdvertFetch final : public VlxUiAdvert::AdvertEventHandler {
public:
    VlxAdvertFetch(VlxAppMgr& manager, VlxUiScreenPanel& panel, VlxUiAdvert& advert,
                   uint32_t screen);
    VlxAdvertFetch(const VlxAdvertFetch&) = delete;
    VlxAdvertFetch& operator=(const VlxAdvertFetch&) = delete;

    // Asks for the advert at the strip's current size. `changed` runs each
    // time the answer is put into the strip (at once from the manager's cache,
    // or later), with whether the strip's visibility changed, so the panel
    // can lay itself out again.
    void update(uint32_t trackId, std::function<void(bool visibilityChanged)> changed);

    void advertSelected(VlxUiAdvert& advert) override;

private:
    void apply(HResult result, std::shared_ptr<const UiBitmap> image, OptText text,
               OptText location);

    VlxAppMgr& m_manager;
    VlxUiScreenPanel& m_panel;
    VlxUiAdvert& m_advert;
    const uint32_t m_screen;
    std::shared_ptr<const UiBitmap> m_image;
    OptText m_location;
    std::function<void(bool)> m_changed;
};
