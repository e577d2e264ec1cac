/*
 * Drives one track record through a fixed cycle: a mode and a record id are turned into an index,
 * the record at that index is read, the labels are filled, and a background load is started whose
 * result is filled in when it arrives. The UI thread owns the shown state; the loader's result is
 * posted back to it and dropped unless it belongs to the latest load. Every content change ends in
 * a new layout, because rows, buttons and the status line come and go. The buttons open one reused
 * dialog, ask for similar tracks or delete the tag. The mode must be set before a track is shown,
 * since it selects the collection that the index counts in.
 */
#include "screens/VlxUiSpnlTrackDetails.h"

#include "device/VlxLauncher.h"
#include "logic/VlxAppCore.h"
#include "logic/VlxAppLogicMarketplace.h"
#include "screens/VlxScreenLabels.h"
#include "screens/VlxScreenMenus.h"
#include "screens/VlxUiSpnlTagList.h"
#include "settings/VlxAppSettings.h"
#include "settings/VlxResMgr.h"
#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiContainer.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiLabel.h"
#include "toolkit/UiScreen.h"

#include <algorithm>

namespace {

constexpr uint32_t MessageTagDetails = 0x0001001F;
constexpr uint32_t MessageTrackDetails = 0x00010020;
constexpr uint32_t MessageLoading = 0x00010040;
constexpr uint32_t MessageBusy = 0x00010041;
constexpr uint32_t MessageUnavailable = 0x00010042;
// Indexed together with m_captions and m_values, so the order has to match the row array in fill:
// album, genre, label, tagged.
constexpr uint32_t MessageCaptions[4] = {0x00010043, 0x00010044, 0x00010045, 0x00010046};
constexpr uint32_t MessageBuy = 0x00010047;
constexpr uint32_t MessageMoreInfo = 0x00010048;
constexpr uint32_t MessageShareTag = 0x00010049;
constexpr uint32_t MessageShareCaption = 0x0001004A;
constexpr uint32_t MessageSms = 0x0001004B;
constexpr uint32_t MessageEmail = 0x0001004C;
constexpr uint32_t MessageCancel = 0x0001000A;
constexpr uint32_t MessageSimilarTitle = 0x4001007C;
constexpr uint32_t MessageNoSimilar = 0x4001007D;
constexpr uint32_t MessageDeleteTitle = 0x40010081;
constexpr uint32_t MessageDeleteQuestion = 0x40010082;
constexpr uint32_t MessageErrorTitle = 0xC0020001;
constexpr uint32_t MessageDeleteFailed = 0xC0020005;

// The button images: Buy, More Info, Similar, Share Tag, Delete Tag.
constexpr int32_t ButtonImages[5] = {19, 20, 23, 21, 22};
constexpr UiColour Grey = 0x808080;
constexpr uint32_t DialogCancel = 1;


// An absent text becomes an empty string, so the header is given something to draw for a track
// without a title or artists.
std::string utf8Of(const OptText& t) {
    return t ? text::toUtf8(*t) : std::string();
}

} // namespace

