#pragma once
// A push button: text (plain, rectangle or rounded rectangle, filled with the
// focused colour while it has the focus) or image (normal and focused
// bitmaps, optionally with text beside them). The pen focuses it on press and
// clicks it on release when the press was on this button; Enter clicks it on
// key release. The listener may delete the button from clicked().

#include "platform/Text.h"
#include "toolkit/UiComponent.h"

#include <string>

class UiBitmap;
class UiFont;

class UiButton : public UiComponent {
public:
    class EventHandler {
    public:
        virtual ~EventHandler() = default;
        virtual void clicked(UiButton& button, uint32_t identifier) = 0;
    };
    enum class Style { Plain = 0, Rectangle = 1, RoundedRectangle = 2 };

    UiButton(int32_t x, int32_t y, int32_t width, int32_t height, const Text& text, const UiFont* font,
             bool autoSize, uint32_t identifier);
    // Image button; its size follows the bitmaps (not owned).
    UiButton(const UiBitmap* normal, const UiBitmap* focused, int32_t x, int32_t y, uint32_t identifier);

    void paint(UiCanvas& canvas) override;
    bool animate() override { return false; }
    void onResized(int32_t width, int32_t height) override;
    void onFocusLost(UiComponent* other) override;
    void onFocusGained(UiComponent* other) override;
    bool onKey(uint32_t key, bool isDown) override;
    bool onPointer(int32_t x, int32_t y, PenPhase phase) override;

    void setText(const Text& text, bool beside = false);
    void setFont(const UiFont* font);
    void setAutoSize(bool autoSize);
    void setAlphaBlend(bool on) { m_alphaBlend = on; }
    void setStretch(bool on) { m_stretch = on; }
    void setImages(const UiBitmap* normal, const UiBitmap* focused);
    void setStyle(Style style, int32_t borderWidth, int32_t radius);
    void setColours(UiColour text, UiColour border, UiColour fill, UiColour focusedFill);
    void setButtonEventHandler(EventHandler* handler) { m_listener = handler; }

    uint32_t identifier() const { return m_identifier; }
    const Text& text() const { return m_text; }
    Style style() const { return m_style; }
    UiColour fillColour() const { return m_fill; }
    UiColour focusedFillColour() const { return m_focusedFill; }
    int32_t borderWidth() const { return m_borderWidth; }

private:
    const UiFont& font() const;
    void fit();
    void click();

    bool m_imageKind;
    uint32_t m_identifier;
    Text m_text;
    std::string m_utf8;
    const UiFont* m_font = nullptr;
    bool m_autoSize = false;
    const UiBitmap* m_normal = nullptr;
    const UiBitmap* m_focused = nullptr;
    Style m_style = Style::RoundedRectangle;
    int32_t m_borderWidth = 3;
    int32_t m_radius = 30;
    UiColour m_textColour = 0xFFFFFF;
    UiColour m_borderColour = 0xFFFFFF;
    UiColour m_fill = 0;
    UiColour m_focusedFill = 0xFF0000;
    bool m_stretch = false;
    bool m_alphaBlend = false;
    bool m_textBeside = false;
    bool m_fitting = false;
    EventHandler* m_listener = nullptr;
};
