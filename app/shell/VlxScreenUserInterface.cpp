/*
 * Carries the application logic's requests for boxes, waits and title bar changes to the manager's
 * screen. Plain boxes and label changes go through the manager's invokeOnUiThread, while
 * ShowProgress and WaitPumping work on the calling thread. The last title, last text and box count
 * are shared between threads under m_mutex; the connection flag and the cursor depth are atomics.
 */
#include "shell/VlxScreenUserInterface.h"

#include "platform/Clock.h"
#include "platform/Event.h"
#include "shell/VlxAppMgr.h"
#include "toolkit/UiMessageBox.h"

#include <chrono>
#include <memory>
#include <thread>

namespace {
constexpr uint32_t MessageOk = 0x00010001;
constexpr uint32_t MessageCancel = 0x00010002;
constexpr uint32_t MessageYes = 0x00010003;
constexpr uint32_t MessageNo = 0x00010004;
} // namespace

VlxScreenUserInterface::VlxScreenUserInterface(VlxAppMgr& manager) : m_manager(manager) {}

// The style carries plain font pointers while the metrics stay the owner, so it has to be applied
// again whenever the metrics replace their fonts.
void VlxScreenUserInterface::applyStyle() {
    const VlxAppMgr::Metrics& metrics = m_manager.metrics();
    const UiRect client = m_manager.screen().clientRect();
    const bool small =
        std::max(m_manager.screen().screenWidth(), m_manager.screen().screenHeight()) <= 320;
    // The box is at most this wide and high, and at most 80 percent of the client area. On a small
    // screen with a 320 by 200 client area it gets 240 by 160: the width is held by the side, the
    // height by the 80 percent.
    const int32_t side = small ? 240 : 480;
    UiMessageBox::Style style;
    style.width = std::min(side, client.width() * 80 / 100);
    style.height = std::min(side, client.height() * 80 / 100);
    style.titleFont = metrics.boxTitleFont.get();
    style.textFont = metrics.boxTextFont.get();
    style.buttonFont = metrics.boxButtonFont.get();
    UiMessageBox::setMessageBoxStyle(style);
    const Text ok = m_manager.message(MessageOk);
    const Text cancel = m_manager.message(MessageCancel);
    const Text yes = m_manager.message(MessageYes);
    const Text no = m_manager.message(MessageNo);
    UiMessageBox::setMessageBoxLabels(&ok, &cancel, &yes, &no);
}

uint32_t VlxScreenUserInterface::ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                                                uint32_t defaultAnswer) {
    // This value is what the caller gets if the work below does not run.
    uint32_t answer = AnswerClosed;
    // A worker's box is shown by the UI thread; the worker waits for the answer.
    m_manager.invokeOnUiThread([&] {
        {
            // The lock covers just the record and is released before the box opens. The box stays
            // up until it is answered, and lastTitle, lastText and boxCount would block all that
            // time.
            std::lock_guard lock(m_mutex);
            m_lastTitle = title;
            m_lastText = text;
            ++m_boxCount;
        }
        answer = static_cast<uint32_t>(UiMessageBox::showMessageBox(
            m_manager.screen(), title, text, static_cast<int32_t>(type),
            static_cast<int32_t>(defaultAnswer), 0));
    });
    return answer;
}

bool VlxScreenUserInterface::CloseMessageBox(uint32_t answer) {
    // Callable from any thread: the box ends at its next frame.
    return UiMessageBox::closeMessageBox(static_cast<int32_t>(answer));
}

void VlxScreenUserInterface::SetMessageBoxLabels(const OptText& yes, const OptText& no) {
    m_manager.invokeOnUiThread([&] {
        // A label that is not given falls back to the manager's own message, so passing none for
        // both brings the standard Yes and No back.
        const Text yesLabel = yes ? *yes : m_manager.message(MessageYes);
        const Text noLabel = no ? *no : m_manager.message(MessageNo);
        UiMessageBox::setMessageBoxLabels(nullptr, nullptr, &yesLabel, &noLabel);
    });
}

