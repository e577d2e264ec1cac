/*
 * Keeps one advert strip filled from the application manager. update() starts a request whose
 * answer reaches apply(), either during the call or later; when it is still pending, the strip is
 * put into its loading state. The strip gets a plain pointer to the picture, so m_image must own
 * that picture for as long as the strip shows it.
 */
#include "screens/VlxAdvertFetch.h"

#include "shell/VlxAppMgr.h"
#include "shell/VlxUiScreenPanel.h"

#include <algorithm>

VlxAdvertFetch::VlxAdvertFetch(VlxAppMgr& manager, VlxUiScreenPanel& panel, VlxUiAdvert& advert,
                               uint32_t screen)
    : m_manager(manager), m_panel(panel), m_advert(advert), m_screen(screen) {
    m_advert.setAdvertEventHandler(this);
}

void VlxAdvertFetch::update(uint32_t trackId, std::function<void(bool)> changed) {
    // Stored before the request, because a cached answer runs apply() inside deferAction().
    m_changed = std::move(changed);
    // At least 1, so a negative width cannot turn into a huge unsigned number.
    const auto width = static_cast<uint32_t>(std::max(m_advert.width(), 1));
    const auto height = static_cast<uint32_t>(std::max(m_advert.height(), 1));
    const bool answered = m_manager.deferAction(
        m_screen, width, height, trackId,
        [this](HResult result, std::shared_ptr<const UiBitmap> image, OptText text,
               OptText location) { apply(result, std::move(image), text, location); },
        &m_panel);
    if (!answered) {
        const bool wasVisible = m_advert.visibleFlag();
        // The former advert's link goes at once, so it cannot be opened while the next one loads.
        m_location.reset();
        m_advert.apply(VlxUiAdvert::Answer{true, nullptr, {}});
        // Released after the strip has been given a null picture, as it pointed into this one
        // until then.
        m_image.reset();
        if (m_changed) {
            m_changed(wasVisible != m_advert.visibleFlag());
        }
    }
}

void VlxAdvertFetch::apply(HResult result, std::shared_ptr<const UiBitmap> image, OptText text,
                           OptText location) {
    const bool wasVisible = m_advert.visibleFlag();
    VlxUiAdvert::Answer answer;
    if (result.succeeded()) {
        answer.image = image.get();
        answer.text = text ? text::toUtf8(*text) : std::string();
    }
    // The strip shows the new picture before the old one goes.
    m_advert.apply(answer);
    m_image = result.succeeded() ? std::move(image) : nullptr;
    // Without a location advertSelected() does nothing, so a failed fetch leaves no link behind.
    m_location = result.succeeded() ? location : std::nullopt;
    if (m_changed) {
        m_changed(wasVisible != m_advert.visibleFlag());
    }
}

void VlxAdvertFetch::advertSelected(VlxUiAdvert& advert) {
    if (advert.state() == VlxUiAdvert::Loading || !m_location || m_location->empty()) {
        return;
    }
    m_manager.openUrl(*m_location).ignore();
}