// Builds the components once at provisional positions; relayout places them later. Containers get
// raw pointers, while the unique_ptr members keep ownership. The fonts come first because the
// labels and the header are given pointers to them.
VlxUiSpnlTrackDetails::VlxUiSpnlTrackDetails(VlxAppMgr& manager, uint32_t mode)
    : VlxUiScreenPanel(manager) {
    setBackgroundColor(0);
    setTransparent(false);
    setEventHandler(this);
    m_loadingText = manager.message(MessageLoading);
    m_busyText = manager.message(MessageBusy);
    m_unavailableText = manager.message(MessageUnavailable);
    m_titleFont = UiFont::create(VlxScreenLabels::Points(manager, 12), 700);
    m_textFont = UiFont::create(VlxScreenLabels::Points(manager, 10), 400);

    const int32_t cw = content().width();
    m_scroll = std::make_unique<UiContainer>(0, 0, cw, content().height());
    m_scroll->setAnchors(true, true, true, true);
    m_scroll->setScrollIndicators(true);
    // The indicator size follows the text height but never drops below 9: a font height of 30
    // gives 15, a height of 16 would give 8 and is raised to 9.
    m_scroll->setScrollIndicatorStyle(0, 0x505050,
                                      static_cast<uint32_t>(std::max(m_textFont->height() / 2, 9)));

    const auto sizeClass = static_cast<uint32_t>(
        VlxResMgr::ScreenSizeClass(manager.screen().screenWidth(), manager.screen().screenHeight()));
    const auto cover = static_cast<int32_t>(manager.GetResultOptions().coverArtSize);
    m_header = std::make_unique<VlxUiTrackHeader>(0, 0, cw, cover, m_titleFont.get(),
                                                  m_textFont.get(), sizeClass);
    m_header->setStepHandler(this);
    m_noArtImage = manager.loadBitmap(VlxUiSpnlTagList::ImageNoArt);
    m_scroll->addChild(m_header.get());

    // The zero heights and the widths given here last only until relayout, which fill calls at the
    // end of the constructor through refresh.
    for (size_t i = 0; i < 4; ++i) {
        m_captions[i] = std::make_unique<UiLabel>(5, 0, cw / 3, m_textFont->height() + 2, false,
                                                  manager.message(MessageCaptions[i]),
                                                  m_textFont.get(), Grey, true);
        m_captions[i]->setColours(Grey, true, 0);
        m_captions[i]->setEnabled(false);
        // Values keep the width the layout gives them, so a long album or
        // label ends with an ellipsis instead of running off the screen.
        m_values[i] = std::make_unique<UiLabel>(cw / 3, 0, cw - cw / 3 - 5, m_textFont->height() + 2,
                                                false, Text(), m_textFont.get(), 0xFFFFFF, false);
        m_values[i]->setColours(0xFFFFFF, true, 0);
        m_values[i]->setEnabled(false);
        m_scroll->addChild(m_captions[i].get());
        m_scroll->addChild(m_values[i].get());
    }

    // The largest image sets one common size for the five buttons. Starting from 1 keeps the size
    // positive even if no image could be loaded.
    int32_t bw = 1;
    int32_t bh = 1;
    for (size_t i = 0; i < 5; ++i) {
        m_buttonImages[i] = manager.loadBitmap(ButtonImages[i]);
        if (m_buttonImages[i]) {
            bw = std::max(bw, m_buttonImages[i]->width());
            bh = std::max(bh, m_buttonImages[i]->height());
        }
    }
    // The 8 extra units leave 4 above and 4 below each button, matching the y of 4 that relayout
    // uses: images 32 high give a row of 40.
    m_buttonRow = std::make_unique<UiContainer>(0, 0, cw, bh + 8);
    m_buttonRow->setKeyNavigation(true, vk::Left, vk::Right);
    m_buttonRow->setVertical(false);
    for (size_t i = 0; i < 5; ++i) {
        const UiBitmap* image = m_buttonImages[i].get();
        // The identifier is the index plus one, which makes it the Button value that clicked
        // switches on. For the same reason a button is found at its Button value minus one, so the
        // image order and the enum must change together.
        auto button = std::make_unique<UiButton>(image, image, 0, 4, static_cast<uint32_t>(i + 1));
        button->setSize(bw + 6, bh);
        button->setAlphaBlend(true);
        button->setStyle(UiButton::Style::Rectangle, 0, 0);
        button->setColours(0xFFFFFF, 0, 0, 0xE48B14);
        button->setButtonEventHandler(this);
        m_buttonRow->addChild(button.get());
        m_buttons[i] = std::move(button);
    }
    m_scroll->addChild(m_buttonRow.get());

    m_status = std::make_unique<UiLabel>(5, 0, cw - 10, m_textFont->height() + 2, false, Text(),
                                         m_textFont.get(), Grey, true);
    m_status->setColours(Grey, true, 0);
    m_status->setEnabled(false);
    m_scroll->addChild(m_status.get());

    m_advert = std::make_unique<VlxAdvertSlot>(*this, cw);
    // The advert is the last item in the scrolled column, so a change in it calls for a new layout
    // as well as a repaint.
    m_advert->setChangedHandler([this] {
        relayout();
        repaint();
    });
    m_scroll->addChild(&m_advert->component());
    addChild(m_scroll.get());

    // The loader reaches the network only through these two functions. They capture the manager
    // and not the panel, so they don't depend on this object's members.
    m_loader = std::make_unique<VlxTrackDetailsLoader>(
        manager.data(),
        VlxTrackDetailsLoader::Services{
            [&manager](VlxTrack& track) { return manager.logic().FetchTrackLinks(track); },
            [&manager](const Text& url, std::vector<uint8_t>& body) {
                return manager.download(url, VlxAppCore::Cancellable::No, body);
            }},
        [&manager, serial = serial()](std::unique_ptr<VlxTrackDetailsLoader::Result> result) {
            // The result is held by a shared_ptr so that the posted lambda stays copyable, which a
            // captured unique_ptr would prevent.
            std::shared_ptr<VlxTrackDetailsLoader::Result> shared(std::move(result));
            manager.post([&manager, serial, shared]() mutable {
                // The panel may have gone, or been replaced by another of the same kind, between
                // the post and this call. The lambda therefore carries the serial number instead
                // of a this pointer, and the result is delivered only if the details screen is
                // still the panel that asked for it.
                if (!manager.panelAlive(serial)) return;
                auto* panel = static_cast<VlxUiSpnlTrackDetails*>(
                    manager.getScreen(VlxAppMgr::ScreenTrackDetails));
                if (panel == nullptr || panel->serial() != serial) return;
                // A shared_ptr can't give up its object, so the contents are moved into a new
                // Result that the panel can own alone.
                panel->loaded(std::make_unique<VlxTrackDetailsLoader::Result>(std::move(*shared)));
            });
        });
    // This has to come last: refresh reaches show, which fills the labels and calls m_loader, so
    // each of them must exist by now.
    refresh(mode);
}

