#pragma once
// The logic's user interface on a terminal. Boxes are printed to the error
// stream (the output stream stays for results, so scripts can read it), and
// questions are answered on the terminal or by a fixed policy for scripts.
// The progress box is one status line that ends when the worker closes it,
// or with Cancel when the user pressed Ctrl-C (RequestCancel); on a terminal
// it counts the seconds waited.
//
// A question that finds no one to answer it (the input ends) takes its
// default; the same question asked again in the same run is then declined,
// so that an offer to try again is taken once, never for ever.
//
// Beneath an error box the terminal adds a line of its own on the cause when
// the explainer (set by the program) knows one for the failure's code.

#include "logic/VlxPollingUserInterface.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>

class VlxTerminalUi final : public VlxPollingUserInterface {
public:
    enum class Answers { Ask, AlwaysYes, AlwaysNo };

    VlxTerminalUi(Answers answers, std::FILE* in, std::FILE* out);

    // From any thread, also a signal watcher: the progress box answers Cancel.
    void RequestCancel();
    bool CancelRequested() const { return m_cancel.load(); }
    void ClearCancel() { m_cancel.store(false); }

    // A status line of its own (the tag's phases), replaced by the next one.
    void Status(const std::string& line);
    void EndStatus();
    // A line that stays (the status line, if any, is cleared first).
    void Print(const std::string& line);
    // Whether the messages go to a terminal (status lines are rewritten in place).
    bool Interactive() const { return m_interactive; }

    // Says what is known of the cause of a failure; empty when nothing is.
    using Explainer = std::function<std::string(uint32_t code)>;
    void SetExplainer(Explainer explainer);
    void NoteFailure(uint32_t code) override;

    uint32_t ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                            uint32_t defaultAnswer) override;
    void SetConnectionIndicator(bool) override {}
    void BeginWaitCursor() override {}
    void EndWaitCursor() override {}

private:
    void ProgressShown(const Text& title, const Text& text) override;
    std::optional<uint32_t> ProgressInterrupted() override;
    std::optional<uint32_t> ProgressTick(std::chrono::steady_clock::duration shown) override;
    void ProgressEnded() override;

    uint32_t Ask(const std::string& question, uint32_t type, uint32_t defaultAnswer);
    void ClearStatusLocked();

    Answers m_answers;
    std::FILE* m_in;
    std::FILE* m_out;
    bool m_interactive;
    std::atomic<bool> m_cancel{false};

    bool m_statusShown = false;
    // The progress box's line and its spinner.
    std::string m_progressLine;
    int m_spinnerFrame = 0;
    Explainer m_explainer;
    std::optional<uint32_t> m_failure;
    // Questions answered by their default because no one was there.
    std::set<std::string> m_defaulted;
};
