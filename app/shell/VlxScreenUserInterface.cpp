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

void VlxScreenUserInterface::applyStyle() {
    const VlxAppMgr::Metrics& metrics = m_manager.metrics();
    UiMessageBox& box = UiMessageBox::getInstance();
    const UiRect client = m_manager.screen().clientRect();
    const bool small = std::max(m_manager.screen().screenWidth(), m_manager.screen().screenHeight()) <= 320;
    const int32_t side = small ? 240 : 480;
    box.setMessageBoxStyle(std::min(side, client.width() * 80 / 100),
                           std::min(side, client.height() * 80 / 100), metrics.boxTitleFont.get(),
                           metrics.boxTextFont.get(), metrics.boxButtonFont.get());
    box.setMessageBoxLabels(m_manager.message(MessageOk), m_manager.message(MessageCancel),
                            m_manager.message(MessageYes), m_manager.message(MessageNo));
}

uint32_t VlxScreenUserInterface::ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                                                uint32_t defaultAnswer) {
    uint32_t answer = AnswerClosed;
    // A worker's box is shown by the UI thread; the worker waits for the answer.
    m_manager.invokeOnUiThread([&] {
        answer = UiMessageBox::getInstance().showMessageBox(m_manager.screen(), title, text, type,
                                                            defaultAnswer, 0);
    });
    return answer;
}

bool VlxScreenUserInterface::CloseMessageBox(uint32_t answer) {
    // Callable from any thread: the box ends at its next frame.
    return UiMessageBox::getInstance().closeMessageBox(answer);
}

void VlxScreenUserInterface::SetMessageBoxLabels(const OptText& yes, const OptText& no) {
    m_manager.invokeOnUiThread([&] {
        UiMessageBox::getInstance().setMessageBoxLabels(
            std::nullopt, std::nullopt, yes ? yes : OptText(m_manager.message(MessageYes)),
            no ? no : OptText(m_manager.message(MessageNo)));
    });
}

uint32_t VlxScreenUserInterface::ShowProgress(const Text& title, const Text& text,
                                              const std::function<bool()>& ended) {
    if (ended && ended()) {
        return AnswerClosed;
    }
    // Each frame looks whether the work has ended meanwhile, and then ends the box.
    auto polling = std::make_shared<std::atomic<bool>>(true);
    auto self = std::make_shared<std::function<void()>>();
    *self = [this, polling, ended, self] {
        if (!polling->load()) {
            return;
        }
        if (ended && ended()) {
            UiMessageBox::getInstance().closeMessageBox(AnswerClosed);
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
    const uint32_t answer = UiMessageBox::getInstance().showMessageBox(
        m_manager.screen(), title, text, UiMessageBox::TypeCancel, AnswerCancel, 0);
    polling->store(false);
    *self = nullptr; // breaks the cycle
    return answer;
}

bool VlxScreenUserInterface::WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto began = std::chrono::steady_clock::now();
    const auto expired = [&] {
        return timeoutMs != WaitInfinite &&
               std::chrono::steady_clock::now() - began >= std::chrono::milliseconds(timeoutMs);
    };
    UiScreen& screen = m_manager.screen();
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
            return done();
        }
    }
    return true;
}

void VlxScreenUserInterface::SetConnectionIndicator(bool on) {
    m_connection.store(on);
}

void VlxScreenUserInterface::BeginWaitCursor() {
    ++m_cursorDepth;
}

void VlxScreenUserInterface::EndWaitCursor() {
    if (m_cursorDepth.load() > 0) {
        --m_cursorDepth;
    }
}

bool VlxScreenUserInterface::messageBoxShowing() const {
    return UiMessageBox::getInstance().messageBoxShowing();
}
