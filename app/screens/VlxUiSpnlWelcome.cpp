/*
 * Presents set-up and home in one panel, whose mode decides what is visible. A call to refresh
 * with a mode sets it, lets applyMode choose texts and visibility, then has relayout place
 * everything, so relayout relies on visibility being settled. startSetup runs the set-up on a
 * worker that holds the shared Setup object rather than the panel; the result comes back as a
 * posted message to finishSetup, which picks the next mode or screen. Meanwhile animate moves the
 * dots. Members own the widgets, and the containers get raw pointers to them.
 */
#include "screens/VlxUiSpnlWelcome.h"

#include "imaging/WmImage.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "screens/VlxAdvertSlot.h"
#include "screens/VlxHomeMenu.h"
#include "screens/VlxLoadingDots.h"
#include "screens/VlxUiAdvert.h"
#include "platform/Clock.h"
#include "settings/VlxAppSettings.h"
#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiContainer.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiLabel.h"

#include <algorithm>

namespace {

constexpr uint32_t MessageSetupTitle = 0x0001002F;
constexpr uint32_t MessageSetupBody = 0x00010037;
constexpr uint32_t MessageSettingUp = 0x00010030;
constexpr uint32_t MessageHomeBody = 0x0001003A;
constexpr uint32_t MessageHomeBodyStartup = 0x0001003B;
constexpr uint32_t MessageTerms = 0x0001002C;
constexpr uint32_t MessageTagNowButton = 0x0001002A;
constexpr uint32_t MessageMyTagsButton = 0x0001002B;
constexpr uint32_t MessageSetup = 0x0001000D;
constexpr uint32_t MessageMyTagsTitle = 0x40010061;
constexpr uint32_t MessageNoTags = 0x40010062;

constexpr int32_t ImagePicture = 26;
// First of four consecutive images. The constructor relies on their order: Tag Now focused, Tag
// Now normal, My Tags focused, My Tags normal.
constexpr int32_t ImageTagNowFocused = 32;
constexpr UiColour Grey = 0x808080;


// Converts points to pixels, rounded to the nearest: 10 points at 96 dpi give (960 + 36) / 72 =
// 13. The 64-bit product keeps the multiplication from overflowing.
int32_t points(VlxAppMgr& manager, int32_t pt) {
    return static_cast<int32_t>((int64_t{manager.screen().dpi().y} * pt + 36) / 72);
}

} // namespace

// What the set-up thread and the UI thread share.
struct VlxUiSpnlWelcome::Setup {
    // Atomic because the worker clears it when set-up ends while animate reads it for the panel.
    std::atomic<bool> settingUp{false};
    VlxLoadingDots dots;
};

