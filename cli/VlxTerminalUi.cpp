#include "cli/VlxTerminalUi.h"

#include "platform/TerminalText.h"

#include "platform/Event.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

VlxTerminalUi::VlxTerminalUi(Answers answers, std::FILE* in, std::FILE* out)
    : VlxPollingUserInterface(std::chrono::milliseconds(100), std::chrono::milliseconds(2)),
      m_answers(answers), m_in(in), m_out(out), m_interactive(isatty(fileno(out)) != 0) {}

void VlxTerminalUi::RequestCancel() {
    m_cancel.store(true);
    WakeProgress();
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
    std::fprintf(m_out, "%s\n", terminal::printable(line, terminal::Lines::Keep).c_str());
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
    const char* fallback = defaultAnswer == AnswerYes ? YesLabel().c_str() : NoLabel().c_str();
    if (m_answers != Answers::Ask) {
        const bool yes = m_answers == Answers::AlwaysYes;
        std::fprintf(m_out, "[%s/%s] %s\n", YesLabel().c_str(), NoLabel().c_str(),
                     yes ? YesLabel().c_str() : NoLabel().c_str());
        return yes ? AnswerYes : AnswerNo;
    }
    for (;;) {
        std::fprintf(m_out, "[%s/%s, default %s] ", YesLabel().c_str(), NoLabel().c_str(), fallback);
        std::fflush(m_out);
        char line[128];
        if (std::fgets(line, sizeof line, m_in) == nullptr) {
            // No one to ask: the default, once; asked again, the question is
            // declined, so that nothing repeats for ever.
            const bool again = !m_defaulted.insert(question).second;
            const bool yes = defaultAnswer == AnswerYes && !again;
            std::fprintf(m_out, "%s (%s)\n", yes ? YesLabel().c_str() : NoLabel().c_str(),
                         again ? "asked again, no one to answer" : "the default, no one to answer");
            return yes ? AnswerYes : AnswerNo;
        }
        const char c = line[0];
        if (c == '\n' || c == '\0') {
            return defaultAnswer == AnswerYes ? AnswerYes : AnswerNo;
        }
        if (c == 'y' || c == 'Y' || c == YesLabel()[0]) {
            return AnswerYes;
        }
        if (c == 'n' || c == 'N' || c == NoLabel()[0]) {
            return AnswerNo;
        }
    }
}

uint32_t VlxTerminalUi::ShowMessageBox(const Text& title, const Text& text, uint32_t type,
                                       uint32_t defaultAnswer) {
    std::unique_lock lock(m_mutex);
    // A box ends the progress box first, as the window's message box does.
    EndProgressLocked(lock);
    ClearStatusLocked();
    // Message texts may carry what the service said: printable text only.
    const std::string question = terminal::printable(text::toUtf8(title)) + "\n" +
                                 terminal::printable(text::toUtf8(text), terminal::Lines::Keep);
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

void VlxTerminalUi::ProgressShown(const Text& title, const Text& text) {
    m_progressLine = text::toUtf8(title) + ": " + text::toUtf8(text);
    m_spinnerFrame = 0;
    if (!m_interactive) {
        std::fprintf(m_out, "%s\n", m_progressLine.c_str());
    }
}

std::optional<uint32_t> VlxTerminalUi::ProgressInterrupted() {
    return m_cancel.load() ? std::optional<uint32_t>(AnswerCancel) : std::nullopt;
}

std::optional<uint32_t> VlxTerminalUi::ProgressTick(std::chrono::steady_clock::duration shown) {
    if (m_interactive) {
        static const char spinner[] = "|/-\\";
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(shown).count();
        std::fprintf(m_out, "\r\033[K%s %c %llds", m_progressLine.c_str(),
                     spinner[m_spinnerFrame++ % 4], static_cast<long long>(waited));
        std::fflush(m_out);
        m_statusShown = true;
    }
    return std::nullopt;
}

void VlxTerminalUi::ProgressEnded() {
    ClearStatusLocked();
    std::fflush(m_out);
}