uint32_t VlxScreenUserInterface::ShowProgress(const Text& title, const Text& text,
                                              const std::function<bool()>& ended) {
    // Work that is already over gets no box, and the box count stays as it was.
    if (ended && ended()) {
        return AnswerClosed;
    }
    // Each frame looks whether the work has ended meanwhile, and then ends the box.
    auto polling = std::make_shared<std::atomic<bool>>(true);
    // The function holds a strong pointer to itself through its capture, which keeps it alive
    // between frames. The posted messages hold weak ones, so a message that runs after this method
    // has returned finds nothing to call.
    auto self = std::make_shared<std::function<void()>>();
    *self = [this, polling, ended, self] {
        if (!polling->load()) {
            return;
        }
        if (ended && ended()) {
            // Returning without another post ends the chain of checks.
            UiMessageBox::closeMessageBox(AnswerClosed);
            return;
        }
        std::weak_ptr<std::function<void()>> again = self;
        m_manager.screen().post([again] {
            if (auto next = again.lock()) {
                (*next)();
            }
        });
    };
    (*self)();
    {
        std::lock_guard lock(m_mutex);
        m_lastTitle = title;
        m_lastText = text;
        ++m_boxCount;
    }
    // Runs until the user cancels or a check closes it. The caller tells the two apart by the
    // answer, which is AnswerClosed when the work ended by itself.
    const auto answer = static_cast<uint32_t>(UiMessageBox::showMessageBox(
        m_manager.screen(), title, text, static_cast<int32_t>(TypeCancel), UiMessageBox::Cancel, 0));
    polling->store(false);
    *self = nullptr; // breaks the cycle
    return answer;
}

// Waits until done() is true or the time is up. done() is asked before the clock, so a timeout of
// 0 still gives it one chance, and work that finishes at the last moment counts as done.
bool VlxScreenUserInterface::WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto began = std::chrono::steady_clock::now();
    const auto expired = [&] {
        return timeoutMs != WaitInfinite &&
               std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(timeoutMs);
    };
    UiScreen& screen = m_manager.screen();
    // Without a running loop on this thread there are no frames to run, so the wait is a plain
    // poll every 10 ms.
    if (!m_manager.onUiThread() || !screen.isRunning()) {
        while (!done()) {
            if (expired()) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }
    while (!done()) {
        if (expired()) {
            return false;
        }
        int exitCode = 0;
        if (!screen.runFrame(&exitCode)) {
            // The loop that ends on it must still see the quit.
            screen.quit(exitCode);
            // Asked once more, since the last frame may have completed the work.
            return done();
        }
    }
    return true;
}

void VlxScreenUserInterface::SetConnectionIndicator(bool on) {
    // The exchange lets a repeated value pass without posting, and if two threads set the same new
    // value just one of them posts. The mask is worked out when the message runs, so quick changes
    // end with the latest state.
    if (m_connection.exchange(on) == on) {
        return;
    }
    // The title bar belongs to the UI thread; a worker's change reaches it as a message.
    m_manager.post([this] { m_manager.screen().setIndicators(m_manager.indicatorMask()); });
}

// Waits may nest, so a depth is kept instead of a flag: after two begins, one end still leaves the
// depth at 1.
void VlxScreenUserInterface::BeginWaitCursor() {
    ++m_cursorDepth;
}

void VlxScreenUserInterface::EndWaitCursor() {
    if (m_cursorDepth.load() > 0) {
        --m_cursorDepth;
    }
}

bool VlxScreenUserInterface::messageBoxShowing() const {
    return UiMessageBox::messageBoxShowing();
}

Text VlxScreenUserInterface::lastTitle() const {
    std::lock_guard lock(m_mutex);
    return m_lastTitle;
}

Text VlxScreenUserInterface::lastText() const {
    std::lock_guard lock(m_mutex);
    return m_lastText;
}

uint32_t VlxScreenUserInterface::boxCount() const {
    std::lock_guard lock(m_mutex);
    return m_boxCount;
}
