/*
 * Runs one shared modal dialog whose text, buttons and style are swapped between uses.
 * showMessageBox fills in the box, lays it out and blocks in doModal; a click, the auto-close time
 * or closeMessageBox ends that modal run, and the value left in m_result becomes the return value.
 * A generation number tells a blocked call whether a newer one has taken over the box meanwhile.
 * Labels and style persist from one use to the next, while title, text, visible buttons, default
 * button and auto-close time are set afresh by each call.
 */
#include "toolkit/UiMessageBox.h"

#include "platform/Clock.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"

#include <mutex>

namespace {
std::mutex g_messageBoxMutex;
std::atomic<UiMessageBox*> g_messageBox{nullptr};
// The order the buttons are stacked in and take the focus in.
constexpr int32_t StackOrder[4] = {UiMessageBox::Ok, UiMessageBox::Yes, UiMessageBox::No, UiMessageBox::Cancel};
} // namespace

// The first load avoids the mutex once the box exists; the second, under the mutex, keeps two
// threads from both building it. The pointer is published only after the constructor has finished,
// so closeMessageBox and messageBoxShowing, which read it directly, see either null or a complete
// box.
UiMessageBox& UiMessageBox::instance() {
    UiMessageBox* box = g_messageBox.load();
    if (box) return *box;
    std::lock_guard lock(g_messageBoxMutex);
    box = g_messageBox.load();
    if (!box) {
        // Lives until the program ends.
        static std::unique_ptr<UiMessageBox> holder(new UiMessageBox());
        box = holder.get();
        g_messageBox = box;
    }
    return *box;
}

UiMessageBox::UiMessageBox() : UiDialogBox(Text(), nullptr, 90, 240, 240) {
    m_textArea = std::make_unique<UiContainer>(0, 0, 10, 30);
    m_textArea->setScrollIndicators(true);
    m_textArea->setScrollIndicatorsWhenFocusedOnly(false);
    m_textArea->setScrollIndicatorStyle(0, 0x505050, 10);
    m_label = std::make_unique<UiLabel>(0, 0, 10, 10, true, Text(), nullptr, 0xFFFFFF, true);
    m_label->setEnabled(true); // focusable, so long texts scroll by keys
    m_textArea->addChild(m_label.get());
    content()->addChild(m_textArea.get());
    const char16_t* labels[4] = {u"OK", u"Cancel", u"Yes", u"No"};
    for (int32_t i = 0; i < 4; ++i) {
        // The identifier is the slot plus one, so the label order here must match the constants Ok
        // to No. button() takes the one off again and clicked() stores the identifier as the
        // result, which leaves 0 free to mean that no button was chosen.
        m_buttons[static_cast<size_t>(i)] = std::make_unique<UiButton>(0, 0, 10, 10, labels[i], nullptr, false, i + 1);
        m_buttons[static_cast<size_t>(i)]->setButtonEventHandler(this);
        m_buttons[static_cast<size_t>(i)]->setVisible(false);
        content()->addChild(m_buttons[static_cast<size_t>(i)].get());
    }
}

void UiMessageBox::layout() {
    UiScreen* screen = UiScreen::getInstance();
    int32_t w = m_style.width;
    int32_t h = m_style.height;
    // One unset dimension replaces both, so a width of 300 with a height of 0 is not kept. On an
    // 800 by 600 client area the box becomes 480 by 480. Without a screen an unset size ends at
    // the minimum of 60.
    if (screen && (w <= 0 || h <= 0)) {
        w = std::min(480, screen->clientRect().width() * 80 / 100);
        h = std::min(480, screen->clientRect().height() * 80 / 100);
    }
    setSize(std::max(w, 60), std::max(h, 60));
    UiContainer& c = *content();
    const int32_t cw = c.width();
    const UiFont& bf = m_style.buttonFont ? *m_style.buttonFont : UiLabel::defaultFont();
    int32_t buttonsHeight = 0;
    for (int32_t id : StackOrder) {
        UiButton& b = button(id);
        if (!b.visibleFlag()) continue;
        const int32_t bh = bf.height() + 2 * (b.borderWidth() + 4);
        buttonsHeight += m_style.gap + bh;
    }
    // The text takes what the visible buttons leave. With a content height of 300, a gap of 6 and
    // two buttons 30 high, the buttons need 72, the text gets 228 and the buttons start at 234 and
    // 270.
    const int32_t textHeight = std::max(c.height() - buttonsHeight, 30);
    m_textArea->setPosition(0, 0);
    m_textArea->setSize(cw, textHeight);
    m_label->setSize(cw - 14, m_label->height());
    m_label->setAutoSize(true);
    int32_t y = textHeight;
    for (int32_t id : StackOrder) {
        UiButton& b = button(id);
        if (!b.visibleFlag()) continue;
        y += m_style.gap;
        const int32_t bh = bf.height() + 2 * (b.borderWidth() + 4);
        b.setPosition(0, y);
        b.setSize(cw, bh);
        y += bh;
    }
}

