/*
 * Runs a panel's advert strip, which it creates hidden and owns. request() checks the screen
 * filter, numbers the request and hands the manager a callback; the callback notes that number and
 * passes the result to apply(), which rebuilds the bitmap, stores the link and updates the strip.
 * Comparing the two numbers after the call tells whether the answer has already come.
 */
#include "screens/VlxAdvertSlot.h"

#include "imaging/WmImage.h"
#include "settings/VlxAppSettings.h"
#include "shell/VlxAppMgr.h"
#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"

namespace {
constexpr uint32_t MessageLoading = 0x0001001A;
}

VlxAdvertSlot::VlxAdvertSlot(VlxUiScreenPanel& panel, int32_t width) : m_panel(panel) {
    VlxAppMgr& mgr = panel.manager();
    const int32_t height = mgr.metrics().advertHeight;
    m_advert = std::make_unique<VlxUiAdvert>(0, 0, width, height,
                                             text::toUtf8(mgr.message(MessageLoading)), std::string(),
                                             mgr.metrics().smallFont.get(), nullptr);
    m_advert->setAdvertEventHandler(this);
    m_advert->setVisible(false);
}

VlxAdvertSlot::~VlxAdvertSlot() = default;

bool VlxAdvertSlot::allowedOn(uint32_t screen) const {
    return VlxUiAdvert::shownOn(screen, m_panel.manager().settings().GetNoAdvertScreens());
}

bool VlxAdvertSlot::shown() const {
    return m_advert->visibleFlag();
}

void VlxAdvertSlot::hide() {
    // Focus moves on first, so that it does not stay on a hidden strip.
    if (m_advert->isFocused()) m_advert->moveFocusOn(true);
    m_advert->setVisible(false);
}

void VlxAdvertSlot::request(uint32_t screen, uint32_t trackId) {
    if (!allowedOn(screen)) {
        hide();
        return;
    }
    VlxAppMgr& mgr = m_panel.manager();
    // On the first request asked is 1. A cached advert sets m_answered to 1 before deferAction()
    // returns; with a background fetch it is still 0.
    const uint32_t asked = ++m_requests;
    const uint32_t width = static_cast<uint32_t>(m_advert->width());
    const uint32_t height = static_cast<uint32_t>(m_advert->height());
    // The manager calls back at once with a cached advert, or later on the UI
    // thread while this panel is current (so this slot still exists).
    mgr.deferAction(
        screen, width, height, trackId,
        [this, asked](HResult result, std::shared_ptr<WmImage> image, OptText text,
                      OptText location) {
            m_answered = asked;
            apply(result.failed(), std::move(image), std::move(text), std::move(location));
        },
        &m_panel);
    // Loading is shown just for a pending answer; doing it unconditionally would wipe out a cached
    // advert that apply() has already put up.
    if (m_answered != asked) {
        m_advert->apply({true, nullptr, std::string()});
    }
}

void VlxAdvertSlot::apply(bool failed, std::shared_ptr<WmImage> image, OptText text,
                          OptText location) {
    m_bitmap.reset();
    m_image = failed ? nullptr : std::move(image);
    if (m_image) (void)uiimage::createBitmap(*m_image, &m_bitmap);
    m_location = failed ? std::nullopt : std::move(location);
    VlxUiAdvert::Answer answer;
    answer.image = m_bitmap.get();
    if (!failed && text) answer.text = text::toUtf8(*text);
    // Read before the strip takes the answer, which can change its visibility; the panel is told
    // just when the two values differ.
    const bool wasShown = m_advert->visibleFlag();
    m_advert->apply(answer);
    m_advert->repaint();
    if (wasShown != m_advert->visibleFlag() && m_changed) m_changed();
}

void VlxAdvertSlot::advertSelected(VlxUiAdvert& advert) {
    // request() keeps the previous link, so the loading check is what stops a tap from opening the
    // old advert while a new one is fetched.
    if (advert.state() == VlxUiAdvert::Loading || !m_location || m_location->empty()) return;
    m_panel.manager().openUrl(*m_location).ignore();
}
