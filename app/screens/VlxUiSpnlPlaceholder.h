#pragma once
// A plain panel for the screens whose own panels come later (the tag lists,
// the track details, the settings): a header, a few lines of text that say
// what the screen holds, Back and Home to the home screen and Tag Now on the
// left soft key. It keeps the navigator's slot usable meanwhile.

#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiMenuSpec.h"

#include <memory>

class UiFont;
class UiLabel;

class VlxUiSpnlPlaceholder : public VlxUiScreenPanel, public UiMenuSpec::EventHandler {
public:
    static constexpr uint32_t CommandTagNow = 1;
    static constexpr uint32_t CommandHome = 2;

    VlxUiSpnlPlaceholder(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlPlaceholder() override;

    const UiMenuSpec* softkeyMenu() override;
    void onBack() override;
    void refresh(uint32_t mode) override;
    void menuItemSelected(UiScreen& screen, uint32_t identifier, const Text& text) override;

    const UiLabel& bodyLabel() const { return *m_body; }

protected:
    // The header and the text for the current mode.
    virtual Text headerFor(uint32_t mode) const = 0;
    virtual Text bodyFor(uint32_t mode) const = 0;

private:
    std::unique_ptr<UiMenuSpec> m_menu;
    std::unique_ptr<UiFont> m_font;
    std::unique_ptr<UiLabel> m_body;
};
