/*
 * Shows a header and one text label whose wording the subclass supplies through headerFor and
 * bodyFor. Both are pure virtual and can't be called while the base class is being built, so the
 * constructor leaves the label empty and refresh fills in both texts.
 */
#include "screens/VlxUiSpnlPlaceholder.h"

#include "shell/VlxAppMgr.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiLabel.h"

VlxUiSpnlPlaceholder::VlxUiSpnlPlaceholder(VlxAppMgr& manager, uint32_t mode)
    : VlxUiScreenPanel(manager) {
    setMode(mode);
    setBackgroundColor(0);
    setTransparent(false);
    const int32_t dpi = manager.screen().dpi().y;
    // Converts 10 points to pixels; adding 36, half of 72, rounds to the nearest. At 96 dpi, 996 /
    // 72 gives 13.
    m_font = UiFont::create(static_cast<int32_t>((int64_t{dpi} * 10 + 36) / 72), 400);
    m_body = std::make_unique<UiLabel>(10, 10, content().width() - 20, m_font->height() + 2, true,
                                       Text(), m_font.get(), VlxAppMgr::ColourText, true);
    m_body->setColours(VlxAppMgr::ColourText, true, 0);
    m_body->setAnchors(true, true, true, false);
    addChild(m_body.get());
}

VlxUiSpnlPlaceholder::~VlxUiSpnlPlaceholder() {
    removeAllChildren();
}

void VlxUiSpnlPlaceholder::refresh(uint32_t mode) {
    // Mode 0 keeps the current mode and only renews the texts and the label's width.
    if (mode != 0) {
        setMode(mode);
    }
    setHeader(headerFor(this->mode()), true);
    m_body->setText(bodyFor(this->mode()));
    m_body->setSize(content().width() - 20, m_body->height());
    repaint();
}

const UiMenuSpec* VlxUiSpnlPlaceholder::softkeyMenu() {
    // Built on the first call and kept, so the returned pointer stays valid as long as the panel.
    if (!m_menu) {
        m_menu = std::make_unique<UiMenuSpec>();
        m_menu->add(CommandTagNow, manager().message(VlxAppMgr::MessageTagNow), this);
        m_menu->add(CommandHome, manager().message(VlxAppMgr::MessageHome), this);
    }
    return m_menu.get();
}

void VlxUiSpnlPlaceholder::onBack() {
    const VlxAppMgr::StartupChoice home = manager().startupScreen(true);
    manager().showScreen(home.screen, home.mode, false);
}

void VlxUiSpnlPlaceholder::menuItemSelected(UiScreen&, uint32_t identifier, const Text&) {
    if (identifier == CommandTagNow) {
        manager().showTagNow(false);
    } else if (identifier == CommandHome) {
        onBack();
    }
}
