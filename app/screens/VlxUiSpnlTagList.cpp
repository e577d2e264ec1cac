/*
 * Presents three lists through one panel, with the mode choosing the rows, header, columns and
 * menu. The VlxTrackListWindow supplies the rows, the VlxUiTagList draws them and reports
 * selection and activation back to this panel, and the advert slot takes its height from the top
 * of the list. All mode changes go through refresh, which also serves to read the same list again.
 * Selection events update the page indicator, and activation stores the record with the manager
 * before the details open.
 */
#include "screens/VlxUiSpnlTagList.h"

#include "screens/VlxScreenLabels.h"
#include "screens/VlxScreenMenus.h"
#include "settings/VlxAppSettings.h"
#include "shell/VlxAppMgr.h"
#include "storage/VlxAppData.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiScreen.h"

namespace {

constexpr uint32_t MessageMyTagsHeader = 0x0001001C;
constexpr uint32_t MessageChartHeader = 0x0001001D;
constexpr uint32_t MessageSimilarHeader = 0x0001001E;

} // namespace

VlxUiSpnlTagList::VlxUiSpnlTagList(VlxAppMgr& manager, uint32_t mode) : VlxUiScreenPanel(manager) {
    setBackgroundColor(0);
    setTransparent(false);
    setEventHandler(this);
    m_titleFont = UiFont::create(VlxScreenLabels::Points(manager, 12), 700);
    m_artistsFont = UiFont::create(VlxScreenLabels::Points(manager, 10), 400);
    m_dateFont = UiFont::create(VlxScreenLabels::Points(manager, 10), 400);
    m_loadingImage = manager.loadBitmap(ImageLoading);
    m_noArtImage = manager.loadBitmap(ImageNoArt);

    // The rows come before the list because the list keeps working from them; the destructor takes
    // the two down in the opposite order.
    m_rows = std::make_unique<VlxTrackListWindow>(manager.data(), m_noArtImage.get());
    // The style carries plain pointers to fonts and a bitmap that this panel owns, so they have to
    // stay in place until m_list is gone.
    VlxUiTagList::Style style;
    style.titleFont = m_titleFont.get();
    style.artistsFont = m_artistsFont.get();
    style.dateFont = m_dateFont.get();
    style.placeholder = m_loadingImage.get();
    style.thumbnailSize = static_cast<int32_t>(manager.GetResultOptions().thumbnailSize);
    m_list = std::make_unique<VlxUiTagList>(0, 0, content().width(), content().height(), style, *m_rows);
    m_list->setListEventHandler(this);
    m_list->SetKeyRepeatDelay(VlxUiTagList::keyRepeatDelayFor(text::toUtf8(manager.GetOemInfo())));
    m_advert = std::make_unique<VlxAdvertSlot>(*this, content().width());
    // The strip can appear or vanish outside refresh, and the list must then move and change
    // height.
    m_advert->setChangedHandler([this] {
        relayout();
        repaint();
    });
    addChild(&m_advert->component());
    addChild(m_list.get());
    // Comes last because refresh uses the rows, the list and the advert slot. A mode of 0 ends up
    // as My Tags here.
    refresh(mode);
}

VlxUiSpnlTagList::~VlxUiSpnlTagList() {
    // The children are owned by this panel's unique_ptrs, so they are detached before those
    // destroy them.
    removeAllChildren();
    // The loader stops before the rows it reads go.
    m_list.reset();
    m_rows.reset();
    // The details were opened from these lists and go with them (unless the
    // user is looking at them).
    VlxAppMgr& mgr = manager();
    if (VlxUiScreenPanel* details = mgr.getScreen(VlxAppMgr::ScreenTrackDetails);
        details != nullptr && details != mgr.currentPanel()) {
        mgr.destroyScreen(VlxAppMgr::ScreenTrackDetails).ignore();
    }
}

std::optional<std::u16string> VlxUiSpnlTagList::helpTopic() const {
    switch (mode()) {
    case 2:
        return u"tagchart";
    case 3:
        return u"similar";
    default:
        return u"mytags";
    }
}

