#include "service/protocol/SvcMultipartParser.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "service/protocol/SvcForm.h"

namespace {

const std::string kBoundary = "p4J575sJ0WzB86aE";

std::string textPart(const std::string& name, const std::string& value) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

std::string filePart(const std::string& name, const std::string& file, const std::string& bytes) {
    return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + name +
           "\"; filename=\"" + file + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
           bytes + "\r\n";
}

std::string closing() {
    return "--" + kBoundary + "--";
}

// Records what the parser reports, as one text per part.
struct Recorder : SvcMultipartParser::EventHandler {
    std::vector<std::string> parts;
    bool onPartBegin(const SvcMultipartPart& part) override {
        parts.push_back(part.name + "|" + (part.hasFileName ? part.fileName : "-") + "|" +
                        part.contentType + "|");
        return true;
    }
    bool onPartData(const char* data, size_t size) override {
        parts.back().append(data, size);
        return true;
    }
    bool onPartEnd() override {
        parts.back() += "|end";
        return true;
    }
};

struct Outcome {
    SvcMultipartStatus status;
    std::vector<std::string> parts;
};

Outcome parseInChunks(const std::string& body, const std::vector<size_t>& sizes) {
    Recorder recorder;
    SvcMultipartParser parser(kBoundary, recorder);
    size_t at = 0;
    size_t k = 0;
    SvcMultipartStatus status = SvcMultipartStatus::Ok;
    while (at < body.size() && status == SvcMultipartStatus::Ok) {
        size_t n =
            sizes.empty() ? body.size() : std::min(sizes[k++ % sizes.size()], body.size() - at);
        status = parser.feed(body.data() + at, n);
        at += n;
    }
    if (status == SvcMultipartStatus::Ok)
        status = parser.finish();
    return {status, recorder.parts};
}

// A body whose values contain near-delimiters: CR LF, "--", the boundary
// without its dashes, CR at chunk edges.
std::string trickyBinary() {
    std::string binary;
    for (int i = 0; i < 300; ++i)
        binary.push_back(static_cast<char>(i * 37));
    binary += "\r\n-";
    binary += "\r\n--p4J575sJ0WzB86a"; // one character short of the boundary
    binary += "\r\r\n\r\n--";
    return binary;
}

std::string trickyBody() {
    std::string binary = trickyBinary();
    return textPart("service", "cn=V1") + textPart("empty", "") +
           textPart("crlf", "a\r\nb\r\n--c") + filePart("sample", "sample.sig", binary) +
           textPart("last", "\r") + closing();
}

TEST(SvcMultipartParser, SameResultForEveryChunking) {
    std::string body = trickyBody();
    Outcome whole = parseInChunks(body, {});
    ASSERT_EQ(whole.status, SvcMultipartStatus::Ok);
    ASSERT_EQ(whole.parts.size(), 5u);
    EXPECT_EQ(whole.parts[0], "service|-||cn=V1|end");
    EXPECT_EQ(whole.parts[1], "empty|-|||end");
    EXPECT_EQ(whole.parts[2], "crlf|-||a\r\nb\r\n--c|end");
    EXPECT_EQ(whole.parts[3],
              "sample|sample.sig|application/octet-stream|" + trickyBinary() + "|end");
    EXPECT_EQ(whole.parts[4], "last|-||\r|end");

    for (size_t size : {1u, 2u, 3u, 7u, 63u, 64u, 65u, 1023u, 1024u, 4096u}) {
        Outcome chunked = parseInChunks(body, {size});
        EXPECT_EQ(chunked.status, SvcMultipartStatus::Ok) << "chunk " << size;
        EXPECT_EQ(chunked.parts, whole.parts) << "chunk " << size;
    }
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<size_t> sizes;
        for (int i = 0; i < 20; ++i)
            sizes.push_back(1 + rng() % 40);
        Outcome chunked = parseInChunks(body, sizes);
        EXPECT_EQ(chunked.parts, whole.parts) << "round " << round;
    }
}

TEST(SvcMultipartParser, ToleratesPreambleEpilogueAndPadding) {
    std::string body = "preamble text\r\n--" + kBoundary + "  \r\n" +
                       "Content-Disposition: form-data; name=x\r\n\r\nv\r\n" + closing() +
                       "\r\nepilogue";
    Outcome out = parseInChunks(body, {});
    EXPECT_EQ(out.status, SvcMultipartStatus::Ok);
    ASSERT_EQ(out.parts.size(), 1u);
    EXPECT_EQ(out.parts[0], "x|-||v|end");
}

