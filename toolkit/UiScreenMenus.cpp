// The softkey menus: opening with the slide, drawing, keys (arrows, digits,
// Enter, Back), activation and closing.
#include "platform/Clock.h"
#include "toolkit/UiCanvas.h"
#include "toolkit/UiComponent.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiFont.h"
#include "toolkit/UiScreen.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {
const UiFont& menuFallbackFont() {
    // Made on first use and kept, so the menus can be measured and drawn before any style has been
    // set.
    static const std::unique_ptr<UiFont> font = UiFont::create(22, 700);
    return *font;
}
uint32_t now() { return Clock::current().tickCount(); }
} // namespace

void UiScreen::setMenuStyle(const UiFont* font, int32_t itemHeight, UiColour background,
                            UiColour border, UiColour selectedBackground,
                            UiColour openParentBackground, UiColour text, UiColour disabledText,
                            UiColour selectedText) {
    std::lock_guard lock(m_menuLock);
    // Open levels had their rectangles computed from the old font and item height, so they are
    // closed before the metrics change.
    closeAllMenus();
    m_menuFont = font;
    m_itemHeight = std::max(itemHeight, 1);
    m_menuBackground = background;
    m_menuBorder = border;
    m_menuSelectedBackground = selectedBackground;
    m_menuOpenParentBackground = openParentBackground;
    m_menuText = text;
    m_menuDisabledText = disabledText;
    m_menuSelectedText = selectedText;
    const UiFont& f = font ? *font : menuFallbackFont();
    // The digit column, the margin after it, the gap before the arrow and the arrow itself are
    // each as wide as the font's widest character.
    m_digitWidth = m_textMargin = m_arrowGap = m_arrowWidth = f.maxCharWidth();
}

static bool selectable(const UiMenuSpec* item) {
    return item && !item->isSeparator() && item->enabled();
}

// Adds a level on top of the open ones: measures the items, places the rectangle with its top at
// the bar's top edge, and leaves it to stepMenus to slide it up. The level stores a pointer to the
// menu, not a copy, so the menu must outlive the level.
void UiScreen::openMenu(const UiMenuSpec& menu, bool fromLeft) {
    std::lock_guard lock(m_menuLock);
    if (menu.itemCount() == 0) return;
    const uint32_t initial = m_inputHandler ? m_inputHandler->initialMenuItem(*this, menu) : 0;
    if (m_menus.empty()) {
        m_menuFromLeft = fromLeft;
        // The first level alone takes the focus away and remembers it; restoreSavedFocus gives it
        // back when the last level closes. The fields are cleared before the event goes out, so a
        // listener already finds nothing focused.
        m_savedFocus = m_focus;
        if (UiComponent* f = m_focus) {
            f->m_focused = false;
            m_focus = nullptr;
            f->emitFocusLost(nullptr);
        }
    }
    const UiFont& font = m_menuFont ? *m_menuFont : menuFallbackFont();
    // Without a style font the metrics may still hold their initial values, so they are taken from
    // the fallback font at each opening.
    if (!m_menuFont) m_digitWidth = m_textMargin = m_arrowGap = m_arrowWidth = font.maxCharWidth();
    int32_t textWidth = 0;
    int32_t items = 0;
    int32_t separators = 0;
    bool hasSub = false;
    for (int32_t i = 0; i < menu.itemCount(); ++i) {
        const UiMenuSpec* item = menu.item(i);
        if (item->isSeparator()) {
            ++separators;
            continue;
        }
        ++items;
        hasSub = hasSub || item->hasSubItems();
        textWidth = std::max(textWidth, uidraw::measureText(item->utf8(), font, 0, uitext::SingleLine).x +
                                            2 * font.averageCharWidth());
    }
    textWidth = std::min(textWidth, 20 * font.maxCharWidth());
    // The 8 is the 4 pixel inset that forEachItem leaves on both sides. For example, a label 100
    // wide with average 8 and widest 12 gives a text width of 116 and a menu width of 116 + 12 +
    // 12 + 8 = 148, or 172 when an item has a submenu.
    const int32_t width = textWidth + m_digitWidth + m_textMargin + 8 + (hasSub ? m_arrowGap + m_arrowWidth : 0);
    // Must agree with the steps in forEachItem. Three items of height 35 and one separator give 3
    // * 37 + 7 + 6 = 124: 4 pixels above the items, 118 for the rows and 2 below.
    const int32_t height = items * (m_itemHeight + 2) + 7 * separators + 6;
    const int32_t level = menuDepth();
    int32_t left = 0;
    int32_t right = 0;
    if (fromLeft) {
        // Each deeper level is shifted by 50 pixels from the opening side, so an edge of its
        // parent stays visible.
        left = 50 * level;
        right = left + width;
    } else {
        right = m_client.width() - 50 * level;
        left = std::max(right - width, 0);
    }
    const int32_t barTop = m_client.height() - m_softkeyHeight;
    MenuLevel entry;
    entry.spec = &menu;
    entry.rect = {left, barTop, right, barTop + height};
    entry.hasSubMenus = hasSub;
    entry.slideFrom = barTop;
    // With the bar's top at 590, a menu 124 high slides from 590 to 466. One too tall for the
    // space stops at the window's top edge, and its lower end then reaches past the bar's top.
    entry.slideTo = std::max(barTop - height, 0);
    entry.slideStartTick = now();
    entry.slideDirection = -1;
    // Read before m_selection is overwritten below: it is still the item of the level underneath,
    // which closeMenu selects again.
    entry.parentIndex = m_menus.empty() ? -1 : m_selection;
    m_menus.push_back(entry);

    int32_t selection = initial ? menu.indexOf(initial) : -1;
    // When the handler names no item, or one that cannot be selected, the first selectable item is
    // taken. If there is none, the menu opens with the selection at -1.
    if (!selectable(menu.item(selection))) {
        selection = -1;
        for (int32_t i = std::max(selection, 0); i < menu.itemCount(); ++i) {
            if (selectable(menu.item(i))) {
                selection = i;
                break;
            }
        }
    }
    m_selection = selection;
    // Covers the whole path of the slide, from its final top down to the lower edge of the
    // starting position.
    invalidateRect({left, entry.slideTo, right, barTop + height});
    // Opening the first level changes the bar's labels to select and cancel; deeper levels leave
    // them as they are.
    if (level == 0) repaintSoftkeyBar();
    markDirty();
}