bool VlxUiSpnlTagList::hasTags() const {
    return manager().data().myTagCount() != 0;
}

// --- modes ---

void VlxUiSpnlTagList::refresh(uint32_t requested) {
    VlxAppMgr& mgr = manager();
    const uint32_t old = mode();
    // A requested mode other than 0 wins, then the current mode, then 1. With mode 2 showing,
    // refresh(0) stays at 2 and refresh(3) goes to 3.
    const uint32_t next = requested != 0 ? requested : (old != 0 ? old : 1);
    const bool changed = next != old;
    if (changed) {
        // Keeps the last mode other than 3, so that onBack can tell which details the similar
        // tracks came from. Going from 2 to 3 stores 2, and refreshing within mode 3 leaves it
        // alone.
        if (old != 0 && old != 3) m_previousMode = old;
        setMode(next);
    }

    m_list->Reset();
    Text header;
    switch (next) {
    case 2:
        header = mgr.message(MessageChartHeader);
        m_list->SetShowNumbers(true);
        m_list->SetShowDates(false);
        break;
    case 3:
        header = mgr.message(MessageSimilarHeader);
        m_list->SetShowNumbers(false);
        m_list->SetShowDates(false);
        break;
    default:
        header = mgr.message(MessageMyTagsHeader);
        m_list->SetShowNumbers(false);
        m_list->SetShowDates(true);
        break;
    }

    const uint32_t screen = VlxUiAdvert::screenForListMode(next);
    const bool advertShown = m_advert->allowedOn(screen);
    if (!advertShown) m_advert->hide();

    // The mode number is cast straight to the List value, so the two numberings must stay in step.
    // The rows are switched between the list's Reset and its Reload.
    m_rows->SetList(static_cast<VlxTrackListWindow::List>(next), next == 1);
    setHeader(header, true);
    relayout();
    m_list->Reload();
    updatePageIndicator();
    // A refresh that stays in the same mode keeps an advert that is already showing and asks for
    // no new one.
    if (advertShown && (changed || !m_advert->shown())) m_advert->request(screen, 0);
    // The request may have changed whether the strip is visible, so the list is placed again.
    relayout();
    repaint();

    // softkeyMenu() replaces m_menu and so destroys the previous menu. The bar lets go of the old
    // one first.
    mgr.screen().setMenuBar(nullptr);
    mgr.screen().setMenuBar(softkeyMenu());
    // refresh also runs from the constructor and on a list behind another screen, where it must
    // not take the focus.
    if (mgr.currentPanel() == this) m_list->requestFocus(false);
}

void VlxUiSpnlTagList::relayout() {
    const int32_t cw = content().width();
    const int32_t ch = content().height();
    int32_t top = 0;
    VlxUiAdvert& advert = m_advert->component();
    if (advert.visibleFlag()) {
        advert.setPosition(0, 0);
        advert.setSize(cw, advert.height());
        top = advert.height();
    }
    m_list->setPosition(0, top);
    // A strip taller than the content gives height 0: with ch 40 and top 50 the list would
    // otherwise get -10.
    m_list->setSize(cw, std::max(0, ch - top));
}

void VlxUiSpnlTagList::resized(UiComponent& component, int32_t width, int32_t height) {
    if (&component == this) {
        relayout();
        repaint();
    }
    UiComponent::EventHandler::resized(component, width, height);
}

void VlxUiSpnlTagList::onPanelActivated() {
    m_list->requestFocus(false);
    const uint32_t screen = VlxUiAdvert::screenForListMode(mode());
    if (m_advert->allowedOn(screen)) {
        m_advert->request(screen, 0);
        relayout();
    }
}

void VlxUiSpnlTagList::updatePageIndicator() {
    const int32_t selected = m_list->selected();
    if (selected >= 0) {
        // Rows count from 0 and the indicator from 1, so row 4 shows as 5. With no selection both
        // numbers are 0.
        setPageIndicator(static_cast<uint32_t>(selected) + 1, m_list->rowCount());
    } else {
        setPageIndicator(0, 0);
    }
}

