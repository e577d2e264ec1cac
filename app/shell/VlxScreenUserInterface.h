#pragma once
// What the application logic needs from the user interface, served by the
// window program's screen and its message box. A worker thread that asks for
// a box has it shown on the UI thread and waits for the answer there; the
// progress box and the pumping wait run frames, so the window keeps
// animating and serving posted work while the logic's worker runs.

#include "logic/VlxUserInterface.h"

#include <atomic>
#include <mutex>

class VlxAppMgr;

class VlxScreenUserInterface final : public VlxUserInterface {
public:
    explicit VlxScreenUserInterface(VlxAppMgr& manager);

    // The message box's size, fonts and button labels from the manager's metrics.
    void applyStyle();

    uint32_t ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                            uint32_t defaultAnswer) override;
    bool CloseMessageBox(uint32_t answer) override;
    void SetMessageBoxLabels(const OptText& yes, const OptText& no) override;
    uint32_t ShowProgress(const Text& title, const Text& text,
                          const std::function<bool()>& ended) override;
    bool WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) override;
    void SetConnectionIndicator(bool on) override;
    void BeginWaitCursor() override;
    void EndWaitCursor() override;

    bool messageBoxShowing() const;
    // The last box shown and how many were (what a user saw; tests read them).
    Text lastTitle() const;
    Text lastText() const;
    uint32_t boxCount() const;
    bool connectionIndicator() const { return m_connection.load(); }
    int waitCursorDepth() const { return m_cursorDepth.load(); }

private:
    VlxAppMgr& m_manager;
    std::atomic<bool> m_connection{false};
    std::atomic<int> m_cursorDepth{0};
    mutable std::mutex m_mutex;
    Text m_lastTitle;
    Text m_lastText;
    uint32_t m_boxCount = 0;
};
