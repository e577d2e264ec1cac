/*
 * Places a rectangle in its parent, keeps its edge margins and routes key, pen and focus events to
 * it. An event goes to the handler if one is set, otherwise to the component's own hook; key and
 * pen events left unconsumed climb to the parent. The position and size setters store the new
 * values first, then refresh margins and the parent's content extent, and notify last, so
 * listeners see settled numbers. Screen positions come from recursion through the parents,
 * subtracting each parent's scroll offset.
 */
#include "toolkit/UiComponent.h"

#include "toolkit/UiBitmap.h"
#include "toolkit/UiContainer.h"
#include "toolkit/UiScreen.h"

#include <cstdlib>

void UiComponent::EventHandler::moved(UiComponent& c, int32_t x, int32_t y) { c.onMoved(x, y); }
void UiComponent::EventHandler::resized(UiComponent& c, int32_t w, int32_t h) { c.onResized(w, h); }
void UiComponent::EventHandler::focusLost(UiComponent& c, UiComponent* other) { c.onFocusLost(other); }
void UiComponent::EventHandler::focusGained(UiComponent& c, UiComponent* other) {
    c.onFocusGained(other);
}
bool UiComponent::EventHandler::key(UiComponent& c, uint32_t key, bool isDown) {
    return c.onKey(key, isDown);
}
bool UiComponent::EventHandler::pointer(UiComponent& c, int32_t x, int32_t y, PenPhase phase) {
    return c.onPointer(x, y, phase);
}

UiComponent::UiComponent(int32_t x, int32_t y, int32_t width, int32_t height)
    : m_x(x), m_y(y), m_width(width), m_height(height), m_alive(std::make_shared<bool>(true)) {}

// The alive flag is cleared first, so a dispatch method still on the stack can tell that its
// component is gone. Detaching from parent and screen follows, while the members they read still
// exist.
UiComponent::~UiComponent() {
    *m_alive = false;
    if (m_parent) m_parent->removeChild(this);
    if (UiScreen* screen = UiScreen::getInstance()) screen->forgetComponent(this);
}

void UiComponent::notifyMoved(int32_t x, int32_t y, bool notify) {
    if (!notify) return;
    if (m_handler) m_handler->moved(*this, x, y);
    else onMoved(x, y);
}

void UiComponent::notifyResized(int32_t width, int32_t height, bool notify) {
    if (!notify) return;
    if (m_handler) m_handler->resized(*this, width, height);
    else onResized(width, height);
}

bool UiComponent::emitKey(uint32_t key, bool isDown) {
    return m_handler ? m_handler->key(*this, key, isDown) : onKey(key, isDown);
}

bool UiComponent::emitPointer(int32_t x, int32_t y, PenPhase phase) {
    return m_handler ? m_handler->pointer(*this, x, y, phase) : onPointer(x, y, phase);
}

void UiComponent::emitFocusLost(UiComponent* other) {
    if (m_handler) m_handler->focusLost(*this, other);
    else onFocusLost(other);
}

void UiComponent::emitFocusGained(UiComponent* other) {
    if (m_handler) m_handler->focusGained(*this, other);
    else onFocusGained(other);
}

bool UiComponent::dispatchKey(uint32_t key, bool isDown) {
    AliveToken alive = m_alive;
    if (emitKey(key, isDown)) return true;
    // The handler deleted this component, so no member may be read any more; true ends the
    // bubbling.
    if (!*alive) return true;
    // A container with key navigation is the end of the bubbling path.
    if (isContainer() && static_cast<UiContainer*>(this)->isKeyNavigationEnabled()) return false;
    return m_parent ? m_parent->dispatchKey(key, isDown) : false;
}

