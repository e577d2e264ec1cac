#pragma once
// A framed, titled popup with its own modal loop. doModal() shows the dialog
// above the current panel (which stops taking input for the duration),
// installs the dialog's softkey menu, gives its content the focus and runs
// screen frames until endModal() (callable from any thread; it takes effect
// at the next frame), then puts back the softkey menu, the focus and the
// screen listener. waitUntilClosed() lets another thread wait until the
// dialog is fully gone. Children go into content(), a container inside the
// frame and below the title.

#include "platform/Event.h"
#include "platform/Text.h"
#include "toolkit/UiPopup.h"
#include "toolkit/UiScreen.h"

#include <atomic>
#include <memory>
#include <string>

class UiFont;
class UiMenuSpec;

class UiDialogBox : public UiPopup, public UiScreen::ScreenEventHandler {
public:
    // The softkey menu (not owned) is installed while the dialog is up.
    UiDialogBox(const Text& title, const UiMenuSpec* softkeyMenu, uint32_t opacity, int32_t width = 200,
                int32_t height = 200);
    ~UiDialogBox() override;

    void paint(UiCanvas& canvas) override;
    void onResized(int32_t width, int32_t height) override;
    void resized(UiScreen& screen, int32_t width, int32_t height, int32_t orientation) override;

    virtual void shown() {}
    // Runs until endModal; on the UI thread only.
    virtual void doModal();
    virtual void endModal();
    void waitUntilClosed();
    bool isModal() const { return m_modal.load(); }

    // Frame images (not owned): four corners then the horizontal and vertical
    // edge; all six or none.
    void setStyle(int32_t frameWidth, const UiBitmap* const frameImages[6], UiColour titleColour,
                  const UiFont* titleFont);
    void setTitle(const Text& title);
    void setSoftkeyMenu(const UiMenuSpec* menu) { m_softkeyMenu = menu; }
    UiContainer* content();
    int32_t frameWidth() const { return m_frameWidth; }
    int32_t titleHeight() const { return m_titleHeight; }
    // Centres the dialog in the client area, above the softkey bar when it
    // would overlap it.
    void place();

private:
    const UiFont& titleFont() const;
    void layoutContent();

    Text m_title;
    std::string m_titleUtf8;
    const UiFont* m_titleFont = nullptr;
    UiColour m_titleColour = 0xFFFFFF;
    int32_t m_frameWidth = 5;
    const UiBitmap* m_frameImages[6] = {};
    int32_t m_titleHeight = 0;
    const UiMenuSpec* m_softkeyMenu;
    std::unique_ptr<UiContainer> m_content;
    std::atomic<int32_t> m_done{0};
    std::atomic<bool> m_modal{false};
    Event m_closed{Event::Reset::Manual, true};
    UiScreen::ScreenEventHandler* m_savedListener = nullptr;
};
