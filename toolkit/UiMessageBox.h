#pragma once
// The process-wide message box: a dialog with a scrolling wrapped text and up
// to four buttons (1 OK, 2 Cancel, 3 Yes, 4 No) stacked below it in the order
// OK, Yes, No, Cancel. Types: 1 OK; 2 Cancel; 3 OK and Cancel; 4 Yes and No;
// 5 Yes, No and Cancel; any other (0 is used) shows no button: a busy box that
// another thread ends with closeMessageBox while the UI thread keeps drawing.
//
// showMessageBox runs on the UI thread and returns the button chosen, 0 when
// the box was ended by closeMessageBox(0) or by a newer message box, or the
// value given to closeMessageBox. closeMessageBox and waitUntilClosed may be
// called from any thread.

#include "toolkit/UiButton.h"
#include "toolkit/UiDialogBox.h"
#include "toolkit/UiLabel.h"

#include <array>
#include <atomic>
#include <memory>

class UiMessageBox final : public UiDialogBox, public UiComponent::EventHandler, public UiButton::EventHandler {
public:
    static constexpr int32_t Ok = 1;
    static constexpr int32_t Cancel = 2;
    static constexpr int32_t Yes = 3;
    static constexpr int32_t No = 4;

    static UiMessageBox& instance();

    static int32_t showMessageBox(UiScreen& screen, const Text& title, const Text& text, int32_t type,
                                  int32_t defaultButton = 0, uint32_t autoCloseMs = 0);
    // False (and nothing changes) when no message box is showing.
    static bool closeMessageBox(int32_t result);
    static bool messageBoxShowing();
    // Null keeps a label.
    static void setMessageBoxLabels(const Text* ok, const Text* cancel, const Text* yes, const Text* no);
    struct Style {
        int32_t width = 0;   // 0: 480 x 480 at most 80 % of the client area
        int32_t height = 0;
        uint32_t opacity = 90;
        const UiFont* titleFont = nullptr;
        const UiFont* textFont = nullptr;
        const UiFont* buttonFont = nullptr;
        UiColour background = 0x202020;
        UiColour text = 0xFFFFFF;
        UiColour buttonText = 0xFFFFFF;
        UiColour buttonBorder = 0xFFFFFF;
        UiColour buttonFill = 0x000000;
        UiColour buttonFocusedFill = 0x00AE5F00;
        int32_t gap = 6;
    };
    static void setMessageBoxStyle(const Style& style);

    bool animate() override;
    void shown() override;
    void clicked(UiButton& button, uint32_t identifier) override;

    UiButton& button(int32_t identifier) { return *m_buttons[static_cast<size_t>(identifier - 1)]; }
    UiLabel& textLabel() { return *m_label; }
    UiContainer& textArea() { return *m_textArea; }

private:
    UiMessageBox();
    void layout();

    Style m_style;
    std::atomic<uint32_t> m_autoCloseMs{0};
    int32_t m_defaultButton = 0;
    uint32_t m_shownTick = 0;
    std::unique_ptr<UiContainer> m_textArea;
    std::unique_ptr<UiLabel> m_label;
    std::array<std::unique_ptr<UiButton>, 4> m_buttons;
    std::atomic<int32_t> m_result{0};
    std::atomic<bool> m_showing{false};
    uint32_t m_generation = 0;
};