VlxUiSpnlTrackDetails::~VlxUiSpnlTrackDetails() {
    // The worker ends before what it fills goes.
    m_loader.reset();
    // The children belong to this object's members. Members are destroyed in reverse order of
    // declaration, the buttons before their row for instance, so the containers are emptied first
    // and none is left with a pointer to a destroyed child.
    m_buttonRow->removeAllChildren();
    m_scroll->removeAllChildren();
    removeAllChildren();
}

std::optional<std::u16string> VlxUiSpnlTrackDetails::helpTopic() const {
    return u"tagdetails";
}

// --- modes and tracks ---

void VlxUiSpnlTrackDetails::refresh(uint32_t requested) {
    // The mode is settled first because softkeyMenu builds its entries from it.
    enterMode(requested);
    // softkeyMenu replaces m_menu and so destroys the previous menu. The screen is detached from
    // the old one beforehand, or its menu bar would point to a freed object meanwhile.
    manager().screen().setMenuBar(nullptr);
    manager().screen().setMenuBar(softkeyMenu());
}

void VlxUiSpnlTrackDetails::enterMode(uint32_t requested) {
    VlxAppMgr& mgr = manager();
    // A request of 0 means "keep the current mode", or My Tags on the first entry: 0 while in mode
    // 3 stays 3, 0 with no mode set yet becomes 1.
    const uint32_t next = requested != 0 ? requested : (mode() != 0 ? mode() : 1);
    if (next != mode()) {
        m_previousMode = mode();
        setMode(next);
    }
    // Going from the chart to similar tracks leaves 2 here, and the menu's Back in mode 3 then
    // refreshes with 2.
    if (next != 3) m_originMode = next;
    setHeader(mgr.message(next == 1 ? MessageTagDetails : MessageTrackDetails), true);
    // A tag just made is the newest of My Tags; otherwise the record chosen last.
    uint32_t recordId = mgr.selectedRecord(next);
    if (next == 1 && mgr.currentScreenId() == VlxAppMgr::ScreenTagNow) {
        recordId = mgr.currentTrackRecord();
        mgr.setSelectedRecord(1, recordId);
    }
    int32_t at = VlxTrackDetailsContent::IndexOf(mgr.data(), static_cast<Mode>(next), recordId);
    if (at < 0) {
        // The record went meanwhile (another program deleted it): the track
        // now in the row the list shows selected.
        auto* list = static_cast<VlxUiSpnlTagList*>(mgr.getScreen(VlxAppMgr::ScreenTagList));
        // The list's selected row means something here only if the list shows the same collection,
        // hence the comparison of modes.
        if (list != nullptr && list->mode() == next && list->list().selected() >= 0) {
            const uint32_t count = VlxTrackDetailsContent::CountOf(mgr.data(), static_cast<Mode>(next));
            if (count > 0) {
                // Clamped to the last row: with row 4 selected and 4 records left, index 3 is
                // used.
                at = std::min(list->list().selected(), static_cast<int32_t>(count) - 1);
            }
        }
    }
    // Without any match the first record is tried. If the collection is empty and the read fails,
    // show keeps the track it had.
    show(at >= 0 ? static_cast<uint32_t>(at) : 0);
}

