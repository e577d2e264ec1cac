/*
 * Runs the settings panel: one mode value picks which of four page containers is visible, and
 * refresh() is the place where it changes. Clicks, soft keys and Back end in refresh() for another
 * page or in leave() for another screen. Option changes live in m_editor until they are saved, and
 * showOptionImages() draws them from there. The panel owns the pages, buttons and labels, while
 * the containers hold plain pointers to them, so the destructor has to detach them first.
 */
#include "screens/VlxUiSpnlOptions.h"

#include "logic/VlxAppLogicMarketplace.h"
#include "screens/VlxScreenLabels.h"
#include "screens/VlxScreenMenus.h"
#include "screens/VlxUiSpnlTagList.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxDeviceProfile.h"
#include "settings/VlxResMgr.h"
#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiContainer.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiLabel.h"
#include "toolkit/UiScreen.h"

#include <algorithm>
#include <sys/utsname.h>

namespace {

// Indexed by the header value worked out in refresh(): main, General, About, diagnostics.
constexpr uint32_t MessageHeaders[4] = {0x00010023, 0x00010024, 0x00010027, 0x00010028};
constexpr uint32_t MessageMainButtons[5] = {0x0001004F, 0x00010052, 0x00010053, 0x00010054,
                                            0x00010055};
// Runs parallel to MessageMainButtons: entry i is the command sent by the button with label i, so
// both arrays must be reordered together.
constexpr uint32_t MainCommands[5] = {VlxUiSpnlOptions::CommandGeneral, VlxUiSpnlOptions::CommandTerms,
                                      VlxUiSpnlOptions::CommandUpgrade,
                                      VlxUiSpnlOptions::CommandDeleteAll, VlxUiSpnlOptions::CommandAbout};
constexpr uint32_t MessageTagOnStartup = 0x00010056;
constexpr uint32_t MessageUseVibration = 0x00010057;
constexpr uint32_t MessageAbout = 0x0001005C;
constexpr uint32_t MessageSaveTitle = 0x40010083;
constexpr uint32_t MessageSaveQuestion = 0x40010084;
constexpr uint32_t MessageUpgradeTitle = 0x40010065;
constexpr uint32_t MessageUpToDate = 0x40010066;
constexpr uint32_t MessageDeleteAllTitle = 0x40010085;
constexpr uint32_t MessageDeleteAllQuestion = 0x40010086;
constexpr uint32_t MessageDeleteAllTitle2 = 0x40010087;
constexpr uint32_t MessageDeleteAllQuestion2 = 0x40010088;
constexpr uint32_t MessageDeletedTitle = 0x40010063;
constexpr uint32_t MessageDeleted = 0x40010064;
constexpr uint32_t MessageErrorTitle = 0xC0020001;
constexpr uint32_t MessageDeleteAllFailed = 0xC0020006;
constexpr uint32_t MessageLanguageName = 0x40000001;
constexpr uint32_t MessageLanguageCode = 0x40000002;
constexpr int32_t ImageOn = 30;
constexpr int32_t ImageOff = 31;
// Yes, No and Cancel.
constexpr uint32_t TypeYesNoCancel = 5;


// Turns an empty text into no value, so that the diagnostics can tell a missing entry from a set
// one.
OptText present(const Text& text) {
    return text.empty() ? OptText() : OptText(text);
}

} // namespace

