#pragma once
// The panel shown when a tag found no match (screen 4): a picture and the
// invitation to try again while the music still plays; Tag Now on the left
// soft key, a menu on the right that opens with Home selected. Back goes home.

#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiMenuSpec.h"

#include <memory>

class UiBitmap;
class UiFont;
class UiLabel;

class VlxUiSpnlUnrecognisedTag final : public VlxUiScreenPanel,
                                       public UiMenuSpec::EventHandler,
                                       public UiComponent::EventHandler {
public:
    static constexpr uint32_t CommandExit = 1;
    static constexpr uint32_t CommandTagNow = 2;
    static constexpr uint32_t CommandMenu = 3;
    static constexpr uint32_t CommandHome = 31;
    static constexpr uint32_t CommandMyTags = 32;
    static constexpr uint32_t CommandTagChart = 33;
    static constexpr uint32_t CommandSearch = 34;
    static constexpr uint32_t CommandHelp = 35;
    static constexpr uint32_t CommandSettings = 36;

    VlxUiSpnlUnrecognisedTag(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlUnrecognisedTag() override;

    const UiMenuSpec* softkeyMenu() override;
    void onBack() override;
    std::optional<std::u16string> helpTopic() const override { return u"tagnow"; }
    void refresh(uint32_t mode) override;
    uint32_t initialMenuItem(UiScreen& screen, const UiMenuSpec& menu) override;

    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) override;
    void resized(UiComponent& component, int32_t width, int32_t height) override;

    const UiLabel& textLabel() const { return *m_text; }

protected:
    void onPanelActivated() override;

private:
    void goHome();
    void centrePicture();

    std::unique_ptr<UiMenuSpec> m_menu;
    std::unique_ptr<UiFont> m_font;
    std::unique_ptr<UiBitmap> m_pictureBitmap;
    std::unique_ptr<UiLabel> m_picture;
    std::unique_ptr<UiLabel> m_text;
};