void VlxUiSpnlTrackDetails::show(uint32_t index) {
    VlxAppMgr& mgr = manager();
    VlxTrack read;
    // A record that cannot be read leaves the previous track on screen.
    if (VlxTrackDetailsContent::ReadAt(mgr.data(), static_cast<Mode>(mode()), index, read).succeeded()) {
        m_track = read;
        // The id is set explicitly after the assignment because loaded, showList and deleteTag
        // identify the track by it.
        m_track.SetRecordId(read.recordId());
        m_index = index;
        // Remembering the record lets a later refresh of this mode find the same track again, even
        // if its index has changed.
        mgr.setSelectedRecord(mode(), m_track.recordId());
    }
    // The earlier result holds the cover and add-ons of the previous track. It's dropped before
    // fill, which then hands the header a new cover pointer in place of the one just freed.
    m_load.reset();
    fill();
    startLoad();
    requestAdvert();
}

void VlxUiSpnlTrackDetails::step(int direction) {
    // Widened to a signed 64-bit value so that stepping back from index 0 gives -1 and is
    // rejected, where unsigned arithmetic would wrap to 4294967295. Stepping stops at both ends
    // and doesn't go round.
    const int64_t next = int64_t{m_index} + direction;
    if (next < 0 || next >= VlxTrackDetailsContent::CountOf(manager().data(), static_cast<Mode>(mode()))) {
        return;
    }
    show(static_cast<uint32_t>(next));
}

// Set before fill, which reads it to show the loading text and to leave the cover square empty. It
// also blocks the buttons until loaded clears it.
void VlxUiSpnlTrackDetails::startLoad() {
    m_loading = true;
    m_loadGeneration = m_loader->Load(m_track, static_cast<Mode>(mode()));
    fill();
}

void VlxUiSpnlTrackDetails::loaded(std::unique_ptr<VlxTrackDetailsLoader::Result> result) {
    // Only the latest load counts. If the user steps on while load 5 runs and load 6 is started,
    // result 5 is dropped here and the panel goes on showing "loading" until 6 arrives.
    if (!result || result->generation != m_loadGeneration) return;
    // The loaded track may carry details the stored record lacked, so it replaces the shown one,
    // but only when it's the same record.
    if (result->track.recordId() == m_track.recordId()) {
        m_track = result->track;
        m_track.SetRecordId(result->track.recordId());
    }
    // This frees the previous result and the cover in it, so fill must follow to give the header
    // the new pointer.
    m_load = std::move(result);
    m_loading = false;
    fill();
}

