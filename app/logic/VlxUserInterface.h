#pragma once
// Everything the application logic needs from the user interface, and nothing
// more: the message box with its types and answers, the progress box that a
// worker thread ends, a wait that keeps the interface responsive, the
// connection indicator and the wait cursor. The window program implements it
// over its screen and message box; the terminal client over the terminal.
//
// Threads: the message box and the indicators may be used from any thread.
// ShowProgress and WaitPumping run on the user-interface thread only.
// A message box requested while another box (also the progress box) shows
// ends that box with answer 0 first.

#include "platform/Text.h"

#include <cstdint>
#include <functional>

class VlxUserInterface {
public:
    // Message box types: which buttons are offered.
    static constexpr uint32_t TypeBusy = 0;   // no button; ended by CloseMessageBox
    static constexpr uint32_t TypeOk = 1;     // OK
    static constexpr uint32_t TypeCancel = 2; // Cancel only (the progress box)
    static constexpr uint32_t TypeYesNo = 4;  // Yes and No

    // Answers.
    static constexpr uint32_t AnswerClosed = 0; // ended by CloseMessageBox(0) or another box
    static constexpr uint32_t AnswerOk = 1;
    static constexpr uint32_t AnswerCancel = 2;
    static constexpr uint32_t AnswerYes = 3;
    static constexpr uint32_t AnswerNo = 4;

    virtual ~VlxUserInterface() = default;

    // Shows a box and waits for the answer; defaultAnswer is the preselected button.
    virtual uint32_t ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                                    uint32_t defaultAnswer) = 0;
    // Ends the box that is showing with the given answer; false when none shows.
    virtual bool CloseMessageBox(uint32_t answer) = 0;
    // Labels of the Yes and No buttons; none restores the standard label.
    virtual void SetMessageBoxLabels(const OptText& yes, const OptText& no) = 0;

    // The progress box: title and text with a Cancel button, shown until the
    // user cancels (AnswerCancel), a worker closes it or shows a box of its
    // own (AnswerClosed), or `ended` answers true (AnswerClosed). `ended` is
    // polled, so a worker that finishes before the box appears cannot leave
    // it showing forever.
    virtual uint32_t ShowProgress(const Text& title, const Text& text,
                                  const std::function<bool()>& ended) = 0;

    // Waits until `done` answers true or the time-out passes, keeping the
    // interface served meanwhile; false on time-out. WaitInfinite waits for ever.
    virtual bool WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) = 0;

    // The result code behind the error box that is shown next, so that a
    // front end which knows more about a cause (the terminal client names the
    // server, the file, the seconds waited) can say it beneath the message.
    // The message itself stays as it is; the default does nothing.
    virtual void NoteFailure(uint32_t /*code*/) {}

    // The title bar's connection indicator.
    virtual void SetConnectionIndicator(bool on) = 0;
    virtual void BeginWaitCursor() = 0;
    virtual void EndWaitCursor() = 0;
};
