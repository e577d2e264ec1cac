// Scrolling, focus navigation, key and pen input of containers.
#include "platform/Clock.h"
#include "toolkit/UiContainer.h"
#include "toolkit/UiScreen.h"

#include <algorithm>
#include <cstdlib>

namespace {
// Callers subtract ticks as uint32_t, so an interval that spans a wrap of the counter still comes
// out right.
uint32_t now() { return Clock::current().tickCount(); }
} // namespace

// Does no clamping and leaves a running animation alone; callers supply an offset already in
// range.
void UiContainer::setScrollOffset(int32_t x, int32_t y) {
    if (x == m_scrollX && y == m_scrollY) return;
    m_scrollX = x;
    m_scrollY = y;
    invalidate();
}

// Zeroing the direction also cancels a running scroll, since animate() would otherwise move the
// content away from 0 again on the next frame. Only a focused direct child is brought back into
// view, and that may start a new animated scroll.
void UiContainer::resetScroll(bool keepFocusVisible) {
    const bool moved = m_scrollX != 0 || m_scrollY != 0;
    m_scrollX = 0;
    m_scrollY = 0;
    m_scrollDirection = 0;
    m_scrollFrom = 0;
    m_scrollTo = 0;
    if (moved) invalidate();
    if (keepFocusVisible) {
        UiScreen* screen = UiScreen::getInstance();
        UiComponent* f = screen ? screen->focused() : nullptr;
        if (f && f->parent() == this) scrollIntoView(f);
    }
}

void UiContainer::scrollTo(int32_t target, bool animated) {
    // Only the lower end is clamped here. The upper limit is the caller's job, because some
    // callers allow OverscrollPixels past the content and others do not.
    target = std::max(target, 0);
    const int32_t s = axisOffset();
    const int32_t direction = s < target ? 1 : -1;
    // The same animation already running goes on undisturbed.
    if (m_scrollDirection == direction && m_scrollTo == target && m_scrollAnimated == animated) return;
    // Starting from the current offset lets a scroll that is retargeted midway continue from where
    // the content stands, without a jump.
    m_scrollFrom = s;
    m_scrollTo = target;
    m_scrollDirection = direction;
    m_scrollAnimated = animated;
    if (animated) {
        m_scrollStartTick = now();
        invalidate();
        if (UiScreen* screen = UiScreen::getInstance()) screen->markDirty();
    } else {
        // An immediate scroll applies the offset now and then clears the direction, so animate()
        // finds nothing left to do.
        if (m_vertical) setScrollOffset(m_scrollX, target);
        else setScrollOffset(target, m_scrollY);
        m_scrollDirection = 0;
        repaint(true);
    }
}

bool UiContainer::animate() {
    bool busy = false;
    if (m_scrollDirection != 0) {
        int32_t offset = m_scrollTo;
        if (m_scrollAnimated) {
            // Quadratic ease-out: the speed falls to zero at T. For a distance of 100 at t = 250
            // the step is (1000 - 250) * 250 * 100 / 250000 = 75, so three quarters of the way is
            // covered in half the time. The 64-bit types keep the product from overflowing on long
            // content.
            const int64_t t = static_cast<uint32_t>(now() - m_scrollStartTick);
            if (t < ScrollDurationMs) {
                const int64_t T = ScrollDurationMs;
                const int64_t d = std::abs(m_scrollTo - m_scrollFrom);
                const int64_t step = std::min<int64_t>(d, (2 * T - t) * t * d / (T * T));
                offset = static_cast<int32_t>(m_scrollDirection > 0 ? m_scrollFrom + step : m_scrollFrom - step);
            } else {
                // The offset was preset to m_scrollTo, so the first frame at or after 500 ms lands
                // exactly on the target whatever the frame timing.
                m_scrollDirection = 0;
            }
        } else {
            m_scrollDirection = 0;
        }
        if (m_vertical) setScrollOffset(m_scrollX, offset);
        else setScrollOffset(offset, m_scrollY);
        invalidate();
        if (UiScreen* screen = UiScreen::getInstance()) screen->markDirty();
        busy = true;
    }
    // A child's animate() may destroy this container, so the token is tested before m_children is
    // touched again. Indexing with a fresh size() each round stays within bounds if children are
    // added or removed meanwhile.
    AliveToken alive = aliveToken();
    for (size_t i = 0; i < m_children.size(); ++i) {
        UiComponent* child = m_children[i];
        if (child->isVisible() && child->animate()) busy = true;
        if (!*alive) return busy;
    }
    return busy;
}