void VlxUiSpnlTrackDetails::fill() {
    const auto mode = static_cast<Mode>(this->mode());
    const VlxTrackDetailsContent::Rows rows =
        VlxTrackDetailsContent::RowsFor(m_track, mode, m_unavailableText);
    const VlxTrackDetailsContent::Row* all[4] = {&rows.album, &rows.genre, &rows.label, &rows.tagged};
    for (size_t i = 0; i < 4; ++i) {
        m_captions[i]->setVisible(all[i]->shown);
        m_values[i]->setVisible(all[i]->shown);
        m_values[i]->setText(all[i]->value);
    }
    // A track without cover art shows the list's no-art image once its load
    // is done (an empty square while it runs).
    const UiBitmap* cover = m_load && m_load->coverArt ? m_load->coverArt.get()
                            : m_loading                 ? nullptr
                                                        : m_noArtImage.get();
    m_header->setTrack(utf8Of(m_track.GetDisplayTitle()), utf8Of(m_track.GetArtistsText()), cover);
    // Deleting is for the user's own tags.
    m_buttons[Delete - 1]->setVisible(mode == Mode::MyTags);
    m_status->setText(m_loading ? m_loadingText : Text());
    m_status->setVisible(m_loading);
    // Must come after the visibility changes above, since relayout reads those flags to decide
    // what takes up space.
    relayout();
    repaint();
}

void VlxUiSpnlTrackDetails::relayout() {
    const int32_t cw = content().width();
    m_scroll->setSize(cw, content().height());
    m_header->setSize(cw, m_header->height());
    int32_t y = m_header->height() + 4;
    const int32_t line = m_textFont->height() + 2;
    // The caption takes a third of the width or five text heights, whichever is less. With a width
    // of 240 and a text height of 14 that is min(80, 70) = 70; the value then starts at 79 and is
    // 156 wide, ending at 235, which leaves the same margin of 5 as on the left.
    const int32_t captionWidth = std::min(cw / 3, m_textFont->height() * 5);
    for (size_t i = 0; i < 4; ++i) {
        // A hidden row doesn't advance y, so the rows below close up.
        if (!m_captions[i]->visibleFlag()) continue;
        m_captions[i]->setPosition(5, y);
        m_captions[i]->setSize(captionWidth, line);
        m_values[i]->setPosition(5 + captionWidth + 4, y);
        m_values[i]->setSize(std::max(1, cw - captionWidth - 14), line);
        y += line + 2;
    }
    y += 4;
    // The buttons share the row's width evenly.
    int32_t shown = 0;
    for (const auto& button : m_buttons) shown += button->visibleFlag() ? 1 : 0;
    // With a width of 240, five buttons get slots of 48 and four get 60. A button 40 wide is
    // centred in its slot, so with five the first stands at 4 and the second at 52.
    const int32_t slot = shown > 0 ? cw / shown : cw;
    int32_t x = 0;
    for (const auto& button : m_buttons) {
        if (!button->visibleFlag()) continue;
        button->setPosition(x + (slot - button->width()) / 2, 4);
        x += slot;
    }
    m_buttonRow->setPosition(0, y);
    m_buttonRow->setSize(cw, m_buttonRow->height());
    y += m_buttonRow->height() + 4;
    m_status->setPosition(5, y);
    m_status->setSize(cw - 10, line);
    // The status line takes up space only while it's visible, so the advert moves up once the load
    // is done.
    if (m_status->visibleFlag()) y += line + 4;
    VlxUiAdvert& advert = m_advert->component();
    advert.setSize(cw, advert.height());
    advert.setPosition(0, y);
}

void VlxUiSpnlTrackDetails::resized(UiComponent& component, int32_t width, int32_t height) {
    if (&component == this) {
        relayout();
        repaint();
    }
    UiComponent::EventHandler::resized(component, width, height);
}

void VlxUiSpnlTrackDetails::onPanelActivated() {
    // With the focus on the header, Left and Right step between tracks straight away.
    m_header->requestFocus(false);
    requestAdvert();
}

void VlxUiSpnlTrackDetails::requestAdvert() {
    // While another panel is current no advert is requested; the slot is only hidden if adverts
    // aren't allowed here. A current screen id of 0 lets the request through even though this
    // panel isn't current.
    if (manager().currentPanel() != this && manager().currentScreenId() != 0) {
        // Asked again when the panel becomes current.
        if (!m_advert->allowedOn(VlxUiAdvert::Tag)) m_advert->hide();
        return;
    }
    m_advert->request(VlxUiAdvert::Tag, m_track.trackId());
    relayout();
}

// --- buttons ---

