#pragma once
// A text or image label: one line (vertically centred, end ellipsis), word-
// wrapped text, or an image (a decoded WmImage or a bitmap) centred or
// stretched. With autoSize a text label fits itself to its text: one line
// takes the text's width and height, wrapped text keeps its width and takes
// the wrapped height. Labels take no focus unless enabled explicitly.

#include "platform/Text.h"
#include "toolkit/UiComponent.h"

#include <string>

class UiBitmap;
class UiFont;
class WmImage;

class UiLabel : public UiComponent {
public:
    enum class Kind { SingleLine = 0, Wrapped = 1, Image = 2 };
    enum class Align { Left = 0, Centre = 1, Right = 2 };

    // Text label; font not owned (null: the toolkit's default font).
    UiLabel(int32_t x, int32_t y, int32_t width, int32_t height, bool wrap, const Text& text,
            const UiFont* font, UiColour textColour = 0xFFFFFF, bool autoSize = false);
    // Image label of a bitmap (not owned); its size follows the bitmap unless kept.
    UiLabel(int32_t x, int32_t y, int32_t width, int32_t height, const UiBitmap* bitmap,
            bool keepWidth, bool keepHeight);

    void paint(UiCanvas& canvas) override;
    bool animate() override { return false; }
    void onResized(int32_t width, int32_t height) override;

    void setText(const Text& text);
    void setFont(const UiFont* font);
    void setAutoSize(bool autoSize);
    void setColours(UiColour text, bool transparent, UiColour background);
    void setAlignment(Align align);
    void setClip(bool clip);
    void setStretch(bool stretch);
    // Image kind only; not owned.
    void setBitmap(const UiBitmap* bitmap);
    void setImage(const WmImage* image);

    Kind kind() const { return m_kind; }
    const Text& text() const { return m_text; }
    const UiFont& font() const;
    UiColour textColour() const { return m_textColour; }

    // The font used where none is given (DejaVu Sans, 16 px, normal weight).
    static const UiFont& defaultFont();

private:
    void fit();

    Kind m_kind;
    Text m_text;
    std::string m_utf8;
    const UiFont* m_font = nullptr;
    bool m_autoSize = false;
    const WmImage* m_image = nullptr;
    const UiBitmap* m_bitmap = nullptr;
    UiColour m_textColour = 0xFFFFFF;
    UiColour m_background = 0;
    bool m_transparent = true;
    Align m_align = Align::Left;
    bool m_stretch = false;
    bool m_clip = false;
    bool m_fitting = false;
};
