/*
 * Measures two costs of the protocol client with Google Benchmark: parsing a large chart reply,
 * and a small request over a connection that should stay open. The first passes a generated XML
 * page from an in-memory transport through the list handler, so no network is involved. The second
 * drives the whole client against a test HTTP server on loopback. Replies and objects are prepared
 * before the timed loops, and a failed iteration ends its benchmark with an error instead of a
 * figure.
 */
#include "protocol/CurlInternet.h"
#include "protocol/MemoryInternet.h"
#include "protocol/PivraRef.h"
#include "tests/httpserver/TestHttpServer.h"
#include "protocol-handlers/VlxPivraListHandler.h"
#include "protocol/VwsPivraClient.h"

#include <benchmark/benchmark.h>

#include <array>
#include <random>
#include <string>

namespace {

// Random characters in the length that Base64 gives for this many bytes, without "=" padding: 9000
// bytes make 12000 characters plus 157 line breaks, one after each full 76.
std::string base64Of(size_t bytes, std::mt19937& rng) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Room for the text, its line breaks and a little over, so the string does not grow while it
    // is filled: 12161 for the 12157 of the example.
    out.reserve(bytes * 4 / 3 + bytes / 57 + 4);
    for (size_t i = 0; i < (bytes + 2) / 3 * 4; ++i) {
        out.push_back(alphabet[rng() % 64]);
        if (i % 76 == 75) {
            out.push_back('\n'); // services wrap their Base64 lines
        }
    }
    return out;
}

// A chart page as the service sends it: 100 tracks, each with a title,
// artists, genre, a 150-pixel cover (about 9 KB of JPEG) and a 72-pixel
// thumbnail (about 2.5 KB), and one add-on with its icons.
std::string listReply() {
    // The fixed seed gives the same body in every run, so timings can be compared.
    std::mt19937 rng(42);
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<vellixResponse>"
                       "<requestList1><request from=\"0\" for=\"100\"/><list size=\"100\"><tracks>";
    for (int i = 1; i <= 100; ++i) {
        const std::string n = std::to_string(i);
        body += "<track id=\"" + n + "\"><ttitle>Track number " + n +
                "</ttitle><tsubtitle>(Radio Edit)</tsubtitle><tartists><tartist id=\"" + n +
                "1\">Artist " + n + "</tartist><tartist id=\"" + n +
                "2\">Featured</tartist></tartists><tlabel>Label</tlabel><tgenre>"
                "<tparentGenre id=\"3\">Pop</tparentGenre><tsubGenre id=\"4\">Dance</tsubGenre>"
                "</tgenre><talbum>Album</talbum><tproduct>Single</tproduct>"
                "<tcoverart encoding=\"base64\">" +
                base64Of(9000, rng) + "</tcoverart><tthumbart encoding=\"base64\">" +
                base64Of(2500, rng) +
                "</tthumbart><addOns><addOn addOnId=\"1\" typeId=\"2\" typeName=\"buy\" "
                "providerName=\"Shop\"><content type=\"application/x-url\">http://shop/" +
                n +
                "</content><caption>Buy</caption><icon encoding=\"url\" type=\"image/png\" "
                "version=\"1\"><plain>http://i/p</plain><focus>http://i/f</focus></icon>"
                "</addOn></addOns></track>";
    }
    return body + "</tracks></list></requestList1></vellixResponse>";
}

// Stores nothing and gives every icon set the id 1, so the benchmark has no storage cost in it.
class IconSets final : public VlxPivraIconSetStore {
public:
    HResult AddIconSet(VlxIconSet&, uint32_t* recordId) override {
        *recordId = 1;
        return hr::Ok;
    }
};

void BM_ListReply(benchmark::State& state) {
    const std::string body = listReply();
    IconSets icons;
    std::vector<VlxPivraListHandler::ListEntry> entries;
    // The handler is given the addresses of icons and entries, so both are declared before it and
    // outlive it.
    auto handler = PivraRef<VlxPivraListHandler>::create(&icons, &entries);
    MemoryInternet transport;
    transport.SetReply(200, {{"Content-Type", "text/xml"}}, body);
    (void)transport.Connect();
    for (auto _ : state) {
        // One handler serves all iterations and has to start afresh each time: the check below
        // wants exactly 100 entries, so entries left from the last reply would fail it.
        handler->Reset();
        (void)transport.BeginGet("/", true);
        const HResult result = ReadReply(handler.get(), &transport);
        (void)transport.EndRequest();
        handler->Close();
        if (!result.isOk() || entries.size() != 100) {
            state.SkipWithError("the reply did not parse");
            break;
        }
        // Makes the entries count as used, so the compiler cannot drop the work that fills them.
        benchmark::DoNotOptimize(entries.data());
    }
    // Lets the library report bytes per second, counted on the XML as received, Base64 included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["reply_KiB"] = static_cast<double>(body.size()) / 1024.0;
}
BENCHMARK(BM_ListReply)->Unit(benchmark::kMillisecond);

// Answers Handled for each element and keeps nothing, so the reader adds almost no work to the
// round trip.
class ClaimNothing final : public VwsPivraReader {
protected:
    HResult OnElement(std::string_view, const Attributes&) override { return hr::Handled; }
};

void BM_KeepAliveRequests(benchmark::State& state) {
    TestHttpServer server;
    server.setHandler([](const TestHttpServer::Request&) {
        return TestHttpServer::Response::xml(
            "<vellixResponse><requestSmoid1><track id=\"1\"/></requestSmoid1></vellixResponse>");
    });
    constexpr std::array<uint8_t, 8> key = {1, 2, 3, 4, 5, 6, 7, 8};
    VwsPivraClient client(u"VellixBench/1.0", 1, key, key);
    client.SetDeviceId(u"0123456789ABCDEF");
    (void)client.Connect("127.0.0.1", server.port());
    auto reader = PivraRef<ClaimNothing>::create();
    // Connecting and the first set-up lie before this loop, and the end of the session after it;
    // what is timed is requests on a running session.
    for (auto _ : state) {
        if (!client.RequestSmoid(reader.get(), 1, {}).isOk()) {
            state.SkipWithError("request failed");
            break;
        }
    }
    (void)client.EndSession();
    state.SetItemsProcessed(state.iterations());
    // Shows whether the connection was really kept: a number that grows with the iterations means
    // that requests opened new ones.
    state.counters["connections"] = static_cast<double>(server.connectionCount());
}
// Much of a request is spent waiting for the server's thread, which the CPU time of this thread
// would miss; wall time is therefore what counts.
BENCHMARK(BM_KeepAliveRequests)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
