#pragma once
// A user interface for tests: records every box the logic shows and answers
// from a script. Answers not scripted are OK for OK boxes and No for
// questions, so a forgotten answer cannot loop a retry for ever.

#include "logic/VlxPollingUserInterface.h"

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

class ScriptedUi final : public VlxPollingUserInterface {
public:
    ScriptedUi();

    struct Box {
        std::string title;
        std::string text;
        uint32_t type = 0;
        uint32_t defaultAnswer = 0;
    };

    // What the next progress box does.
    enum class ProgressAction { WaitForWorker, PressCancel };

    void Answer(uint32_t answer);
    void OnProgress(ProgressAction action, uint32_t afterMs = 0);

    std::vector<Box> Boxes() const;
    size_t ProgressCount() const;
    bool IndicatorOn() const;
    int IndicatorSwitches() const;
    int WaitCursorDepth() const;

    uint32_t ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                            uint32_t defaultAnswer) override;
    void SetConnectionIndicator(bool on) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    // The labels in force when the last box was shown.
    std::string LastYesLabel() const;
    std::string LastNoLabel() const;

private:
    void ProgressShown(const Text& title, const Text& text) override;
    std::optional<uint32_t> ProgressTick(std::chrono::steady_clock::duration shown) override;

    std::deque<uint32_t> m_answers;
    std::deque<std::pair<ProgressAction, uint32_t>> m_progress;
    std::vector<Box> m_boxes;
    size_t m_progressCount = 0;
    // What the progress box that shows does.
    ProgressAction m_action = ProgressAction::WaitForWorker;
    uint32_t m_cancelAfterMs = 0;
    bool m_indicator = false;
    int m_indicatorSwitches = 0;
    int m_cursor = 0;
    std::string m_lastYes;
    std::string m_lastNo;
};