// Builds all four pages once; switching later only changes which one is visible. The fonts come
// first because pages, buttons and labels are made with them. The vibration callback keeps a
// reference to the manager, which therefore has to outlive the panel.
VlxUiSpnlOptions::VlxUiSpnlOptions(VlxAppMgr& manager, uint32_t mode)
    : VlxUiScreenPanel(manager),
      m_editor(manager.settings(), [&manager](uint32_t ms) { manager.Vibrate(ms); }) {
    setBackgroundColor(0);
    setTransparent(false);
    setClipChildren(false);
    setEventHandler(this);
    m_mainFont = UiFont::create(VlxScreenLabels::Points(manager, 13), 400);
    m_aboutFont = UiFont::create(VlxScreenLabels::Points(manager, 11), 400);
    m_diagnosticsFont = UiFont::create(VlxScreenLabels::Points(manager, 10), 400);
    m_onBitmap = manager.loadBitmap(ImageOn);
    m_offBitmap = manager.loadBitmap(ImageOff);
    // Vertical space between two buttons: none on a smartphone, 10 pixels elsewhere.
    m_gap = VlxDeviceProfile::Load(manager.GetConfigStore()).isSmartphone() ? 0 : 10;

    // The pages keep a 10 pixel margin on each side, hence 20 less in both directions. relayout()
    // uses the same figures, so change them together.
    const int32_t pw = content().width() - 20;
    const int32_t ph = content().height() - 20;
    const auto makePage = [&](const UiFont& font) {
        auto page = std::make_unique<UiContainer>(10, 10, pw, ph);
        page->setAnchors(true, true, true, true);
        page->setClipChildren(true);
        page->setScrollIndicators(true);
        // The last argument is half the font height, but at least 9: a height of 24 gives 12, a
        // height of 14 gives 9 rather than 7.
        page->setScrollIndicatorStyle(0, 0x505050, static_cast<uint32_t>(std::max(font.height() / 2, 9)));
        return page;
    };
    m_mainPage = makePage(*m_mainFont);
    m_generalPage = makePage(*m_mainFont);
    m_aboutPage = makePage(*m_aboutFont);
    m_diagnosticsPage = makePage(*m_diagnosticsFont);

    const auto style = [&](UiButton& button) {
        button.setStyle(UiButton::Style::Plain, 0, 0);
        button.setColours(0xFFFFFF, 0, 0, 0xE48B14);
        button.setButtonEventHandler(this);
    };
    // These positions and the 10 by 10 size are provisional. relayout() fits the buttons to their
    // labels and stacks them again whenever the main page is laid out.
    int32_t y = 0;
    for (size_t i = 0; i < 5; ++i) {
        auto button = std::make_unique<UiButton>(0, y, 10, 10, manager.message(MessageMainButtons[i]),
                                                 m_mainFont.get(), true, MainCommands[i]);
        button->setAutoSize(false);
        style(*button);
        y += button->height() + m_gap;
        m_mainPage->addChild(button.get());
        m_mainButtons[i] = std::move(button);
    }
    // Unlike the main buttons, these two keep the positions given here, since relayout() does not
    // move them.
    y = 0;
    const uint32_t optionTexts[2] = {MessageTagOnStartup, MessageUseVibration};
    const uint32_t optionCommands[2] = {CommandTagOnStartup, CommandVibrate};
    for (size_t i = 0; i < 2; ++i) {
        // Both options start with the "off" image; showOptionImages() at the end of the
        // constructor puts in the one that matches the stored value.
        auto button = std::make_unique<UiButton>(m_offBitmap.get(), m_offBitmap.get(), 0, y,
                                                 optionCommands[i]);
        button->setAutoSize(true);
        button->setFont(m_mainFont.get());
        button->setText(manager.message(optionTexts[i]), true);
        button->setAlphaBlend(true);
        style(*button);
        y += button->height() + m_gap;
        m_generalPage->addChild(button.get());
        m_optionButtons[i] = std::move(button);
    }

    const auto makeText = [&](const UiFont& font, UiLabel::Align align) {
        auto label = std::make_unique<UiLabel>(0, 0, pw, font.height() + 2, true, Text(), &font,
                                               0xFFFFFF, true);
        label->setColours(0xFFFFFF, true, 0);
        label->setAlignment(align);
        label->setAutoSize(true);
        label->setEnabled(true);
        return label;
    };
    m_aboutLabel = makeText(*m_aboutFont, UiLabel::Align::Centre);
    Text about;
    const VlxAppMgr::Version& version = manager.version();
    // The message holds inserts: the resource manager formats it with them.
    manager.resources()
        .GetText(MessageAbout, &about, {text::fromUtf8(version.text), text::fromUtf8(version.buildLabel)})
        .ignore();
    m_aboutLabel->setText(about);
    m_aboutPage->addChild(m_aboutLabel.get());
    // Stays empty until refresh() opens the diagnostics page and fills it.
    m_diagnosticsLabel = makeText(*m_diagnosticsFont, UiLabel::Align::Left);
    m_diagnosticsPage->addChild(m_diagnosticsLabel.get());

    addChild(m_mainPage.get());
    addChild(m_generalPage.get());
    addChild(m_aboutPage.get());
    addChild(m_diagnosticsPage.get());
    // Needs the pages, buttons and labels in place, because refresh() shows, hides and lays them
    // out. A mode of 0 opens the main page.
    refresh(mode);
    showOptionImages();
}