VlxUiSpnlWelcome::VlxUiSpnlWelcome(VlxAppMgr& manager, uint32_t mode)
    : VlxUiScreenPanel(manager), m_setup(std::make_shared<Setup>()) {
    setBackgroundColor(0);
    setTransparent(false);
    setEventHandler(this);
    m_titleFont = UiFont::create(points(manager, 10), 400);
    m_termsFont = UiFont::create(points(manager, 10), 400);
    m_bodyFont = UiFont::create(points(manager, 10), 400);
    m_buttonFont = UiFont::create(points(manager, 10), 400);
    const int32_t cw = content().width();
    const int32_t ch = content().height();

    // Bottom bar with the two image buttons.
    for (uint32_t i = 0; i < 4; ++i) {
        m_buttonBitmaps[i] = manager.loadBitmap(static_cast<int32_t>(ImageTagNowFocused + i));
    }
    // Both buttons start at the largest width and height found among the four bitmaps, or 1 by 1
    // if none loaded, so a missing image cannot give a zero size.
    int32_t bw = 1;
    int32_t bh = 1;
    for (const auto& bitmap : m_buttonBitmaps) {
        if (bitmap) {
            bw = std::max(bw, bitmap->width());
            bh = std::max(bh, bitmap->height());
        }
    }
    const auto makeButton = [&](uint32_t command, uint32_t textId, const UiBitmap* normal,
                                const UiBitmap* focused) {
        auto button = std::make_unique<UiButton>(normal, focused, 0, 6, command);
        button->setSize(bw, bh);
        button->setEventHandler(this);
        button->setButtonEventHandler(this);
        button->setFont(m_buttonFont.get());
        button->setText(manager.message(textId), true);
        button->setAutoSize(true);
        button->setAlphaBlend(true);
        button->setStyle(UiButton::Style::Rectangle, 0, 0);
        button->setColours(0xFFFFFF, 0, 0, 0xE48B14);
        return button;
    };
    m_tagNowButton = makeButton(CommandTagNowButton, MessageTagNowButton, m_buttonBitmaps[1].get(),
                                m_buttonBitmaps[0].get());
    m_myTagsButton = makeButton(CommandMyTagsButton, MessageMyTagsButton, m_buttonBitmaps[3].get(),
                                m_buttonBitmaps[2].get());
    // The bar takes its height from the finished My Tags button plus 11, so the buttons have to
    // exist before the bar and the main area above it are sized.
    const int32_t barHeight = m_myTagsButton->height() + 11;
    m_bottomBar = std::make_unique<UiContainer>(0, ch - barHeight, cw, barHeight);
    m_bottomBar->setTransparent(false);
    m_bottomBar->setBackgroundColor(0);
    m_bottomBar->setBorder(1, Grey);
    m_bottomBar->setBorderSides(false, true, false, false);
    m_bottomBar->setKeyNavigation(false, 0, 0);
    m_bottomBar->addChild(m_tagNowButton.get());
    m_bottomBar->addChild(m_myTagsButton.get());
    m_bottomBar->setAnchors(true, false, true, true);

    // The scrolling area above it.
    m_mainArea = std::make_unique<UiContainer>(0, 0, cw, ch - barHeight);
    m_mainArea->setAnchors(true, true, true, true);
    m_mainArea->setScrollIndicators(true);
    m_mainArea->setScrollIndicatorStyle(0, 0x505050,
                                        static_cast<uint32_t>(std::max(m_bodyFont->height() / 2, 9)));

    m_topBox = std::make_unique<UiContainer>(0, 0, cw, 10);
    m_topBox->setTransparent(false);
    m_topBox->setBackgroundColor(Grey);
    m_topBox->setAnchors(true, true, true, false);
    m_titleLabel = std::make_unique<UiLabel>(10, 0, cw - 20, m_titleFont->height() + 2, true, Text(),
                                             m_titleFont.get(), 0xFFFFFF, true);
    m_titleLabel->setColours(0xFFFFFF, true, 0);
    m_topBox->addChild(m_titleLabel.get());
    m_termsButton = std::make_unique<UiButton>(5, m_titleLabel->height() + 5, 10, 10,
                                               manager.message(MessageTerms), m_termsFont.get(),
                                               true, CommandTerms);
    // Judged by the longer side, so turning the screen does not change the result: 240 by 320
    // counts as small, 320 by 480 does not. The last style value below is half the font height, so
    // 13 gives 104 >> 4 = 6.
    const bool small = std::max(manager.screen().screenWidth(), manager.screen().screenHeight()) <= 320;
    m_termsButton->setStyle(UiButton::Style::RoundedRectangle, small ? 2 : 4,
                            (m_termsFont->height() * 8) >> 4);
    m_termsButton->setColours(0xFFFFFF, 0xFFFFFF, 0, VlxAppMgr::ColourAccent);
    m_termsButton->setEventHandler(this);
    m_termsButton->setButtonEventHandler(this);
    m_topBox->addChild(m_termsButton.get());

    m_infoBox = std::make_unique<UiContainer>(10, 5, cw - 20, 10);
    m_infoBox->setAnchors(true, true, true, false);
    m_pictureBitmap = manager.loadBitmap(ImagePicture);
    const int32_t pw = m_pictureBitmap ? m_pictureBitmap->width() : 1;
    const int32_t ph = m_pictureBitmap ? m_pictureBitmap->height() : 1;
    m_pictureLabel = std::make_unique<UiLabel>((m_infoBox->width() - pw) / 2, 0, pw, ph,
                                               m_pictureBitmap.get(), false, false);
    m_infoBox->addChild(m_pictureLabel.get());
    m_bodyLabel = std::make_unique<UiLabel>(0, ph, m_infoBox->width(), m_bodyFont->height() + 2,
                                            true, Text(), m_bodyFont.get(), 0xFFFFFF, true);
    m_bodyLabel->setColours(0xFFFFFF, true, 0);
    m_bodyLabel->setAnchors(true, true, true, false);
    m_infoBox->addChild(m_bodyLabel.get());

    // The advert strip, once set-up is done and unless the configuration
    // keeps adverts off this screen.
    const VlxAppSettings& settings = manager.settings();
    // The slot is made only here. If this test fails, m_advert stays null for the life of the
    // panel, which is why the other methods check it before use.
    if (settings.GetSetupState() != 0 &&
        VlxUiAdvert::shownOn(VlxUiAdvert::Home, settings.GetNoAdvertScreens())) {
        m_advert = std::make_unique<VlxAdvertSlot>(*this, cw);
        m_advert->component().setAnchors(true, true, true, false);
        // The strip takes its height from the top of the main area, so whenever it changes the
        // boxes below it have to be placed again.
        m_advert->setChangedHandler([this] {
            if (m_advertHidden) {
                // The mode changed while the fetch ran: the strip stays away.
                m_advert->hide();
            }
            relayout();
            repaint();
        });
        m_mainArea->addChild(&m_advert->component());
    }
    m_mainArea->addChild(m_topBox.get());
    m_mainArea->addChild(m_infoBox.get());
    addChild(m_mainArea.get());
    addChild(m_bottomBar.get());
    // Has to come last: applyMode and relayout use the labels, buttons and containers made above
    // without checking them for null.
    refresh(mode);
}

