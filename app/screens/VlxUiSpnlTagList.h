#pragma once
// The tag lists (screen 5): My Tags (mode 1), the Tag Chart (2) and the
// similar tracks of a tag (3). The rows are a VlxUiTagList over a window of
// the mode's store; choosing a row opens the track details in the same mode.
// An advert strip sits above the list on the screens the filter allows.

#include "screens/VlxAdvertSlot.h"
#include "screens/VlxTrackListWindow.h"
#include "screens/VlxUiTagList.h"
#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiMenuSpec.h"

#include <memory>

class UiBitmap;
class UiFont;

class VlxUiSpnlTagList final : public VlxUiScreenPanel,
                               public UiMenuSpec::EventHandler,
                               public UiComponent::EventHandler,
                               public VlxUiTagList::EventHandler {
public:
    static constexpr int32_t ImageNoArt = 13;
    static constexpr int32_t ImageLoading = 14;

    VlxUiSpnlTagList(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlTagList() override;

    const UiMenuSpec* softkeyMenu() override;
    void onBack() override;
    std::optional<std::u16string> helpTopic() const override;
    void refresh(uint32_t mode) override;
    uint32_t initialMenuItem(UiScreen& screen, const UiMenuSpec& menu) override;

    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) override;
    void resized(UiComponent& component, int32_t width, int32_t height) override;

    void OnSelectionChanged(int32_t index) override;
    void OnItemActivated(int32_t index) override;

    // The details deleted the tag of this row (My Tags).
    void RemoveRow(uint32_t index);
    // Drops the window and reads the list again (after Delete All).
    void Reload();
    // Selects and scrolls to the row of this record, when the list holds it.
    void selectRecord(uint32_t recordId);

    uint32_t previousMode() const { return m_previousMode; }
    VlxUiTagList& list() { return *m_list; }
    VlxTrackListWindow& rows() { return *m_rows; }
    const VlxAdvertSlot& advert() const { return *m_advert; }

protected:
    void onPanelActivated() override;

private:
    void relayout();
    void updatePageIndicator();
    bool hasTags() const;

    uint32_t m_previousMode = 0;
    std::unique_ptr<UiMenuSpec> m_menu;
    std::unique_ptr<UiFont> m_titleFont;
    std::unique_ptr<UiFont> m_artistsFont;
    std::unique_ptr<UiFont> m_dateFont;
    std::unique_ptr<UiBitmap> m_loadingImage;
    std::unique_ptr<UiBitmap> m_noArtImage;
    std::unique_ptr<VlxTrackListWindow> m_rows;
    std::unique_ptr<VlxUiTagList> m_list;
    std::unique_ptr<VlxAdvertSlot> m_advert;
};
