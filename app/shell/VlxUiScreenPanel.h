#pragma once
// The common base of the application's seven panels. It turns a toolkit
// panel into an application screen: showing it installs the title bar and
// the softkey bar with the application's colours and fonts; its children
// live in an inner content container below an optional header strip (text
// and a page indicator "2 / 5"); while it is current it receives the
// screen's unconsumed input, maps the Back key's release to onBack, opens the
// help page at the panel's topic, and, when enabled, watches for the two
// hidden access codes that open the diagnostics page.
//
// Every panel has a serial number from one process-wide counter, so that work
// posted from another thread can tell whether the panel it was meant for
// still exists (VlxAppMgr::panelAlive) even if another panel took its address.

#include "shell/VlxAccessCodes.h"
#include "platform/Text.h"
#include "toolkit/UiScreen.h"
#include "toolkit/UiScreenPanel.h"

#include <cstdint>
#include <memory>
#include <optional>

class UiMenuSpec;
class VlxAppMgr;

class VlxUiScreenPanel : public UiScreenPanel,
                         public UiScreenPanel::EventHandler,
                         public UiScreen::InputEventHandler {
public:
    explicit VlxUiScreenPanel(VlxAppMgr& manager);
    ~VlxUiScreenPanel() override;

    // --- what each panel says about itself ---
    virtual bool hasTitleBar() const { return true; }
    virtual bool hasSoftkeyBar() const { return true; }
    virtual Text windowTitle() const { return u"Vellix"; }
    // The bar menu (at most two items); null for none.
    virtual const UiMenuSpec* softkeyMenu() { return nullptr; }
    // The Back key was released.
    virtual void onBack() {}
    // Opens the help page at helpTopic(); nothing without a topic.
    virtual void showHelp();
    virtual std::optional<std::u16string> helpTopic() const { return std::nullopt; }
    // The manager shows an existing panel again.
    virtual void refresh(uint32_t mode) { m_mode = mode; }
    // Installs the bars and makes this the screen's current panel.
    void show();
    // The manager leaves this panel for `next` (already rendered into its
    // cache); the splash fades itself out over it.
    virtual void handOverTo(VlxUiScreenPanel& next) { (void)next; }

    uint32_t mode() const { return m_mode; }
    uint64_t serial() const { return m_serial; }
    VlxAppMgr& manager() const { return m_manager; }
    UiContainer& content() { return *m_content; }

    // --- header strip ---
    void setHeader(const OptText& text, bool shown);
    void setPageIndicator(uint32_t index, uint32_t count);
    bool headerShown() const { return m_headerShown; }
    const OptText& headerText() const { return m_headerText; }
    const std::string& pageLabel() const { return m_pageLabel; }

    // --- input ---
    void setHiddenCodesEnabled(bool enabled);
    bool hiddenCodesEnabled() const { return m_hiddenCodesEnabled; }
    // Sees every key, pen and help event before the panel (not owned).
    void setExtraInputListener(UiScreen::InputEventHandler* listener) { m_extra = listener; }
    // The access codes' way in: the settings panel's diagnostics page.
    void openDiagnostics();

    // The content container takes the panel's children.
    void addChild(UiComponent* child) override;
    void insertChild(UiComponent* child, UiComponent* reference, bool after) override;
    void removeChild(UiComponent* child) override;
    void removeAllChildren() override;
    void setTransparent(bool transparent) override;
    void setBackgroundColor(UiColour colour) override;
    void setClipChildren(bool clip) override;
    void setScrollIndicators(bool on) override;
    void setScrollIndicatorsWhenFocusedOnly(bool on) override;
    bool hasOverflow() const override;
    void setScrollIndicatorStyle(UiColour fill, UiColour outline, uint32_t size) override;
    void paint(UiCanvas& canvas) override;

    // UiScreenPanel::EventHandler
    void activated(UiScreenPanel& panel) override;
    void deactivated(UiScreenPanel& panel) override;

    // UiScreen::InputEventHandler
    bool key(UiScreen& screen, uint32_t key, bool isDown) override;
    bool pointer(UiScreen& screen, int32_t x, int32_t y, PenPhase phase) override;
    void help(UiScreen& screen) override;
    uint32_t initialMenuItem(UiScreen& screen, const UiMenuSpec& menu) override;

protected:
    void setMode(uint32_t mode) { m_mode = mode; }
    // A panel's own activation work, after the base's input swap.
    virtual void onPanelActivated() {}
    virtual void onPanelDeactivated() {}
    // The header strip's rectangle, repainted alone when only its text changes.
    void repaintHeader();

private:
    void paintHeader(UiCanvas& canvas);

    VlxAppMgr& m_manager;
    const uint64_t m_serial;
    uint32_t m_mode = 0;
    std::unique_ptr<UiContainer> m_content;
    bool m_headerShown = false;
    OptText m_headerText;
    uint32_t m_pageIndex = 0;
    uint32_t m_pageCount = 0;
    std::string m_pageLabel;
    UiScreen::InputEventHandler* m_extra = nullptr;
    bool m_hiddenCodesEnabled = false;
    VlxAccessCodes m_codes;
    UiScreen::InputEventHandler* m_savedInputHandler = nullptr;
};
