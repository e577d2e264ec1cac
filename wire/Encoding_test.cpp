/*
 * Pins down Base64, URL encoding and URL splitting with tables of inputs and expected results.
 * Base64 is decoded from UTF-16 text but encoded to narrow text, so the round trips widen the
 * encoder's output before they pass it to `decode`. The forms that write to a caller's buffer are
 * also checked for how they report sizes and what they leave untouched on failure.
 */
#include "wire/Base64.h"
#include "wire/SplitUrl.h"
#include "wire/UrlEncode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Turns the bytes into a string so that results compare with literals. An empty result can mean
// empty input or refused text; the two look alike here.
std::string decode(std::u16string_view text) {
    const auto bytes = Base64Decode(text);
    return std::string(bytes.begin(), bytes.end());
}

// Each character carries six bits: "Zm9v" is 25, 38, 61, 47, which regroup into 0x66 0x6f 0x6f. In
// "Zm9vYg" the last two characters hold 12 bits, enough for one byte, and the other four bits are
// dropped.
TEST(Base64Decode, KnownAnswers) {
    struct Case {
        std::u16string in;
        std::string out;
    } cases[] = {
        {u"", ""},
        {u"Zg==", "f"},
        {u"Zm8=", "fo"},
        {u"Zm9v", "foo"},
        {u"Zm9vYg==", "foob"},
        {u"Zm9vYmE=", "fooba"},
        {u"Zm9vYmFy", "foobar"},
        {u"Zm9vYg", "foob"},            // short final group without padding
        {u"Zm9vY", "foo"},              // a lone character completes no byte
        {u"Zm9v\r\nYmFy", "foobar"},    // line breaks skipped
        {u" Zm9v\tYm\vFy\f", "foobar"}, // characters 7 to 13 and space skipped
        {u"\u00DAm9v", "foo"},          // top bit set reads as 'Z'
        {u"+/+/", "\xfb\xff\xbf"},
        {u"Zg==Zm8=", "ffo"}, // padded groups one after another
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decode(c.in), c.out) << text::toUtf8(c.in);
    }
}

TEST(Base64Decode, RefusesInvalidTextAndSmallBuffers) {
    // In turn: two characters outside the alphabet, padding after a single character, and a
    // character wider than eight bits. The valid group at the start of "Zm9v!" is not returned
    // either: refusal gives nothing at all.
    for (const char16_t* bad : {u"Zm9v!", u"Zm-v", u"Z=9v", u"Zm\u20AC9v"}) {
        EXPECT_TRUE(Base64Decode(bad).empty()) << text::toUtf8(bad);
    }
    const std::u16string text = u"Zm9vYmFy";
    uint8_t out[8] = {};
    EXPECT_EQ(DecodedSizeBound(8), 6u);
    // Five bytes are fewer than the bound of six for eight characters, so the call returns 0, and
    // the next check shows that the first byte was not written.
    EXPECT_EQ(Base64Decode(text.data(), text.size(), out, 5), 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(Base64Decode(text.data(), text.size(), out, 6), 6u);
    EXPECT_EQ(std::string(out, out + 6), "foobar");
    // Null text with a non-zero length yields 0 bytes.
    EXPECT_EQ(Base64Decode(nullptr, 4, out, 8), 0u);
}

TEST(Base64Encode, KnownAnswersAndTheWayBack) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xfb\xff\xbf", "+/+/"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64Encode(bytes), text) << text;
        // Widening character by character loses nothing, because Base64 text is plain ASCII.
        EXPECT_EQ(decode(std::u16string(text.begin(), text.end())), bytes) << text;
    }
    // Every byte value, at every length of a final group.
    std::string all;
    // The counter is an `int` because an 8-bit one would wrap before it reached 256.
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
    }
    // 256, 255 and 254 bytes leave 1, 0 and 2 bytes after the whole groups of three, so the text
    // ends in two, no and one padding characters.
    for (size_t cut : {all.size(), all.size() - 1, all.size() - 2}) {
        const std::string bytes = all.substr(0, cut);
        const std::string text = Base64Encode(bytes);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(decode(std::u16string(text.begin(), text.end())), bytes);
    }
}