void VlxUiSpnlTagList::Reload() {
    // Sets the list it already has once more, which makes the window start afresh before the
    // widget reads from it.
    m_rows->SetList(m_rows->list(), mode() == 1);
    m_list->Reload();
    updatePageIndicator();
    repaint();
}

void VlxUiSpnlTagList::RemoveRow(uint32_t index) {
    // The window drops the row first, so the widget already finds the shorter list when it is
    // told.
    m_rows->RemoveRow(index);
    m_list->RowRemoved(index);
    updatePageIndicator();
}

void VlxUiSpnlTagList::selectRecord(uint32_t recordId) {
    const int32_t index = m_rows->IndexOf(recordId);
    if (index >= 0) m_list->Select(index, true, 0, false);
}

// --- list events ---

void VlxUiSpnlTagList::OnSelectionChanged(int32_t index) {
    setPageIndicator(static_cast<uint32_t>(index) + 1, m_list->rowCount());
    repaintHeader();
}

void VlxUiSpnlTagList::OnItemActivated(int32_t index) {
    VlxAppMgr& mgr = manager();
    // An activation that arrives when another screen is in front is ignored.
    if (mgr.currentScreenId() != VlxAppMgr::ScreenTagList || index < 0) return;
    const uint32_t recordId = m_rows->RecordIdAt(static_cast<uint32_t>(index));
    // A record id of 0 stands for no record at this row, so there are no details to open.
    if (recordId == 0) return;
    mgr.setSelectedRecord(mode(), recordId);
    mgr.showScreen(VlxAppMgr::ScreenTrackDetails, mode(), true);
}

// --- soft keys and commands ---

const UiMenuSpec* VlxUiSpnlTagList::softkeyMenu() {
    VlxAppMgr& mgr = manager();
    VlxScreenMenus::State state;
    state.hasTags = hasTags();
    state.hasChartList = mgr.settings().GetChartList().has_value();
    state.hasSearchUrl = mgr.settings().GetSearchUrl().has_value();
    // Built anew on each call because the state can change between calls: the first tag, a chart
    // list or a search address may have come or gone. The pointer from the previous call becomes
    // invalid here.
    m_menu = std::make_unique<UiMenuSpec>(
        VlxScreenMenus::TagListMenu(mode(), state, VlxScreenLabels::From(mgr), this));
    return m_menu.get();
}

uint32_t VlxUiSpnlTagList::initialMenuItem(UiScreen&, const UiMenuSpec&) {
    return VlxScreenMenus::TagListDefaultItem(mode());
}

void VlxUiSpnlTagList::onBack() {
    VlxAppMgr& mgr = manager();
    if (mode() == 3) {
        if (mgr.getScreen(VlxAppMgr::ScreenTrackDetails) != nullptr) {
            // Returns to the details in the mode they were opened from: 2 for the chart, otherwise
            // 1, which also covers a previous mode of 0.
            mgr.showScreen(VlxAppMgr::ScreenTrackDetails, m_previousMode == 2 ? 2 : 1, true);
        }
        return;
    }
    VlxScreenLabels::ShowHome(mgr);
}

void VlxUiSpnlTagList::menuItemSelected(UiScreen&, uint32_t identifier, const Text&) {
    namespace list = VlxScreenMenus::list;
    VlxAppMgr& mgr = manager();
    switch (identifier) {
    case list::TagNow:
        mgr.showTagNow(true);
        break;
    case list::TagChart:
        mgr.showTagChart(true);
        break;
    case list::Exit:
        mgr.exit();
        break;
    case list::Home:
        VlxScreenLabels::ShowHome(mgr);
        break;
    case list::Back:
        onBack();
        break;
    case list::MyTags:
        // An empty My Tags list is not opened; the user is taken to the home screen instead.
        if (hasTags()) {
            mgr.showScreen(VlxAppMgr::ScreenTagList, 1, true);
        } else {
            VlxScreenLabels::ShowHome(mgr);
        }
        break;
    case list::Search:
        mgr.openSearchPage();
        break;
    case list::Help:
        showHelp();
        break;
    case list::Settings:
        mgr.showScreen(VlxAppMgr::ScreenOptions, 1, true);
        break;
    default:
        break;
    }
}