void VlxUiSpnlTrackDetails::clicked(UiButton&, uint32_t identifier) {
    // The buttons act on the track shown once its load is done.
    if (m_loading) return;
    switch (identifier) {
    case Buy:
        openAddOns(VlxTrackDetailsContent::AddOnFilter::Buy);
        break;
    case MoreInfo:
        openAddOns(VlxTrackDetailsContent::AddOnFilter::MoreInfo);
        break;
    case Similar:
        findSimilar();
        break;
    case Share:
        openShare();
        break;
    case Delete:
        // The button is hidden outside My Tags, but the mode is checked again because deleteTag
        // always deletes from My Tags, where a chart record's id would mean something else.
        if (mode() == 1) deleteTag();
        break;
    default:
        break;
    }
}

VlxUiActionDialogBox& VlxUiSpnlTrackDetails::prepareDialog(const Text& title, const Text& caption) {
    VlxAppMgr& mgr = manager();
    // The dialog is created on first use and kept, so its icon size is fixed then. Title, caption
    // and items are replaced on each call, because the add-on lists and the share choice use the
    // same object.
    if (!m_dialog) {
        m_dialogMenu = std::make_unique<UiMenuSpec>();
        m_dialogMenu->add(DialogCancel, mgr.message(MessageCancel), this);
        const int32_t icon = static_cast<int32_t>(mgr.GetResultOptions().addOnIconSize);
        m_dialog = std::make_unique<VlxUiActionDialogBox>(title, m_dialogMenu.get(), m_textFont.get(),
                                                          4, icon);
        m_dialog->setListener(this);
    }
    m_dialog->setTitle(title);
    m_dialog->setCaption(caption);
    m_dialog->clearItems();
    return *m_dialog;
}

void VlxUiSpnlTrackDetails::runDialog() {
    // The caller must have set m_dialogShare, and m_filter for add-ons, before this: itemChosen
    // gets just a row index and needs them to know what the row stands for.
    m_dialog->doModal();
    repaint();
}

void VlxUiSpnlTrackDetails::openAddOns(VlxTrackDetailsContent::AddOnFilter filter) {
    VlxAppMgr& mgr = manager();
    m_dialogShare = false;
    m_filter = filter;
    const bool buy = filter == VlxTrackDetailsContent::AddOnFilter::Buy;
    VlxUiActionDialogBox& dialog = prepareDialog(mgr.message(buy ? MessageBuy : MessageMoreInfo), Text());
    if (m_load) {
        // Rows are added in the order Filtered returns them. itemChosen runs the same filter over
        // the same add-ons, which is what makes its index point to the right one.
        for (const VlxAddOn* addOn : VlxTrackDetailsContent::Filtered(m_load->addOns, filter)) {
            const UiBitmap* plain = nullptr;
            const UiBitmap* focus = nullptr;
            for (size_t i = 0; i < m_load->iconSets.size(); ++i) {
                // iconSets, plainIcons and focusIcons are parallel, so the position of the
                // add-on's icon set selects both images. An add-on whose set isn't found keeps
                // null for both.
                if (m_load->iconSets[i].get() == addOn->loadedIconSet) {
                    plain = m_load->plainIcons[i].get();
                    focus = m_load->focusIcons[i].get();
                }
            }
            dialog.addIconItem(addOn->typeName.value_or(Text()), plain, focus);
        }
    }
    runDialog();
}

void VlxUiSpnlTrackDetails::openShare() {
    VlxAppMgr& mgr = manager();
    m_dialogShare = true;
    VlxUiActionDialogBox& dialog =
        prepareDialog(mgr.message(MessageShareTag), mgr.message(MessageShareCaption));
    // The order matters: itemChosen takes index 0 as SMS and any other as e-mail.
    dialog.addTextItem(mgr.message(MessageSms));
    dialog.addTextItem(mgr.message(MessageEmail));
    runDialog();
}

