/*
 * Drives the libcurl transport over loopback sockets and checks both what goes out on the wire and
 * what the caller gets back. A test queues replies on a server, or sets a handler, before it makes
 * the calls, and afterwards inspects the requests the server recorded. Some tests use the
 * transport directly, in the order SetServer, Connect, Begin, then Send or Read, then EndRequest.
 * Others go through the client built by clientFor, so that status codes, redirects and XML errors
 * appear as the client's results and in the reader's state.
 */
#include "wire/CryptContext.h"
#include "protocol/CurlInternet.h"
#include "protocol/PivraRef.h"
#include "tests/httpserver/TestHttpServer.h"
#include "protocol/VlxPivraConfigHandler.h"
#include "protocol/VwsPivraClient.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

namespace {

using Response = TestHttpServer::Response;

// Both go to the client in clientFor. The wire test also sets up its own cipher with Key, so
// expected and sent bytes agree only while the two share this value.
constexpr std::array<uint8_t, 8> Key = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67};
constexpr std::array<uint8_t, 8> Token = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};
// The smallest reply these tests treat as a success: a root element with one child and no error
// code.
constexpr const char* Doc = "<vellixResponse><x/></vellixResponse>";

// Pins time so that the request bytes are reproducible. Despite the name it reports an offset of
// 3600 seconds, which is where the +0100 in the expected tagDate comes from.
class UtcClock final : public Clock {
public:
    uint32_t tickCount() const override { return 0; }
    uint64_t fileTimeNow() const override { return filetime::fromUnixSeconds(1'700'000'000); }
    int32_t utcOffsetSeconds(uint64_t) const override { return 3600; }
};

// Answers Handled for each element without looking at it, so the error code and redirect location
// that tests read from it come from the base reader alone.
class ClaimNothing final : public VwsPivraReader {
protected:
    HResult OnElement(std::string_view, const Attributes&) override { return hr::Handled; }
};

// The level picks the cipher strength. The wire test passes 1 and therefore builds its own IceKey
// with 1 as well; the other tests keep the default 0.
std::unique_ptr<VwsPivraClient> clientFor(const TestHttpServer& server, int level = 0) {
    auto client = std::make_unique<VwsPivraClient>(u"VellixTest/1.0 (Linux)", level, Key, Token);
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so can't be
    // used in a function that returns something.
    EXPECT_EQ(client->Connect(text::fromAscii(server.address())), hr::Ok);
    return client;
}

// Spells the boundary out instead of using CurlInternet::Boundary, so a change of that constant
// fails the tests. A part ends with its own CRLF, which lets the next delimiter start on a fresh
// line; the closing delimiter is left to the caller.
std::string part(const std::string& name, const std::string& value) {
    return "--p4J575sJ0WzB86aE\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
           value + "\r\n";
}

// Compares a whole multipart request byte by byte, so the order of the parts, the padding, the
// enciphering and the line ends are all fixed here. Any deliberate change of the wire format has
// to be made in the expected body too.
TEST(CurlInternet, DoRecognitionWireBytes) {
    TestHttpServer server;
    ASSERT_TRUE(server.listening());
    server.enqueue(Response::xml(Doc));
    UtcClock clock;
    Clock::setCurrent(&clock);
    auto client = clientFor(server, 1);
    client->SetService(u"svc");
    client->SetLanguage(u"en_US");
    client->SetDeviceId(u"dev-1");
    client->SetDeviceModel(u"Model X");
    client->SetApplicationIdentifier(u"VellixId");
    auto reader = PivraRef<ClaimNothing>::create();
    const std::string sample = "SIGNATURE-13B";
    const HResult result = client->DoRecognition(
        reader.get(), {filetime::fromUnixSeconds(1257864875)}, OptText(u"sample.sig"),
        reinterpret_cast<const uint8_t*>(sample.data()), static_cast<uint32_t>(sample.size()));
    // The current clock points at a local object, so it is reset before the first ASSERT after the
    // call: a failing ASSERT leaves the function and would otherwise keep a dangling pointer for
    // later tests.
    Clock::setCurrent(nullptr);
    ASSERT_EQ(result, hr::Ok);

    // Expected body, built from the cipher's published answer for the token
    // and the key schedule for the texts and the file.
    IceKey ice(1);
    ASSERT_TRUE(ice.setKey(Key));
    auto encipher = [&](std::string text) {
        // Pads with zeros to a multiple of 8 and leaves room for at least one terminating zero.
        // "dev-1" has 5 characters and gives (5 + 8) / 8 * 8 = 8 bytes, while "VellixId" has 8 and
        // gives 16, a full extra block.
        text.resize((text.size() + 1 + 7) / 8 * 8, '\0');
        std::vector<uint8_t> bytes(text.begin(), text.end());
        EXPECT_TRUE(ice.encryptEcb(bytes));
        return bytes;
    };
    auto hex = [](const std::vector<uint8_t>& bytes) { return CryptContext::toHexText(bytes); };
    std::string fileBytes = sample;
    // The file is padded to whole 8-byte blocks, here from 13 to 16 bytes. The sampleBytes part
    // carries 13, the length before padding.
    fileBytes.resize(16, '\0');
    std::vector<uint8_t> file(fileBytes.begin(), fileBytes.end());
    ASSERT_TRUE(ice.encryptEcb(file));
    // Texts travel as hex of their enciphered bytes, while the file part holds the raw enciphered
    // bytes. The token's hex is written as a literal, which checks the client's cipher
    // independently of the ice object above. Nothing follows the closing delimiter, not even a
    // CRLF.
    const std::string body =
        part("service", "svc") + part("language", "en_US") +
        part("cryptToken", "#0x7d6ef1ef30d47a96") + part("deviceId", hex(encipher("dev-1"))) +
        part("deviceModel", hex(encipher("Model X"))) +
        part("applicationIdentifier", hex(encipher("VellixId"))) +
        part("userAgent", hex(encipher("VellixTest/1.0 (Linux)"))) +
        part("tagDate", "2009-11-10T14:54:35+0100") + part("sampleBytes", "13") +
        "--p4J575sJ0WzB86aE\r\nContent-Disposition: form-data; name=\"sample\"; "
        "filename=\"sample.sig\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
        std::string(file.begin(), file.end()) + "\r\n--p4J575sJ0WzB86aE--";

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.path, "/pivra/DoRecognition1");
    EXPECT_EQ(r.version, "HTTP/1.1");
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.header("Content-Length"), std::to_string(body.size()));
    EXPECT_EQ(r.header("User-Agent"), "VellixTest/1.0 (Linux)");
    EXPECT_EQ(r.header("Accept"), "*/*");
    // The body goes out under its Content-Length, not chunked. libcurl can add "Expect:
    // 100-continue" to larger HTTP/1.1 posts on its own, so its absence is checked as well.
    EXPECT_FALSE(r.header("Transfer-Encoding"));
    EXPECT_FALSE(r.header("Expect"));
    // Our own header lines, in their order.
    const size_t type =
        r.raw.find("\r\nContent-Type: multipart/form-data; boundary=p4J575sJ0WzB86aE\r\n");
    const size_t connection = r.raw.find("\r\nConnection: Keep-Alive\r\n");
    // npos is the largest size_t, so without these two checks a missing Connection line would
    // still pass the comparison below.
    ASSERT_NE(type, std::string::npos);
    ASSERT_NE(connection, std::string::npos);
    EXPECT_LT(type, connection);
}