// Members are destroyed in reverse order of declaration, so the buttons and labels go before the
// pages that point to them. Emptying the containers first keeps them from reaching children that
// no longer exist.
VlxUiSpnlOptions::~VlxUiSpnlOptions() {
    m_mainPage->removeAllChildren();
    m_generalPage->removeAllChildren();
    m_aboutPage->removeAllChildren();
    m_diagnosticsPage->removeAllChildren();
    removeAllChildren();
}

std::optional<std::u16string> VlxUiSpnlOptions::helpTopic() const {
    return u"settings";
}

// Maps a mode to its container. An unknown mode, including the 0 before the first refresh(), gives
// the main page.
UiContainer& VlxUiSpnlOptions::page(uint32_t mode) {
    switch (mode) {
    case PageGeneral:
        return *m_generalPage;
    case PageAbout:
        return *m_aboutPage;
    case PageDiagnostics:
        return *m_diagnosticsPage;
    default:
        return *m_mainPage;
    }
}

// --- pages ---

void VlxUiSpnlOptions::refresh(uint32_t requested) {
    // With a page number this switches to that page and lays it out again, even if it is already
    // showing. With 0 on a panel that already has a mode, the page stays as it is and only the
    // soft keys and the focus are renewed.
    VlxAppMgr& mgr = manager();
    if (requested != 0 || mode() == 0) {
        uint32_t next = requested != 0 ? requested : PageMain;
        // A number that is no page, such as 3, falls back to the main page.
        if (next != PageMain && next != PageGeneral && next != PageAbout && next != PageDiagnostics) {
            next = PageMain;
        }
        if (next != mode()) {
            m_previousMode = mode();
            setMode(next);
        }
        // The codes that lead to the diagnostics page are accepted on the main page alone.
        setHiddenCodesEnabled(next == PageMain);
        for (uint32_t m : {PageMain, PageGeneral, PageAbout, PageDiagnostics}) {
            page(m).setVisible(m == next);
        }
        // The text is gathered anew on each entry, so it shows the values of that moment, and
        // reading starts from the top.
        if (next == PageDiagnostics) {
            m_diagnosticsPage->resetScroll(true);
            m_diagnosticsLabel->setText(diagnosticsText());
        }
        const size_t header = next == PageGeneral ? 1 : next == PageAbout ? 2 : next == PageDiagnostics ? 3 : 0;
        setHeader(mgr.message(MessageHeaders[header]), true);
        relayout();
        repaint();
    }
    // softkeyMenu() frees the previous menu specification, so the screen is made to let go of it
    // before the new one is built.
    mgr.screen().setMenuBar(nullptr);
    mgr.screen().setMenuBar(softkeyMenu());
    // A panel that is not showing yet, as during construction, must not take the focus;
    // onPanelActivated() sets it later.
    if (mgr.currentPanel() == this) setInitialFocus();
}

// Sizes the four pages, but arranges the content of the visible one only. That is enough because
// refresh() calls this after each change of page.
void VlxUiSpnlOptions::relayout() {
    // Never below 1: a content width of 15 would otherwise give -5.
    const int32_t pw = std::max(1, content().width() - 20);
    const int32_t ph = std::max(1, content().height() - 20);
    for (uint32_t m : {PageMain, PageGeneral, PageAbout, PageDiagnostics}) {
        page(m).setPosition(10, 10);
        page(m).setSize(pw, ph);
    }
    if (mode() == PageMain) {
        int32_t y = 0;
        for (auto& button : m_mainButtons) {
            // A hidden button takes no space, so the ones below it move up.
            if (!button->visibleFlag()) continue;
            // Fitted to the label, but never wider than the page.
            button->setAutoSize(true);
            button->setSize(std::min(button->width(), pw), button->height());
            button->setAutoSize(false);
            button->setPosition(button->x(), y);
            y += button->height() + m_gap;
        }
    } else if (mode() == PageAbout) {
        m_aboutLabel->setSize(pw, m_aboutLabel->height());
        const int32_t h = m_aboutLabel->height();
        // A text lower than the page is centred: 100 in a page of 300 starts at 100. A taller one
        // starts at 0, so that its first lines are not pushed out above the page.
        m_aboutLabel->setPosition(0, h < ph ? (ph - h) / 2 : 0);
    } else if (mode() == PageDiagnostics) {
        m_diagnosticsLabel->setSize(pw, m_diagnosticsLabel->height());
    }
}