VlxUiSpnlWelcome::~VlxUiSpnlWelcome() {
    // Members are destroyed in reverse order of declaration, so the bottom buttons go before the
    // bar that points to them. Emptying each container first, and the panel last, means none of
    // them still refers to a destroyed child.
    m_bottomBar->removeAllChildren();
    m_topBox->removeAllChildren();
    m_infoBox->removeAllChildren();
    m_mainArea->removeAllChildren();
    removeAllChildren();
}

std::optional<std::u16string> VlxUiSpnlWelcome::helpTopic() const {
    return mode() == 1 ? u"connection" : u"home";
}

void VlxUiSpnlWelcome::onBack() {
    manager().minimise();
}

// --- modes ---

void VlxUiSpnlWelcome::refresh(uint32_t requested) {
    // Mode 0 means "keep the current mode", or mode 1 if none has been set. In mode 3, refresh(0)
    // skips the whole block below and only renews the menu bar and perhaps the focus, while
    // refresh(3) applies the mode again, even though it is unchanged.
    uint32_t next = requested;
    if (next == 0) {
        next = mode() != 0 ? mode() : 1;
    }
    if (requested != 0 || mode() == 0) {
        if (next != mode()) {
            m_previousMode = mode();
            setMode(next);
        }
        applyMode();
        // The advert is shown on the home screen the system event opens.
        m_advertHidden = !(mode() == 3 && VlxUiAdvert::shownOn(
                                              VlxUiAdvert::Home,
                                              manager().settings().GetNoAdvertScreens()));
        if (m_advert) {
            if (m_advertHidden) {
                m_advert->hide();
            } else {
                m_advert->component().setVisible(true);
            }
            // On the first refresh, from the constructor, the previous mode is still 0 and no
            // advert is requested; onPanelActivated does that once the panel is on screen.
            if (m_previousMode != 0 && m_previousMode != mode()) {
                updateAdvert();
            }
        }
        relayout();
        m_mainArea->resetScroll(true);
        repaint();
    }
    // softkeyMenu replaces m_menu and so destroys the menu handed out before. The bar is cleared
    // first so that it does not keep a pointer to the freed one.
    manager().screen().setMenuBar(nullptr);
    manager().screen().setMenuBar(softkeyMenu());
    if (manager().currentPanel() == this) {
        setInitialFocus();
    }
}

