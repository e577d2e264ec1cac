// Tree, layout and painting of containers; scrolling, focus navigation and
// pen input are in UiContainerScroll.cpp.
#include "toolkit/UiContainer.h"

#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"
#include "toolkit/UiScreen.h"

#include <algorithm>

UiContainer::UiContainer(int32_t x, int32_t y, int32_t width, int32_t height)
    : UiComponent(x, y, width, height) {}

// Children are not deleted, only orphaned. Clearing their parent pointer keeps a child that
// outlives the container from calling into it when it is destroyed.
UiContainer::~UiContainer() {
    UiScreen* screen = UiScreen::getInstance();
    for (UiComponent* child : m_children) {
        child->m_parent = nullptr;
        if (child->m_focused && screen) screen->forgetComponent(child);
    }
    m_children.clear();
}

// Turns the stored margins back into a rectangle for the container's current size. Margins are
// read and never rewritten here, so a stretched child squeezed to 1 pixel gets its old width back
// when the container grows again.
void UiContainer::layoutChild(UiComponent* c) {
    const int32_t pw = width();
    const int32_t ph = height();
    auto axis = [](bool anchorA, bool anchorB, int32_t marginA, int32_t marginB, int32_t parent,
                   int32_t oldSize, int32_t* pos, int32_t* size) {
        int32_t a = 0;
        int32_t b = 0;
        // Percentages on both sides: margins of 25 in a parent of 400 give edges at 100 and 300.
        // The division truncates, so x 33 in a parent of 200 is stored as 16 % and comes back as
        // 32.
        if (!anchorA && !anchorB) {
            a = marginA * parent / 100;
            b = parent - marginB * parent / 100;
        } else if (anchorA) {
            a = marginA;
            b = anchorB ? parent - marginB : a + oldSize;
        } else {
            // Only the far edge is fixed, so the size is kept and the position follows: parent
            // 400, margin 10 and size 50 give 340.
            b = parent - marginB;
            a = b - oldSize;
        }
        // A parent smaller than its margins would turn the edges round; the end is raised to the
        // start, and the size is then held at 1 or more.
        b = std::max(b, a);
        *size = std::max(b - a, 1);
        *pos = anchorA ? a : b - *size;
    };
    int32_t nx = 0;
    int32_t nw = 0;
    int32_t ny = 0;
    int32_t nh = 0;
    axis(c->m_anchorLeft, c->m_anchorRight, c->m_marginLeft, c->m_marginRight, pw, c->m_width, &nx, &nw);
    axis(c->m_anchorTop, c->m_anchorBottom, c->m_marginTop, c->m_marginBottom, ph, c->m_height, &ny, &nh);
    const bool movedFlag = nx != c->m_x || ny != c->m_y;
    const bool sized = nw != c->m_width || nh != c->m_height;
    // The whole rectangle is stored before any notification, so a moved handler already sees the
    // new size as well.
    c->m_x = nx;
    c->m_y = ny;
    c->m_width = nw;
    c->m_height = nh;
    // The token is the container's own, because the lines after each callback go on using this
    // container's members.
    AliveToken alive = aliveToken();
    if (movedFlag) c->notifyMoved(nx, ny, true);
    if (!*alive) return;
    if (sized) c->notifyResized(nw, nh, true);
    if (!*alive) return;
    if (movedFlag || sized) {
        recomputeContentExtent();
        resetScroll(false);
    }
}

// Children are laid out before the container's own handler or hook runs, so that one sees the
// finished layout. The layout happens even when notify is false.
void UiContainer::notifyResized(int32_t w, int32_t h, bool notify) {
    AliveToken alive = aliveToken();
    // Children may leave the list from their handlers; lay out a copy.
    const std::vector<UiComponent*> children = m_children;
    for (UiComponent* child : children) {
        // The check compares pointers only, so a child that an earlier handler removed or deleted
        // is skipped without being dereferenced.
        if (std::find(m_children.begin(), m_children.end(), child) == m_children.end()) continue;
        layoutChild(child);
        if (!*alive) return;
    }
    recomputeContentExtent();
    resetScroll(true);
    UiComponent::notifyResized(w, h, notify);
}

// Takes the furthest right and bottom edges of the visible children. Starting from 0 keeps
// children at negative positions from producing a negative extent, and the 64-bit sums cannot
// overflow.
void UiContainer::recomputeContentExtent() {
    int64_t w = 0;
    int64_t h = 0;
    for (const UiComponent* c : m_children) {
        if (!c->m_visible) continue;
        w = std::max<int64_t>(w, int64_t{c->m_x} + c->m_width);
        h = std::max<int64_t>(h, int64_t{c->m_y} + c->m_height);
    }
    m_contentWidth = static_cast<uint32_t>(w);
    m_contentHeight = static_cast<uint32_t>(h);
}

// The caller has already put the child in the list. The parent must be set before computeMargins,
// which does nothing without one, and the margins must exist before layoutChild reads them.
void UiContainer::attach(UiComponent* child) {
    // Leaving the old parent through removeChild also takes the focus away if it was on or inside
    // the child.
    if (child->m_parent && child->m_parent != this) child->m_parent->removeChild(child);
    child->m_parent = this;
    child->computeMargins();
    layoutChild(child);
    recomputeContentExtent();
    resetScroll(false);
}