// Returns true if a key press was used up by scrolling, false if the caller should move the focus
// instead. With an item it reveals the hidden rest of that item; with null it moves the content by
// one step.
bool UiContainer::keyScrollStep(UiComponent* item, bool forward) {
    const int32_t v = axisView();
    const int32_t e = axisContent();
    const int32_t s = axisOffset();
    if (e <= v) return false;
    int32_t target = s;
    if (!item) {
        if (!forward) {
            if (s == 0) return false;
            target = std::max(s - KeyScrollStep, 0);
        } else {
            if (s >= e - v) return false;
            // With a view of 100, content of 300 and an offset of 190, the step is cut from 240 to
            // 220. The next press finds 220 >= 200 and returns false.
            target = std::min(s + KeyScrollStep, e - v + OverscrollPixels);
        }
    } else {
        const int32_t start = m_vertical ? item->y() : item->x();
        const int32_t end = start + (m_vertical ? item->height() : item->width());
        if (!forward) {
            if (start >= s) return false;
            target = std::max(start - OverscrollPixels, 0);
            // A scroll already running the same way counts from its destination, so quick presses
            // add up. Going from 200 towards 0, the first press aims at 150 and a second one
            // during the animation at 100.
            const int32_t base = m_scrollDirection < 0 ? m_scrollTo : s;
            // Tall items are revealed a step at a time.
            if (base - target > KeyScrollStep) target = std::max(base - KeyScrollStep, 0);
        } else {
            if (end <= s + v) return false;
            target = end - v + OverscrollPixels;
            const int32_t base = m_scrollDirection > 0 ? m_scrollTo : s;
            if (target - base > KeyScrollStep) target = base + KeyScrollStep;
        }
    }
    if (target == s) return false;
    scrollTo(target, true);
    return true;
}

// An item longer than the view is left alone, as it cannot be shown whole. Positions are compared
// with the destination of a running scroll, not with the passing offset.
void UiContainer::scrollIntoViewAt(UiComponent* item, int32_t position, int32_t length) {
    const int32_t v = axisView();
    if (!hasOverflow() || length > v) return;
    const int32_t s = m_scrollDirection != 0 ? m_scrollTo : axisOffset();
    int32_t target = s;
    if (s + v < position + length + OverscrollPixels) {
        // The minimum keeps the margin from pushing the item's start out of view. With a view of
        // 100 and an item of 90 at 150, the margin asks for 160 but the result is 150.
        target = std::min(position + length + OverscrollPixels - v, position);
    } else if (position - OverscrollPixels < s) {
        target = std::max(position - OverscrollPixels, 0);
        // The first child scrolls right to the top, so any space before it shows as well.
        if (!m_children.empty() && m_children.front() == item) target = 0;
    }
    if (target != s) scrollTo(target, true);
}

// Each ancestor measures the same child along its own axis, so a sideways row inside a vertical
// list is brought into view in both directions. The climb stops where no position can be found.
void UiContainer::scrollIntoView(UiComponent* child) {
    if (!child) return;
    const int32_t length = m_vertical ? child->height() : child->width();
    if (child->parent() == this) {
        scrollIntoViewAt(child, m_vertical ? child->y() : child->x(), length);
    } else {
        UiPoint p;
        if (!child->getPositionIn(&p, this)) return;
        scrollIntoViewAt(child, m_vertical ? p.y : p.x, length);
    }
    if (parent()) parent()->scrollIntoView(child);
}

// Tries in order: scroll to the hidden rest of the focused child, focus the next usable child,
// scroll a plain step, and finally continue in the parent.
bool UiContainer::navigateFocus(UiComponent* from, bool forward, bool climb) {
    UiScreen* screen = UiScreen::getInstance();
    if (!screen) return false;
    AliveToken alive = aliveToken();
    UiComponent* focus = screen->focused();
    const bool focusIsChild = focus && focus->parent() == this;
    if (focusIsChild && keyScrollStep(focus, forward)) return true;

    const auto count = static_cast<int32_t>(m_children.size());
    int32_t index = -1;
    auto it = from ? std::find(m_children.begin(), m_children.end(), from) : m_children.end();
    if (it == m_children.end()) {
        index = forward ? 0 : count - 1;
    } else {
        index = static_cast<int32_t>(it - m_children.begin()) + (forward ? 1 : -1);
    }
    UiComponent* moved = nullptr;
    for (; index >= 0 && index < count; index += forward ? 1 : -1) {
        UiComponent* candidate = m_children[static_cast<size_t>(index)];
        if (!candidate->isEnabled() || !candidate->isVisible()) continue;
        if (candidate->isContainer() && !static_cast<UiContainer*>(candidate)->children().empty()) {
            // Climbing is off here, otherwise a nested container without a usable child would call
            // back into this one. If it takes no focus inside, the container itself is focused
            // below.
            if (static_cast<UiContainer*>(candidate)->navigateFocus(nullptr, forward, false)) {
                moved = screen->focused();
                break;
            }
        }
        screen->moveFocus(screen->focused(), candidate);
        moved = candidate;
        break;
    }
    // Focus handlers may have destroyed this container; true tells the caller that the key was
    // used.
    if (!*alive) return true;
    if (!moved) {
        // With no child left to focus, plain steps still reach content beyond the last focusable
        // child before the focus leaves.
        if (focusIsChild && keyScrollStep(nullptr, forward)) return true;
        if (climb && parent()) return parent()->navigateFocus(this, forward, climb);
        return false;
    }
    if (moved && moved->parent()) moved->parent()->scrollIntoView(moved);
    return true;
}

