/*
 * Stacks item buttons under a caption and reports the clicked one to a listener by index. Each
 * button gets its position at the time of adding as its identifier, which stays valid because
 * items are only appended or cleared together. doModal lays the column out before the modal loop
 * starts, and clicked ends that loop. The dialog owns the caption and buttons, while the content
 * container is given plain pointers to them.
 */
#include "screens/VlxUiActionDialogBox.h"

#include "toolkit/UiContainer.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiScreen.h"

#include <algorithm>

VlxUiActionDialogBox::VlxUiActionDialogBox(const Text& title, const UiMenuSpec* softkeyMenu,
                                           const UiFont* font, int32_t spacing, int32_t iconSize)
    : UiDialogBox(title, softkeyMenu, 100), m_font(font), m_spacing(spacing), m_iconSize(iconSize) {
    m_caption = std::make_unique<UiLabel>(0, 0, 10, 10, true, Text(), font, 0xFFFFFF, false);
    m_caption->setColours(0xFFFFFF, true, 0);
    m_caption->setEnabled(false); // the caption never takes the focus
    content()->addChild(m_caption.get());
    content()->setScrollable(true);
}

// The members are destroyed before the base class, so the children are taken out of the content
// first; otherwise it would be left with pointers to freed components.
VlxUiActionDialogBox::~VlxUiActionDialogBox() {
    clearItems();
    content()->removeChild(m_caption.get());
}

void VlxUiActionDialogBox::setCaption(const Text& caption) {
    m_caption->setText(caption);
    // A hidden caption takes no room: layoutItems then starts the items at the top.
    m_caption->setVisible(!caption.empty());
}

void VlxUiActionDialogBox::clearItems() {
    for (auto& item : m_items) content()->removeChild(item.get());
    m_items.clear();
    m_widest = 0;
}

UiButton* VlxUiActionDialogBox::item(int32_t index) const {
    return index >= 0 && index < itemCount() ? m_items[static_cast<size_t>(index)].get() : nullptr;
}

void VlxUiActionDialogBox::addTextItem(const Text& text) {
    // The number is one above the identifier, so the first item reads 1 and reports 0. Icon items
    // count too: a text item added after two of them starts with 3.
    const Text numbered = text::fromAscii(std::to_string(m_items.size() + 1)) + u" " + text;
    auto button = std::make_unique<UiButton>(0, 0, 10, 10, numbered, m_font, true,
                                             static_cast<uint32_t>(m_items.size()));
    button->setStyle(UiButton::Style::Plain, 0, 0);
    button->setColours(0xFFFFFF, 0, 0, TextFocusFill);
    button->setButtonEventHandler(this);
    // Measured here because layoutItems later sets the items to the box width, which would hide
    // how wide the text really is.
    m_widest = std::max(m_widest, button->width());
    content()->addChild(button.get());
    m_items.push_back(std::move(button));
}

void VlxUiActionDialogBox::addIconItem(const Text& text, const UiBitmap* plainIcon,
                                       const UiBitmap* focusIcon) {
    std::unique_ptr<UiButton> button;
    // If only one icon is given, it serves both the plain and the focused look.
    if (plainIcon || focusIcon) {
        button = std::make_unique<UiButton>(plainIcon ? plainIcon : focusIcon,
                                            focusIcon ? focusIcon : plainIcon, 0, 0,
                                            static_cast<uint32_t>(m_items.size()));
        button->setStretch(true);
        button->setFont(m_font);
        button->setText(text, true);
    } else {
        button = std::make_unique<UiButton>(0, 0, 10, 10, text, m_font, true,
                                            static_cast<uint32_t>(m_items.size()));
    }
    button->setStyle(UiButton::Style::Plain, 0, 0);
    button->setColours(0xFFFFFF, 0, 0, IconFocusFill);
    button->setButtonEventHandler(this);
    m_widest = std::max(m_widest, button->width());
    content()->addChild(button.get());
    m_items.push_back(std::move(button));
}

void VlxUiActionDialogBox::layoutItems() {
    if (UiScreen* screen = UiScreen::getInstance()) {
        const UiRect client = screen->panelRect();
        // Multiplying first matters in whole numbers, as 8 / 10 alone is 0; a client width of 480
        // gives 384. Without a screen the dialog keeps its size.
        setSize(client.width() * 8 / 10, client.height() * 8 / 10);
    }
    UiContainer* box = content();
    const int32_t width = box->width();
    int32_t y = 0;
    if (m_caption->visibleFlag()) {
        // Auto sizing is off while the width is set and on again before the height is read, so
        // that the items start below the caption's final height.
        m_caption->setAutoSize(false);
        m_caption->setSize(width, 10);
        m_caption->setAutoSize(true);
        m_caption->setPosition(0, 0);
        y = m_caption->height() + m_spacing;
    }
    for (auto& item : m_items) {
        item->setPosition(0, y);
        // The two bounds together come to the box width: with a width of 300, an item of 120 is
        // widened and one of 350 is narrowed to 300.
        item->setSize(std::min(std::max(item->width(), width), width), item->height());
        y += item->height() + m_spacing;
    }
    place();
}

void VlxUiActionDialogBox::shown() {
    if (!m_items.empty()) m_items.front()->requestFocus(true);
}

void VlxUiActionDialogBox::doModal() {
    layoutItems();
    UiDialogBox::doModal();
}

// The listener is called from inside doModal, after the end was requested. Without a listener the
// dialog still closes.
void VlxUiActionDialogBox::clicked(UiButton&, uint32_t identifier) {
    endModal();
    if (m_listener) m_listener->itemChosen(*this, static_cast<int32_t>(identifier));
}