void VlxUiSpnlTrackDetails::itemChosen(VlxUiActionDialogBox&, int32_t index) {
    VlxAppMgr& mgr = manager();
    if (m_dialogShare) {
        const VlxLauncher launcher = VlxLauncher::FromSettings(mgr.settings());
        VlxTrackDetailsContent::Share(launcher, m_track,
                                      index == 0 ? VlxTrackDetailsContent::Channel::Sms
                                                 : VlxTrackDetailsContent::Channel::Email)
            .ignore();
        return;
    }
    if (!m_load) return;
    const std::vector<const VlxAddOn*> passing =
        VlxTrackDetailsContent::Filtered(m_load->addOns, m_filter);
    if (index < 0 || static_cast<size_t>(index) >= passing.size()) return;
    // An add-on without an address does nothing.
    if (const OptText& url = passing[static_cast<size_t>(index)]->url; url && !url->empty()) {
        mgr.openUrl(*url).ignore();
    }
}

void VlxUiSpnlTrackDetails::findSimilar() {
    uint32_t expected = 0;
    // A call made while another is still under way returns here. Each way out below must therefore
    // store 0 again, or the Similar button would stay dead for the life of the panel.
    if (!m_similarBusy.compare_exchange_strong(expected, 1)) return;
    VlxAppMgr& mgr = manager();
    const uint32_t trackId = m_track.trackId();
    // The list already held was fetched for this very track, so it's shown without asking again.
    // The test against 0 is needed because 0 is also the key stored after a failure, and a track
    // without an id would otherwise match it.
    if (trackId != 0 && mgr.similarTracksKey() == trackId) {
        m_similarBusy.store(0);
        mgr.showScreen(VlxAppMgr::ScreenTagList, 3, true);
        return;
    }
    const uint32_t result = mgr.logic().GetSimilar(trackId).code();
    if (result == hr::Ok) {
        mgr.setSimilarTracksKey(trackId);
        m_similarBusy.store(0);
        mgr.showScreen(VlxAppMgr::ScreenTagList, 3, true);
        return;
    }
    // With the key cleared, the next attempt asks the service again and doesn't reuse a list that
    // no longer belongs to any track.
    mgr.setSimilarTracksKey(0);
    if (!mgr.settings().GetAppService()) {
        m_similarBusy.store(0);
        mgr.showScreen(VlxAppMgr::ScreenWelcome, 1, false);
        return;
    }
    // Only an empty answer is reported here; other failures go on without a message box from this
    // method.
    if (result == hr::NothingFound) {
        mgr.GetUserInterface().ShowMessageBox(mgr.message(MessageSimilarTitle),
                                              mgr.message(MessageNoSimilar), VlxUserInterface::TypeOk,
                                              VlxUserInterface::AnswerOk);
    }
    // The similar list was emptied: its Back shows these details in the mode it came from.
    if (mode() == 3) {
        if (auto* list = static_cast<VlxUiSpnlTagList*>(mgr.getScreen(VlxAppMgr::ScreenTagList))) {
            list->onBack();
        }
    }
    m_similarBusy.store(0);
    startLoad();
}

void VlxUiSpnlTrackDetails::deleteTag() {
    VlxAppMgr& mgr = manager();
    const uint32_t answer = mgr.GetUserInterface().ShowMessageBox(
        mgr.message(MessageDeleteTitle), mgr.message(MessageDeleteQuestion), VlxUserInterface::TypeYesNo,
        VlxUserInterface::AnswerNo);
    if (answer != VlxUserInterface::AnswerYes) return;
    const uint32_t recordId = m_track.recordId();
    const HResult deleted = mgr.data().DeleteMyTag(recordId);
    // On failure the tag is left on screen and neither the list nor the count is touched.
    if (deleted.failed()) {
        Text title;
        mgr.resources().GetText(MessageErrorTitle, &title, {deleted.code()}).ignore();
        mgr.GetUserInterface().ShowMessageBox(title, mgr.message(MessageDeleteFailed),
                                              VlxUserInterface::TypeOk, VlxUserInterface::AnswerOk);
        return;
    }
    if (auto* list = static_cast<VlxUiSpnlTagList*>(mgr.getScreen(VlxAppMgr::ScreenTagList));
        list != nullptr && list->mode() == 1) {
        // m_index still holds the deleted tag's position, because show hasn't run yet. The list
        // must be in mode 1 for that number to mean the same row.
        list->RemoveRow(m_index);
    }
    // The data layer counts tags as they are added; the store says how many are left.
    const uint32_t count = VlxTrackDetailsContent::CountOf(mgr.data(), Mode::MyTags);
    mgr.data().SetMyTagCount(count);
    // Leaving here also protects the subtraction below, which would wrap for a count of 0.
    // Deleting index 2 of 3 leaves 2 tags and shows min(2, 1) = 1; deleting index 0 shows the new
    // index 0.
    if (count == 0) {
        mgr.setSelectedRecord(1, 0);
        VlxScreenLabels::ShowHome(mgr);
        return;
    }
    // The neighbouring tag: the one that moved into this place, or the new last one.
    show(std::min(m_index, count - 1));
}

