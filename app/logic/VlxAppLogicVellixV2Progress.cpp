// The progress-request pattern: a worker thread runs a request while the
// user-interface thread shows a cancellable box, and the two meet through the
// dialog event when the worker has to ask the user something on the way.
#include "logic/VlxAppLogicVellixV2.h"

#include "platform/SystemError.h"

#include <system_error>

void VlxAppLogicVellixV2::CreateDialogEvent() {
    std::lock_guard lock(m_dialogMutex);
    m_dialogEvent = std::make_shared<Event>(Event::Reset::Auto);
}

void VlxAppLogicVellixV2::SignalDialogEvent() {
    std::lock_guard lock(m_dialogMutex);
    if (m_dialogEvent) {
        m_dialogEvent->set();
    }
}

void VlxAppLogicVellixV2::ClearDialogEvent() {
    std::lock_guard lock(m_dialogMutex);
    m_dialogEvent.reset();
}

HResult VlxAppLogicVellixV2::RunProgressRequest(uint32_t titleId, uint32_t textId,
                                                std::function<HResult()> worker) {
    if (IsCancelled()) {
        WaitForIdle(Block::Yes);
    }
    if (m_worker.joinable()) {
        m_worker.join(); // an earlier worker that was left behind by a cancel
    }
    VlxUserInterface& ui = m_host.GetUserInterface();
    m_workerDone.store(false);
    m_progressShowing.store(true);
    try {
        m_worker = std::thread([this, worker = std::move(worker)] {
            m_workerResult.store(worker());
            m_workerDone.store(true);
        });
    } catch (const std::system_error& error) {
        m_progressShowing.store(false);
        m_workerDone.store(true);
        const int code = error.code().value();
        return code > 0 ? hr::fromErrno(code) : HResult(static_cast<uint32_t>(code));
    }

    const Text title = m_messenger.Message(titleId);
    const Text text = m_messenger.Message(textId);
    ClearDialogEvent();
    for (;;) {
        const uint32_t answer =
            ui.ShowProgress(title, text, [this] { return m_workerDone.load(); });
        if (answer == VlxUserInterface::AnswerCancel) {
            Cancel();
            m_progressShowing.store(false);
            return hr::Handled;
        }
        // The worker ended the box, maybe to ask something: while it asks,
        // wait; when it wants the box back, show it again.
        std::shared_ptr<Event> dialog;
        {
            std::lock_guard lock(m_dialogMutex);
            dialog = m_dialogEvent;
        }
        if (!dialog) {
            break;
        }
        bool again = false;
        ui.WaitPumping(
            [&] {
                if (dialog->wait(0) == WaitObject0) {
                    again = true;
                    return true;
                }
                std::lock_guard lock(m_dialogMutex);
                return m_dialogEvent != dialog || m_workerDone.load();
            },
            WaitInfinite);
        if (!again) {
            break;
        }
        ClearDialogEvent();
    }
    ui.WaitPumping([this] { return m_workerDone.load(); }, WaitInfinite);
    m_worker.join();
    m_progressShowing.store(false);
    return m_workerResult.load();
}

void VlxAppLogicVellixV2::EndProgressWorker() {
    AbortConnection();
    if (!NetworkCancelled()) {
        m_host.GetUserInterface().CloseMessageBox(VlxUserInterface::AnswerClosed);
    }
    EndNetworkRequest();
}