bool UiScreen::menuSliding() const {
    return std::any_of(m_menus.begin(), m_menus.end(), [](const MenuLevel& m) { return m.slideDirection != 0; });
}

// Moves the sliding menus to where the elapsed time puts them, so slow frames make the slide
// coarser but not longer. Returns true while a menu moved in this call, including the one that
// ends its slide.
bool UiScreen::stepMenus() {
    std::lock_guard lock(m_menuLock);
    bool busy = false;
    const uint32_t t = now();
    for (MenuLevel& m : m_menus) {
        if (m.slideDirection == 0) continue;
        // Unsigned subtraction gives the right time even when the tick counter wraps during the
        // slide.
        const uint32_t elapsed = t - m.slideStartTick;
        const float p = static_cast<float>(elapsed) / static_cast<float>(MenuSlideMs);
        // Fast at first, then slowing: after 80 of the 800 ms half the way is done, so a slide
        // from 590 to 466 stands at 528. The curve itself never quite reaches 1, so the end is set
        // outright and the menu lands exactly on slideTo.
        const float eased = p >= 1.0f ? 1.0f : 1.0f - std::pow(2.0f, -10.0f * p);
        const int32_t top = m.slideFrom + static_cast<int32_t>(static_cast<float>(m.slideTo - m.slideFrom) * eased);
        // Invalidated before and after the move: the old place has to be uncovered and the new one
        // painted.
        invalidateRect(m.rect);
        const int32_t h = m.rect.height();
        m.rect.top = top;
        m.rect.bottom = top + h;
        invalidateRect(m.rect);
        markDirty();
        if (elapsed >= MenuSlideMs) {
            m.slideDirection = 0;
            m.slideStartTick = 0;
        }
        busy = true;
    }
    return busy;
}

UiRect UiScreen::menuRect(int32_t level) const {
    if (level < 0 || level >= menuDepth()) return {};
    return m_menus[static_cast<size_t>(level)].rect;
}

// Walks the items of a level with their rectangles.
template <typename F>
static void forEachItem(const UiMenuSpec& spec, const UiRect& rect, int32_t itemHeight, F&& f) {
    // Painting and hit testing both use this walk, so what is drawn and what the pen hits stay in
    // step. Separators are passed on with ordinal -1 and take 7 pixels, of which one is the line;
    // they use up no ordinal, so the digit shortcuts skip them.
    int32_t y = rect.top + 4;
    int32_t ordinal = 0;
    for (int32_t i = 0; i < spec.itemCount(); ++i) {
        const UiMenuSpec* item = spec.item(i);
        if (item->isSeparator()) {
            f(i, item, UiRect{rect.left + 8, y + 2, rect.right - 8, y + 3}, -1);
            y += 7;
            continue;
        }
        f(i, item, UiRect{rect.left + 4, y, rect.right - 4, y + itemHeight + 2}, ordinal++);
        y += itemHeight + 2;
    }
}