TEST(SvcMultipartParser, RefusesMalformedBodies) {
    const std::string disposition = "Content-Disposition: form-data; name=\"a\"\r\n";
    struct Case {
        const char* what;
        std::string body;
        SvcMultipartStatus status;
    } cases[] = {
        {"empty body", "", SvcMultipartStatus::Incomplete},
        {"no closing delimiter", textPart("a", "1"), SvcMultipartStatus::Incomplete},
        {"body cut inside a value", textPart("a", "12345").substr(0, 60),
         SvcMultipartStatus::Incomplete},
        {"garbage after delimiter", "--" + kBoundary + "xx\r\n", SvcMultipartStatus::BadDelimiter},
        {"header without colon", "--" + kBoundary + "\r\nbogus\r\n\r\nv\r\n" + closing(),
         SvcMultipartStatus::BadHeader},
        {"no disposition",
         "--" + kBoundary + "\r\nContent-Type: text/plain\r\n\r\nv\r\n" + closing(),
         SvcMultipartStatus::BadHeader},
        {"disposition without name",
         "--" + kBoundary + "\r\nContent-Disposition: form-data; filename=\"f\"\r\n\r\nv\r\n" +
             closing(),
         SvcMultipartStatus::BadHeader},
        {"unterminated quote",
         "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"a\r\n\r\nv\r\n" + closing(),
         SvcMultipartStatus::BadHeader},
        {"bare LF in headers",
         "--" + kBoundary + "\r\n" + disposition.substr(0, 40) + "\n\r\n" + closing(),
         SvcMultipartStatus::BadHeader},
        {"long header line", "--" + kBoundary + "\r\nX-Long: " + std::string(2000, 'x') + "\r\n",
         SvcMultipartStatus::HeaderTooLong},
        {"too many headers",
         "--" + kBoundary + "\r\n" +
             [] {
                 std::string h;
                 for (int i = 0; i < 20; ++i)
                     h += "X-H: 1\r\n";
                 return h;
             }(),
         SvcMultipartStatus::TooManyHeaders},
        {"too many parts",
         [&] {
             std::string b;
             for (int i = 0; i < 70; ++i)
                 b += textPart("p" + std::to_string(i), "v");
             return b + closing();
         }(),
         SvcMultipartStatus::TooManyParts},
    };
    for (const Case& c : cases) {
        for (size_t chunk : {0u, 1u, 5u}) {
            Outcome out =
                parseInChunks(c.body, chunk ? std::vector<size_t>{chunk} : std::vector<size_t>{});
            EXPECT_EQ(out.status, c.status) << c.what << " in chunks of " << chunk;
        }
    }
}

TEST(SvcMultipartParser, BoundaryFromContentType) {
    struct Case {
        const char* value;
        bool ok;
        const char* boundary;
    } cases[] = {
        {"multipart/form-data; boundary=p4J575sJ0WzB86aE", true, "p4J575sJ0WzB86aE"},
        {"Multipart/Form-Data;boundary=\"a b'c\"", true, "a b'c"},
        {"multipart/form-data; charset=utf-8; boundary=xyz", true, "xyz"},
        {"multipart/form-data", false, ""},
        {"multipart/mixed; boundary=xyz", false, ""},
        {"multipart/form-data; boundary=", false, ""},
        {"multipart/form-data; boundary=\"a\r\nb\"", false, ""},
        {"text/xml", false, ""},
    };
    for (const Case& c : cases) {
        std::string boundary;
        EXPECT_EQ(SvcMultipartParser::boundaryFromContentType(c.value, boundary), c.ok) << c.value;
        if (c.ok) {
            EXPECT_EQ(boundary, c.boundary) << c.value;
        }
    }
}

TEST(SvcForm, KeepsFieldsWithinLimitsAndRefusesDuplicates) {
    {
        SvcForm form(8, 16);
        SvcMultipartParser parser(kBoundary, form);
        std::string body =
            textPart("a", "12345678") + filePart("f", "s.sig", std::string(16, 'x')) + closing();
        EXPECT_EQ(parser.feed(body.data(), body.size()), SvcMultipartStatus::Ok);
        EXPECT_EQ(parser.finish(), SvcMultipartStatus::Ok);
        EXPECT_EQ(form.text("a"), "12345678");
        EXPECT_FALSE(form.text("f").has_value()); // a file is not a text field
        ASSERT_NE(form.field("f"), nullptr);
        EXPECT_EQ(form.field("f")->value.size(), 16u);
        EXPECT_EQ(form.field("f")->fileName, "s.sig");
        EXPECT_EQ(form.field("missing"), nullptr);
    }
    for (const std::string& body : {textPart("a", "123456789") + closing(),
                                    filePart("f", "s", std::string(17, 'x')) + closing(),
                                    textPart("a", "1") + textPart("a", "2") + closing()}) {
        SvcForm form(8, 16);
        SvcMultipartParser parser(kBoundary, form);
        EXPECT_EQ(parser.feed(body.data(), body.size()), SvcMultipartStatus::Refused);
    }
}

} // namespace