void VlxUiSpnlWelcome::applyMode() {
    VlxAppMgr& mgr = manager();
    const uint32_t m = mode();
    setHiddenCodesEnabled(m == 1);
    const bool setupModes = m == 1 || m == 2;
    m_topBox->setVisible(setupModes);
    m_termsButton->setVisible(m == 1);
    // Must be settled before relayout, which gives the main area the full height when the bar is
    // hidden and places the two buttons only when it is visible.
    m_bottomBar->setVisible(!setupModes);
    m_titleLabel->setAlignment(m == 2 ? UiLabel::Align::Centre : UiLabel::Align::Left);
    if (m == 1) {
        m_titleLabel->setText(mgr.message(MessageSetupTitle));
        m_animationText.clear();
    } else if (m == 2) {
        // The text without dots is kept apart from the label, because animate passes it to the
        // dots at each step. An empty text stops the animation, which is why mode 1 clears it.
        m_animationText = mgr.message(MessageSettingUp);
        m_titleLabel->setText(m_animationText);
    }
    m_bodyLabel->setText(mgr.message(setupModes ? MessageSetupBody
                                                : (m == 3 ? MessageHomeBody : MessageHomeBodyStartup)));
    bool picture = m == 3;
    if (m == 4) {
        UiScreen& screen = mgr.screen();
        // Takes the side that is vertical in orientation 0, so rotation does not change the
        // outcome. A 240 by 320 screen gives 320 and shows the picture; turned to 320 by 240 it
        // takes the width, again 320.
        const int32_t natural = screen.orientation() == 0 ? screen.screenHeight() : screen.screenWidth();
        picture = natural >= 320;
    }
    // A missing bitmap hides the label too, which makes relayout choose the button placement that
    // does not depend on the picture.
    m_pictureLabel->setVisible(picture && m_pictureBitmap != nullptr);
}

void VlxUiSpnlWelcome::relayout() {
    const int32_t cw = content().width();
    const int32_t ch = content().height();
    m_bottomBar->setPosition(0, ch - m_bottomBar->height());
    m_bottomBar->setSize(cw, m_bottomBar->height());
    m_mainArea->setSize(cw, m_bottomBar->visibleFlag() ? ch - m_bottomBar->height() : ch);
    // Running top edge for the strip, the top box and the info box, each taking part only if
    // shown. With a strip of 50 and a top box of 60, the info box lands at 50 + 60 + 5 = 115.
    int32_t y = 0;
    const int32_t boxWidth = m_mainArea->width();
    if (m_advert && m_advert->shown()) {
        UiComponent& strip = m_advert->component();
        strip.setPosition(0, 0);
        strip.setSize(boxWidth, manager().metrics().advertHeight);
        y = strip.height();
    }
    if (m_topBox->visibleFlag()) {
        m_topBox->setSize(boxWidth, m_topBox->height());
        m_titleLabel->setSize(boxWidth - 20, m_titleLabel->height());
        int32_t bottom = m_titleLabel->y() + m_titleLabel->height() + 5;
        if (m_termsButton->visibleFlag()) {
            const int32_t bw = m_termsButton->width();
            // The button needs 5 free pixels on each side. In a box of 240, a button of 100 is
            // centred at (240 - 110) / 2 + 5 = 70, while one of 250 is cut to 230 and placed at 5.
            if (bw + 10 <= boxWidth) {
                m_termsButton->setPosition((boxWidth - (bw + 10)) / 2 + 5, m_titleLabel->height() + 5);
            } else {
                m_termsButton->setSize(boxWidth - 10, m_termsButton->height());
                m_termsButton->setPosition((boxWidth - m_termsButton->width()) / 2,
                                           m_titleLabel->height() + 5);
            }
            bottom = m_termsButton->y() + m_termsButton->height() + 5;
        }
        m_topBox->setSize(boxWidth, bottom);
        m_topBox->setPosition(0, y);
        y += m_topBox->height();
    }
    m_infoBox->setSize(boxWidth - 20, m_infoBox->height());
    m_bodyLabel->setSize(m_infoBox->width(), m_bodyLabel->height());
    int32_t bodyY = 0;
    if (m_pictureLabel->visibleFlag()) {
        m_pictureLabel->setPosition((m_infoBox->width() - m_pictureLabel->width()) / 2, 0);
        bodyY = m_pictureLabel->height();
    }
    m_bodyLabel->setPosition(0, bodyY);
    m_infoBox->setPosition(m_infoBox->x(), y + 5);
    // The body label's height is read only here, after its width and position are set, so a height
    // that changed with the width is taken into account.
    m_infoBox->setSize(m_infoBox->width(), m_bodyLabel->y() + m_bodyLabel->height());

    if (m_bottomBar->visibleFlag()) {
        const int32_t barWidth = m_bottomBar->width();
        const int32_t tw = m_tagNowButton->width();
        const int32_t mw = m_myTagsButton->width();
        const int32_t w = std::max(tw, mw);
        int32_t tx = 0;
        int32_t mx = 0;
        if (!m_pictureLabel->visibleFlag()) {
            // On a narrow bar the leftover space is split into three gaps: width 240 with two
            // buttons of 100 gives a gap of 13 and positions 13 and 126. On a wide one the gap
            // between the buttons is a whole button: width 400 gives 50 and 250.
            if (barWidth < 3 * w) {
                const int32_t g = (barWidth - 2 * w) / 3;
                tx = g + (w - tw) / 2;
                mx = tx + tw + (w - mw) / 2 + g;
            } else {
                tx = (barWidth - 3 * w) / 2 + (w - tw) / 2;
                mx = tx + tw + (w - mw) / 2 + w;
            }
        } else {
            const int32_t pw = m_pictureLabel->width();
            // The buttons are lined up with the points at one and three quarters of the picture's
            // width, moved outwards by half a focused image. Take a bar of 320, a picture of 200
            // at 60, focused images of 40 and buttons of 100: tx is 60 + 50 - 20 - 50 = 40 and mx
            // is 60 + 150 + 20 - 50 = 180. The min and max keep Tag Now left of the bar's centre
            // and My Tags right of it.
            const int32_t q = pw * 25 / 100;
            const int32_t p = m_infoBox->x() + m_pictureLabel->x() - m_bottomBar->x();
            const int32_t focusedTag = m_buttonBitmaps[0] ? m_buttonBitmaps[0]->width() : 0;
            const int32_t focusedMy = m_buttonBitmaps[2] ? m_buttonBitmaps[2]->width() : 0;
            tx = std::min(p + q - focusedTag / 2 - w / 2, barWidth / 2 - w);
            mx = std::max(p + (pw - q) + focusedMy / 2 - w / 2, barWidth / 2);
        }
        // Under a narrow picture the points can fall outside the bar: the
        // buttons stay whole on it and never overlap.
        tx = std::clamp(tx, 0, std::max(0, barWidth - tw - mw));
        mx = std::clamp(mx, tx + tw, std::max(tx + tw, barWidth - mw));
        m_tagNowButton->setPosition(tx, m_tagNowButton->y());
        m_myTagsButton->setPosition(mx, m_myTagsButton->y());
    }
}