// Returns the item's index in the spec, which counts separators, not its ordinal. Separators,
// disabled items and points outside give -1.
int32_t UiScreen::menuItemAt(int32_t level, int32_t x, int32_t y) const {
    if (level < 0 || level >= menuDepth()) return -1;
    const MenuLevel& m = m_menus[static_cast<size_t>(level)];
    int32_t found = -1;
    forEachItem(*m.spec, m.rect, m_itemHeight, [&](int32_t i, const UiMenuSpec* item, const UiRect& r, int32_t ordinal) {
        if (ordinal >= 0 && item->enabled() && r.contains(x, y)) found = i;
    });
    return found;
}

void UiScreen::paintMenus(UiCanvas& canvas) {
    std::lock_guard lock(m_menuLock);
    if (m_menus.empty()) return;
    const UiFont& font = m_menuFont ? *m_menuFont : menuFallbackFont();
    // Lowest level first, so that submenus are painted over their parents.
    for (size_t level = 0; level < m_menus.size(); ++level) {
        const MenuLevel& m = m_menus[level];
        const bool top = level + 1 == m_menus.size();
        const int32_t openChild = top ? -1 : m_menus[level + 1].parentIndex;
        uidraw::fillRect(canvas, m.rect, m_menuBackground);
        uidraw::frameRect(canvas, m.rect, m_menuBorder);
        forEachItem(*m.spec, m.rect, m_itemHeight, [&](int32_t i, const UiMenuSpec* item, const UiRect& r, int32_t ordinal) {
            if (ordinal < 0) {
                uidraw::fillRect(canvas, r, m_menuText);
                return;
            }
            UiColour colour = item->enabled() ? m_menuText : m_menuDisabledText;
            // m_selection is an index into the top level, so the levels below must not use it;
            // they highlight the item that opened their child instead.
            if (top && i == m_selection) {
                uidraw::fillRect(canvas, r, m_menuSelectedBackground);
                colour = m_menuSelectedText;
            } else if (i == openChild) {
                uidraw::fillRect(canvas, r, m_menuOpenParentBackground);
                colour = m_menuSelectedText;
            }
            if (ordinal < 10) {
                // The first nine items show 1 to 9 and the tenth shows 0, the same mapping menuKey
                // uses. Later items have no digit.
                const char digit[2] = {static_cast<char>(ordinal == 9 ? '0' : '1' + ordinal), 0};
                uidraw::drawText(canvas, digit, {r.left, r.top, r.left + m_digitWidth, r.bottom}, font, colour,
                                 uitext::Right | uitext::SingleLine | uitext::VCentre);
            }
            // Reserved in every row once one item has a submenu, so the labels all end at the same
            // edge.
            const int32_t arrowSpace = m.hasSubMenus ? m_arrowGap + m_arrowWidth : 0;
            uidraw::drawText(canvas, item->utf8(),
                             {r.left + m_digitWidth + m_textMargin, r.top, r.right - arrowSpace, r.bottom}, font,
                             colour, uitext::Left | uitext::SingleLine | uitext::VCentre | uitext::EndEllipsis);
            if (item->hasSubItems()) {
                const int32_t cy = (r.top + r.bottom) / 2;
                const int32_t half = m_arrowWidth / 2;
                uidraw::triangle(canvas, {r.right - m_arrowWidth, cy - half, r.right - half / 2, cy + half}, colour,
                                 colour, false, 1);
            }
        });
    }
}

void UiScreen::moveSelection(int direction) {
    if (m_menus.empty()) return;
    const UiMenuSpec& spec = *m_menus.back().spec;
    const int32_t n = spec.itemCount();
    int32_t i = m_selection;
    for (int32_t step = 0; step < n; ++step) {
        // Steps with wrap-around; adding n keeps the remainder from going negative. With n = 4 and
        // nothing selected, down gives 0 and up gives 3; down from 3 gives 0. After n steps
        // without a selectable item the selection stays as it was.
        i = ((i < 0 ? (direction > 0 ? -1 : 0) : i) + direction + n) % n;
        if (selectable(spec.item(i))) {
            m_selection = i;
            break;
        }
    }
    invalidateRect(m_menus.back().rect);
    markDirty();
}

const UiMenuSpec* UiScreen::topMenuItem(int32_t index) const {
    return m_menus.empty() ? nullptr : m_menus.back().spec->item(index);
}

