#include "platform/Text.h"

#include <gtest/gtest.h>

TEST(Text, RoundTripsEveryPlane) {
    const std::string samples[] = {"", "plain", "Caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC",
                                   "\xF0\x9F\x8E\xB5 note"};
    for (const auto& s : samples) {
        EXPECT_EQ(text::toUtf8(text::fromUtf8(s)), s);
        EXPECT_TRUE(text::isValidUtf8(s));
    }
    EXPECT_EQ(text::fromUtf8("\xF0\x9F\x8E\xB5").size(), 2u); // one surrogate pair
}

TEST(Text, InvalidSequencesBecomeReplacementCharacters) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"a\xFF"
         "b",
         u"a\uFFFDb"},                   // stray byte
        {"\xC0\xAF", u"\uFFFD"},         // overlong slash
        {"\xED\xA0\x80", u"\uFFFD"},     // encoded surrogate
        {"x\xE6\x97", u"x\uFFFD"},       // truncated at the end
        {"\xF4\x90\x80\x80", u"\uFFFD"}, // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::fromUtf8(c.in), c.out) << c.in;
        EXPECT_FALSE(text::isValidUtf8(c.in));
    }
    EXPECT_EQ(text::toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD"); // lone surrogate
}

TEST(Text, ABoundedLengthNeverSplitsASurrogatePair) {
    const std::u16string note = u"ab\U0001F3B5c"; // a, b, a pair, c
    struct Case {
        size_t limit;
        size_t kept;
    } cases[] = {{0, 0}, {2, 2}, {3, 2}, {4, 4}, {5, 5}, {99, 5}};
    for (const auto& c : cases) {
        EXPECT_EQ(text::boundedLength(note, c.limit), c.kept) << c.limit;
    }
}
