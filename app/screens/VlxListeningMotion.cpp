/*
 * Computes the pie's diameter, start angle and sweep from tick counts handed in by the caller.
 * setSize() and setDuration() fix the limits, setState() anchors the clocks, and step() derives
 * each frame from the time since those anchors. The start tick drives the grow-in and sweep, the
 * phase tick the current half of the pulse, and the step tick the creeping start angle.
 */
#include "screens/VlxListeningMotion.h"

#include <algorithm>

namespace {
constexpr uint32_t GrowInMs = 1000;
// Compared with "greater than", so a step needs at least 250 ms.
constexpr uint32_t AngleStepMs = 249;
// One full turn on from the initial -90 degrees.
constexpr int32_t LastStartAngle = 270;
} // namespace

void VlxListeningMotion::reset() {
    m_state = Idle;
    m_diameter = 0;
    m_startAngle = 0;
    m_sweep = 0;
    m_pulseDirection = 0;
    m_stepTick = 0;
    m_phaseTick = 0;
    m_startTick = 0;
}

// Listening alone restarts the sweep clock. Sending restarts the pulse from the full diameter,
// Finishing restarts its current half, and Matching lets it run on undisturbed.
void VlxListeningMotion::setState(uint32_t state, uint32_t now) {
    m_state = state;
    switch (state) {
    case Listening:
        m_startTick = now;
        m_stepTick = 0;
        m_diameter = 0;
        m_startAngle = -90;
        m_sweep = 20;
        m_pulseDirection = -1;
        // The pulse starts where the grow-in ends, from the full diameter.
        m_phaseTick = now + GrowInMs;
        break;
    case Sending:
        m_pulseDirection = -1;
        m_phaseTick = now;
        break;
    case Finishing:
        m_phaseTick = now;
        break;
    default:
        break;
    }
}

// A width of 58 gives 50, 40 and 32; a minimum of 45 raises the last two to 45.
void VlxListeningMotion::setSize(int32_t width, int32_t minimum) {
    m_r = width - 8;
    m_r80 = m_r * 80 / 100;
    m_r65 = m_r * 65 / 100;
    if (minimum > 0) {
        m_r = std::max(m_r, minimum);
        m_r80 = std::max(m_r80, minimum);
        m_r65 = std::max(m_r65, minimum);
    }
}

void VlxListeningMotion::step(uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps round to zero.
    const uint32_t t = now - m_startTick;
    if (t < GrowInMs) {
        m_diameter = std::min<int64_t>(m_r, int64_t{m_r} * t / GrowInMs);
        return;
    }
    if (now - m_stepTick > AngleStepMs) {
        m_startAngle = std::min(m_startAngle + 1, LastStartAngle);
        m_stepTick = now;
    }
    // At least 1, so a duration no longer than the grow-in does not divide by zero.
    const int64_t sweepSpan = std::max<int64_t>(int64_t{m_duration} - GrowInMs, 1);
    m_sweep = 20 + static_cast<int32_t>(std::min<int64_t>(340, int64_t{t - GrowInMs} * 340 / sweepSpan));

    int32_t lower = m_r65;
    int64_t period = 2000;
    if (m_state == Listening) {
        if (m_sweep >= 360) {
            // Leaves the diameter of the previous frame, so the finished circle stands still until
            // the state changes.
            return;
        }
        period = sweepSpan / 2;
    } else if (m_state == Finishing) {
        lower = m_r80;
        period = 100;
    }
    period = std::max<int64_t>(period, 1);
    const int64_t span = std::max(m_r - lower, 0);
    // Ticks before the pulse's start (the grow-in's end) count as none.
    const int64_t elapsed = static_cast<int32_t>(now - m_phaseTick) < 0 ? 0 : int64_t{now - m_phaseTick};
    // With R 200 and lower bound 130 the span is 70; 1000 ms into a 2000 ms half, 35 is moved and
    // a shrinking pie measures 165.
    const int64_t moved = std::min(span, elapsed * span / period);
    if (m_pulseDirection < 0) {
        m_diameter = static_cast<int32_t>(m_r - moved);
    } else {
        m_diameter = static_cast<int32_t>(lower + moved);
    }
    // The clamp above makes a late frame land exactly on the bound before turning. With a span of
    // 0 the direction flips on each frame while the diameter stays put.
    if (moved >= span) {
        m_pulseDirection = m_pulseDirection < 0 ? 1 : -1;
        m_phaseTick = now;
    }
}
