#include "cli/VlxTerminalUi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// A terminal whose input is a given text and whose output is kept.
class FakeTerminal {
public:
    explicit FakeTerminal(const std::string& input) {
        m_input = input;
        m_in = input.empty() ? std::tmpfile() : fmemopen(m_input.data(), m_input.size(), "r");
        m_out = std::tmpfile();
    }
    ~FakeTerminal() {
        std::fclose(m_in);
        std::fclose(m_out);
    }
    std::FILE* in() { return m_in; }
    std::FILE* out() { return m_out; }
    std::string output() {
        std::fflush(m_out);
        std::rewind(m_out);
        std::string text;
        char buffer[256];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, m_out)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

private:
    std::string m_input;
    std::FILE* m_in = nullptr;
    std::FILE* m_out = nullptr;
};

TEST(VlxTerminalUi, QuestionsAreAnsweredOnTheTerminalOrByPolicy) {
    struct Case {
        VlxTerminalUi::Answers policy;
        std::string input;
        uint32_t defaultAnswer;
        uint32_t expected;
    };
    const Case cases[] = {
        {VlxTerminalUi::Answers::Ask, "y\n", VlxUserInterface::AnswerNo,
         VlxUserInterface::AnswerYes},
        {VlxTerminalUi::Answers::Ask, "n\n", VlxUserInterface::AnswerYes,
         VlxUserInterface::AnswerNo},
        {VlxTerminalUi::Answers::Ask, "\n", VlxUserInterface::AnswerYes,
         VlxUserInterface::AnswerYes},
        {VlxTerminalUi::Answers::Ask, "maybe\nyes\n", VlxUserInterface::AnswerNo,
         VlxUserInterface::AnswerYes},
        // Nobody at the terminal: the default.
        {VlxTerminalUi::Answers::Ask, "", VlxUserInterface::AnswerYes, VlxUserInterface::AnswerYes},
        {VlxTerminalUi::Answers::Ask, "", VlxUserInterface::AnswerNo, VlxUserInterface::AnswerNo},
        {VlxTerminalUi::Answers::AlwaysYes, "", VlxUserInterface::AnswerNo,
         VlxUserInterface::AnswerYes},
        {VlxTerminalUi::Answers::AlwaysNo, "y\n", VlxUserInterface::AnswerYes,
         VlxUserInterface::AnswerNo},
    };
    for (const Case& c : cases) {
        FakeTerminal terminal(c.input);
        VlxTerminalUi ui(c.policy, terminal.in(), terminal.out());
        EXPECT_EQ(ui.ShowMessageBox(u"Error (0x1)", u"Try again?", VlxUserInterface::TypeYesNo,
                                    c.defaultAnswer),
                  c.expected)
            << c.input;
        const std::string out = terminal.output();
        EXPECT_NE(out.find("Error (0x1)"), std::string::npos);
        EXPECT_NE(out.find("Try again?"), std::string::npos);
    }
}

TEST(VlxTerminalUi, WithNoOneThereAnOfferToRetryIsTakenOnceAndTheCauseFollowsTheMessage) {
    FakeTerminal terminal("");
    VlxTerminalUi ui(VlxTerminalUi::Answers::Ask, terminal.in(), terminal.out());
    ui.SetExplainer([](uint32_t code) {
        return code == 0x80072efd ? std::string("Cannot connect to 127.0.0.1:9") : std::string();
    });
    ui.NoteFailure(0x80072efd);
    EXPECT_EQ(ui.ShowMessageBox(u"Error (0x80072efd)", u"Try again?", VlxUserInterface::TypeYesNo,
                                VlxUserInterface::AnswerYes),
              VlxUserInterface::AnswerYes);
    ui.NoteFailure(0x80004005); // nothing known about this one
    EXPECT_EQ(ui.ShowMessageBox(u"Error (0x80072efd)", u"Try again?", VlxUserInterface::TypeYesNo,
                                VlxUserInterface::AnswerYes),
              VlxUserInterface::AnswerNo);
    const std::string out = terminal.output();
    const size_t message = out.find("Try again?");
    const size_t cause = out.find("Cannot connect to 127.0.0.1:9");
    ASSERT_NE(cause, std::string::npos) << out;
    EXPECT_LT(message, cause);
    EXPECT_EQ(out.find("Cannot connect", cause + 1), std::string::npos) << out;
}

TEST(VlxTerminalUi, TheProgressBoxEndsByTheWorkerOrByCancel) {
    FakeTerminal terminal("");
    VlxTerminalUi ui(VlxTerminalUi::Answers::Ask, terminal.in(), terminal.out());
    // Closed by a worker.
    std::thread worker([&] {
        while (!ui.CloseMessageBox(0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    EXPECT_EQ(ui.ShowProgress(u"Tag Chart", u"Downloading", {}), VlxUserInterface::AnswerClosed);
    worker.join();
    // A worker that ended before the box was shown.
    EXPECT_EQ(ui.ShowProgress(u"Tag Chart", u"Downloading", [] { return true; }),
              VlxUserInterface::AnswerClosed);
    // Ended by a box of the worker's own, which is shown after it.
    std::atomic<uint32_t> answer{99};
    std::thread asking([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        answer = ui.ShowMessageBox(u"Error", u"Failed", VlxUserInterface::TypeOk, 1);
    });
    EXPECT_EQ(ui.ShowProgress(u"Tag Chart", u"Downloading", {}), VlxUserInterface::AnswerClosed);
    asking.join();
    EXPECT_EQ(answer.load(), VlxUserInterface::AnswerOk);
    // Ctrl-C.
    ui.RequestCancel();
    EXPECT_EQ(ui.ShowProgress(u"Tag Chart", u"Downloading", {}), VlxUserInterface::AnswerCancel);
    EXPECT_FALSE(ui.CloseMessageBox(0)); // nothing shows any more
}

} // namespace

// A title or a service's message with escape sequences and a bidi override
// reaches the terminal as printable text.
TEST(VlxTerminalUi, OnlyPrintableTextIsWritten) {
    FakeTerminal terminal("");
    VlxTerminalUi ui(VlxTerminalUi::Answers::AlwaysNo, terminal.in(), terminal.out());
    ui.Print("Title:    \x1B]0;owned\x07Song \xC2\x9B" "2J \xE2\x80\xAEtxt.exe");
    ui.ShowMessageBox(u"Error", u"The service says: \x1B[31mred\x1B[0m\u202Eevil",
                      VlxUserInterface::TypeOk, VlxUserInterface::AnswerOk);
    const std::string out = terminal.output();
    EXPECT_EQ(out.find('\x1B'), std::string::npos) << out;
    EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
    EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
    EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos) << out;
    EXPECT_NE(out.find("Song"), std::string::npos) << out;
    EXPECT_NE(out.find("red"), std::string::npos) << out;
}