// Reached through the event handler set in the constructor. Only a resize of the panel itself
// triggers a new layout; the base handler is called in either case.
void VlxUiSpnlOptions::resized(UiComponent& component, int32_t width, int32_t height) {
    if (&component == this) {
        relayout();
        repaint();
    }
    UiComponent::EventHandler::resized(component, width, height);
}

// Picks the first button of the page, or the label on the two pages that hold nothing but text.
void VlxUiSpnlOptions::setInitialFocus() {
    switch (mode()) {
    case PageGeneral:
        m_optionButtons[0]->requestFocus(true);
        break;
    case PageAbout:
        m_aboutLabel->requestFocus(true);
        m_aboutPage->repaint();
        break;
    case PageDiagnostics:
        m_diagnosticsLabel->requestFocus(true);
        m_diagnosticsPage->repaint();
        break;
    default:
        m_mainButtons[0]->requestFocus(true);
        break;
    }
}

// Clearing the flag means that Back on an About page opened directly leaves the settings instead
// of going to a main page the user never saw.
void VlxUiSpnlOptions::onPanelActivated() {
    m_openedFromMain = false;
    setInitialFocus();
}

void VlxUiSpnlOptions::onPanelDeactivated() {
    // A cancelled request finishes before another panel takes over.
    VlxAppMgr& mgr = manager();
    if (mgr.logic().IsCancelled()) mgr.logic().WaitForIdle(VlxAppLogic::Block::No);
}

// Reads the editor and not the stored settings, so a change that is not saved yet is visible at
// once.
void VlxUiSpnlOptions::showOptionImages() {
    const bool values[2] = {m_editor.value(VlxOptionsEditor::Option::TagOnStartup),
                            m_editor.value(VlxOptionsEditor::Option::Vibrate)};
    for (size_t i = 0; i < 2; ++i) {
        const UiBitmap* image = values[i] ? m_onBitmap.get() : m_offBitmap.get();
        m_optionButtons[i]->setImages(image, image);
        m_optionButtons[i]->repaint();
    }
}

// --- soft keys and Back ---

const UiMenuSpec* VlxUiSpnlOptions::softkeyMenu() {
    // The panel owns the specification. A pointer returned earlier dangles after the next call,
    // which is why refresh() clears the menu bar first.
    m_menu = std::make_unique<UiMenuSpec>(
        VlxScreenMenus::OptionsMenu(mode(), VlxScreenLabels::From(manager()), this));
    return m_menu.get();
}

void VlxUiSpnlOptions::menuItemSelected(UiScreen& screen, uint32_t identifier, const Text&) {
    namespace options = VlxScreenMenus::options;
    switch (identifier) {
    case options::Back:
        onBack();
        break;
    case options::Select:
        // Select acts as a click on the focused button; if the focus is on something else, such as
        // a label, nothing happens.
        if (auto* button = dynamic_cast<UiButton*>(screen.focused())) clicked(*button, button->identifier());
        break;
    case options::Ok:
        // OK has a meaning on the General page alone: it stores the options and returns to the
        // main page without asking.
        if (mode() == PageGeneral) {
            m_editor.Save().ignore();
            refresh(PageMain);
        }
        break;
    default:
        break;
    }
}

