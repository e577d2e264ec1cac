#include "platform/Event.h"

#include <chrono>

void Event::set() {
    {
        std::lock_guard lock(m_mutex);
        m_signalled = true;
    }
    if (m_reset == Reset::Manual) {
        m_cv.notify_all();
    } else {
        m_cv.notify_one();
    }
}

void Event::reset() {
    std::lock_guard lock(m_mutex);
    m_signalled = false;
}

bool Event::isSet() const {
    std::lock_guard lock(m_mutex);
    return m_signalled;
}

uint32_t Event::wait(uint32_t timeoutMs) {
    std::unique_lock lock(m_mutex);
    const auto ready = [this] { return m_signalled; };
    if (timeoutMs == WaitInfinite) {
        m_cv.wait(lock, ready);
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), ready)) {
        return WaitTimeout;
    }
    if (m_reset == Reset::Auto) {
        m_signalled = false;
    }
    return WaitObject0;
}
