#include "logic/testing/ScriptedUi.h"

#include "platform/Event.h"

#include <chrono>
#include <thread>

void ScriptedUi::Answer(uint32_t answer) {
    std::lock_guard lock(m_mutex);
    m_answers.push_back(answer);
}

void ScriptedUi::OnProgress(ProgressAction action, uint32_t afterMs) {
    std::lock_guard lock(m_mutex);
    m_progress.emplace_back(action, afterMs);
}

std::vector<ScriptedUi::Box> ScriptedUi::Boxes() const {
    std::lock_guard lock(m_mutex);
    return m_boxes;
}

size_t ScriptedUi::ProgressCount() const {
    std::lock_guard lock(m_mutex);
    return m_progressCount;
}

bool ScriptedUi::IndicatorOn() const {
    std::lock_guard lock(m_mutex);
    return m_indicator;
}

int ScriptedUi::IndicatorSwitches() const {
    std::lock_guard lock(m_mutex);
    return m_indicatorSwitches;
}

int ScriptedUi::WaitCursorDepth() const {
    std::lock_guard lock(m_mutex);
    return m_cursor;
}

std::string ScriptedUi::LastYesLabel() const {
    std::lock_guard lock(m_mutex);
    return m_lastYes;
}

std::string ScriptedUi::LastNoLabel() const {
    std::lock_guard lock(m_mutex);
    return m_lastNo;
}

uint32_t ScriptedUi::ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                                    uint32_t defaultAnswer) {
    std::lock_guard lock(m_mutex);
    // A new box ends the progress box, as the real message box does.
    if (m_progressShowing) {
        m_progressClosed = true;
        m_cv.notify_all();
    }
    m_boxes.push_back({text::toUtf8(title), text::toUtf8(text), type, defaultAnswer});
    m_lastYes = m_yes;
    m_lastNo = m_no;
    if (!m_answers.empty()) {
        const uint32_t answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return type == TypeYesNo ? AnswerNo : AnswerOk;
}

bool ScriptedUi::CloseMessageBox(uint32_t) {
    std::lock_guard lock(m_mutex);
    if (!m_progressShowing) {
        return false;
    }
    m_progressClosed = true;
    m_cv.notify_all();
    return true;
}

void ScriptedUi::SetMessageBoxLabels(const OptText& yes, const OptText& no) {
    std::lock_guard lock(m_mutex);
    m_yes = yes ? text::toUtf8(*yes) : "Yes";
    m_no = no ? text::toUtf8(*no) : "No";
}

uint32_t ScriptedUi::ShowProgress(const Text&, const Text&, const std::function<bool()>& ended) {
    std::unique_lock lock(m_mutex);
    ++m_progressCount;
    m_progressShowing = true;
    m_progressClosed = false;
    ProgressAction action = ProgressAction::WaitForWorker;
    uint32_t afterMs = 0;
    if (!m_progress.empty()) {
        std::tie(action, afterMs) = m_progress.front();
        m_progress.pop_front();
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (m_progressClosed) {
            break;
        }
        lock.unlock();
        const bool isEnded = ended && ended();
        lock.lock();
        if (isEnded) {
            break;
        }
        if (action == ProgressAction::PressCancel &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(afterMs)) {
            m_progressShowing = false;
            return AnswerCancel;
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(2));
    }
    m_progressShowing = false;
    return AnswerClosed;
}

bool ScriptedUi::WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (timeoutMs != WaitInfinite &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void ScriptedUi::SetConnectionIndicator(bool on) {
    std::lock_guard lock(m_mutex);
    if (on != m_indicator) {
        ++m_indicatorSwitches;
    }
    m_indicator = on;
}

void ScriptedUi::BeginWaitCursor() {
    std::lock_guard lock(m_mutex);
    ++m_cursor;
}

void ScriptedUi::EndWaitCursor() {
    std::lock_guard lock(m_mutex);
    --m_cursor;
}