// Three posts and the HEAD that EndSession sends must all arrive on a single connection, and only
// EndSession may end it.
TEST(CurlInternet, KeepsOneConnectionAndEndsWithClosingHead) {
    TestHttpServer server;
    for (int i = 0; i < 3; ++i) {
        server.enqueue(Response::xml(Doc));
    }
    // This fourth reply answers the HEAD request; the loop above covers the three posts.
    server.enqueue(Response::withStatus(200, "OK"));
    auto client = clientFor(server);
    auto reader = PivraRef<ClaimNothing>::create();
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(client->RequestSmoid(reader.get(), 1, {}), hr::Ok) << i;
    }
    EXPECT_TRUE(client->transport().IsConnected());
    ASSERT_EQ(client->EndSession(), hr::Ok);
    EXPECT_FALSE(client->transport().IsConnected());
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(server.connectionCount(), 1u);
    for (const auto& r : requests) {
        // The server numbers its connections from 0, so 0 throughout means that none of the
        // requests opened a second one.
        EXPECT_EQ(r.connection, 0u);
    }
    EXPECT_EQ(requests[3].method, "HEAD");
    EXPECT_EQ(requests[3].path, "/");
    EXPECT_EQ(requests[3].header("Connection"), "close");
    EXPECT_TRUE(requests[3].body.empty());
}

