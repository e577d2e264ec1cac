#pragma once
// The settings (screen 7): four pages in one panel, switched by its mode:
//   1  the main page: General, View Terms of Use, Check for Upgrade, Delete
//      All Tags and About, one button above the other
//   2  General: the two options "Tag on startup" and "Use vibration", edited
//      here and stored only by OK or by Yes to "Save Changes?"
//   5  About: the product name and version
//   6  the diagnostics page, reached only by the hidden codes
// Back on the main page returns to the screen the settings were opened
// from, or home when that was a passing screen or all tags were deleted.

#include "screens/VlxOptionsEditor.h"
#include "shell/VlxUiScreenPanel.h"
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

class VlxUiSpnlOptions final : public VlxUiScreenPanel,
                               public UiMenuSpec::EventHandler,
                               public UiComponent::EventHandler,
                               public UiButton::EventHandler {
public:
    static constexpr uint32_t PageMain = 1;
    static constexpr uint32_t PageGeneral = 2;
    static constexpr uint32_t PageAbout = 5;
    static constexpr uint32_t PageDiagnostics = 6;

    // Button commands.
    static constexpr uint32_t CommandGeneral = 1;
    static constexpr uint32_t CommandUpgrade = 2;
    static constexpr uint32_t CommandDeleteAll = 3;
    static constexpr uint32_t CommandTerms = 6;
    static constexpr uint32_t CommandAbout = 7;
    static constexpr uint32_t CommandTagOnStartup = 8;
    static constexpr uint32_t CommandVibrate = 9;

    VlxUiSpnlOptions(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlOptions() override;

    const UiMenuSpec* softkeyMenu() override;
    void onBack() override;
    std::optional<std::u16string> helpTopic() const override;
    void refresh(uint32_t mode) override;

    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) override;
    void clicked(UiButton& button, uint32_t identifier) override;
    void resized(UiComponent& component, int32_t width, int32_t height) override;

    // What the pages show (tests look at these).
    const VlxOptionsEditor& options() const { return m_editor; }
    const UiLabel& aboutLabel() const { return *m_aboutLabel; }
    const UiLabel& diagnosticsLabel() const { return *m_diagnosticsLabel; }
    UiButton& mainButton(size_t i) { return *m_mainButtons[i]; }
    UiButton& optionButton(size_t i) { return *m_optionButtons[i]; }
    bool tagsDeleted() const { return m_tagsDeleted; }

protected:
    void onPanelActivated() override;
    void onPanelDeactivated() override;

private:
    UiContainer& page(uint32_t mode);
    void relayout();
    void setInitialFocus();
    void showOptionImages();
    void leave();
    void checkForUpgrade();
    void deleteAllTags();
    void openTerms();
    Text diagnosticsText() const;

    uint32_t m_previousMode = 0;
    std::unique_ptr<UiMenuSpec> m_menu;
    std::unique_ptr<UiFont> m_mainFont;
    std::unique_ptr<UiFont> m_aboutFont;
    std::unique_ptr<UiFont> m_diagnosticsFont;
    std::unique_ptr<UiBitmap> m_onBitmap;
    std::unique_ptr<UiBitmap> m_offBitmap;
    std::unique_ptr<UiContainer> m_mainPage;
    std::unique_ptr<UiContainer> m_generalPage;
    std::unique_ptr<UiContainer> m_aboutPage;
    std::unique_ptr<UiContainer> m_diagnosticsPage;
    std::array<std::unique_ptr<UiButton>, 5> m_mainButtons;
    std::array<std::unique_ptr<UiButton>, 2> m_optionButtons;
    std::unique_ptr<UiLabel> m_aboutLabel;
    std::unique_ptr<UiLabel> m_diagnosticsLabel;
    VlxOptionsEditor m_editor;
    int32_t m_gap = 10;
    bool m_openedFromMain = false;
    bool m_tagsDeleted = false;
    std::atomic<uint32_t> m_upgradeBusy{0};
};