void UiScreen::activateSelection() {
    const UiMenuSpec* item = topMenuItem(m_selection);
    if (!item || item->isSeparator()) return;
    if (item->hasSubItems()) {
        // A submenu keeps the side of the first level, so the select and cancel keys do not swap.
        openMenu(*item, m_menuFromLeft);
        return;
    }
    if (!item->enabled()) return;
    // The item is shown pressed for a moment before the menus close.
    updateNow();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // Copied out before the menus close: closing gives the focus back, and a focus listener could
    // replace the bar menu that holds the item. The handler is called last, when the menus are
    // gone and it is free to open another.
    UiMenuSpec::EventHandler* handler = item->handler();
    const uint32_t id = item->identifier();
    const Text label = item->text();
    closeAllMenus();
    if (handler) handler->menuItemSelected(*this, id, label);
}

void UiScreen::restoreSavedFocus() {
    UiComponent* f = m_savedFocus;
    // Cleared before the event goes out, so a listener that closes menus again cannot restore the
    // same component twice. A component that got the focus in the meantime keeps it.
    m_savedFocus = nullptr;
    if (!f || m_focus) return;
    m_focus = f;
    f->m_focused = true;
    f->emitFocusGained(nullptr);
}

// Closes the top level. The level below gets back the selection it had when it opened this one;
// after the last level the saved focus returns.
void UiScreen::closeMenu() {
    std::lock_guard lock(m_menuLock);
    if (m_menus.empty()) return;
    // A copy, since the rectangle and the parent index are still needed after the level is popped.
    const MenuLevel closed = m_menus.back();
    m_menus.pop_back();
    UiRect area = closed.rect;
    if (m_menus.empty()) {
        m_selection = -1;
        restoreSavedFocus();
    } else {
        m_selection = closed.parentIndex;
        area = area.unite(m_menus.back().rect);
    }
    invalidateRect(area);
    repaintSoftkeyBar();
    markDirty();
}

void UiScreen::closeAllMenus() {
    std::lock_guard lock(m_menuLock);
    // With no menu open nothing happens and nothing is repainted, so the setters can call this
    // without checking.
    if (m_menus.empty()) return;
    m_menus.clear();
    m_selection = -1;
    restoreSavedFocus();
    // The whole window is repainted, which uncovers the area under all the levels and also brings
    // back the bar's own labels.
    invalidateAll();
    markDirty();
}

// Returns true for keys the open menu uses up, on press and release alike, so neither half of a
// keystroke leaks to other receivers. Moving, Left and Right act on the press; Enter and Back act
// on the release. Left closes one level, Back all of them.
bool UiScreen::menuKey(uint32_t key, bool isDown) {
    if (m_softkeyHeight <= 0 || !m_barMenu || m_menus.empty()) return false;
    switch (key) {
    case vk::Up:
    case vk::Down:
        if (isDown) moveSelection(key == vk::Up ? -1 : 1);
        return true;
    case vk::Left:
        if (isDown) closeMenu();
        return true;
    case vk::Right:
        if (isDown) {
            const UiMenuSpec* item = topMenuItem(m_selection);
            if (item && item->hasSubItems() && item->enabled()) openMenu(*item, m_menuFromLeft);
        }
        return true;
    case vk::Enter:
        if (!isDown) activateSelection();
        return true;
    case vk::Back:
    case vk::F6:
        if (!isDown) closeAllMenus();
        return true;
    default:
        break;
    }
    if (key == 0xC4 && m_options.quirkGroup == 2) {
        if (!isDown) closeAllMenus();
        return true;
    }
    if (key >= '0' && key <= '9') {
        const int32_t wanted = key == '0' ? 9 : static_cast<int32_t>(key - '1');
        const UiMenuSpec& spec = *m_menus.back().spec;
        int32_t index = -1;
        int32_t ordinal = 0;
        for (int32_t i = 0; i < spec.itemCount(); ++i) {
            if (spec.item(i)->isSeparator()) continue;
            // Counts the items without separators, as the painted digits do. In a menu of item,
            // separator, item, the key 2 looks for ordinal 1 and finds index 2.
            if (ordinal++ == wanted) {
                index = i;
                break;
            }
        }
        if (index >= 0 && spec.item(index)->enabled()) {
            // The press selects and the release activates, but only if the item is still selected.
            // A release whose press selected something else therefore does nothing.
            if (isDown) {
                m_selection = index;
                invalidateRect(m_menus.back().rect);
                markDirty();
            } else if (index == m_selection) {
                activateSelection();
            }
        }
        // Digits are used up even when no item matches, so they do not reach whatever lies behind
        // the menu.
        return true;
    }
    return false;
}