// Maps replies to the client's result and the reader's error code. One client serves all the cases
// in turn, so each case also shows that the failure before it left the client usable.
TEST(CurlInternet, StatusCodesToResults) {
    struct Case {
        const char* name;
        Response response;
        uint32_t result;
        uint32_t errorCode;
    };
    Response notXml = Response::xml(Doc);
    // Only the headers are replaced. The body stays valid XML, so a refusal can come only from the
    // content type.
    notXml.headers = {{"Content-Type", "text/html"}};
    Response noType = Response::xml(Doc);
    noType.headers.clear();
    Response emptyLocation = Response::withStatus(302, "Found");
    emptyLocation.headers = {{"Location", ""}};
    // HTTP failures carry 0xF000 plus the status in the low 16 bits: 404 is 0x194 and gives
    // 0xF194. A service error is different: the call itself succeeds and the code reaches the
    // reader, where 16000 is 0x3E80 and gives 0x82583E80.
    const std::vector<Case> cases = {
        {"ok", Response::xml(Doc), hr::Ok, 0},
        {"service error", Response::xml("<vellixResponse><error code=\"16000\"/></vellixResponse>"),
         hr::Ok, 0x82583E80},
        {"not found", Response::withStatus(404, "Not Found"), 0x8258F194, 0},
        {"server error", Response::withStatus(500, "Internal"), 0x8258F1F4, 0},
        {"redirect without location", Response::withStatus(302, "Found"), hr::HeaderNotFound, 0},
        {"redirect with empty location", emptyLocation, hr::BadReply, 0},
        {"html", notXml, hr::BadReply, 0},
        {"no content type", noType, hr::BadReply, 0},
        {"malformed", Response::xml("<vellixResponse><a></b></vellixResponse>"),
         hr::MalformedXml | 7, 0},
    };
    TestHttpServer server;
    auto client = clientFor(server);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.enqueue(c.response);
        // A new reader for each case, so no error code or redirect location is carried over from
        // the one before.
        auto reader = PivraRef<ClaimNothing>::create();
        EXPECT_EQ(client->RequestSmoid(reader.get(), 1, {}), c.result);
        EXPECT_EQ(reader->errorCode(), c.errorCode);
        EXPECT_FALSE(reader->redirectLocation());
    }
}

// A redirect that names a location counts as success: the address is kept in the reader for the
// caller to act on. Following it would mean connecting to port 1 instead of returning Ok at once.
TEST(CurlInternet, RedirectIsKeptNotFollowed) {
    TestHttpServer server;
    server.enqueue(Response::redirect("http://127.0.0.1:1/portal?x=1"));
    auto client = clientFor(server);
    auto reader = PivraRef<ClaimNothing>::create();
    ASSERT_EQ(client->RequestSmoid(reader.get(), 1, {}), hr::Ok);
    EXPECT_EQ(reader->redirectLocation(), OptText(u"http://127.0.0.1:1/portal?x=1"));
    EXPECT_EQ(reader->errorCode(), 0u);
    EXPECT_EQ(server.requestCount(), 1u);
}

