#pragma once
// The first panel (screen 1): the splash picture and an animated "Loading"
// line, without title bar or softkeys. Its activation starts the manager's
// second start-up phase on a thread; when that succeeds the splash waits half
// a second (a key or a tap ends the pause at once) and shows the first real
// screen, over which a snapshot of the splash fades out in one second; when
// it fails the program ends.

#include "shell/VlxUiScreenPanel.h"
#include "toolkit/UiComponent.h"

#include <atomic>
#include <memory>

class UiBitmap;
class UiFont;
class UiLabel;

class VlxUiSpnlSplash final : public VlxUiScreenPanel, public UiComponent::EventHandler {
public:
    VlxUiSpnlSplash(VlxAppMgr& manager, uint32_t mode);
    ~VlxUiSpnlSplash() override;

    bool hasTitleBar() const override { return false; }
    bool hasSoftkeyBar() const override { return false; }
    void onBack() override;
    void handOverTo(VlxUiScreenPanel& next) override;

    bool animate() override;
    void resized(UiComponent& component, int32_t width, int32_t height) override;
    bool key(UiScreen& screen, uint32_t key, bool isDown) override;
    bool pointer(UiScreen& screen, int32_t x, int32_t y, PenPhase phase) override;

    const UiLabel* loadingLabel() const;

protected:
    void onPanelActivated() override;

private:
    struct Startup;

    void layout();
    // The start-up work is done: the loading line goes.
    void loaded();

    Text m_loadingText;
    std::unique_ptr<UiFont> m_font;
    std::unique_ptr<UiBitmap> m_splashBitmap;
    std::unique_ptr<UiLabel> m_picture;
    std::unique_ptr<UiLabel> m_loading;
    bool m_loadingShown = false;
    std::shared_ptr<Startup> m_startup;
};
