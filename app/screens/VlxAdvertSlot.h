#pragma once
// The advert strip of a screen panel wired to the application manager: it
// asks the manager for the advert of the panel's screen (the manager answers
// at once from its cache or fetches in the background and calls back while
// the panel is still current), shows the answer, and opens the advert's link
// when the user chooses it. The strip is hidden on the screens the
// configuration's advert filter names.

#include "screens/VlxUiAdvert.h"
#include "platform/Text.h"
#include "toolkit/UiBitmap.h"

#include <functional>
#include <memory>

class VlxAppMgr;
class VlxUiScreenPanel;
class WmImage;

class VlxAdvertSlot final : public VlxUiAdvert::AdvertEventHandler {
public:
    VlxAdvertSlot(VlxUiScreenPanel& panel, int32_t width);
    ~VlxAdvertSlot() override;

    VlxUiAdvert& component() { return *m_advert; }
    const VlxUiAdvert& component() const { return *m_advert; }
    // Whether the filter lets this screen show adverts.
    bool allowedOn(uint32_t screen) const;
    // Shows the strip (loading) and asks for the screen's advert; hides it
    // when the filter names the screen. trackId: the track on the details
    // screen, 0 elsewhere.
    void request(uint32_t screen, uint32_t trackId);
    // The strip takes no room.
    void hide();
    bool shown() const;

    void advertSelected(VlxUiAdvert& advert) override;
    // Called when an answer showed or hid the strip, so the panel lays out again.
    void setChangedHandler(std::function<void()> changed) { m_changed = std::move(changed); }

private:
    void apply(bool failed, std::shared_ptr<WmImage> image, OptText text, OptText location);

    VlxUiScreenPanel& m_panel;
    std::unique_ptr<VlxUiAdvert> m_advert;
    std::shared_ptr<WmImage> m_image;
    std::unique_ptr<UiBitmap> m_bitmap;
    OptText m_location;
    uint32_t m_requests = 0;
    uint32_t m_answered = 0;
    std::function<void()> m_changed;
};