// A disabled component skips the tap logic but still passes the event up, so a parent can scroll
// when the pen is on it.
bool UiComponent::dispatchPointer(int32_t x, int32_t y, PenPhase phase) {
    AliveToken alive = m_alive;
    if (emitPointer(x, y, phase)) return true;
    if (!*alive) return true;
    if (m_enabled) {
        UiScreen* screen = UiScreen::getInstance();
        if (phase == PenPhase::Down) {
            m_penDownX = x;
            m_penDownY = y;
            // The parent's scroll offset is kept with the pen position because the parent may
            // scroll before the pen goes up. Up at the same local point after 21 pixels of
            // scrolling gives a distance of 21, which is no tap.
            m_penDownScrollX = m_parent ? m_parent->scrollX() : 0;
            m_penDownScrollY = m_parent ? m_parent->scrollY() : 0;
        } else if (phase == PenPhase::Up) {
            // Movement counts what the pen moved and what the parent scrolled.
            const int32_t dx = (x - m_penDownX) + ((m_parent ? m_parent->scrollX() : 0) - m_penDownScrollX);
            const int32_t dy = (y - m_penDownY) + ((m_parent ? m_parent->scrollY() : 0) - m_penDownScrollY);
            // The limit is inclusive and applies to each axis separately. Returning straight after
            // requestFocus also avoids touching members once focus handlers have run.
            if (screen && screen->penDownTarget() == this && std::abs(dx) <= 15 && std::abs(dy) <= 15) {
                requestFocus(false);
                return true;
            }
        }
    }
    if (!m_parent) return false;
    // Converts to the parent's own coordinates: a local x of 5 in a child at 10, with the parent
    // scrolled by 3, becomes 12.
    return m_parent->dispatchPointer(x + m_x - m_parent->scrollX(), y + m_y - m_parent->scrollY(), phase);
}

bool UiComponent::getPositionIn(UiPoint* point, const UiContainer* ancestor) const {
    if (!m_parent || !point) return false;
    int32_t px = m_x;
    int32_t py = m_y;
    // The ancestor's own position is left out. With a null ancestor, or one that is not in the
    // chain, the sum runs up to the root.
    for (const UiComponent* c = m_parent; c && c != ancestor; c = c->m_parent) {
        px += c->m_x;
        py += c->m_y;
    }
    *point = {px, py};
    return true;
}

bool UiComponent::getScreenPosition(UiPoint* point) const {
    if (!point) return false;
    // The component being cached is the origin of its bitmap, so its descendants, which add to
    // this result, get bitmap coordinates.
    if (m_renderingCache) {
        *point = {0, 0};
        return true;
    }
    if (!m_parent) return false;
    UiPoint p;
    if (!m_parent->getScreenPosition(&p)) return false;
    *point = {p.x + m_x - m_parent->scrollX(), p.y + m_y - m_parent->scrollY()};
    return true;
}

bool UiComponent::isVisible() const {
    // The recursion can only yield true if an override further up does, since this version returns
    // false without a parent.
    return m_visible && m_parent && m_parent->isVisible();
}

bool UiComponent::isOnScreen() const {
    if (!m_visible || !m_parent || !m_parent->isOnScreen()) return false;
    const int32_t left = m_x - m_parent->scrollX();
    const int32_t top = m_y - m_parent->scrollY();
    // The left and top comparisons are inclusive: in a parent 240 wide, a child at 240 still
    // counts, while one 50 wide at -50 does not.
    if (!(left + m_width > 0 && left <= m_parent->width() && top + m_height > 0 &&
          top <= m_parent->height()))
        return false;
    UiScreen* screen = UiScreen::getInstance();
    if (!screen) return true;
    UiPoint p;
    if (!getScreenPosition(&p)) return false;
    // Positions are relative to the bitmap during cache rendering, so comparing them with the
    // window's client area would mean nothing.
    if (m_renderingCache || m_parent->isRenderingCache()) return true;
    const UiRect client = screen->clientRect();
    return p.x + m_width > client.left && p.x <= client.right && p.y + m_height > client.top &&
           p.y <= client.bottom;
}