void VlxUiSpnlOptions::onBack() {
    VlxAppMgr& mgr = manager();
    switch (mode()) {
    case PageGeneral:
        // The question is asked only if an option differs; otherwise Back goes straight to the
        // main page.
        if (m_editor.changed()) {
            const uint32_t answer = mgr.GetUserInterface().ShowMessageBox(
                mgr.message(MessageSaveTitle), mgr.message(MessageSaveQuestion), TypeYesNoCancel,
                VlxUserInterface::AnswerYes);
            // Any answer other than Yes or No counts as Cancel.
            const VlxOptionsEditor::Answer given =
                answer == VlxUserInterface::AnswerYes  ? VlxOptionsEditor::Answer::Yes
                : answer == VlxUserInterface::AnswerNo ? VlxOptionsEditor::Answer::No
                                                       : VlxOptionsEditor::Answer::Cancel;
            // False keeps the user on the page with the edits as they are. Otherwise the images
            // are drawn again, in case the answer changed the editor's values.
            if (!m_editor.LeaveGeneralPage(given)) return;
            showOptionImages();
        }
        refresh(PageMain);
        break;
    case PageAbout:
        // Back retraces the way in: to the main page if its button opened About, else out of the
        // settings.
        if (m_openedFromMain) {
            refresh(PageMain);
        } else {
            leave();
        }
        break;
    case PageDiagnostics:
        refresh(PageMain);
        break;
    default:
        leave();
        break;
    }
}

void VlxUiSpnlOptions::leave() {
    VlxAppMgr& mgr = manager();
    const uint32_t previousId = mgr.previousScreenId();
    // The last argument tells whether the previous screen still exists; deleting the tags, for
    // one, destroys the tag list.
    const VlxOptionsEditor::Destination to = VlxOptionsEditor::LeaveTarget(
        previousId, mgr.previousMode(), m_tagsDeleted, mgr.getScreen(previousId) != nullptr);
    // The settings as their own target would leave the user stuck here, so that case goes home
    // too.
    if (to.home || to.id == VlxAppMgr::ScreenOptions) {
        VlxScreenLabels::ShowHome(mgr);
        return;
    }
    mgr.showScreen(to.id, to.mode, false);
}

// --- buttons ---

void VlxUiSpnlOptions::clicked(UiButton&, uint32_t identifier) {
    // Called by the buttons and also by the Select soft key, through menuItemSelected().
    switch (identifier) {
    case CommandGeneral:
        // Has to be read before refresh(), which changes the mode.
        m_openedFromMain = mode() == PageMain;
        refresh(PageGeneral);
        break;
    case CommandAbout:
        m_openedFromMain = mode() == PageMain;
        refresh(PageAbout);
        break;
    case CommandTerms:
        openTerms();
        break;
    case CommandUpgrade:
        checkForUpgrade();
        break;
    case CommandDeleteAll:
        deleteAllTags();
        break;
    case CommandTagOnStartup:
    case CommandVibrate:
        // Changes the value in the editor only; OK or the question on Back decides whether it is
        // stored.
        m_editor.Toggle(identifier == CommandTagOnStartup ? VlxOptionsEditor::Option::TagOnStartup
                                                          : VlxOptionsEditor::Option::Vibrate);
        showOptionImages();
        break;
    default:
        break;
    }
}

void VlxUiSpnlOptions::openTerms() {
    Text url;
    // Without an address nothing is opened and no message appears.
    if (manager().termsOfUseUrl(url).succeeded()) manager().openUrl(url).ignore();
}

void VlxUiSpnlOptions::checkForUpgrade() {
    uint32_t expected = 0;
    // The check runs a nested loop behind its progress box, in which a
    // second click can arrive.
    if (!m_upgradeBusy.compare_exchange_strong(expected, 1)) return;
    VlxAppMgr& mgr = manager();
    // The code is kept in a local because it is needed again after the message box and after the
    // busy flag is released.
    const uint32_t result = mgr.logic().CheckForUpgrade().code();
    if (result == hr::Ok) {
        mgr.GetUserInterface().ShowMessageBox(mgr.message(MessageUpgradeTitle),
                                              mgr.message(MessageUpToDate), VlxUserInterface::TypeOk,
                                              VlxUserInterface::AnswerOk);
    }
    // Released before the screen change below, since the flag is a member and the panel may be
    // gone afterwards.
    m_upgradeBusy.store(0);
    if (result != hr::Ok && !mgr.settings().GetAppService()) {
        // This deletes the panel: nothing of it is used after.
        mgr.showScreen(VlxAppMgr::ScreenWelcome, 1, false);
    }
}

