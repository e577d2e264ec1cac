#pragma once
// The home screen (screen 2, modes 3 and 4) and, until the first set-up has
// been completed, the set-up screen (modes 1 and 2):
//   1  the set-up invitation: a title, "View Terms of Use", the set-up text;
//      Exit and Setup on the soft keys
//   2  set-up running: "Setting up Vellix for you" with moving dots; Exit, Cancel
//   3  home: the picture, the invitation to tag, Tag Now and My Tags buttons
//   4  home as chosen at start-up: the same, the picture only on tall screens
// Set-up runs on a thread of its own; its end reaches the UI thread as a
// posted message.

#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiButton.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiMenuSpec.h"

#include <atomic>
#include <memory>

class UiBitmap;
class UiContainer;
class UiFont;
class UiLabel;
class VlxAdvertSlot;
class VlxUiAdvert;

class VlxUiSpnlWelcome final : public VlxUiScreenPanel,
                               public UiMenuSpec::EventHandler,
                               public UiComponent::EventHandler,
                               public UiButton::EventHandler {
public:
    // Commands of the buttons and menus.
    static constexpr uint32_t CommandExit = 1;
    static constexpr uint32_t CommandTerms = 1;
    static constexpr uint32_t CommandSetup = 2;
    static constexpr uint32_t CommandCancel = 3;
    static constexpr uint32_t CommandTagNowButton = 3;
    static constexpr uint32_t CommandMyTagsButton = 4;
    static constexpr uint32_t CommandTagNow = 6;
    static constexpr uint32_t CommandMenu = 7;
    static constexpr uint32_t CommandMyTags = 0x47;
    static constexpr uint32_t CommandTagChart = 0x48;
    static constexpr uint32_t CommandSearch = 0x49;
    static constexpr uint32_t CommandHelp = 0x4A;
    static constexpr uint32_t CommandSettings = 0x4B;

    VlxUiSpnlWelcome(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlWelcome() override;

    const UiMenuSpec* softkeyMenu() override;
    void onBack() override;
    std::optional<std::u16string> helpTopic() const override;
    void refresh(uint32_t mode) override;
    bool animate() override;

    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) override;
    void clicked(UiButton& button, uint32_t identifier) override;
    void resized(UiComponent& component, int32_t width, int32_t height) override;
    void focusLost(UiComponent& component, UiComponent* other) override;
    void focusGained(UiComponent& component, UiComponent* other) override;
    bool key(UiComponent& component, uint32_t key, bool isDown) override;
    using VlxUiScreenPanel::key;
    uint32_t initialMenuItem(UiScreen& screen, const UiMenuSpec& menu) override;

    // What the mode shows (tests look at these).
    const UiLabel& titleLabel() const { return *m_titleLabel; }
    const UiLabel& bodyLabel() const { return *m_bodyLabel; }
    const UiButton& termsButton() const { return *m_termsButton; }
    const UiButton& tagNowButton() const { return *m_tagNowButton; }
    const UiButton& myTagsButton() const { return *m_myTagsButton; }
    const UiContainer& bottomBar() const { return *m_bottomBar; }
    const UiContainer& topBox() const { return *m_topBox; }
    const UiLabel& pictureLabel() const { return *m_pictureLabel; }
    // Null when this screen carries no advert.
    const VlxUiAdvert* advert() const;
    bool settingUp() const;

protected:
    void onPanelActivated() override;

private:
    struct Setup;

    void applyMode();
    void relayout();
    void setInitialFocus();
    // Asks for the advert when it is present and shown in this mode.
    void updateAdvert();
    void startSetup();
    void finishSetup(uint32_t result);
    void showMyTags();
    bool isBottomButton(const UiComponent* component) const;

    uint32_t m_previousMode = 0;
    std::unique_ptr<UiMenuSpec> m_menu;
    std::unique_ptr<UiFont> m_titleFont;
    std::unique_ptr<UiFont> m_termsFont;
    std::unique_ptr<UiFont> m_bodyFont;
    std::unique_ptr<UiFont> m_buttonFont;
    std::unique_ptr<UiContainer> m_mainArea;
    std::unique_ptr<UiContainer> m_topBox;
    std::unique_ptr<UiLabel> m_titleLabel;
    std::unique_ptr<UiButton> m_termsButton;
    std::unique_ptr<UiContainer> m_infoBox;
    std::unique_ptr<UiBitmap> m_pictureBitmap;
    std::unique_ptr<UiLabel> m_pictureLabel;
    std::unique_ptr<UiLabel> m_bodyLabel;
    // Only once set-up is done and the configuration shows adverts here.
    std::unique_ptr<VlxAdvertSlot> m_advert;
    bool m_advertHidden = true;
    std::unique_ptr<UiContainer> m_bottomBar;
    std::unique_ptr<UiBitmap> m_buttonBitmaps[4]; // images 32 to 35
    std::unique_ptr<UiButton> m_tagNowButton;
    std::unique_ptr<UiButton> m_myTagsButton;
    Text m_animationText;
    std::atomic<uint32_t> m_setupBusy{0};
    std::shared_ptr<Setup> m_setup;
};