void VlxUiSpnlWelcome::setInitialFocus() {
    if (mode() == 1) {
        m_termsButton->requestFocus(true);
    } else if (m_bottomBar->visibleFlag()) {
        m_tagNowButton->requestFocus(false);
    } else {
        // Reached in mode 2 only, where both the terms button and the bottom bar are hidden.
        m_infoBox->requestFocus(false);
    }
}

void VlxUiSpnlWelcome::onPanelActivated() {
    setInitialFocus();
    updateAdvert();
}

void VlxUiSpnlWelcome::updateAdvert() {
    // Does nothing until this is the current panel, so a panel that is being built or is in the
    // background requests no advert.
    if (!m_advert || m_advertHidden || manager().currentPanel() != this) {
        return;
    }
    const bool wasShown = m_advert->shown();
    m_advert->request(VlxUiAdvert::Home, 0);
    // Covers a strip that appears or vanishes during the request itself; later changes arrive
    // through the handler set in the constructor.
    if (wasShown != m_advert->shown()) {
        relayout();
        repaint();
    }
}

const VlxUiAdvert* VlxUiSpnlWelcome::advert() const {
    return m_advert ? &m_advert->component() : nullptr;
}

void VlxUiSpnlWelcome::resized(UiComponent& component, int32_t width, int32_t height) {
    // The buttons report their events here as well, and relayout can resize the terms button.
    // Reacting to the panel alone keeps relayout from setting itself off again.
    if (&component == this) {
        relayout();
        updateAdvert();
    }
    UiComponent::EventHandler::resized(component, width, height);
}

// --- soft keys and commands ---

