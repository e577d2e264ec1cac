#pragma once
// The waiting line of the splash and of the set-up screen: its text, then one
// more dot every 400 ms ("Loading", "Loading.", "Loading..", "Loading..."),
// back to none after three. The thread whose work the line shows restarts it;
// the UI thread's frames step it.

#include "platform/Clock.h"
#include "platform/Text.h"
#include "toolkit/UiLabel.h"

#include <atomic>
#include <cstdint>

class VlxLoadingDots {
public:
    static constexpr uint32_t StepMs = 400;

    // Any thread.
    void restart() {
        m_count.store(0);
        m_lastTick.store(Clock::current().tickCount());
    }
    // UI thread: when the next step is due, the label shows `base` and the
    // dots; true when the text changed.
    bool step(const Text& base, UiLabel& label) {
        const uint32_t now = Clock::current().tickCount();
        if (now - m_lastTick.load() < StepMs) {
            return false;
        }
        const uint32_t dots = m_count.load();
        Text text = base;
        text.append(dots, u'.');
        label.setText(text);
        m_count.store(dots >= 3 ? 0 : dots + 1);
        m_lastTick.store(now);
        label.repaint();
        return true;
    }

private:
    std::atomic<uint32_t> m_count{0};
    std::atomic<uint32_t> m_lastTick{0};
};