void UiContainer::addChild(UiComponent* child) {
    if (!child || child == this) return;
    if (std::find(m_children.begin(), m_children.end(), child) != m_children.end()) return;
    m_children.push_back(child);
    attach(child);
}

void UiContainer::insertChild(UiComponent* child, UiComponent* reference, bool after) {
    if (!child || child == this) return;
    if (std::find(m_children.begin(), m_children.end(), child) != m_children.end()) return;
    auto it = std::find(m_children.begin(), m_children.end(), reference);
    // An unknown or null reference is no error: the child goes to the end.
    if (it == m_children.end()) {
        m_children.push_back(child);
    } else {
        m_children.insert(after ? it + 1 : it, child);
    }
    attach(child);
}

void UiContainer::removeChild(UiComponent* child) {
    auto it = std::find(m_children.begin(), m_children.end(), child);
    if (it == m_children.end()) return;
    m_children.erase(it);
    // Cutting this link first does not disturb the walk below, which climbs from the focused
    // component and needs only the links up to the child itself.
    child->m_parent = nullptr;
    UiScreen* screen = UiScreen::getInstance();
    if (screen) {
        // The focus or the pen may rest anywhere inside the removed subtree.
        for (UiComponent* c = screen->focused(); c; c = c->m_parent) {
            if (c == child) {
                UiComponent* f = screen->focused();
                // The flag is cleared directly, not through emitFocusLost. The component is kept
                // in a local because the focused one may be anywhere below the child.
                f->m_focused = false;
                screen->forgetComponent(f);
                break;
            }
        }
    }
    child->m_focused = false;
    recomputeContentExtent();
    resetScroll(false);
}

void UiContainer::removeAllChildren() {
    UiScreen* screen = UiScreen::getInstance();
    UiComponent* focus = screen ? screen->focused() : nullptr;
    bool focusInside = false;
    // This walk has to finish before the parent links are cut, since it recognises the focused
    // subtree by a link to this container.
    for (UiComponent* c = focus; c; c = c->m_parent) {
        if (c->m_parent == this) {
            focusInside = true;
            break;
        }
    }
    for (UiComponent* child : m_children) child->m_parent = nullptr;
    if (focusInside) {
        focus->m_focused = false;
        screen->forgetComponent(focus);
    }
    m_children.clear();
    recomputeContentExtent();
    resetScroll(true);
}

void UiContainer::setTransparent(bool transparent) { m_transparent = transparent; }
void UiContainer::setBackgroundColor(UiColour colour) { m_backgroundColor = colour; }
void UiContainer::setBorder(uint32_t w, UiColour colour) {
    m_borderWidth = w;
    m_borderColor = colour;
}
void UiContainer::setBorderSides(bool left, bool top, bool right, bool bottom) {
    m_borderLeft = left;
    m_borderTop = top;
    m_borderRight = right;
    m_borderBottom = bottom;
}
void UiContainer::setClipChildren(bool clip) { m_clipChildren = clip; }
void UiContainer::setKeyNavigation(bool enabled, uint32_t previousKey, uint32_t nextKey) {
    m_keyNavigation = enabled;
    // Switching navigation off leaves the two keys as they were.
    if (enabled) {
        m_previousKey = previousKey;
        m_nextKey = nextKey;
    }
}
void UiContainer::setScrollIndicators(bool on) { m_scrollIndicators = on; }
void UiContainer::setScrollIndicatorsWhenFocusedOnly(bool on) { m_indicatorsWhenFocusedOnly = on; }
void UiContainer::setVertical(bool vertical) {
    if (vertical == m_vertical) return;
    // The scroll is reset while the old axis is still in effect; after the switch the axis helpers
    // would refer to the other direction.
    resetScroll(true);
    m_vertical = vertical;
}
void UiContainer::setScrollable(bool scrollable) { m_scrollable = scrollable; }
bool UiContainer::hasOverflow() const { return axisContent() > axisView(); }

void UiContainer::setScrollIndicatorStyle(UiColour fill, UiColour outline, uint32_t size) {
    m_indicatorFill = fill;
    m_indicatorOutline = outline;
    m_indicatorSize = size;
    if (isVisible()) repaint(false);
}

// Paints in list order, so later children cover earlier ones. Each translation is undone by its
// opposite, so a child's paint must leave the canvas origin where it found it.
void UiContainer::paintChildren(UiCanvas& canvas) {
    // Taken before the scroll translation, which is why the scroll offset is subtracted from each
    // child's position in the test below.
    const UiRect clip = canvas.clipBox();
    canvas.translate(-m_scrollX, -m_scrollY);
    for (UiComponent* child : m_children) {
        if (!child->isOnScreen()) continue;
        // Children outside the area being painted cost nothing.
        if (!UiRect::fromSize(child->m_x - m_scrollX, child->m_y - m_scrollY, child->m_width,
                              child->m_height)
                 .intersects(clip))
            continue;
        if (child->m_cache) {
            uidraw::drawBitmap(canvas, *child->m_cache, child->m_x, child->m_y);
        } else {
            canvas.translate(child->m_x, child->m_y);
            child->paint(canvas);
            canvas.translate(-child->m_x, -child->m_y);
        }
    }
    canvas.translate(m_scrollX, m_scrollY);
}