// Abort is called from this thread while a worker is blocked in a request, once before any byte of
// the reply has come and once part way through it. The blocked call has to return hr::Abort
// promptly and leave the transport closed.
TEST(CurlInternet, AbortEndsAStalledReplyAtOnce) {
    struct Case {
        const char* name;
        size_t sendBytes; // of the response before the stall
    } cases[] = {{"before the head", 0}, {"inside the body", 120}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestHttpServer server;
        Response stalled =
            Response::xml("<vellixResponse>" + std::string(4000, ' ') + "</vellixResponse>");
        stalled.behaviour = TestHttpServer::Behaviour::Stall;
        stalled.sendBytes = c.sendBytes;
        server.enqueue(stalled);
        auto client = clientFor(server);
        auto reader = PivraRef<ClaimNothing>::create();
        std::atomic<int64_t> returnedAt{0};
        // Declared after the objects it uses: the destructor of a std::async future waits for its
        // task, so on an early return the worker finishes before the client and reader go away.
        auto worker = std::async(std::launch::async, [&] {
            const HResult r = client->RequestSmoid(reader.get(), 1, {});
            // Taken in the worker as soon as the call returns, so the figure leaves out the time
            // this thread needs to wake up from wait_for.
            returnedAt = std::chrono::steady_clock::now().time_since_epoch().count();
            return r;
        });
        // Tells only that the server has stopped sending; the client may not yet be waiting at
        // that moment.
        ASSERT_TRUE(server.waitForStall(5000));
        // Give the worker time to block inside the transfer.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto abortAt = std::chrono::steady_clock::now();
        EXPECT_EQ(client->Abort(), hr::Ok);
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(worker.get(), hr::Abort);
        // returnedAt holds raw steady_clock ticks since the clock's epoch. Both times are measured
        // from the same epoch, so it drops out in the subtraction.
        const auto elapsed =
            std::chrono::steady_clock::duration(returnedAt.load()) - abortAt.time_since_epoch();
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
        RecordProperty(std::string("abort_us_") + (c.sendBytes ? "body" : "head"),
                       std::to_string(micros));
        std::printf("abort %s: blocked call returned %lld us after Abort\n", c.name,
                    static_cast<long long>(micros));
        // The limit is 100 ms, far below the 5 seconds allowed above, so a call that ends by some
        // slower timeout fails here.
        EXPECT_LT(micros, 100'000);
        EXPECT_FALSE(client->transport().IsConnected());
        // Everything is closed: a later call finds no session, a second
        // Abort or Disconnect closes nothing twice.
        EXPECT_EQ(client->RequestSmoid(reader.get(), 1, {}), hr::InvalidAccess);
        EXPECT_EQ(client->Abort(), hr::Ok);
        EXPECT_EQ(client->transport().Disconnect(), hr::Ok);
        server.releaseStalls();
    }
}

// A reply cut short must not pass for a complete one. The first connection closes after 200 bytes,
// well inside the 3000 spaces of padding, and the second closes without sending anything; both
// give the same error.
TEST(CurlInternet, EarlyCloseIsAFailure) {
    TestHttpServer server;
    Response cut = Response::xml("<vellixResponse>" + std::string(3000, ' ') + "</vellixResponse>");
    cut.behaviour = TestHttpServer::Behaviour::CloseEarly;
    cut.sendBytes = 200;
    server.enqueue(cut);
    Response none = Response::xml(Doc);
    none.behaviour = TestHttpServer::Behaviour::CloseEarly;
    none.sendBytes = 0;
    server.enqueue(none);
    auto client = clientFor(server);
    auto reader = PivraRef<ClaimNothing>::create();
    EXPECT_EQ(client->RequestSmoid(reader.get(), 1, {}), hr::ConnectionReset);
    EXPECT_EQ(client->RequestSmoid(reader.get(), 1, {}), hr::ConnectionReset);
    // The transport recovers with a new connection.
    server.enqueue(Response::xml(Doc));
    // The good reply was queued only after both failures had been checked, so neither of the
    // failing calls can have used it up.
    EXPECT_EQ(client->RequestSmoid(reader.get(), 1, {}), hr::Ok);
}

// Read keeps filling the caller's buffer however the bytes arrive, and returns less than asked
// only at the end of the body. The end itself is hr::Ok with a count of 0.
TEST(CurlInternet, ReadFillsTheBufferUntilTheBodyEnds) {
    TestHttpServer server;
    std::string body(10000, '\0');
    for (size_t i = 0; i < body.size(); ++i) {
        // The pattern repeats every 26 bytes and 4096 is not a multiple of 26, so a block that is
        // repeated or out of place shows up in the comparison.
        body[i] = static_cast<char>('a' + i % 26);
    }
    Response r = Response::withStatus(200, "OK");
    r.body = body;
    server.enqueue(r);
    CurlInternet transport("agent");
    ASSERT_EQ(transport.SetServer("127.0.0.1", server.port()), hr::Ok);
    ASSERT_EQ(transport.Connect(), hr::Ok);
    ASSERT_EQ(transport.BeginGet("/file", false), hr::Ok);
    EXPECT_EQ(transport.GetStatusCode(), 200u);
    EXPECT_EQ(transport.GetContentLength(), 10000u);
    std::string got;
    std::vector<size_t> counts;
    for (;;) {
        char buffer[4096];
        size_t n = 0;
        ASSERT_EQ(transport.Read(buffer, sizeof buffer, &n), hr::Ok);
        counts.push_back(n);
        if (n == 0) {
            break;
        }
        got.append(buffer, n);
    }
    // 10000 bytes are two full buffers (8192) and a rest of 1808, followed by the empty read that
    // marks the end.
    EXPECT_EQ(counts, (std::vector<size_t>{4096, 4096, 1808, 0}));
    EXPECT_EQ(got, body);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    // keepAlive was false in BeginGet, and this is how it shows on the wire.
    EXPECT_EQ(server.requests()[0].header("Connection"), "close");
}

TEST(CurlInternet, BodyReadsWholeAndInChunks) {
    std::string body(20000, '\0');
    // A fixed seed makes the body and the random read sizes the same on each run. The bytes cover
    // the whole range, zeros included, so any handling of the body as text would show.
    std::mt19937 rng(3);
    for (auto& c : body) {
        c = static_cast<char>(rng());
    }
    TestHttpServer server;
    Response r = Response::withStatus(200, "OK");
    r.body = body;
    // The handler captures r by reference. Assigning a new r.body further down therefore changes
    // what the server sends, and that is done only between requests.
    server.setHandler([&](const TestHttpServer::Request&) { return r; });
    CurlInternet transport("agent");
    ASSERT_EQ(transport.SetServer("127.0.0.1", server.port()), hr::Ok);
    ASSERT_EQ(transport.Connect(), hr::Ok);
    std::vector<size_t> sizes = {1, 2, 3, 7, 63, 64, 65, 1023, 1024, 4096, 0};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        ASSERT_EQ(transport.BeginGet("/", true), hr::Ok);
        std::string got;
        std::vector<char> buffer(4096);
        for (;;) {
            // 0 stands for random read sizes.
            const size_t want = size ? size : 1 + rng() % 3000;
            size_t n = 0;
            ASSERT_EQ(transport.Read(buffer.data(), want, &n), hr::Ok);
            if (n == 0) {
                break;
            }
            // A short count is allowed only when it brings the total exactly to the end of the
            // body.
            EXPECT_TRUE(n == want || got.size() + n == body.size());
            got.append(buffer.data(), n);
        }
        EXPECT_EQ(got, body);
        EXPECT_EQ(transport.EndRequest(), hr::Ok);
    }
    // Eleven requests shared one connection. Each body was read to its end before EndRequest, so
    // no leftover bytes stood in the way of reuse.
    EXPECT_EQ(server.connectionCount(), 1u);

    // A body far larger than the transport buffers while Read is not called
    // (the transfer pauses and resumes).
    body.assign(3 * 1024 * 1024 + 17, '\0');
    for (auto& c : body) {
        c = static_cast<char>(rng());
    }
    r.body = body;
    ASSERT_EQ(transport.BeginGet("/big", true), hr::Ok);
    std::string got;
    std::vector<char> buffer(65536);
    for (;;) {
        size_t n = 0;
        ASSERT_EQ(transport.Read(buffer.data(), 1 + rng() % buffer.size(), &n), hr::Ok);
        if (n == 0) {
            break;
        }
        got.append(buffer.data(), n);
    }
    // EXPECT_TRUE instead of EXPECT_EQ, which would print both 3 MB strings on a mismatch.
    EXPECT_TRUE(got == body);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
}

