/*
 * Exercises the request client over an in-memory transport: which parts a call puts into its
 * multipart request, in what order and form, and which result it returns. The request tests build
 * a Fixture or a client of their own, make calls, and read the recorded requests back from the
 * transport. The reader used here claims no elements, so the tests look at the sending side and at
 * result codes, not at reply contents. Address parsing and time formatting are static and are
 * checked without a client. Field names, order and paths are compared with literals, so renaming
 * or reordering one shows up here.
 */
#include "protocol/MemoryInternet.h"
#include "protocol/PivraRef.h"
#include "protocol/VwsPivraClient.h"

#include "platform/Clock.h"

#include <gtest/gtest.h>

#include <array>

namespace {

// Eight bytes fit cipher level 1 exactly, at 8 bytes per level; a Fixture of a higher level would
// need a longer key.
constexpr std::array<uint8_t, 8> Key = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x23, 0x45, 0x67};
// The cryptToken literal in IdentityFieldsEncipheredWithToken was written for this key and token,
// so they have to change together.
constexpr std::array<uint8_t, 8> Token = {0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10};

// A clock with a fixed time and zone, so that the zone offset in a request does not depend on the
// machine running the tests.
class ZoneClock final : public Clock {
public:
    explicit ZoneClock(int32_t offsetSeconds) : m_offset(offsetSeconds) {}
    uint32_t tickCount() const override { return 0; }
    uint64_t fileTimeNow() const override { return filetime::fromUnixSeconds(1'700'000'000); }
    // The time asked about is ignored: the offset is the same all year, with no daylight saving
    // change.
    int32_t utcOffsetSeconds(uint64_t) const override { return m_offset; }

private:
    int32_t m_offset;
};

// Answers Handled to each element it is offered, which makes the base push the unknown name and
// ignore the subtree. The Fixture's reply is a bare root, which the base claims itself.
class ClaimNothing final : public VwsPivraReader {
protected:
    HResult OnElement(std::string_view, const Attributes&) override { return hr::Handled; }
};

// A connected client over a MemoryInternet with a canned reply. Level 0 gives a client without
// cipher, level 1 one that enciphers. The reply needs status 200 and a text/xml content type,
// because ReadReply refuses anything else and successful posts would then fail.
struct Fixture {
    explicit Fixture(int level = 0) {
        auto owned = std::make_unique<MemoryInternet>();
        // Taken before the move below: the client owns the transport from then on, and this
        // pointer is good only while the client lives.
        transport = owned.get();
        transport->SetReply(200, {{"Content-Type", "text/xml"}}, "<vellixResponse/>");
        client =
            std::make_unique<VwsPivraClient>(std::move(owned), u"Agent/1.0", level, Key, Token);
        (void)client->Connect("localhost", 80);
    }
    // Name and value of each part of the latest request, in sending order; file names are left
    // out. At least one request must have been sent, since back() on an empty list is undefined.
    std::vector<std::pair<std::string, std::string>> fields() const {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& part : transport->sent().back().parts) {
            out.emplace_back(part.name, part.value);
        }
        return out;
    }
    MemoryInternet* transport;
    std::unique_ptr<VwsPivraClient> client;
    PivraRef<ClaimNothing> reader = PivraRef<ClaimNothing>::create();
};

using Fields = std::vector<std::pair<std::string, std::string>>;
using V = VwsPivraClient::Value;

// Runs each spec through a whole Post and compares the complete field list, so an extra field
// fails a case just as a missing one does.
TEST(VwsPivraClient, FieldSpecGrammar) {
    struct Case {
        const char* name;
        const char* spec;
        std::vector<V> values;
        Fields expected;
    };
    // In the first case the unnamed ULONG uses up 1, b takes 2, the unnamed SZ uses up the text x,
    // and c takes -3. If empty names did not consume values, b would be sent as 1.
    const std::vector<Case> cases = {
        {"placeholders consume a value",
         "=ULONG,b=ULONG,=SZ,c=LONG",
         {uint32_t{1}, uint32_t{2}, OptText(u"x"), int32_t{-3}},
         {{"b", "2"}, {"c", "-3"}}},
        {"entry without = ends the list", "a=ULONG,b,c=ULONG", {uint32_t{7}}, {{"a", "7"}}},
        {"SZ none sends nothing",
         "a=SZ,b=SZ",
         {OptText(), OptText(u"\u00e9")},
         {{"b", "\xc3\xa9"}}},
        {"unknown type takes no value", "a=ulong,b=ULONG", {uint32_t{5}}, {{"b", "5"}}},
        {"ULONG prints unsigned", "a=ULONG", {uint32_t{4294967295u}}, {{"a", "4294967295"}}},
        {"file without bytes is skipped",
         "f=FILE,g=FILE",
         {OptText(u"a.sig"), V(VwsPivraClient::Data{nullptr}), uint32_t{4}, OptText(u"b.sig"),
          V(VwsPivraClient::Data{reinterpret_cast<const uint8_t*>("abcd")}), uint32_t{0}},
         {}},
        {"file without name is skipped",
         "f=FILE",
         {OptText(), V(VwsPivraClient::Data{reinterpret_cast<const uint8_t*>("abcd")}),
          uint32_t{4}},
         {}},
        {"empty spec", "", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // The constructor has already set the agent text; left in place, a userAgent field would
        // lead each list and no case would match.
        f.client->SetUserAgent(OptText());
        ASSERT_EQ(f.client->Post(f.reader.get(), "/pivra/X", c.spec, c.values), hr::Ok);
        EXPECT_EQ(f.fields(), c.expected);
        EXPECT_EQ(f.transport->sends(), 1u);
        // A successful request must be closed too, not only a failed one.
        EXPECT_FALSE(f.transport->requestOpen());
    }
}

// Length limits are tried one step past what fits: 20 characters for a name, 10 for a type. Errors
// of length and errors of value give different results, and both must show up before the transport
// sends anything.
TEST(VwsPivraClient, BadSpecsSendNothing) {
    struct Case {
        const char* name;
        std::string spec;
        std::vector<V> values;
        uint32_t result;
    } cases[] = {
        {"name of 20 characters",
         "abcdefghijklmnopqrst=ULONG",
         {uint32_t{1}},
         hr::InsufficientBuffer},
        {"type of 10 characters", "a=ULONGULONG", {uint32_t{1}}, hr::InsufficientBuffer},
        {"spec of 260 characters", std::string(259, ' ') + ",", {}, hr::InsufficientBuffer},
        {"value of the wrong kind", "a=ULONG", {OptText(u"1")}, hr::InvalidArg},
        {"too few values", "a=ULONG,b=ULONG", {uint32_t{1}}, hr::InvalidArg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        EXPECT_EQ(f.client->Post(f.reader.get(), "/pivra/X", c.spec, c.values), c.result);
        EXPECT_EQ(f.transport->sends(), 0u);
        EXPECT_FALSE(f.transport->requestOpen());
    }
    // The other side of the limit: a name of 19 characters is accepted.
    Fixture f;
    const std::vector<V> fits = {uint32_t{1}};
    EXPECT_EQ(f.client->Post(f.reader.get(), "/pivra/X", "abcdefghijklmnopqrs=ULONG", fits),
              hr::Ok);
    EXPECT_EQ(f.client->Post(nullptr, "/pivra/X", "a=ULONG", fits), hr::InvalidArg);
    // Still one request, the one with the long name; the call without a reader added none.
    EXPECT_EQ(f.transport->sent().size(), 1u);
}

// The device model was never set and the application identifier is none, so neither yields a
// field. Without a cipher there is no cryptToken either, and the agent text comes from the
// constructor.
TEST(VwsPivraClient, IdentityFieldsInClearWithoutCipher) {
    Fixture f;
    f.client->SetService(u"svc");
    f.client->SetLanguage(u"en_US");
    f.client->SetDeviceId(u"1234567");
    f.client->SetApplicationIdentifier(OptText());
    ASSERT_EQ(f.client->Post(f.reader.get(), "/pivra/X", std::nullopt, {}), hr::Ok);
    EXPECT_EQ(f.fields(), (Fields{{"service", "svc"},
                                  {"language", "en_US"},
                                  {"deviceId", "1234567"},
                                  {"userAgent", "Agent/1.0"}}));
}

// The service name stays in clear and goes ahead of the token; the device fields after it are
// enciphered. Clearing the agent text leaves exactly four fields.
TEST(VwsPivraClient, IdentityFieldsEncipheredWithToken) {
    Fixture f(1);
    ASSERT_TRUE(f.client->hasCipher());
    f.client->SetService(u"svc");
    f.client->SetDeviceId(u"1234567");     // 7 bytes and the terminator: one block
    f.client->SetDeviceModel(u"12345678"); // 8 bytes: two blocks
    f.client->SetUserAgent(OptText());
    ASSERT_EQ(f.client->Post(f.reader.get(), "/pivra/X", std::nullopt, {}), hr::Ok);
    const Fields fields = f.fields();
    ASSERT_EQ(fields.size(), 4u);
    EXPECT_EQ(fields[0], (std::pair<std::string, std::string>{"service", "svc"}));
    EXPECT_EQ(fields[1],
              (std::pair<std::string, std::string>{"cryptToken", "#0x7d6ef1ef30d47a96"}));
    EXPECT_EQ(fields[2].first, "deviceId");
    // Three characters of "#0x" plus 16 hex digits for one block of 8 bytes make 19. The model's
    // terminator spills into a second block, hence 3 + 32 = 35 below.
    EXPECT_EQ(fields[2].second.size(), 19u);
    EXPECT_EQ(f.client->cipher()->decipherText(fields[2].second), "1234567");
    EXPECT_EQ(fields[3].first, "deviceModel");
    EXPECT_EQ(fields[3].second.size(), 35u);
    EXPECT_EQ(f.client->cipher()->decipherText(fields[3].second), "12345678");
}

// A key that does not fit shows in isValid, not in Connect, which still succeeds; the refusal
// comes with the first request, and nothing is sent.
TEST(VwsPivraClient, CipherNeedsAKeyOfItsLevel) {
    const std::array<uint8_t, 4> shortKey{};
    auto owned = std::make_unique<MemoryInternet>();
    MemoryInternet* transport = owned.get();
    VwsPivraClient client(std::move(owned), u"a", 1, shortKey, Token);
    EXPECT_FALSE(client.isValid());
    ASSERT_EQ(client.Connect("localhost", 80), hr::Ok);
    auto reader = PivraRef<ClaimNothing>::create();
    EXPECT_EQ(client.RequestSmoid(reader.get(), 1, {}), hr::InvalidArg);
    EXPECT_TRUE(transport->sent().empty());
    // At level 0 the key is not looked at, so the same 4 bytes do no harm.
    VwsPivraClient clear(std::make_unique<MemoryInternet>(), u"a", 0, shortKey, Token);
    EXPECT_TRUE(clear.isValid());
    EXPECT_FALSE(clear.hasCipher());
}

// The offset only changes the suffix and never shifts the hour. It is split into hours and minutes
// without its sign: -570 is 9 * 60 + 30, which gives -0930.
TEST(VwsPivraClient, FileTimeText) {
    // 2009-11-10T14:54:35 as the fields stand.
    const uint64_t ft = filetime::fromUnixSeconds(1257864875);
    struct Case {
        int32_t offset;
        const char* text;
    } cases[] = {{60, "2009-11-10T14:54:35+0100"},
                 {0, "2009-11-10T14:54:35+0000"},
                 {-300, "2009-11-10T14:54:35-0500"},
                 {330, "2009-11-10T14:54:35+0530"},
                 {-570, "2009-11-10T14:54:35-0930"}};
    for (const Case& c : cases) {
        std::string out;
        ASSERT_EQ(VwsPivraClient::FormatFileTime(ft, c.offset, out), hr::Ok);
        EXPECT_EQ(out, c.text);
    }
    // Zero is the start of the FILETIME count, the first day of 1601.
    std::string out;
    ASSERT_EQ(VwsPivraClient::FormatFileTime(0, 0, out), hr::Ok);
    EXPECT_EQ(out, "1601-01-01T00:00:00+0000");
    // The leap day of 2000, a century year that has one because it divides by 400.
    ASSERT_EQ(VwsPivraClient::FormatFileTime(filetime::fromUnixSeconds(951782400), 0, out), hr::Ok);
    EXPECT_EQ(out, "2000-02-29T00:00:00+0000");
    // The largest value lies tens of thousands of years past 9999, so its year does not fit four
    // digits.
    EXPECT_EQ(VwsPivraClient::FormatFileTime(~uint64_t{0}, 0, out), hr::InsufficientBuffer);
}

// Follows one sample through the request: the date carries the clock's zone, the count gives the
// plain size, and the file part is enciphered.
TEST(VwsPivraClient, DoRecognitionSendsDateCountAndPaddedCipheredFile) {
    // The clock counts seconds while FormatFileTime takes minutes: -18000 seconds are -300
    // minutes, shown as -0500.
    ZoneClock west(-5 * 3600);
    Clock::setCurrent(&west);
    Fixture f(1);
    const std::string sample = "0123456789abc"; // 13 bytes
    ASSERT_EQ(f.client->DoRecognition(f.reader.get(), {filetime::fromUnixSeconds(1257864875)},
                                      OptText(u"sample.sig"),
                                      reinterpret_cast<const uint8_t*>(sample.data()), 13),
              hr::Ok);
    // The clock is a local variable, so the current clock must stop pointing to it before the test
    // ends.
    Clock::setCurrent(nullptr);
    const auto& request = f.transport->sent().back();
    EXPECT_EQ(request.path, "/pivra/DoRecognition1");
    EXPECT_TRUE(request.keepAlive);
    const auto& parts = request.parts;
    // The request's own parts are taken from the end because the identity fields, whose number
    // depends on what is set, come first.
    ASSERT_GE(parts.size(), 3u);
    const auto& date = parts[parts.size() - 3];
    const auto& count = parts[parts.size() - 2];
    const auto& file = parts.back();
    EXPECT_EQ(date.name, "tagDate");
    EXPECT_EQ(date.value, "2009-11-10T14:54:35-0500");
    EXPECT_EQ(count.value, "13");
    EXPECT_EQ(file.fileName, "sample.sig");
    // 13 bytes are padded to the next multiple of 8. The count part still says 13, which tells the
    // receiver where the sample ends.
    ASSERT_EQ(file.value.size(), 16u);
    std::vector<uint8_t> back(file.value.begin(), file.value.end());
    ASSERT_TRUE(f.client->cipher()->decipherData(back));
    // Only the first 13 bytes are compared; the remaining three are padding.
    EXPECT_EQ(std::string(back.begin(), back.begin() + 13), sample);
}

// One request per endpoint, each checked for its path and its exact fields. Sizes left at 0 in
// ResultOptions must not appear.
TEST(VwsPivraClient, EndpointsPathsAndResultOptions) {
    Fixture f;
    VwsPivraClient::ResultOptions options;
    options.coverartSize = 150;
    options.addoniconSize = 60;
    options.sampleType = u"audio/mid, audio/mpeg, audio/x-wav";
    ASSERT_EQ(f.client->RequestResults(f.reader.get(), 42, options), hr::Ok);
    EXPECT_EQ(f.transport->sent().back().path, "/pivra/RequestResults1");
    EXPECT_EQ(f.fields(), (Fields{{"userAgent", "Agent/1.0"},
                                  {"requestId", "42"},
                                  {"coverartSize", "150"},
                                  {"addoniconSize", "60"},
                                  {"sampleType", "audio/mid, audio/mpeg, audio/x-wav"}}));

    VwsPivraClient::ResultOptions thumbs;
    thumbs.thumbartSize = 72;
    ASSERT_EQ(f.client->RequestList(f.reader.get(), OptText(u"chart"), 0, 20, thumbs), hr::Ok);
    EXPECT_EQ(f.transport->sent().back().path, "/pivra/RequestList1");
    // A from of 0 is a real position and is sent, unlike a size option of 0.
    EXPECT_EQ(f.fields(), (Fields{{"userAgent", "Agent/1.0"},
                                  {"listId", "chart"},
                                  {"from", "0"},
                                  {"for", "20"},
                                  {"thumbartSize", "72"}}));

    // The largest 32-bit id shows that the number is printed unsigned.
    ASSERT_EQ(f.client->RequestSmoid(f.reader.get(), 4294967295u, {}), hr::Ok);
    EXPECT_EQ(f.transport->sent().back().path, "/pivra/RequestSmoid1");
    EXPECT_EQ(f.fields(), (Fields{{"userAgent", "Agent/1.0"}, {"smoid", "track:4294967295"}}));

    ASSERT_EQ(f.client->RequestAdvert(f.reader.get(), VwsPivraClient::Chart, 240, 60, 9), hr::Ok);
    EXPECT_EQ(f.transport->sent().back().path, "/pivra/RequestAdvert1");
    EXPECT_EQ(f.fields(), (Fields{{"userAgent", "Agent/1.0"},
                                  {"screen", "chart"},
                                  {"frameW", "240"},
                                  {"frameH", "60"},
                                  {"trackId", "9"}}));
    // A screen value outside the table sends no screen field.
    ASSERT_EQ(f.client->RequestAdvert(f.reader.get(), 3, 240, 60, 0), hr::Ok);
    // The track id goes out even when it is 0.
    EXPECT_EQ(
        f.fields(),
        (Fields{
            {"userAgent", "Agent/1.0"}, {"frameW", "240"}, {"frameH", "60"}, {"trackId", "0"}}));

    // The third value is none, so duid is missing from the fields although the spec lists it.
    const std::vector<V> config = {OptText(u"unknown"), OptText(u"001010"), OptText()};
    ASSERT_EQ(f.client->RequestConfig(f.reader.get(), "imei=SZ,imsi=SZ,duid=SZ", config), hr::Ok);
    EXPECT_EQ(f.transport->sent().back().path, "/pivra/RequestConfig1");
    EXPECT_EQ(f.fields(),
              (Fields{{"userAgent", "Agent/1.0"}, {"imei", "unknown"}, {"imsi", "001010"}}));
}

TEST(VwsPivraClient, FailuresEndTheRequest) {
    Fixture f;
    // The failure holds for one send only; the next request gets the reply set below.
    f.transport->FailNextSend(hr::CannotConnect);
    EXPECT_EQ(f.client->RequestSmoid(f.reader.get(), 1, {}), hr::CannotConnect);
    EXPECT_FALSE(f.transport->requestOpen());
    f.transport->SetReply(404, {}, "");
    // The send itself succeeds here, and the error comes from reading the status.
    EXPECT_EQ(f.client->RequestSmoid(f.reader.get(), 1, {}), hr::fromHttpStatus(404));
    EXPECT_FALSE(f.transport->requestOpen());
}

// Ports run from 1 to 65535 and default to 80. 65536 would wrap to 0 in 16 bits, so it has to be
// refused rather than cut. Brackets are removed from IPv6 hosts.
TEST(VwsPivraClient, ServerAddress) {
    struct Case {
        std::u16string address;
        uint32_t result;
        std::string host;
        uint16_t port;
    } cases[] = {
        {u"localhost:8080", hr::Ok, "localhost", 8080},
        {u"pivra.example", hr::Ok, "pivra.example", 80},
        {u"127.0.0.1:1", hr::Ok, "127.0.0.1", 1},
        {u"[::1]:8080", hr::Ok, "::1", 8080},
        {u"[::1]", hr::Ok, "::1", 80},
        {u"", hr::InvalidArg, "", 0},
        {u"host:", hr::InvalidArg, "", 0},
        {u"host:0", hr::InvalidArg, "", 0},
        {u"host:65536", hr::InvalidArg, "", 0},
        {u"host:80x", hr::InvalidArg, "", 0},
        {u":80", hr::InvalidArg, "", 0},
        {u"ho st:80", hr::InvalidArg, "", 0},
        {u"h/p:80", hr::InvalidArg, "", 0},
        {u"[::1", hr::InvalidArg, "", 0},
    };
    for (const Case& c : cases) {
        std::string host;
        uint16_t port = 0;
        EXPECT_EQ(VwsPivraClient::ParseServerAddress(c.address, host, port), c.result)
            << text::toUtf8(c.address);
        // Host and port are compared on success only; nothing is expected of them after a failure.
        if (c.result == hr::Ok) {
            EXPECT_EQ(host, c.host);
            EXPECT_EQ(port, c.port);
        }
    }
}

} // namespace