// --- soft keys, menu and Back ---

const UiMenuSpec* VlxUiSpnlTrackDetails::softkeyMenu() {
    VlxAppMgr& mgr = manager();
    VlxScreenMenus::State state;
    state.hasTags = mgr.data().myTagCount() != 0;
    state.hasChartList = mgr.settings().GetChartList().has_value();
    state.hasSearchUrl = mgr.settings().GetSearchUrl().has_value();
    // A new menu is built on each call because its entries depend on the mode and the state above.
    // The returned pointer is valid only until the next call.
    m_menu = std::make_unique<UiMenuSpec>(
        VlxScreenMenus::TrackDetailsMenu(mode(), state, VlxScreenLabels::From(mgr), this));
    return m_menu.get();
}

void VlxUiSpnlTrackDetails::onBack() {
    // Back closes an open dialog first and only the next one leaves the panel. In mode 3 this goes
    // to the similar list, unlike the menu's Back, which returns to the details of the mode
    // before.
    if (m_dialog && m_dialog->isModal()) {
        m_dialog->endModal();
        return;
    }
    showList(mode());
}

void VlxUiSpnlTrackDetails::showList(uint32_t listMode) {
    VlxAppMgr& mgr = manager();
    const uint32_t recordId = m_track.recordId();
    // The record is selected only when the list shows the collection it came from; an id from the
    // chart says nothing about a row of My Tags.
    const bool select = listMode == mode();
    mgr.showScreen(VlxAppMgr::ScreenTagList, listMode, true);
    if (auto* list = static_cast<VlxUiSpnlTagList*>(mgr.getScreen(VlxAppMgr::ScreenTagList));
        list != nullptr && select) {
        list->selectRecord(recordId);
    }
}

void VlxUiSpnlTrackDetails::menuItemSelected(UiScreen&, uint32_t identifier, const Text&) {
    namespace details = VlxScreenMenus::details;
    VlxAppMgr& mgr = manager();
    // The dialog's menu and the panel's own menu both report here, so the identifier counts as the
    // dialog's Cancel only while the dialog is modal.
    if (identifier == DialogCancel && m_dialog && m_dialog->isModal()) {
        m_dialog->endModal();
        return;
    }
    switch (identifier) {
    case details::TagNow:
        mgr.showTagNow(true);
        break;
    case details::Exit:
        mgr.exit();
        break;
    case details::Home:
        VlxScreenLabels::ShowHome(mgr);
        break;
    case details::Back:
        if (mode() == 3) refresh(m_originMode);
        break;
    case details::MyTags:
        showList(1);
        break;
    case details::TagChart: {
        const uint32_t recordId = m_track.recordId();
        // Mode and record are noted before the screen changes. Afterwards the list's mode is
        // checked too, so the row is selected only if the chart is what the list now shows.
        const bool select = mode() == 2;
        mgr.showTagChart(true);
        if (auto* list = static_cast<VlxUiSpnlTagList*>(mgr.getScreen(VlxAppMgr::ScreenTagList));
            list != nullptr && select && list->mode() == 2) {
            list->selectRecord(recordId);
        }
        break;
    }
    case details::Search:
        mgr.openSearchPage();
        break;
    case details::Help:
        showHelp();
        break;
    case details::Settings:
        mgr.showScreen(VlxAppMgr::ScreenOptions, 1, true);
        break;
    default:
        break;
    }
}