// Sends the same document in pieces of several sizes. With pieces of one byte the cuts fall inside
// tags, inside the &amp; entity and inside the three bytes of the last character, so the parser
// has to carry its state across reads.
TEST(CurlInternet, ReplySplitByTheServerParsesTheSame) {
    std::string doc = "<vellixResponse><requestConfig1><elements>";
    for (int i = 0; i < 40; ++i) {
        doc += "<config key=\"chart\" value=\"chart &amp; list " + std::to_string(i) +
               " \xe6\x97\xa5\"/><config key=\"advertfilter\" value=\"home\"/>";
    }
    doc += "<config key=\"sampleseconds\" value=\"11\"/></elements></requestConfig1>"
           "</vellixResponse>";
    TestHttpServer server;
    auto client = clientFor(server);
    for (size_t piece : {size_t{0}, size_t{1}, size_t{7}, size_t{64}, size_t{1023}}) {
        SCOPED_TRACE(piece);
        Response r = Response::xml(doc);
        r.pieceBytes = piece;
        server.enqueue(r);
        auto handler = PivraRef<VlxPivraConfigHandler>::create();
        ASSERT_EQ(client->RequestConfig(handler.get(), "", {}), hr::Ok);
        // The key occurs forty times, numbered 0 to 39, and the last value wins. The entity is
        // decoded and the UTF-8 bytes e6 97 a5 become the single unit U+65E5.
        EXPECT_EQ(handler->Value(VlxPivraConfigHandler::Key::Chart),
                  OptText(u"chart & list 39 \u65e5"));
        EXPECT_EQ(handler->sampleSeconds(), 11u);
        // The same advertfilter entry is repeated forty times and the result is still 1.
        EXPECT_EQ(handler->noAdvertScreens(), 1u);
    }
    EXPECT_EQ(server.connectionCount(), 1u);
}