// Form mode writes a space as "+", so a real "+" has to become "%2B". It also turns a lone CR or
// LF into a CR LF pair: "\r\n" counts as one break, but "\n\r" as two. Url mode leaves line breaks
// as they are and escapes their bytes.
TEST(UrlEncode, KnownAnswers) {
    struct Case {
        std::string in;
        UrlEncodeMode mode;
        std::string out;
    } cases[] = {
        {"AZaz09-._~", UrlEncodeMode::Url, "AZaz09-._~"},
        {"a b&c=d/e", UrlEncodeMode::Url, "a%20b%26c%3Dd%2Fe"},
        {"a b", UrlEncodeMode::Form, "a+b"},
        {"\xc3\xa9", UrlEncodeMode::Url, "%C3%A9"},
        {"a\r\nb", UrlEncodeMode::Form, "a%0D%0Ab"},
        {"a\rb", UrlEncodeMode::Form, "a%0D%0Ab"},
        {"a\nb", UrlEncodeMode::Form, "a%0D%0Ab"},
        {"\n\r", UrlEncodeMode::Form, "%0D%0A%0D%0A"},
        {"a\r\nb", UrlEncodeMode::Url, "a%0D%0Ab"},
        {"a\nb", UrlEncodeMode::Url, "a%0Ab"},
        {"+", UrlEncodeMode::Form, "%2B"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UrlEncode(c.in, c.mode), c.out) << c.in;
    }
}

// `capacity` goes both ways. On entry it is the buffer size; when that is too small it comes back
// as the size needed with the terminator, and on success as the length without it.
TEST(UrlEncode, BufferSizeProtocol) {
    size_t capacity = 0;
    EXPECT_EQ(UrlEncode("a b", nullptr, &capacity, UrlEncodeMode::Url), hr::InsufficientBuffer);
    EXPECT_EQ(capacity, 6u); // "a%20b" and its terminator
    // Five bytes would hold "a%20b" but not its terminator, so this is the largest size that must
    // still fail.
    char small[5];
    capacity = sizeof small;
    EXPECT_EQ(UrlEncode("a b", small, &capacity, UrlEncodeMode::Url), hr::InsufficientBuffer);
    EXPECT_EQ(capacity, 6u);
    char buffer[6];
    capacity = sizeof buffer;
    EXPECT_EQ(UrlEncode("a b", buffer, &capacity, UrlEncodeMode::Url), hr::Ok);
    EXPECT_STREQ(buffer, "a%20b");
    EXPECT_EQ(capacity, 5u);
    EXPECT_EQ(UrlEncode(nullptr, buffer, &capacity, UrlEncodeMode::Url), hr::InvalidArg);
    EXPECT_EQ(UrlEncode("a", buffer, nullptr, UrlEncodeMode::Url), hr::InvalidArg);
}

// The delimiters stay with the part they open: the path keeps its "/" and the query its "?". A
// lone "?" therefore gives the query "?", which differs from no query at all.
TEST(SplitUrl, Parts) {
    struct Case {
        std::u16string url;
        std::u16string scheme, host;
        uint16_t port;
        std::u16string path, query;
    } cases[] = {
        {u"http://example.org/a/b?x=1&y", u"http", u"example.org", 0, u"/a/b", u"?x=1&y"},
        {u"http://localhost:8080/pivra/x", u"http", u"localhost", 8080, u"/pivra/x", u""},
        {u"https://h", u"https", u"h", 0, u"", u""},
        {u"http://h:81", u"http", u"h", 81, u"", u""},
        {u"http://h?q", u"http", u"h", 0, u"", u"?q"},
        {u"ftp://h:21/?", u"ftp", u"h", 21, u"/", u"?"},
    };
    for (const Case& c : cases) {
        Text scheme, host, path, query;
        // Starts at a value no case expects, so a port of 0 shows that the function wrote it.
        uint16_t port = 99;
        ASSERT_EQ(SplitUrl(c.url, &scheme, &host, &port, &path, &query), hr::Ok)
            << text::toUtf8(c.url);
        EXPECT_EQ(scheme, c.scheme);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
        EXPECT_EQ(path, c.path);
        EXPECT_EQ(query, c.query);
    }
    EXPECT_EQ(SplitUrl(u"http://h/p", nullptr, nullptr, nullptr, nullptr, nullptr), hr::Ok);
}

TEST(SplitUrl, Failures) {
    // Filled beforehand to show that a failing call leaves the output alone.
    Text host = u"kept";
    EXPECT_EQ(SplitUrl(u"example.org/a", nullptr, &host, nullptr, nullptr, nullptr),
              hr::BadNetPath);
    EXPECT_EQ(host, u"kept");
    // In turn: no digits after the colon, a character that is no digit, and a number above 65535.
    for (const char16_t* bad : {u"http://h:/p", u"http://h:8x/p", u"http://h:70000/"}) {
        EXPECT_EQ(SplitUrl(bad, nullptr, &host, nullptr, nullptr, nullptr), hr::InvalidArg)
            << text::toUtf8(bad);
    }
}

} // namespace