void UiContainer::paintIndicators(UiCanvas& canvas) {
    if (!m_scrollIndicators) return;
    if (m_indicatorsWhenFocusedOnly && !isFocused() && !focusInside()) return;
    const int32_t s = static_cast<int32_t>(m_indicatorSize);
    const int32_t offset = axisOffset();
    if (offset != 0) {
        const UiRect box = m_vertical ? UiRect::fromSize(width() - s - 2, 2, s, s)
                                      : UiRect::fromSize(2, height() - s - 2, s, s);
        uidraw::triangle(canvas, box, m_indicatorFill, m_indicatorOutline, m_vertical, -1);
    }
    // The forward arrow goes out a little before the end: with 600 of content, a view of 300 and
    // 20 overscroll pixels, it is last drawn at offset 279.
    if (hasOverflow() && offset < axisContent() - axisView() - OverscrollPixels) {
        const UiRect box = UiRect::fromSize(width() - s - 2, height() - s - 2, s, s);
        uidraw::triangle(canvas, box, m_indicatorFill, m_indicatorOutline, m_vertical, 1);
    }
}

void UiContainer::paintBorder(UiCanvas& canvas) {
    if (m_borderWidth == 0) return;
    const int32_t w = static_cast<int32_t>(m_borderWidth);
    // Lines are inset by half their width, so a stroke centred on its line stays within the
    // container instead of losing its outer half.
    const int32_t h = w / 2;
    if (m_borderLeft) uidraw::line(canvas, h, 0, h, height() - 1, w, m_borderColor);
    if (m_borderTop) uidraw::line(canvas, 0, h, width() - 1, h, w, m_borderColor);
    if (m_borderRight) uidraw::line(canvas, width() - 1 - h, 0, width() - 1 - h, height() - 1, w, m_borderColor);
    if (m_borderBottom) uidraw::line(canvas, 0, height() - 1 - h, width() - 1, height() - 1 - h, w, m_borderColor);
}

// The saver's scope ends before the arrows and the border are drawn, so they are free of the
// children's clip and lie on top of them.
void UiContainer::paint(UiCanvas& canvas) {
    {
        UiCanvasSaver saver(canvas);
        if (m_clipChildren) canvas.clipTo({0, 0, width(), height()});
        if (!m_transparent) uidraw::fillRect(canvas, {0, 0, width(), height()}, m_backgroundColor);
        paintChildren(canvas);
    }
    paintIndicators(canvas);
    paintBorder(canvas);
}

bool UiContainer::focusInside() const {
    UiScreen* screen = UiScreen::getInstance();
    if (!screen || !screen->focused()) return false;
    // Starts at the focused component's parent, so a container that has the focus itself does not
    // count as having it inside; paintIndicators asks for that case separately.
    for (const UiComponent* c = screen->focused()->parent(); c; c = c->parent())
        if (c == this) return true;
    return false;
}

bool UiContainer::penTargetInside() const {
    UiScreen* screen = UiScreen::getInstance();
    if (!screen) return false;
    for (const UiComponent* c = screen->penDownTarget(); c; c = c->parent())
        if (c == this) return true;
    return false;
}

// Arrows can depend on where the focus is, so a focus change redraws the nearest container with
// indicators, starting with this one. The search stops at the first.
void UiContainer::repaintIndicatorContainers() {
    for (UiContainer* c = this; c; c = c->parent()) {
        if (c->m_scrollIndicators) {
            c->repaint(false);
            return;
        }
    }
}

void UiContainer::onFocusLost(UiComponent*) { repaintIndicatorContainers(); }
void UiContainer::onFocusGained(UiComponent*) { repaintIndicatorContainers(); }

// Takes a point in the parent's content coordinates, the same system as rect(), and returns the
// deepest component there, or the container itself when no child is hit.
UiComponent* UiContainer::hitTest(int32_t x, int32_t y) {
    if (!rect().contains(x, y)) return nullptr;
    const int32_t cx = x - this->x() + m_scrollX;
    // Adding the scroll offset gives content coordinates: with the list scrolled by 60, a pen at 5
    // looks for a child at 65.
    const int32_t cy = y - this->y() + m_scrollY;
    // Runs backwards through the paint order, so where children overlap the one drawn on top is
    // found first.
    for (auto it = m_children.rbegin(); it != m_children.rend(); ++it) {
        UiComponent* child = *it;
        if (!child->isOnScreen()) continue;
        if (child->isContainer()) {
            if (UiComponent* hit = static_cast<UiContainer*>(child)->hitTest(cx, cy)) return hit;
        } else if (child->rect().contains(cx, cy)) {
            return child;
        }
    }
    return this;
}
