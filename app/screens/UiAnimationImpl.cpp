/*
 * Puts the listening motion on screen. setState() passes each phase with the current tick to the
 * motion, animate() advances it and asks for a redraw, and paint() turns its diameter, start angle
 * and sweep into a cairo path under the logo. The listening event links the drawing to a waiting
 * thread: setState() makes one if none was supplied, paint() sets it once the circle is full, and
 * reset() sets and drops it.
 */
#include "screens/UiAnimationImpl.h"

#include "platform/Clock.h"
#include "platform/Event.h"
#include "toolkit/UiBitmap.h"
#include "toolkit/UiDraw.h"

#include <cmath>

namespace {
constexpr double Alpha = 180.0 / 255.0; // ARGB 0xB4000000
constexpr double Pi = 3.14159265358979323846;

uint32_t now() {
    return Clock::current().tickCount();
}
} // namespace

UiAnimationImpl::UiAnimationImpl(VlxUiSpnlTagNow& owner, const UiBitmap* logo)
    : UiAnimation(0, 0, 100, 100), m_owner(owner), m_logo(logo) {
    setEnabled(false);
}

void UiAnimationImpl::reset() {
    m_running = false;
    m_motion.reset();
    // Whoever waits for the circle stops waiting.
    if (m_listeningDone) {
        m_listeningDone->set();
        // Dropping the event makes the next listening run create a new, unset one; a kept
        // manual-reset event would still be signalled.
        m_listeningDone.reset();
    }
    repaint();
}

void UiAnimationImpl::start(uint32_t state) {
    setState(state);
    m_running = true;
}

void UiAnimationImpl::setState(uint32_t state) {
    if (state == VlxListeningMotion::Listening && !m_listeningDone) {
        m_listeningDone = std::make_shared<Event>(Event::Reset::Manual, false);
    }
    m_motion.setState(state, now());
}

void UiAnimationImpl::waitForListeningEnd() {
    if (m_motion.state() != VlxListeningMotion::Listening) {
        return;
    }
    // The local copy keeps the event alive through the wait, even when reset() drops the member
    // meanwhile.
    if (std::shared_ptr<Event> event = m_listeningDone) {
        event->wait();
    }
}

void UiAnimationImpl::onResized(int32_t width, int32_t height) {
    // The width decides the square: 100 by 80 becomes 100 by 100.
    if (width != height) {
        setSize(width, width, true);
    }
    m_motion.setSize(this->width(), m_logo != nullptr ? m_logo->width() : 0);
}

bool UiAnimationImpl::animate() {
    // A pause leaves the motion's start tick alone, so after resume() the sweep jumps to where it
    // would have been.
    if (!m_running) {
        return false;
    }
    m_motion.step(now());
    invalidate();
    return true;
}

void UiAnimationImpl::paint(UiCanvas& canvas) {
    cairo_t* cr = canvas.cr();
    const int32_t d = m_motion.diameter();
    if (d > 0) {
        UiCanvasSaver saver(canvas);
        cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
        const double cx = width() / 2.0;
        const double cy = height() / 2.0;
        const double r = d / 2.0;
        // Cairo measures angles in radians, clockwise from three o'clock on an unflipped canvas,
        // so a start of -90 degrees is twelve o'clock.
        const double from = m_motion.startAngle() * Pi / 180.0;
        cairo_new_path(cr);
        if (m_motion.sweep() < 360) {
            cairo_move_to(cr, cx, cy);
            cairo_arc(cr, cx, cy, r, from, from + m_motion.sweep() * Pi / 180.0);
            cairo_close_path(cr);
        } else {
            cairo_arc(cr, cx, cy, r, from, from + 2 * Pi);
            cairo_close_path(cr);
        }
        cairo_set_source_rgba(cr, 0, 0, 0, Alpha);
        cairo_fill(cr);
        if (m_motion.sweep() >= 360 && m_motion.state() == VlxListeningMotion::Listening &&
            m_listeningDone) {
            // The circle is complete on screen: the tag may show its next phase.
            m_listeningDone->set();
        }
    }
    if (m_logo != nullptr) {
        uidraw::drawBitmap(canvas, *m_logo, (width() - m_logo->width()) / 2,
                           (height() - m_logo->height()) / 2);
    }
}
