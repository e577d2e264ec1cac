#pragma once
// The request client of the service protocol.
//
// Turns one call (recognise this signature, give me the chart list) into one
// multipart POST under "/pivra/": the identity fields first, then the
// request's own fields as its field spec lists them, then the reply is read
// into the caller's reader (ReadReply). With a cipher context the crypt token
// is sent and the device, model, application and agent fields and every file
// part go enciphered.
//
// Field specs are comma-separated "name=TYPE" entries, TYPE one of "SZ",
// "ULONG", "LONG", "FILETIME", "FILE" (exact case). Each entry takes one
// value, FILE three (file name, data, byte count); an empty name consumes its
// values and sends nothing; an entry without "=" ends the list; an unknown
// type takes no value. Names hold at most 19 characters, types at most 9.
//
// Not locked: one worker thread sends at a time; Abort may come from another.

#include "wire/CryptContext.h"
#include "platform/HResult.h"
#include "platform/Text.h"
#include "protocol/VwsPivraReader.h"
#include "protocol/WmInternet.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

class VwsPivraClient {
public:
    // A FILETIME value: 100 ns units since 1601, holding local time.
    struct FileTime {
        uint64_t value = 0;
    };
    // The data of a FILE entry (its name and byte count are values of their own).
    struct Data {
        const uint8_t* bytes = nullptr;
    };
    // One value of a field spec. A value whose kind does not fit its entry's
    // type makes the request fail with E_INVALIDARG before anything is sent.
    using Value = std::variant<uint32_t, int32_t, OptText, FileTime, Data>;

    // What the result, list and smoid requests may ask for; 0 and none are
    // not sent.
    struct ResultOptions {
        uint32_t coverartSize = 0;
        uint32_t thumbartSize = 0;
        uint32_t addoniconSize = 0;
        uint32_t artistartX = 0;
        uint32_t artistartY = 0;
        OptText sampleType;
    };

    // Advert screens (the screen field of RequestAdvert).
    enum Screen : uint32_t { Home = 1, List = 2, Tag = 4, TagIt = 8, Chart = 16, Brain = 32 };

    // The service name of the configuration request.
    static constexpr std::u16string_view ConfigService =
        u"cn=V4,cn=Config,cn=Dunmere,cn=VellixiD,cn=services";

    // Creates the libcurl transport with the agent text. A cipher level of 0
    // sends everything in clear; otherwise the key must be 8 bytes per level.
    VwsPivraClient(const Text& userAgent, int cipherLevel, std::span<const uint8_t> key,
                   std::span<const uint8_t, 8> token);
    // The same over a given transport.
    VwsPivraClient(std::unique_ptr<WmInternet> transport, const Text& userAgent, int cipherLevel,
                   std::span<const uint8_t> key, std::span<const uint8_t, 8> token);
    ~VwsPivraClient();

    // False when a cipher was asked for but the key did not fit its level;
    // such a client sends nothing (every request answers E_INVALIDARG).
    bool isValid() const { return m_valid; }
    bool hasCipher() const { return m_cipher != nullptr; }
    const CryptContext* cipher() const { return m_cipher.get(); }
    WmInternet& transport() { return *m_transport; }

    void SetService(OptText value) { m_service = std::move(value); }
    void SetLanguage(OptText value) { m_language = std::move(value); }
    void SetDeviceId(OptText value) { m_deviceId = std::move(value); }
    void SetDeviceModel(OptText value) { m_deviceModel = std::move(value); }
    void SetApplicationIdentifier(OptText value) { m_applicationIdentifier = std::move(value); }
    void SetUserAgent(OptText value) { m_userAgent = std::move(value); }
    const OptText& service() const { return m_service; }

    HResult Connect(const std::string& host, uint16_t port);
    // The server address as the settings hold it: "host" or "host:port"
    // (port 80 when none is given; "[v6]:port" for IPv6 literals).
    HResult Connect(std::u16string_view address);
    // The closing HEAD request, then disconnect.
    HResult EndSession();
    // Closes every handle at once; a blocked request returns.
    HResult Abort();

    // The generic request; E_INVALIDARG without a reader.
    HResult Post(VwsPivraReader* reader, const std::string& path,
                 std::optional<std::string_view> fieldSpec, std::span<const Value> values);

    HResult RequestConfig(VwsPivraReader* reader, std::string_view fieldSpec,
                          std::span<const Value> values);
    HResult DoRecognition(VwsPivraReader* reader, FileTime tagTime, const OptText& sampleFileName,
                          const uint8_t* sample, uint32_t sampleBytes);
    HResult RequestResults(VwsPivraReader* reader, uint32_t requestId,
                           const ResultOptions& options);
    HResult RequestList(VwsPivraReader* reader, const OptText& listId, uint32_t from,
                        uint32_t count, const ResultOptions& options);
    HResult RequestSmoid(VwsPivraReader* reader, uint32_t trackId, const ResultOptions& options);
    HResult RequestAdvert(VwsPivraReader* reader, uint32_t screen, uint32_t frameWidth,
                          uint32_t frameHeight, uint32_t trackId);

    // "%04d-%02d-%02dT%02d:%02d:%02d" and the zone offset "+hhmm"/"-hhmm";
    // the fields are taken as they stand. Fails for years past 9999.
    static HResult FormatFileTime(uint64_t fileTime, int32_t offsetMinutes, std::string& out);

    // Splits "host", "host:port" or "[v6]:port"; E_INVALIDARG when malformed.
    static HResult ParseServerAddress(std::u16string_view address, std::string& host,
                                      uint16_t& port);

private:
    HResult addIdentity();
    HResult addFields(std::string_view spec, std::span<const Value> values);
    HResult addText(const char16_t* name, const OptText& value, bool encipher);
    static std::string resultOptionsSpec(const ResultOptions& options);
    static void appendResultValues(const ResultOptions& options, std::vector<Value>& values);

    std::unique_ptr<WmInternet> m_transport;
    std::unique_ptr<CryptContext> m_cipher;
    bool m_valid = true;
    OptText m_service;
    OptText m_language;
    OptText m_deviceId;
    OptText m_deviceModel;
    OptText m_applicationIdentifier;
    OptText m_userAgent;
};
