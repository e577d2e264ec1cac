#include "platform/TerminalText.h"

#include <gtest/gtest.h>

// What a hostile title could make a terminal do, and what is shown instead.
TEST(TerminalText, OnlyPrintableTextReachesTheTerminal) {
    struct Case {
        const char* name;
        std::string in;
        std::string out;
    };
    const std::string fffd = "\xEF\xBF\xBD";
    const Case cases[] = {
        {"plain text and accents", "Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5", "Caf\xC3\xA9 \xE6\x97\xA5 \xF0\x9F\x8E\xB5"},
        {"CSI clears the screen", "a\x1B[2Jb", "a [2Jb"},
        {"OSC retitles the window", "\x1B]0;pwned\x07title", " ]0;pwned title"},
        {"C1 CSI (U+009B)", "a\xC2\x9B" "2Jb", "a" + fffd + "2Jb"},
        {"C1 OSC (U+009D)", "\xC2\x9D" "8;;http://x\xC2\x9C", fffd + "8;;http://x" + fffd},
        {"right-to-left override", "abc\xE2\x80\xAEgpj.exe", "abc" + fffd + "gpj.exe"},
        {"isolates", "\xE2\x81\xA6x\xE2\x81\xA9", fffd + "x" + fffd},
        {"carriage return and backspace", "real\rfake\b", "real fake "},
        {"DEL", "a\x7F", "a "},
        {"invalid UTF-8", "a\xFF\xC3", "a" + fffd + fffd},
        {"overlong ESC", "\xC0\x9B", fffd + fffd},
        {"line breaks joined", "one\ntwo", "one two"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal::printable(c.in), c.out);
    }
    EXPECT_EQ(terminal::printable("one\ntwo\x1B", terminal::Lines::Keep), "one\ntwo ");
}