const UiMenuSpec* VlxUiSpnlWelcome::softkeyMenu() {
    VlxAppMgr& mgr = manager();
    // Built anew on each call because the items depend on the mode. A pointer returned earlier is
    // no longer valid once m_menu is replaced.
    auto menu = std::make_unique<UiMenuSpec>();
    const uint32_t m = mode();
    if (m == 1) {
        menu->add(CommandExit, mgr.message(VlxAppMgr::MessageExit), this);
        menu->add(CommandSetup, mgr.message(MessageSetup), this);
    } else if (m == 2) {
        menu->add(CommandExit, mgr.message(VlxAppMgr::MessageExit), this);
        menu->add(CommandCancel, mgr.message(VlxAppMgr::MessageCancel), this);
    } else {
        menu->add(CommandTagNow, mgr.message(VlxAppMgr::MessageTagNow), this);
        UiMenuSpec& more = menu->add(CommandMenu, mgr.message(VlxAppMgr::MessageMenu), this);
        addHomeMenuItems(more, mgr,
                         {CommandMyTags, CommandTagChart, CommandSearch, CommandHelp,
                          CommandSettings, CommandExit},
                         this);
    }
    m_menu = std::move(menu);
    return m_menu.get();
}

uint32_t VlxUiSpnlWelcome::initialMenuItem(UiScreen&, const UiMenuSpec&) {
    return 0;
}

void VlxUiSpnlWelcome::menuItemSelected(UiScreen&, uint32_t identifier, const Text&) {
    VlxAppMgr& mgr = manager();
    const uint32_t m = mode();
    // These are menu identifiers only. Some values are shared with the buttons, for example 3 for
    // both CommandCancel and CommandTagNowButton, so button presses are kept apart in clicked.
    switch (identifier) {
    case CommandExit:
        mgr.exit();
        break;
    case CommandSetup:
        // Setup counts only in mode 1 and Cancel only in mode 2, so a choice that arrives after
        // the mode has changed is ignored.
        if (m == 1) {
            startSetup();
        }
        break;
    case CommandCancel:
        if (m == 2) {
            mgr.logic().Cancel();
            // Cleared here without waiting for the worker, so the dots stop at once. When the
            // worker does end with hr::Abort, finishSetup leaves the screen as this branch set it.
            m_setup->settingUp.store(false);
            m_animationText.clear();
            refresh(1);
        }
        break;
    case CommandTagNow:
        mgr.showTagNow(true);
        break;
    case CommandMyTags:
        mgr.showScreen(VlxAppMgr::ScreenTagList, 1, false);
        break;
    case CommandTagChart:
        mgr.showTagChart(true);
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
    default:
        break;
    }
}

void VlxUiSpnlWelcome::clicked(UiButton& button, uint32_t identifier) {
    VlxAppMgr& mgr = manager();
    if (&button == m_termsButton.get() && identifier == CommandTerms) {
        Text url;
        // If no address is available the press has no effect, and a failure to open it is
        // deliberately ignored.
        if (mgr.termsOfUseUrl(url).succeeded()) {
            mgr.openUrl(url).ignore();
        }
    } else if (identifier == CommandTagNowButton) {
        mgr.showTagNow(true);
    } else if (identifier == CommandMyTagsButton) {
        showMyTags();
    }
}

void VlxUiSpnlWelcome::showMyTags() {
    VlxAppMgr& mgr = manager();
    // An empty list is answered with a message box, and the home screen stays where it is.
    if (mgr.data().myTagCount() != 0) {
        mgr.showScreen(VlxAppMgr::ScreenTagList, 1, false);
        return;
    }
    mgr.GetUserInterface().ShowMessageBox(mgr.message(MessageMyTagsTitle), mgr.message(MessageNoTags),
                                          VlxUserInterface::TypeOk, VlxUserInterface::AnswerOk);
}

// --- set-up ---