// On a refusal the capacity becomes the size needed, terminator included; on success it becomes
// the length without it. Sizes count char16_t units, not bytes of the header. The lower-case query
// shows that names match in any case.
TEST(CurlInternet, HeaderQueriesUseTheSizeProtocol) {
    TestHttpServer server;
    Response r = Response::xml(Doc);
    r.headers.emplace_back("X-Name", "caf\xc3\xa9");
    server.enqueue(r);
    CurlInternet transport("agent");
    ASSERT_EQ(transport.SetServer("127.0.0.1", server.port()), hr::Ok);
    ASSERT_EQ(transport.Connect(), hr::Ok);
    ASSERT_EQ(transport.BeginGet("/", true), hr::Ok);
    size_t capacity = 0;
    EXPECT_EQ(transport.QueryHeader("x-name", nullptr, &capacity), hr::InsufficientBuffer);
    // Four characters and the terminator.
    EXPECT_EQ(capacity, 5u);
    char16_t small[4];
    capacity = 4;
    EXPECT_EQ(transport.QueryHeader("X-Name", small, &capacity), hr::InsufficientBuffer);
    EXPECT_EQ(capacity, 5u);
    char16_t buffer[5];
    // The capacity is still 5 from the refusal before, which is exactly the size of this buffer.
    EXPECT_EQ(transport.QueryHeader("X-Name", buffer, &capacity), hr::Ok);
    EXPECT_EQ(capacity, 4u);
    EXPECT_EQ(Text(buffer), u"caf\u00e9");
    // A missing header is reported as such even with a null buffer, so callers can tell it from a
    // request for the size.
    EXPECT_EQ(transport.QueryLocation(nullptr, &capacity), hr::HeaderNotFound);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
}

// Calls out of order are refused with InvalidAccess and leave the state as it was. No request
// reaches the server, since a Begin call for a post only prepares it and EndRequest drops it
// unsent.
TEST(CurlInternet, CallsInTheWrongState) {
    TestHttpServer server;
    CurlInternet transport("agent");
    EXPECT_EQ(transport.BeginMultipartPost("/x", true), hr::InvalidAccess); // not connected
    ASSERT_EQ(transport.SetServer("127.0.0.1", server.port()), hr::Ok);
    ASSERT_EQ(transport.Connect(), hr::Ok);
    EXPECT_EQ(transport.AddTextPart(u"a", u"b"), hr::InvalidAccess);
    EXPECT_EQ(transport.SendMultipart(), hr::InvalidAccess);
    // Starts at 7 so that the 0 checked below proves that Read sets the count even when it refuses
    // the call.
    size_t read = 7;
    char byte;
    EXPECT_EQ(transport.Read(&byte, 1, &read), hr::InvalidAccess);
    EXPECT_EQ(read, 0u);
    ASSERT_EQ(transport.BeginMultipartPost("/x", true), hr::Ok);
    EXPECT_EQ(transport.BeginMultipartPost("/y", true), hr::InvalidAccess);
    EXPECT_EQ(transport.BeginGet("/y", true), hr::InvalidAccess);
    // A form field doesn't fit the multipart request that is open; the two kinds of body can't be
    // mixed.
    EXPECT_EQ(transport.AddFormField(u"a", u"b"), hr::InvalidAccess);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    EXPECT_EQ(transport.Disconnect(), hr::Ok);
    EXPECT_EQ(transport.Disconnect(), hr::Ok);
    EXPECT_EQ(transport.Abort(), hr::Ok);
    EXPECT_EQ(server.requestCount(), 0u);
}

