/*
 * Runs the progress box as a polling loop on the thread that shows it, with a handshake over one
 * mutex and condition variable. Other threads ask for the end by setting m_progressClosed; the
 * loop confirms it by clearing m_progressShowing, which EndProgressLocked waits for. WaitPumping
 * takes no part in this and touches none of the shared state.
 */
#include "logic/VlxPollingUserInterface.h"

#include "platform/Event.h"

#include <thread>

VlxPollingUserInterface::VlxPollingUserInterface(std::chrono::milliseconds progressTick,
                                                 std::chrono::milliseconds pumpInterval)
    : m_progressTick(progressTick), m_pumpInterval(pumpInterval) {}

bool VlxPollingUserInterface::CloseMessageBox(uint32_t) {
    std::lock_guard lock(m_mutex);
    if (!m_progressShowing) {
        return false;
    }
    m_progressClosed = true;
    m_cv.notify_all();
    return true;
}

void VlxPollingUserInterface::SetMessageBoxLabels(const OptText& yes, const OptText& no) {
    std::lock_guard lock(m_mutex);
    m_yes = yes ? text::toUtf8(*yes) : "Yes";
    m_no = no ? text::toUtf8(*no) : "No";
}

void VlxPollingUserInterface::EndProgressLocked(std::unique_lock<std::mutex>& lock) {
    if (m_progressShowing) {
        m_progressClosed = true;
        m_cv.notify_all();
        // The wait gives up the lock, which ShowProgress needs to leave its loop. On the thread
        // that shows the progress box this would wait for ever, since that thread is the one that
        // clears the flag.
        m_cv.wait(lock, [this] { return !m_progressShowing; });
    }
}

uint32_t VlxPollingUserInterface::ShowProgress(const Text& title, const Text& text,
                                               const std::function<bool()>& ended) {
    std::unique_lock lock(m_mutex);
    m_progressShowing = true;
    m_progressClosed = false;
    ProgressShown(title, text);
    const auto shownAt = std::chrono::steady_clock::now();
    uint32_t answer = AnswerClosed;
    for (;;) {
        if (m_progressClosed) {
            break;
        }
        if (const auto interrupted = ProgressInterrupted()) {
            answer = *interrupted;
            break;
        }
        // The callback runs unlocked so that it may call methods that take m_mutex. A close that
        // arrives meanwhile notifies nobody, so it is noticed after at most one more progress
        // tick.
        lock.unlock();
        const bool isEnded = ended && ended();
        lock.lock();
        if (isEnded) {
            break;
        }
        if (const auto ticked = ProgressTick(std::chrono::steady_clock::now() - shownAt)) {
            answer = *ticked;
            break;
        }
        m_cv.wait_for(lock, m_progressTick);
    }
    ProgressEnded();
    m_progressShowing = false;
    m_cv.notify_all();
    return answer;
}

bool VlxPollingUserInterface::WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    // The condition is asked before the time is checked, so a time-out of 0 still asks once.
    while (!done()) {
        if (timeoutMs != WaitInfinite &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
            return false;
        }
        std::this_thread::sleep_for(m_pumpInterval);
    }
    return true;
}