void VlxUiSpnlWelcome::startSetup() {
    uint32_t expected = 0;
    // Keeps a second call out while this method is still running; the flag is released at its end,
    // not when set-up finishes. After that, mode 2 keeps set-up from starting twice, since
    // CommandSetup is accepted only in mode 1.
    if (!m_setupBusy.compare_exchange_strong(expected, 1)) {
        return;
    }
    VlxAppMgr& mgr = manager();
    // A cancelled run may still be winding down, so this blocks until the logic is idle before a
    // new one starts.
    if (mgr.logic().IsCancelled()) {
        mgr.logic().WaitForIdle(VlxAppLogic::Block::Yes);
    }
    // The worker gets its own reference to the shared state and a copy of the serial number, never
    // this, so the panel may be destroyed while set-up runs. The manager is captured by reference
    // and has to outlive the worker.
    std::shared_ptr<Setup> setup = m_setup;
    const uint64_t serial = this->serial();
    setup->dots.restart();
    // Set before the worker starts. In the other order, a quick worker could clear the flag first
    // and this line would then leave it set for good.
    setup->settingUp.store(true);
    mgr.startWorker([setup, serial, &mgr] {
        const uint32_t result = mgr.logic().Setup().code();
        setup->settingUp.store(false);
        mgr.post([&mgr, serial, result] {
            // The panel is looked up again when the message is handled, since it may be gone by
            // then. Comparing serial numbers drops a result meant for an earlier panel that has
            // since been replaced by another at the same screen number.
            auto* panel = static_cast<VlxUiSpnlWelcome*>(mgr.getScreen(VlxAppMgr::ScreenWelcome));
            if (panel != nullptr && panel->serial() == serial) {
                panel->finishSetup(result);
            }
        });
    });
    refresh(2);
    m_setupBusy.store(0);
}

void VlxUiSpnlWelcome::finishSetup(uint32_t result) {
    VlxAppMgr& mgr = manager();
    if (result == hr::Ok) {
        const VlxAppMgr::StartupChoice choice = mgr.startupScreen(false);
        // When the next screen is this one, the panel just changes its mode instead of being shown
        // anew.
        if (choice.screen == VlxAppMgr::ScreenWelcome) {
            refresh(choice.mode);
        } else {
            mgr.showScreen(choice.screen, choice.mode, false);
        }
    } else if (result != hr::Abort) {
        refresh(1);
    }
}

bool VlxUiSpnlWelcome::animate() {
    bool busy = VlxUiScreenPanel::animate();
    Setup& setup = *m_setup;
    // Both tests are needed: the flag says that set-up is running, and the text is there only once
    // applyMode has prepared the title for it.
    if (setup.settingUp.load() && !m_animationText.empty() &&
        setup.dots.step(m_animationText, *m_titleLabel)) {
        busy = true;
    }
    return busy;
}

// --- bottom bar focus and keys ---

bool VlxUiSpnlWelcome::isBottomButton(const UiComponent* component) const {
    // A null component gives false, so focus that goes to or comes from nowhere counts as outside
    // the bar.
    return component == m_tagNowButton.get() || component == m_myTagsButton.get();
}

void VlxUiSpnlWelcome::focusLost(UiComponent& component, UiComponent* other) {
    // The highlight changes only when focus crosses the edge of the bar; moving between its two
    // buttons leaves it alone, which avoids needless repaints.
    if (isBottomButton(&component) && !isBottomButton(other)) {
        m_bottomBar->setBackgroundColor(0);
        m_bottomBar->repaint();
    }
    UiComponent::EventHandler::focusLost(component, other);
}

void VlxUiSpnlWelcome::focusGained(UiComponent& component, UiComponent* other) {
    if (isBottomButton(&component) && !isBottomButton(other)) {
        m_bottomBar->setBackgroundColor(0x333333);
        m_bottomBar->repaint();
    }
    UiComponent::EventHandler::focusGained(component, other);
}

bool VlxUiSpnlWelcome::key(UiComponent& component, uint32_t key, bool isDown) {
    if (isDown && key == vk::Left && &component == m_myTagsButton.get()) {
        if (m_tagNowButton->isVisible()) {
            m_tagNowButton->requestFocus(true);
        }
        // The key counts as handled even if the other button is not visible, so it is not passed
        // on to the default handling.
        return true;
    }
    if (isDown && key == vk::Right && &component == m_tagNowButton.get()) {
        if (m_myTagsButton->isVisible()) {
            m_myTagsButton->requestFocus(true);
        }
        return true;
    }
    return UiComponent::EventHandler::key(component, key, isDown);
}

bool VlxUiSpnlWelcome::settingUp() const {
    return m_setup->settingUp.load();
}
