/*
 * Shows a centred picture above a block of text and routes the soft key commands to other screens.
 * The constructor builds both labels and hands them to the panel as raw child pointers, while the
 * panel's own members keep ownership. It also registers the panel as its own event handler, so a
 * size change comes back through resized, which centres the picture again. Back, the Home command
 * and My Tags with no tags stored end in goHome, where the manager picks the screen.
 */
#include "screens/VlxUiSpnlUnrecognisedTag.h"

#include "screens/VlxHomeMenu.h"
#include "imaging/WmImage.h"
#include "settings/VlxAppSettings.h"
#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiLabel.h"

#include <algorithm>

namespace {
constexpr uint32_t MessageHeader = 0x00010022;
constexpr uint32_t MessageText = 0x0001004E;
constexpr int32_t ImagePicture = 26;
} // namespace

VlxUiSpnlUnrecognisedTag::VlxUiSpnlUnrecognisedTag(VlxAppMgr& manager, uint32_t mode)
    : VlxUiScreenPanel(manager) {
    setMode(mode);
    setHeader(manager.message(MessageHeader), true);
    setBackgroundColor(0);
    setTransparent(false);
    setEventHandler(this);
    const int32_t dpi = manager.screen().dpi().y;
    // Turns 11 points into pixels, with 36 added to round to the nearest: at 96 dpi, (1056 + 36) /
    // 72 gives 15. The product is taken in 64 bits so that it cannot overflow.
    m_font = UiFont::create(static_cast<int32_t>((int64_t{dpi} * 11 + 36) / 72), 400);
    setScrollIndicators(true);
    setScrollIndicatorStyle(0, 0x505050, static_cast<uint32_t>(std::max(m_font->height() / 2, 9)));

    m_pictureBitmap = manager.loadBitmap(ImagePicture);
    // Without a bitmap the label still gets a size of 1 by 1, and the text then starts at 10 + 1 +
    // 10 = 21.
    const int32_t pw = m_pictureBitmap ? m_pictureBitmap->width() : 1;
    const int32_t ph = m_pictureBitmap ? m_pictureBitmap->height() : 1;
    m_picture = std::make_unique<UiLabel>((content().width() - pw) / 2, 10, pw, ph,
                                          m_pictureBitmap.get(), false, false);
    m_picture->setEnabled(true);
    addChild(m_picture.get());
    m_text = std::make_unique<UiLabel>(10, 10 + ph + 10, content().width() - 20,
                                       m_font->height() + 2, true, manager.message(MessageText),
                                       m_font.get(), VlxAppMgr::ColourText, true);
    m_text->setColours(VlxAppMgr::ColourText, true, 0);
    m_text->setAnchors(true, true, true, false);
    m_text->setEnabled(true);
    addChild(m_text.get());
}

VlxUiSpnlUnrecognisedTag::~VlxUiSpnlUnrecognisedTag() {
    // The children belong to unique_ptr members, which are destroyed before the base class. They
    // are detached first so that the base is not left with dangling pointers.
    removeAllChildren();
}

void VlxUiSpnlUnrecognisedTag::refresh(uint32_t mode) {
    // Mode 0 keeps the current mode and just centres the picture again.
    if (mode != 0) {
        setMode(mode);
    }
    centrePicture();
}

void VlxUiSpnlUnrecognisedTag::centrePicture() {
    m_picture->setPosition((content().width() - m_picture->width()) / 2, m_picture->y());
    repaint();
}

void VlxUiSpnlUnrecognisedTag::resized(UiComponent& component, int32_t width, int32_t height) {
    if (&component == this) {
        centrePicture();
    }
    UiComponent::EventHandler::resized(component, width, height);
}

void VlxUiSpnlUnrecognisedTag::onPanelActivated() {
    m_picture->requestFocus(true);
}

const UiMenuSpec* VlxUiSpnlUnrecognisedTag::softkeyMenu() {
    // The menu is built on the first call and kept for the life of the panel, so its texts stay as
    // they were then and the returned pointer stays valid.
    if (m_menu) {
        return m_menu.get();
    }
    VlxAppMgr& mgr = manager();
    m_menu = std::make_unique<UiMenuSpec>();
    m_menu->add(CommandTagNow, mgr.message(VlxAppMgr::MessageTagNow), this);
    UiMenuSpec& more = m_menu->add(CommandMenu, mgr.message(VlxAppMgr::MessageMenu), this);
    more.add(CommandHome, mgr.message(VlxAppMgr::MessageHome), this);
    addHomeMenuItems(more, mgr,
                     {CommandMyTags, CommandTagChart, CommandSearch, CommandHelp, CommandSettings,
                      CommandExit},
                     this);
    return m_menu.get();
}

uint32_t VlxUiSpnlUnrecognisedTag::initialMenuItem(UiScreen&, const UiMenuSpec& menu) {
    return menu.identifier() == CommandMenu ? CommandHome : 0;
}

void VlxUiSpnlUnrecognisedTag::onBack() {
    goHome();
}

void VlxUiSpnlUnrecognisedTag::goHome() {
    const VlxAppMgr::StartupChoice choice = manager().startupScreen(true);
    manager().showScreen(choice.screen, choice.mode, false);
}

void VlxUiSpnlUnrecognisedTag::menuItemSelected(UiScreen&, uint32_t identifier, const Text&) {
    VlxAppMgr& mgr = manager();
    switch (identifier) {
    case CommandTagNow:
        mgr.showTagNow(false);
        break;
    case CommandHome:
        goHome();
        break;
    case CommandMyTags:
        if (mgr.data().myTagCount() != 0) {
            mgr.showScreen(VlxAppMgr::ScreenTagList, 1, false);
        } else {
            goHome();
        }
        break;
    case CommandTagChart:
        mgr.showTagChart(false);
        break;
    case CommandSearch:
        mgr.openSearchPage();
        break;
    case CommandHelp:
        showHelp();
        break;
    case CommandSettings:
        mgr.showScreen(VlxAppMgr::ScreenOptions, 1, true);
        break;
    case CommandExit:
        mgr.exit();
        break;
    default:
        break;
    }
}