// Asks twice, with No as the preset answer both times; anything but Yes to either question leaves
// the tags untouched.
void VlxUiSpnlOptions::deleteAllTags() {
    VlxAppMgr& mgr = manager();
    VlxUserInterface& ui = mgr.GetUserInterface();
    if (ui.ShowMessageBox(mgr.message(MessageDeleteAllTitle), mgr.message(MessageDeleteAllQuestion),
                          VlxUserInterface::TypeYesNo,
                          VlxUserInterface::AnswerNo) != VlxUserInterface::AnswerYes) {
        return;
    }
    if (ui.ShowMessageBox(mgr.message(MessageDeleteAllTitle2), mgr.message(MessageDeleteAllQuestion2),
                          VlxUserInterface::TypeYesNo,
                          VlxUserInterface::AnswerNo) != VlxUserInterface::AnswerYes) {
        return;
    }
    // Works on a local copy, which goes back to the manager only if the deletion succeeded.
    uint32_t similarKey = mgr.similarTracksKey();
    const HResult result = VlxOptionsEditor::DeleteAllTags(mgr.data(), mgr.settings(), similarKey);
    Text title;
    Text body;
    if (result.succeeded()) {
        mgr.setSimilarTracksKey(similarKey);
        // The remembered selections of the three modes would point to deleted records, so they are
        // reset to 0.
        for (uint32_t mode : {1u, 2u, 3u}) mgr.setSelectedRecord(mode, 0);
        // The lists and details showed what is gone.
        mgr.destroyScreen(VlxAppMgr::ScreenTagList).ignore();
        mgr.destroyScreen(VlxAppMgr::ScreenTrackDetails).ignore();
        title = mgr.message(MessageDeletedTitle);
        body = mgr.message(MessageDeleted);
    } else {
        // The title takes the error code as its insert.
        mgr.resources().GetText(MessageErrorTitle, &title, {result.code()}).ignore();
        body = mgr.message(MessageDeleteAllFailed);
    }
    ui.ShowMessageBox(title, body, VlxUserInterface::TypeOk, VlxUserInterface::AnswerOk);
    // A list that survived a failed deletion shows what is left.
    if (auto* list = static_cast<VlxUiSpnlTagList*>(mgr.getScreen(VlxAppMgr::ScreenTagList));
        list != nullptr && list->mode() == 1) {
        list->Reload();
    }
    m_tagsDeleted = true;
}

// Collects the values into one structure and leaves the wording to the editor's DiagnosticsText().
// Texts passed through present() count as missing when empty.
Text VlxUiSpnlOptions::diagnosticsText() const {
    VlxAppMgr& mgr = manager();
    VlxAppSettings& settings = mgr.settings();
    VlxOptionsEditor::Diagnostics d;
    d.applicationId = present(settings.GetApplicationIdentifier());
    d.deviceId = settings.GetDeviceIdText();
    d.configService = present(settings.GetConfigServiceName());
    d.appService = settings.GetAppService();
    d.hostName = present(settings.GetServerHostName());
    d.pivraModel = settings.GetDeviceModelName();
    d.deviceModel = present(mgr.GetOemInfo());
    utsname system{};
    // If uname() fails, the platform entry stays unset and the rest is still shown.
    if (uname(&system) == 0) {
        d.platform = text::fromUtf8(std::string(system.sysname) + " " + system.release + "; " +
                                    text::toUtf8(VlxDeviceProfile::Load(mgr.GetConfigStore()).platformType()));
    }
    d.imei = mgr.GetSerialNumber();
    d.imsi = mgr.GetSubscriberNumber();
    const auto& duid = settings.GetDeviceUniqueId();
    std::string hex;
    static const char digits[] = "0123456789ABCDEF";
    // Writes two digits per byte, high half first: 0x3F gives 3 and 15, so "3F". No bytes give an
    // empty text, which present() turns into a missing value.
    for (uint8_t b : duid) {
        hex += digits[b >> 4];
        hex += digits[b & 15];
    }
    d.duid = present(text::fromUtf8(hex));
    d.languageCode = present(mgr.message(MessageLanguageCode));
    d.languageName = present(mgr.message(MessageLanguageName));
    return VlxOptionsEditor::DiagnosticsText(d);
}
