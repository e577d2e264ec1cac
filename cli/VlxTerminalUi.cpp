#include "cli/VlxTerminalUi.h"

#include "platform/Event.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

VlxTerminalUi::VlxTerminalUi(Answers answers, std::FILE* in, std::FILE* out)
    : m_answers(answers), m_in(in), m_out(out), m_interactive(isatty(fileno(out)) != 0) {}

void VlxTerminalUi::RequestCancel() {
    m_cancel.store(true);
    m_cv.notify_all();
}

void VlxTerminalUi::ClearStatusLocked() {
    if (m_statusShown) {
        std::fputs(m_interactive ? "\r\033[K" : "", m_out);
        m_statusShown = false;
    }
}

void VlxTerminalUi::Status(const std::string& line) {
    std::lock_guard lock(m_mutex);
    if (m_interactive) {
        std::fprintf(m_out, "\r\033[K%s", line.c_str());
    } else {
        std::fprintf(m_out, "%s\n", line.c_str());
    }
    std::fflush(m_out);
    m_statusShown = m_interactive;
}

void VlxTerminalUi::EndStatus() {
    std::lock_guard lock(m_mutex);
    ClearStatusLocked();
    std::fflush(m_out);
}

void VlxTerminalUi::Print(const std::string& line) {
    std::lock_guard lock(m_mutex);
    ClearStatusLocked();
    std::fprintf(m_out, "%s\n", line.c_str());
    std::fflush(m_out);
}

void VlxTerminalUi::SetExplainer(Explainer explainer) {
    std::lock_guard lock(m_mutex);
    m_explainer = std::move(explainer);
}

void VlxTerminalUi::NoteFailure(uint32_t code) {
    std::lock_guard lock(m_mutex);
    m_failure = code;
}

uint32_t VlxTerminalUi::Ask(const std::string& question, uint32_t type, uint32_t defaultAnswer) {
    if (type == TypeOk) {
        std::fputs("[OK]\n", m_out);
        return AnswerOk;
    }
    if (type != TypeYesNo) {
        return AnswerClosed;
    }
    const char* fallback = defaultAnswer == AnswerYes ? m_yes.c_str() : m_no.c_str();
    if (m_answers != Answers::Ask) {
        const bool yes = m_answers == Answers::AlwaysYes;
        std::fprintf(m_out, "[%s/%s] %s\n", m_yes.c_str(), m_no.c_str(),
                     yes ? m_yes.c_str() : m_no.c_str());
        return yes ? AnswerYes : AnswerNo;
    }
    for (;;) {
        std::fprintf(m_out, "[%s/%s, default %s] ", m_yes.c_str(), m_no.c_str(), fallback);
        std::fflush(m_out);
        char line[128];
        if (std::fgets(line, sizeof line, m_in) == nullptr) {
            // No one to ask: the default, once; asked again, the question is
            // declined, so that nothing repeats for ever.
            const bool again = !m_defaulted.insert(question).second;
            const bool yes = defaultAnswer == AnswerYes && !again;
            std::fprintf(m_out, "%s (%s)\n", yes ? m_yes.c_str() : m_no.c_str(),
                         again ? "asked again, no one to answer" : "the default, no one to answer");
            return yes ? AnswerYes : AnswerNo;
        }
        const char c = line[0];
        if (c == '\n' || c == '\0') {
            return defaultAnswer == AnswerYes ? AnswerYes : AnswerNo;
        }
        if (c == 'y' || c == 'Y' || c == m_yes[0]) {
            return AnswerYes;
        }
        if (c == 'n' || c == 'N' || c == m_no[0]) {
            return AnswerNo;
        }
    }
}

uint32_t VlxTerminalUi::ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                                       uint32_t defaultAnswer) {
    std::unique_lock lock(m_mutex);
    // A box ends the progress box first, as the window's message box does.
    if (m_progressShowing) {
        m_progressClosed = true;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return !m_progressShowing; });
    }
    ClearStatusLocked();
    const std::string question = text::toUtf8(title) + "\n" + text::toUtf8(text);
    std::fprintf(m_out, "%s\n", question.c_str());
    if (m_failure && m_explainer) {
        const std::string cause = m_explainer(*m_failure);
        if (!cause.empty()) {
            std::fprintf(m_out, "%s\n", cause.c_str());
        }
    }
    m_failure.reset();
    const uint32_t answer = Ask(question, type, defaultAnswer);
    std::fflush(m_out);
    return answer;
}

bool VlxTerminalUi::CloseMessageBox(uint32_t) {
    std::lock_guard lock(m_mutex);
    if (!m_progressShowing) {
        return false;
    }
    m_progressClosed = true;
    m_cv.notify_all();
    return true;
}

void VlxTerminalUi::SetMessageBoxLabels(const OptText& yes, const OptText& no) {
    std::lock_guard lock(m_mutex);
    m_yes = yes ? text::toUtf8(*yes) : "Yes";
    m_no = no ? text::toUtf8(*no) : "No";
}

uint32_t VlxTerminalUi::ShowProgress(const Text& title, const Text& text,
                                     const std::function<bool()>& ended) {
    std::unique_lock lock(m_mutex);
    m_progressShowing = true;
    m_progressClosed = false;
    const std::string line = text::toUtf8(title) + ": " + text::toUtf8(text);
    static const char spinner[] = "|/-\\";
    int frame = 0;
    const auto started = std::chrono::steady_clock::now();
    if (!m_interactive) {
        std::fprintf(m_out, "%s\n", line.c_str());
    }
    uint32_t answer = AnswerClosed;
    for (;;) {
        if (m_progressClosed) {
            break;
        }
        if (m_cancel.load()) {
            answer = AnswerCancel;
            break;
        }
        lock.unlock();
        const bool isEnded = ended && ended();
        lock.lock();
        if (isEnded) {
            break;
        }
        if (m_interactive) {
            const auto waited = std::chrono::duration_cast<std::chrono::seconds>(
                                    std::chrono::steady_clock::now() - started)
                                    .count();
            std::fprintf(m_out, "\r\033[K%s %c %llds", line.c_str(), spinner[frame++ % 4],
                         static_cast<long long>(waited));
            std::fflush(m_out);
            m_statusShown = true;
        }
        m_cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    ClearStatusLocked();
    std::fflush(m_out);
    m_progressShowing = false;
    m_cv.notify_all();
    return answer;
}

bool VlxTerminalUi::WaitPumping(const std::function<bool()>& done, uint32_t timeoutMs) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        if (timeoutMs != WaitInfinite &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(timeoutMs)) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}