int32_t UiMessageBox::showMessageBox(UiScreen& screen, const Text& title, const Text& text, int32_t type,
                                     int32_t defaultButton, uint32_t autoCloseMs) {
    UiMessageBox& box = instance();
    // A box already up ends with result 0. On the UI thread the older box is
    // deeper in this thread's stack, so the new one runs nested and the old
    // one returns 0 once this one is done.
    if (box.m_showing.load()) {
        box.m_result = 0;
        box.endModal();
        if (!screen.isUiThread()) box.waitUntilClosed();
    }
    const uint32_t generation = ++box.m_generation;
    box.setTitle(title);
    box.m_label->setText(text);
    for (auto& b : box.m_buttons) b->setVisible(false);
    switch (type) {
    case 1: box.button(Ok).setVisible(true); break;
    case 2: box.button(Cancel).setVisible(true); break;
    case 3:
        box.button(Ok).setVisible(true);
        box.button(Cancel).setVisible(true);
        break;
    case 4:
        box.button(Yes).setVisible(true);
        box.button(No).setVisible(true);
        break;
    case 5:
        box.button(Yes).setVisible(true);
        box.button(No).setVisible(true);
        box.button(Cancel).setVisible(true);
        break;
    default: break; // busy box: no button
    }
    box.layout();
    box.m_defaultButton = defaultButton;
    box.m_autoCloseMs = autoCloseMs;
    // Must come before m_showing is set: from then on closeMessageBox may store a result, which a
    // later reset would erase.
    box.m_result = 0;
    box.m_showing = true;
    screen.setCursorVisible(false);
    box.doModal();
    screen.setCursorVisible(true);
    // If a nested call raised the generation from 5 to 6, the older call returns 0 and leaves
    // m_showing alone, because the flag now belongs to the newer call.
    const bool superseded = generation != box.m_generation;
    if (!superseded) box.m_showing = false;
    return superseded ? 0 : box.m_result.load();
}

bool UiMessageBox::closeMessageBox(int32_t result) {
    UiMessageBox* box = g_messageBox.load();
    if (!box || !box->m_showing.load()) return false;
    // Stored before endModal, so that the call released from doModal finds the value. This does
    // not wait for the box to be gone.
    box->m_result = result;
    box->endModal();
    return true;
}

bool UiMessageBox::messageBoxShowing() {
    UiMessageBox* box = g_messageBox.load();
    // Stricter than the test in closeMessageBox: m_showing is already set shortly before doModal
    // starts and stays set until after it returns.
    return box && box->m_showing.load() && box->isModal();
}

void UiMessageBox::setMessageBoxLabels(const Text* ok, const Text* cancel, const Text* yes, const Text* no) {
    UiMessageBox& box = instance();
    const Text* labels[4] = {ok, cancel, yes, no};
    for (int32_t i = 0; i < 4; ++i)
        if (labels[i]) box.m_buttons[static_cast<size_t>(i)]->setText(*labels[i]);
    if (box.m_showing.load()) box.layout();
}

void UiMessageBox::setMessageBoxStyle(const Style& style) {
    UiMessageBox& box = instance();
    // The style holds font pointers, not fonts, and layout() reads the button font through them,
    // so the fonts must outlive their use here. A new size or gap takes effect at the next layout.
    box.m_style = style;
    box.setOpacity(style.opacity);
    box.setBackgroundColor(style.background);
    box.setStyle(box.frameWidth(), nullptr, 0xFFFFFF, style.titleFont);
    box.m_label->setFont(style.textFont);
    box.m_label->setColours(style.text, true, 0);
    for (auto& b : box.m_buttons) {
        b->setFont(style.buttonFont);
        b->setColours(style.buttonText, style.buttonBorder, style.buttonFill, style.buttonFocusedFill);
    }
}

void UiMessageBox::shown() {
    UiComponent* target = nullptr;
    // A default that is out of range or hidden is ignored: type 4 with OK as default focuses Yes,
    // the first visible button in stack order. A busy box focuses the text instead.
    if (m_defaultButton >= 1 && m_defaultButton <= 4 && button(m_defaultButton).visibleFlag())
        target = &button(m_defaultButton);
    for (int32_t id : StackOrder) {
        if (!target && button(id).visibleFlag()) target = &button(id);
    }
    if (!target) target = m_label.get();
    target->requestFocus(true);
    if (m_autoCloseMs.load() != 0) m_shownTick = Clock::current().tickCount();
}

bool UiMessageBox::animate() {
    const uint32_t autoClose = m_autoCloseMs.load();
    // Ending the box here leaves m_result at 0, so a box that times out returns 0. An auto-close
    // time of 0 keeps it open.
    if (autoClose != 0 && isModal() && Clock::current().tickCount() - m_shownTick >= autoClose) endModal();
    return UiDialogBox::animate();
}

void UiMessageBox::clicked(UiButton&, uint32_t identifier) {
    m_result = static_cast<int32_t>(identifier);
    endModal();
}
