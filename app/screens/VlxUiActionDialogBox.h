#pragma once
// The modal dialog through which the user picks an add-on to buy or read
// about, or a channel to share a tag on: a caption above one column of item
// buttons. Text items are numbered by their position ("1 SMS"); icon items
// show the add-on's plain icon, or its focus icon while focused, with the
// item text beside it. The dialog is 80% of the screen's client width and
// height, and the first item takes the focus when it is shown. Choosing an
// item tells the listener its index and ends the modal loop.

#include "toolkit/UiButton.h"
#include "toolkit/UiDialogBox.h"
#include "toolkit/UiLabel.h"

#include <memory>
#include <vector>

class VlxUiActionDialogBox : public UiDialogBox, public UiButton::EventHandler {
public:
    class ActionDlgBoxEventHandler {
    public:
        virtual ~ActionDlgBoxEventHandler() = default;
        virtual void itemChosen(VlxUiActionDialogBox& dialog, int32_t index) = 0;
    };

    static constexpr UiColour TextFocusFill = 0xAE5F00;
    static constexpr UiColour IconFocusFill = 0xE48B14;

    // font not owned; spacing between items; iconSize the edge of the icons.
    VlxUiActionDialogBox(const Text& title, const UiMenuSpec* softkeyMenu, const UiFont* font,
                         int32_t spacing, int32_t iconSize);
    ~VlxUiActionDialogBox() override;

    void setListener(ActionDlgBoxEventHandler* listener) { m_listener = listener; }
    void setCaption(const Text& caption);
    // Removes every item (the dialog is rebuilt each time it opens).
    void clearItems();
    void addTextItem(const Text& text);
    // Icons not owned; either may be null (the item then shows its text only).
    void addIconItem(const Text& text, const UiBitmap* plainIcon, const UiBitmap* focusIcon);
    int32_t itemCount() const { return static_cast<int32_t>(m_items.size()); }
    UiButton* item(int32_t index) const;
    // The width of the widest item.
    int32_t widestItem() const { return m_widest; }

    // Sizes the dialog to 80% of the client area and lays the items out.
    void layoutItems();
    void shown() override;
    void doModal() override;
    void clicked(UiButton& button, uint32_t identifier) override;

private:
    const UiFont* m_font;
    int32_t m_spacing;
    int32_t m_iconSize;
    int32_t m_widest = 0;
    std::unique_ptr<UiLabel> m_caption;
    std::vector<std::unique_ptr<UiButton>> m_items;
    ActionDlgBoxEventHandler* m_listener = nullptr;
};
