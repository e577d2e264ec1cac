/*
 * Pins down the exact text SvcXmlWriter produces. One test drives the chained open, attribute,
 * element, close and finish calls and compares the whole document; the other runs the static
 * escape over a table of inputs, where bytes that XML or UTF-8 rules out become U+FFFD.
 */
#include "service/protocol/SvcXmlWriter.h"

#include <gtest/gtest.h>

TEST(SvcXmlWriter, WritesNestedElementsWithEscapedTexts) {
    SvcXmlWriter w;
    w.open("vellixResponse").open("requestResults1");
    w.open("request").attribute("requestId", 42ull).attribute("type", "a\"b<c>&'").close();
    // tracks and track stay open here, so the closing tags expected for them and for both outer
    // elements come from finish.
    w.open("tracks").open("track").attribute("id", 7ull).element("ttitle", "Rock & Roll <live>");
    w.open("empty").close();
    std::string doc = w.finish();
    EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<vellixResponse><requestResults1>"
                   "<request requestId=\"42\" type=\"a&quot;b&lt;c&gt;&amp;&apos;\"/>"
                   "<tracks><track id=\"7\"><ttitle>Rock &amp; Roll &lt;live&gt;</ttitle><empty/>"
                   "</track></tracks></requestResults1></vellixResponse>\n");
}

TEST(SvcXmlWriter, ReplacesWhatXmlCannotCarry) {
    struct Case {
        // A std::string, as the case with an embedded NUL needs its explicit length of 3.
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {std::string("a\0b", 3), "a\xEF\xBF\xBD"
                                 "b"},
        {"\x01\x1F", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"tab\tline\nret\r", "tab&#9;line&#10;ret&#13;"},
        {"\xC3", "\xEF\xBF\xBD"},                                 // truncated sequence
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // U+FFFE
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SvcXmlWriter::escape(c.in), c.out) << c.in;
}
