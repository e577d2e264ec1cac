#include "logic/testing/ScriptedUi.h"

ScriptedUi::ScriptedUi()
    : VlxPollingUserInterface(std::chrono::milliseconds(2), std::chrono::milliseconds(1)) {}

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
    std::unique_lock lock(m_mutex);
    // A new box ends the progress box, as the real message box does.
    EndProgressLocked(lock);
    m_boxes.push_back({text::toUtf8(title), text::toUtf8(text), type, defaultAnswer});
    m_lastYes = YesLabel();
    m_lastNo = NoLabel();
    if (!m_answers.empty()) {
        const uint32_t answer = m_answers.front();
        m_answers.pop_front();
        return answer;
    }
    return type == TypeYesNo ? AnswerNo : AnswerOk;
}

void ScriptedUi::ProgressShown(const Text&, const Text&) {
    ++m_progressCount;
    m_action = ProgressAction::WaitForWorker;
    m_cancelAfterMs = 0;
    if (!m_progress.empty()) {
        std::tie(m_action, m_cancelAfterMs) = m_progress.front();
        m_progress.pop_front();
    }
}

std::optional<uint32_t> ScriptedUi::ProgressTick(std::chrono::steady_clock::duration shown) {
    if (m_action == ProgressAction::PressCancel &&
        shown >= std::chrono::milliseconds(m_cancelAfterMs)) {
        return AnswerCancel;
    }
    return std::nullopt;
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