// Covers the smallest bodies and the form encoding, with all three posts on one connection.
TEST(CurlInternet, BodiesWithoutPartsAndEmptyFiles) {
    TestHttpServer server;
    server.setHandler([](const TestHttpServer::Request&) { return Response::xml(Doc); });
    CurlInternet transport("agent");
    ASSERT_EQ(transport.SetServer("127.0.0.1", server.port()), hr::Ok);
    ASSERT_EQ(transport.Connect(), hr::Ok);
    ASSERT_EQ(transport.BeginMultipartPost("/empty", true), hr::Ok);
    ASSERT_EQ(transport.SendMultipart(), hr::Ok);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    ASSERT_EQ(transport.BeginMultipartPost("/file", true), hr::Ok);
    // A null pointer is accepted together with length 0. The part still appears with its headers
    // and an empty content.
    ASSERT_EQ(transport.AddFilePart(u"f", u"e.bin", nullptr, 0), hr::Ok);
    ASSERT_EQ(transport.SendMultipart(), hr::Ok);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    ASSERT_EQ(transport.BeginFormPost("/form", true), hr::Ok);
    ASSERT_EQ(transport.AddFormField(u"a b", u"x&y\n"), hr::Ok);
    ASSERT_EQ(transport.AddFormField(u"c", u"\u00e9"), hr::Ok);
    ASSERT_EQ(transport.SendForm(), hr::Ok);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, "--p4J575sJ0WzB86aE--");
    // The closing delimiter alone: two dashes, the 16 characters of the boundary and two dashes
    // make 20 bytes.
    EXPECT_EQ(requests[0].header("Content-Length"), "20");
    EXPECT_EQ(requests[1].body,
              "--p4J575sJ0WzB86aE\r\nContent-Disposition: form-data; name=\"f\"; "
              "filename=\"e.bin\"\r\nContent-Type: application/octet-stream\r\n\r\n\r\n"
              "--p4J575sJ0WzB86aE--");
    // A space becomes a plus sign, the ampersand is escaped, a lone line feed goes out as CR LF,
    // and U+00E9 is escaped as its two UTF-8 bytes.
    EXPECT_EQ(requests[2].body, "a+b=x%26y%0D%0A&c=%C3%A9");
    EXPECT_EQ(requests[2].header("Content-Type"),
              "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(server.connectionCount(), 1u);
}

// Connect and BeginMultipartPost succeed although nobody listens, so a refused connection is first
// reported by the send. EndRequest still returns Ok after that failure.
TEST(CurlInternet, RefusedConnectionAndRoutes) {
    // A port nobody listens on: bind one, then close it.
    uint16_t port;
    {
        TestHttpServer gone;
        port = gone.port();
    }
    CurlInternet transport("agent");
    ASSERT_EQ(transport.SetServer("127.0.0.1", port), hr::Ok);
    ASSERT_EQ(transport.Connect(), hr::Ok);
    ASSERT_EQ(transport.BeginMultipartPost("/x", true), hr::Ok);
    EXPECT_EQ(transport.SendMultipart(), hr::CannotConnect);
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    // The port is closed, yet the destination counts as up: the answer concerns the route to the
    // host, not the service on it.
    EXPECT_TRUE(transport.IsDestinationUp());
    EXPECT_TRUE(transport.IsDestinationUp(true));
    WmConnectionStatus status;
    ASSERT_TRUE(transport.FindOwnConnection(status));
    EXPECT_EQ(status.adapterName, "lo");
    EXPECT_EQ(status.kind, WmConnectionStatus::Kind::Other);
}

// The callback is set before Connect so that it can see the connection open. Comparing the whole
// list also shows that each status is reported once and in this order, with the close coming no
// later than Disconnect.
TEST(CurlInternet, StatusCallbackSeesConnectAndClose) {
    TestHttpServer server;
    server.enqueue(Response::xml(Doc));
    CurlInternet transport("agent");
    std::vector<uint32_t> statuses;
    transport.SetStatusCallback([&](uint32_t s) { statuses.push_back(s); });
    ASSERT_EQ(transport.SetServer("127.0.0.1", server.port()), hr::Ok);
    ASSERT_EQ(transport.Connect(), hr::Ok);
    ASSERT_EQ(transport.BeginGet("/", true), hr::Ok);
    EXPECT_TRUE(transport.IsConnected());
    EXPECT_EQ(transport.EndRequest(), hr::Ok);
    EXPECT_EQ(transport.Disconnect(), hr::Ok);
    EXPECT_FALSE(transport.IsConnected());
    EXPECT_EQ(statuses, (std::vector<uint32_t>{WmInternet::StatusConnectedToServer,
                                               WmInternet::StatusConnectionClosed}));
}

} // namespace