bool UiContainer::dispatchKey(uint32_t key, bool isDown) {
    AliveToken alive = aliveToken();
    if (emitKey(key, isDown)) return true;
    if (!*alive) return true;
    if (!m_keyNavigation) return parent() ? parent()->dispatchKey(key, isDown) : false;
    UiScreen* screen = UiScreen::getInstance();
    UiComponent* focus = screen ? screen->focused() : nullptr;
    // The keys of the focused component's own parent decide, so a nested row can use a different
    // key pair from the container that received the event.
    UiContainer* navigator = this;
    if (focus && focus != this && focus->parent()) navigator = focus->parent();
    const bool previous = key == navigator->m_previousKey;
    const bool next = key == navigator->m_nextKey;
    if (!previous && !next) return false;
    // Releases of navigation keys are consumed without effect. If the container itself has the
    // focus, null makes the search enter at its first or last child.
    if (isDown) navigator->navigateFocus(focus == navigator ? nullptr : focus, next, true);
    return true;
}

bool UiContainer::dispatchPointer(int32_t x, int32_t y, PenPhase phase) {
    AliveToken alive = aliveToken();
    if (emitPointer(x, y, phase)) return true;
    if (!*alive) return true;
    if (!m_scrollable || !hasOverflow()) {
        if (!parent()) return false;
        // Converts from this frame to the parent's: at y = 300 in a parent scrolled by 250, a pen
        // at 10 becomes 60.
        return parent()->dispatchPointer(x + this->x() - parent()->scrollX(),
                                         y + this->y() - parent()->scrollY(), phase);
    }
    const uint32_t t = now();
    const int32_t pos = m_vertical ? y : x;
    const int32_t last = m_vertical ? m_lastPenY : m_lastPenX;
    const int32_t flick = m_vertical ? m_flickY : m_flickX;
    const int32_t maxOffset = axisContent() - axisView() + OverscrollPixels;
    switch (phase) {
    case PenPhase::Down:
        m_lastPenX = m_flickX = x;
        m_lastPenY = m_flickY = y;
        m_lastPenTick = m_flickTick = t;
        m_tapPending = true;
        break;
    case PenPhase::Move: {
        // Small jitter remains a tap: the pen must move at least 20 pixels along the axis before
        // dragging begins.
        if (m_tapPending && m_scrollDirection == 0 && std::abs(pos - flick) > DragThreshold)
            m_tapPending = false;
        if (!m_tapPending && penTargetInside()) {
            const int32_t delta = last - pos;
            const int32_t s = axisOffset();
            int32_t target = s;
            if (delta < 0 && s > 0) target = std::max(s + delta, 0);
            else if (delta > 0 && s < maxOffset) target = std::min(s + delta, maxOffset);
            if (target != s) {
                scrollTo(target, false);
                m_lastFlickTick = 0;
            }
        }
        const int32_t step = pos - last;
        const int32_t run = last - flick;
        // When the pen reverses, the turning point becomes the new flick origin, so only the last
        // stroke counts. Going from 100 to 140 and then to 130 sets the origin to 140.
        if ((step > 0 && run < 0) || (step < 0 && run > 0)) {
            m_flickX = m_lastPenX;
            m_flickY = m_lastPenY;
            m_flickTick = m_lastPenTick;
        }
        m_lastPenX = x;
        m_lastPenY = y;
        m_lastPenTick = t;
        break;
    }
    case PenPhase::Up: {
        if (penTargetInside()) {
            const uint32_t dt = std::max<uint32_t>(t - m_flickTick, 1);
            const int32_t d = std::abs(pos - flick);
            if (d > 9 && dt <= 500 && t - m_lastFlickTick > 49) {
                // Faster strokes go farther: 100 pixels in 100 ms give 400 * 0.003 * 100 = 120
                // pixels, while a stroke of 500 ms gives none.
                const auto distance = static_cast<int32_t>(static_cast<float>(500 - dt) * 0.003f * static_cast<float>(d));
                const int32_t s = axisOffset();
                const bool backward = pos > flick; // pen moved down or right
                int32_t target = backward ? std::max(s - distance, 0) : std::min(s + distance, maxOffset);
                const int32_t direction = backward ? -1 : 1;
                if (m_scrollDirection == direction) {
                    // A second flick the same way never shortens the scroll already under way.
                    target = backward ? std::min(target, m_scrollTo) : std::max(target, m_scrollTo);
                }
                if (target != s) {
                    // Clearing the direction stops scrollTo() from treating this as the same
                    // animation, so the 500 ms start afresh.
                    m_scrollDirection = 0;
                    scrollTo(target, true);
                }
                m_lastFlickTick = t;
            }
        }
        m_tapPending = false;
        break;
    }
    }
    return true;
}
