#pragma once
// The motion of the Tag Now screen's listening animation, apart from its
// drawing: a pie that grows in over the first second, then sweeps from 20 to
// 360 degrees over the rest of the listening time while its start creeps
// clockwise by a degree every 250 ms, and pulses between its full diameter R
// and a lower bound (65 % of R while listening, sending and matching, 80 % in
// the short finishing beat). Everything is a function of the millisecond tick
// count, so the speed does not depend on how often frames run.

#include <cstdint>

class VlxListeningMotion {
public:
    enum State : uint32_t { Idle = 0, Listening = 1, Sending = 2, Matching = 3, Finishing = 4 };

    void reset();
    void setState(uint32_t state, uint32_t now);
    uint32_t state() const { return m_state; }
    void setDuration(uint32_t ms) { m_duration = ms; }
    uint32_t duration() const { return m_duration; }
    // The full diameter; the bounds follow it (none below minimum, the logo's width).
    void setSize(int32_t width, int32_t minimum);

    // One frame at `now`: advances the pie; the caller only calls it while running.
    void step(uint32_t now);

    int32_t R() const { return m_r; }
    int32_t R65() const { return m_r65; }
    int32_t R80() const { return m_r80; }
    int32_t diameter() const { return m_diameter; }
    int32_t startAngle() const { return m_startAngle; }
    int32_t sweep() const { return m_sweep; }
    int32_t pulseDirection() const { return m_pulseDirection; }

private:
    uint32_t m_state = Idle;
    uint32_t m_duration = 10000;
    int32_t m_r = 0;
    int32_t m_r65 = 0;
    int32_t m_r80 = 0;
    int32_t m_diameter = 0;
    int32_t m_startAngle = 0;
    int32_t m_sweep = 0;
    int32_t m_pulseDirection = 0;
    uint32_t m_stepTick = 0;
    uint32_t m_phaseTick = 0;
    uint32_t m_startTick = 0;
};