void UiComponent::computeMargins() {
    if (!m_parent) return;
    const int32_t pw = m_parent->width();
    const int32_t ph = m_parent->height();
    m_marginLeft = m_x;
    m_marginTop = m_y;
    m_marginRight = pw - m_x - m_width;
    m_marginBottom = ph - m_y - m_height;
    // Integer percentages: x 50 and width 100 in a parent 200 wide give 25 on both sides. The
    // divisor is at least 1, so an empty parent causes no division by zero.
    if (!m_anchorLeft && !m_anchorRight) {
        m_marginLeft = m_x * 100 / std::max(pw, 1);
        m_marginRight = (pw - m_x - m_width) * 100 / std::max(pw, 1);
    }
    if (!m_anchorTop && !m_anchorBottom) {
        m_marginTop = m_y * 100 / std::max(ph, 1);
        m_marginBottom = (ph - m_y - m_height) * 100 / std::max(ph, 1);
    }
}

// Needs a parent; both callers check for one. The extent must be recomputed before the offset is
// compared with it, as a shrinking child can leave the parent scrolled beyond its content.
void UiComponent::afterGeometryChange() {
    computeMargins();
    m_parent->recomputeContentExtent();
    const int32_t extent = m_parent->axisContent();
    if (m_parent->axisOffset() > extent) m_parent->resetScroll(true);
}

void UiComponent::setPosition(int32_t x, int32_t y) {
    m_x = x;
    m_y = y;
    if (!m_parent) return;
    afterGeometryChange();
    notifyMoved(x, y, true);
}

// Unlike setPosition, this ignores unchanged values and notifies without a parent too. Quiet only
// silences the handler and hook: a container still lays out its children.
void UiComponent::setSize(int32_t width, int32_t height, bool quiet) {
    if (width == m_width && height == m_height) return;
    m_width = width;
    m_height = height;
    if (m_parent) afterGeometryChange();
    notifyResized(width, height, !quiet);
}

void UiComponent::setVisible(bool visible) {
    if (visible == m_visible) return;
    m_visible = visible;
    if (!m_parent) return;
    // Hidden children do not count towards the content extent, so toggling one can shorten the
    // scroll range.
    m_parent->recomputeContentExtent();
    if (m_parent->axisOffset() > m_parent->axisContent()) m_parent->resetScroll(true);
}

void UiComponent::setAnchors(bool left, bool top, bool right, bool bottom) {
    m_anchorLeft = left;
    m_anchorTop = top;
    m_anchorRight = right;
    m_anchorBottom = bottom;
    // Margins are taken from the current rectangle, so nothing moves until the parent next lays
    // out. Without a parent this does nothing, and attaching does the measuring.
    computeMargins();
}

void UiComponent::requestFocus(bool scrollIntoView) {
    if (!m_enabled || !isVisible()) return;
    UiScreen* screen = UiScreen::getInstance();
    if (screen && screen->focused() != this) screen->moveFocus(screen->focused(), this);
    if (scrollIntoView && m_parent) m_parent->scrollIntoView(this);
}

void UiComponent::moveFocusOn(bool forward) {
    if (!m_focused || !m_parent) return;
    m_parent->navigateFocus(this, forward, true);
}

void UiComponent::invalidate() {
    UiScreen* screen = UiScreen::getInstance();
    UiPoint p;
    if (!screen || !getScreenPosition(&p) || m_renderingCache) return;
    screen->invalidateRect(UiRect::fromSize(p.x, p.y, m_width, m_height));
}

void UiComponent::repaint(bool immediate) {
    invalidate();
    UiScreen* screen = UiScreen::getInstance();
    if (!screen) return;
    if (immediate) screen->updateNow();
    else screen->markDirty();
}

void UiComponent::renderToCache() {
    // An existing cache is kept, so a changed look shows only after dropCache and another call. If
    // no bitmap can be created the cache stays empty and the parent goes on calling paint.
    if (m_cache) return;
    m_renderingCache = true;
    auto bitmap = UiBitmap::create(m_width, m_height);
    if (bitmap) {
        UiCanvas canvas(bitmap->surface());
        paint(canvas);
        m_cache = std::move(bitmap);
    }
    m_renderingCache = false;
}

void UiComponent::dropCache() { m_cache.reset(); }
