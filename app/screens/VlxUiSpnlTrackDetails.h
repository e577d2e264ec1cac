#pragma once
// The track details (screen 6): one track of My Tags (mode 1), the chart (2)
// or the similar tracks (3) with its cover art, title and artists, the album,
// genre, label and tag time rows, and the five buttons Buy, More Info,
// Similar, Share Tag and Delete Tag. Left and Right on the header, or a
// quick horizontal stroke across it, step to the neighbouring track of the
// same collection. A worker thread loads the cover art, the details of a
// listed track that were never fetched, and the add-ons with their icons.

#include "screens/VlxAdvertSlot.h"
#include "screens/VlxTrackDetailsContent.h"
#include "screens/VlxTrackDetailsLoader.h"
#include "screens/VlxUiActionDialogBox.h"
#include "screens/VlxUiTrackHeader.h"
#include "shell/VlxUiScreenPanel.h"
#include "storage/VlxTrack.h"
#include "toolkit/UiButton.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiMenuSpec.h"

#include <array>
#include <atomic>
#include <memory>

class UiBitmap;
class UiContainer;
class UiFont;
class UiLabel;

class VlxUiSpnlTrackDetails final : public VlxUiScreenPanel,
                                    public UiMenuSpec::EventHandler,
                                    public UiComponent::EventHandler,
                                    public UiButton::EventHandler,
                                    public VlxUiTrackHeader::StepHandler,
                                    public VlxUiActionDialogBox::ActionDlgBoxEventHandler {
public:
    // The buttons, in their order on the screen.
    enum Button : uint32_t { Buy = 1, MoreInfo = 2, Similar = 3, Share = 4, Delete = 5 };

    VlxUiSpnlTrackDetails(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlTrackDetails() override;

    const UiMenuSpec* softkeyMenu() override;
    void onBack() override;
    std::optional<std::u16string> helpTopic() const override;
    void refresh(uint32_t mode) override;

    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) override;
    void clicked(UiButton& button, uint32_t identifier) override;
    void resized(UiComponent& component, int32_t width, int32_t height) override;
    void step(int direction) override;
    void itemChosen(VlxUiActionDialogBox& dialog, int32_t index) override;

    // What the screen shows (tests look at these).
    const VlxTrack& track() const { return m_track; }
    uint32_t index() const { return m_index; }
    bool loading() const { return m_loading; }
    const VlxUiTrackHeader& header() const { return *m_header; }
    VlxUiTrackHeader& header() { return *m_header; }
    struct RowView {
        const UiLabel* caption;
        const UiLabel* value;
    };
    // 0 album, 1 genre, 2 label, 3 tagged.
    RowView row(int i) const { return {m_captions[i].get(), m_values[i].get()}; }
    UiButton& button(Button which) { return *m_buttons[which - 1]; }
    const VlxAdvertSlot& advert() const { return *m_advert; }
    VlxUiActionDialogBox* dialog() const { return m_dialog.get(); }
    size_t addOnCount() const { return m_load ? m_load->addOns.size() : 0; }

protected:
    void onPanelActivated() override;

private:
    using Mode = VlxTrackDetailsContent::Mode;
    void enterMode(uint32_t mode);
    void show(uint32_t index);
    void fill();
    void relayout();
    void startLoad();
    void loaded(std::unique_ptr<VlxTrackDetailsLoader::Result> result);
    void openAddOns(VlxTrackDetailsContent::AddOnFilter filter);
    void openShare();
    VlxUiActionDialogBox& prepareDialog(const Text& title, const Text& caption);
    void runDialog();
    void showList(uint32_t listMode);
    void findSimilar();
    void deleteTag();
    void requestAdvert();

    uint32_t m_previousMode = 0;
    // The last mode other than similar tracks: where Back in the similar list returns.
    uint32_t m_originMode = 1;
    VlxTrack m_track;
    uint32_t m_index = 0;
    bool m_loading = false;
    uint64_t m_loadGeneration = 0;
    std::unique_ptr<VlxTrackDetailsLoader::Result> m_load;
    std::unique_ptr<VlxTrackDetailsLoader> m_loader;

    std::unique_ptr<UiMenuSpec> m_menu;
    std::unique_ptr<UiMenuSpec> m_dialogMenu;
    std::unique_ptr<UiFont> m_titleFont;
    std::unique_ptr<UiFont> m_textFont;
    std::unique_ptr<UiContainer> m_scroll;
    std::unique_ptr<VlxUiTrackHeader> m_header;
    std::array<std::unique_ptr<UiLabel>, 4> m_captions;
    std::array<std::unique_ptr<UiLabel>, 4> m_values;
    std::unique_ptr<UiContainer> m_buttonRow;
    std::array<std::unique_ptr<UiBitmap>, 5> m_buttonImages;
    std::unique_ptr<UiBitmap> m_noArtImage;
    std::array<std::unique_ptr<UiButton>, 5> m_buttons;
    std::unique_ptr<UiLabel> m_status;
    std::unique_ptr<VlxAdvertSlot> m_advert;
    std::unique_ptr<VlxUiActionDialogBox> m_dialog;
    bool m_dialogShare = false;
    VlxTrackDetailsContent::AddOnFilter m_filter = VlxTrackDetailsContent::AddOnFilter::Buy;
    std::atomic<uint32_t> m_similarBusy{0};
    Text m_loadingText;
    Text m_busyText;
    Text m_unavailableText;
};
