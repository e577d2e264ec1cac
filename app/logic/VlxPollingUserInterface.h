#pragma once
// The part of the message-box and progress-box protocol that a user interface
// without an event loop of its own serves by polling: the Yes and No labels,
// the progress box that a worker closes, that another box ends first, or that
// `ended` ends, and the wait that polls its condition. The terminal client's
// interface and the tests' scripted interface both build on it; the window
// program, which has a frame loop, implements VlxUserInterface itself.
//
// A subclass shows its boxes in ShowMessageBox, calling EndProgressLocked
// first under the lock (a new box ends the progress box), and says what the
// progress box looks like through the three hooks, which run with the lock
// held on the thread that shows the box.

#include "logic/VlxUserInterface.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class VlxPollingUserInterface : public VlxUserInterface {
public:
    bool CloseMessageBox(uint32_t answer) override;
    void SetMessageBoxLabels(const OptText& yes, const OptText& no) override;
    uint32_t ShowProgress(const Text& title, const Text& text,
                          const std::function<bool()>& ended) override;
    bool WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) override;

protected:
    // `progressTick`: how often a showing progress box looks at its end
    // conditions and calls ProgressTick; `pumpInterval`: how often
    // WaitPumping asks its condition.
    VlxPollingUserInterface(std::chrono::milliseconds progressTick,
                            std::chrono::milliseconds pumpInterval);

    // The box appears.
    virtual void ProgressShown(const Text& /*title*/, const Text& /*text*/) {}
    // Asked before `ended` each time round: an answer ends the box with it
    // (the user cancelled meanwhile).
    virtual std::optional<uint32_t> ProgressInterrupted() { return std::nullopt; }
    // After `ended` answered false, with the time the box has shown: an
    // answer ends the box with it.
    virtual std::optional<uint32_t> ProgressTick(std::chrono::steady_clock::duration /*shown*/) {
        return std::nullopt;
    }
    // The box goes, whatever ended it.
    virtual void ProgressEnded() {}

    // Ends a progress box that shows (with AnswerClosed) and waits until it
    // is gone; `lock` holds m_mutex.
    void EndProgressLocked(std::unique_lock<std::mutex>& lock);
    // Wakes a showing progress box so that it looks at its conditions now.
    void WakeProgress() { m_cv.notify_all(); }

    // The labels in force (lock held).
    const std::string& YesLabel() const { return m_yes; }
    const std::string& NoLabel() const { return m_no; }

    // Guards the protocol's state and the subclass's own.
    mutable std::mutex m_mutex;

private:
    const std::chrono::milliseconds m_progressTick;
    const std::chrono::milliseconds m_pumpInterval;
    std::condition_variable m_cv;
    bool m_progressShowing = false;
    bool m_progressClosed = false;
    std::string m_yes = "Yes";
    std::string m_no = "No";
};
