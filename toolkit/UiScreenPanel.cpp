/*
 * Positions a panel and routes its activation notices: a handler, when set, replaces the virtual
 * hook, so exactly one of the two runs.
 */
#include "toolkit/UiScreenPanel.h"

#include "toolkit/UiScreen.h"

UiScreenPanel::UiScreenPanel(int32_t x, int32_t y, int32_t width, int32_t height)
    : UiContainer(x, y, width, height) {}

// While the cache is being rendered, the panel is its own origin.
bool UiScreenPanel::getScreenPosition(UiPoint* point) const {
    if (!point) return false;
    *point = isRenderingCache() ? UiPoint{0, 0} : UiPoint{x(), y()};
    return true;
}

bool UiScreenPanel::isVisible() const {
    UiScreen* screen = UiScreen::getInstance();
    return screen && screen->panel() == this;
}

void UiScreenPanel::notifyActivated() {
    if (m_panelHandler) m_panelHandler->activated(*this);
    else onActivated();
}

void UiScreenPanel::notifyDeactivated() {
    if (m_panelHandler) m_panelHandler->deactivated(*this);
    else onDeactivated();
}
