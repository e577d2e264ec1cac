/*
 * Builds multipart posts for the service and hands each reply to the caller's reader. The public
 * request methods pair a field spec with a list of values and pass both to Post, which opens the
 * request, adds the identity fields, expands the spec, sends, reads the reply and ends the
 * request. Spec and values are matched purely by position, so the two must change together. The
 * optional cipher is set up in the constructor and shared by all requests; when it is present,
 * device identity and file data are enciphered, while fields from the spec stay in clear.
 */
#include "protocol/VwsPivraClient.h"

#include "platform/Clock.h"
#include "protocol/CurlInternet.h"

#include <cstdio>
#include <vector>

namespace {

// The working buffer of a field spec, and the limits of one entry (the
// terminators included), as the wire format has always had them.
constexpr size_t SpecBuffer = 260;
// Because the terminator is counted, a name of 19 bytes passes and one of 20 is refused; a type
// may have at most 9.
constexpr size_t NameBuffer = 20;
constexpr size_t TypeBuffer = 10;

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Calendar fields of a FILETIME taken as it stands (no zone conversion).
Civil civilFromFileTime(uint64_t fileTime) {
    const int64_t seconds = static_cast<int64_t>(fileTime / filetime::TicksPerSecond);
    // FILETIME counts from 1601-01-01, which is 134774 days before 1970-01-01. The next shift, by
    // 719468, moves the origin to 0000-03-01, so that a leap day falls at the end of a counted
    // year.
    int64_t days = seconds / 86400 - 134774; // days from 1970-01-01
    const int64_t rest = seconds % 86400;
    // Days to civil date (proleptic Gregorian), era-based.
    days += 719468;
    // An era is 400 years, or 146097 days. For a FILETIME of 0, days is 584694, giving era 4, doe
    // 306, yoe 0, doy 306 and mp 10, which ends as 1601-01-01.
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so 10 and 11 are January and February; these belong to the next
    // calendar year, hence the 1 added below.
    const unsigned month = mp < 10 ? mp + 3 : mp - 9;
    const int64_t year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
    return {year,
            month,
            day,
            static_cast<unsigned>(rest / 3600),
            static_cast<unsigned>(rest / 60 % 60),
            static_cast<unsigned>(rest % 60)};
}

// Takes exactly one screen, not a combination of bits. Anything else gives null, which
// RequestAdvert turns into a request without a screen field.
const char16_t* screenName(uint32_t screen) {
    switch (screen) {
    case VwsPivraClient::Home:
        return u"home";
    case VwsPivraClient::List:
        return u"list";
    case VwsPivraClient::Tag:
        return u"tag";
    case VwsPivraClient::TagIt:
        return u"tagit";
    case VwsPivraClient::Chart:
        return u"chart";
    case VwsPivraClient::Brain:
        return u"brain";
    default:
        return nullptr;
    }
}

} // namespace

VwsPivraClient::VwsPivraClient(const Text& userAgent, int cipherLevel, std::span<const uint8_t> key,
                               std::span<const uint8_t, 8> token)
    : VwsPivraClient(std::make_unique<CurlInternet>(text::toUtf8(userAgent)), userAgent,
                     cipherLevel, key, token) {}

VwsPivraClient::VwsPivraClient(std::unique_ptr<WmInternet> transport, const Text& userAgent,
                               int cipherLevel, std::span<const uint8_t> key,
                               std::span<const uint8_t, 8> token)
    : m_transport(std::move(transport)), m_userAgent(userAgent) {
    // Level 0 means no cipher. For any other level a failed creation is only remembered in
    // m_valid, since a constructor has no result to return; Post then refuses every request.
    if (cipherLevel != 0) {
        m_cipher = CryptContext::create(cipherLevel, key, token);
        m_valid = m_cipher != nullptr;
    }
}

VwsPivraClient::~VwsPivraClient() = default;

HResult VwsPivraClient::Connect(const std::string& host, uint16_t port) {
    const HResult result = m_transport->SetServer(host, port);
    if (result.failed()) {
        return result;
    }
    return m_transport->Connect();
}

HResult VwsPivraClient::Connect(std::u16string_view address) {
    std::string host;
    uint16_t port = 80;
    const HResult result = ParseServerAddress(address, host, port);
    if (result.failed()) {
        return result;
    }
    return Connect(host, port);
}

// Accepts "host", "host:port", "[host]" and "[host]:port", with port 80 when none is given. A
// colon with no digits after it is refused. The outputs are written only on success. For example,
// "[::1]:8080" gives "::1" and 8080.
HResult VwsPivraClient::ParseServerAddress(std::u16string_view address, std::string& host,
                                           uint16_t& port) {
    std::u16string_view hostPart = address;
    std::u16string_view portPart;
    if (!address.empty() && address.front() == u'[') {
        const size_t close = address.find(u']');
        if (close == std::u16string_view::npos) {
            return hr::InvalidArg;
        }
        hostPart = address.substr(1, close - 1);
        const std::u16string_view rest = address.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != u':') {
                return hr::InvalidArg;
            }
            portPart = rest.substr(1);
            if (portPart.empty()) {
                return hr::InvalidArg;
            }
        }
    } else {
        // The first colon splits host from port, so an IPv6 address needs brackets: in "fe80::1"
        // the port part would be ":1", which fails the digit check.
        const size_t colon = address.find(u':');
        if (colon != std::u16string_view::npos) {
            hostPart = address.substr(0, colon);
            portPart = address.substr(colon + 1);
            if (portPart.empty()) {
                return hr::InvalidArg;
            }
        }
    }
    // These characters would mean a path, query, fragment or user part, and only a bare host is
    // accepted.
    if (hostPart.empty() || hostPart.find_first_of(u" /?#@") != std::u16string_view::npos) {
        return hr::InvalidArg;
    }
    uint32_t value = 80;
    if (!portPart.empty()) {
        value = 0;
        for (char16_t c : portPart) {
            if (c < u'0' || c > u'9') {
                return hr::InvalidArg;
            }
            value = value * 10 + (c - u'0');
            // Checking after each digit also keeps value from overflowing on long input: it never
            // exceeds 655359 before the test.
            if (value > 65535) {
                return hr::InvalidArg;
            }
        }
        if (value == 0) {
            return hr::InvalidArg;
        }
    }
    host = text::toUtf8(hostPart);
    port = static_cast<uint16_t>(value);
    return hr::Ok;
}

HResult VwsPivraClient::EndSession() {
    const HResult head = m_transport->SendClosingHead();
    // Disconnect runs even when the closing head could not be sent; the earlier failure is the one
    // reported.
    const HResult disconnect = m_transport->Disconnect();
    return head.failed() ? head : disconnect;
}

HResult VwsPivraClient::Abort() {
    return m_transport->Abort();
}

// The time is printed as given and the offset is only appended, so the caller must pass a time
// already in that zone. A fileTime of 0 with an offset of -90 gives "1601-01-01T00:00:00-0130".
HResult VwsPivraClient::FormatFileTime(uint64_t fileTime, int32_t offsetMinutes, std::string& out) {
    const Civil c = civilFromFileTime(fileTime);
    if (c.year > 9999) {
        return hr::InsufficientBuffer; // the text has room for four-digit years only
    }
    const int32_t magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    // Room for exactly 24 characters and the terminator; any other length from snprintf is refused
    // below, so a cut-off text is never returned.
    char buffer[25];
    const int n =
        std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02u:%02u:%02u%c%02d%02d",
                      static_cast<int>(c.year), c.month, c.day, c.hour, c.minute, c.second,
                      offsetMinutes >= 0 ? '+' : '-', magnitude / 60 % 100, magnitude % 60);
    if (n != 24) {
        return hr::InsufficientBuffer;
    }
    out.assign(buffer, static_cast<size_t>(n));
    return hr::Ok;
}

// An absent value adds no part and counts as success, whereas a present but empty one is still
// passed on. The encipher flag has no effect without a cipher.
HResult VwsPivraClient::addText(const char16_t* name, const OptText& value, bool encipher) {
    if (!value) {
        return hr::Ok;
    }
    if (encipher && m_cipher) {
        return m_transport->AddTextPart(
            name, text::fromAscii(m_cipher->encipherText(text::toUtf8(*value))));
    }
    return m_transport->AddTextPart(name, *value);
}

// The order of these parts is the order in which they are added to the body. service, language and
// cryptToken go in clear, with the token ahead of the enciphered fields. The first failure stops
// the rest.
HResult VwsPivraClient::addIdentity() {
    HResult result = addText(u"service", m_service, false);
    if (result.isOk()) {
        result = addText(u"language", m_language, false);
    }
    if (result.isOk() && m_cipher) {
        result = m_transport->AddTextPart(u"cryptToken", text::fromAscii(m_cipher->cryptToken()));
    }
    if (result.isOk()) {
        result = addText(u"deviceId", m_deviceId, true);
    }
    if (result.isOk()) {
        result = addText(u"deviceModel", m_deviceModel, true);
    }
    if (result.isOk()) {
        result = addText(u"applicationIdentifier", m_applicationIdentifier, true);
    }
    if (result.isOk()) {
        result = addText(u"userAgent", m_userAgent, true);
    }
    return result;
}

// Expands a comma-separated list of name=TYPE entries. ULONG, LONG, SZ and FILETIME take one value
// each and FILE takes three: file name, data and byte count. A value of the wrong kind, or too few
// values, gives InvalidArg. An entry with an empty name consumes its values but sends nothing,
// which lets callers leave out a field without shifting the later ones.
HResult VwsPivraClient::addFields(std::string_view spec, std::span<const Value> values) {
    if (spec.size() >= SpecBuffer) {
        return hr::InsufficientBuffer;
    }
    size_t next = 0;
    // Returns null once the values run out, which each typed branch treats like a value of the
    // wrong kind.
    auto take = [&]() -> const Value* { return next < values.size() ? &values[next++] : nullptr; };
    while (!spec.empty()) {
        const size_t comma = spec.find(',');
        const std::string_view entry = spec.substr(0, comma);
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        const size_t equals = entry.find('=');
        if (equals == std::string_view::npos) {
            break; // the list ends here; later entries and values are ignored
        }
        const std::string_view nameUtf8 = entry.substr(0, equals);
        const std::string_view type = entry.substr(equals + 1);
        if (nameUtf8.size() >= NameBuffer || type.size() >= TypeBuffer) {
            return hr::InsufficientBuffer;
        }
        const Text name = text::fromUtf8(nameUtf8);
        HResult result = hr::Ok;
        if (type == "ULONG" || type == "LONG") {
            const Value* v = take();
            std::string number;
            if (type == "ULONG" && v != nullptr && std::holds_alternative<uint32_t>(*v)) {
                number = std::to_string(std::get<uint32_t>(*v));
            } else if (type == "LONG" && v != nullptr && std::holds_alternative<int32_t>(*v)) {
                number = std::to_string(std::get<int32_t>(*v));
            } else {
                return hr::InvalidArg;
            }
            if (!name.empty()) {
                result = m_transport->AddTextPart(name, text::fromAscii(number));
            }
        } else if (type == "SZ") {
            const Value* v = take();
            if (v == nullptr || !std::holds_alternative<OptText>(*v)) {
                return hr::InvalidArg;
            }
            if (!name.empty()) {
                result = addText(name.c_str(), std::get<OptText>(*v), false);
            }
        } else if (type == "FILETIME") {
            const Value* v = take();
            if (v == nullptr || !std::holds_alternative<FileTime>(*v)) {
                return hr::InvalidArg;
            }
            if (!name.empty()) {
                Clock& clock = Clock::current();
                // The offset is the one in force now, turned from seconds into the whole minutes
                // FormatFileTime takes: 3600 becomes 60 and prints as +0100.
                const int32_t offset = clock.utcOffsetSeconds(clock.fileTimeNow()) / 60;
                std::string formatted;
                result = FormatFileTime(std::get<FileTime>(*v).value, offset, formatted);
                if (result.isOk()) {
                    result = m_transport->AddTextPart(name, text::fromAscii(formatted));
                }
            }
        } else if (type == "FILE") {
            // All three values are taken before any is checked, which fixes their order in the
            // list.
            const Value* fileName = take();
            const Value* data = take();
            const Value* count = take();
            if (fileName == nullptr || data == nullptr || count == nullptr ||
                !std::holds_alternative<OptText>(*fileName) ||
                !std::holds_alternative<Data>(*data) || !std::holds_alternative<uint32_t>(*count)) {
                return hr::InvalidArg;
            }
            const OptText& file = std::get<OptText>(*fileName);
            const uint8_t* bytes = std::get<Data>(*data).bytes;
            const uint32_t length = std::get<uint32_t>(*count);
            // A file without a name, data or length is left out without an error, so the other
            // fields still go.
            if (!name.empty() && file && bytes != nullptr && length != 0) {
                if (m_cipher) {
                    const auto enciphered =
                        m_cipher->encipherData(std::span<const uint8_t>(bytes, length));
                    // The size passed is that of the enciphered buffer, not the caller's count.
                    result =
                        m_transport->AddFilePart(name, *file, enciphered.data(), enciphered.size());
                } else {
                    result = m_transport->AddFilePart(name, *file, bytes, length);
                }
            }
        }
        // Any other type takes no value and adds nothing.
        if (result.failed()) {
            return result;
        }
    }
    return hr::Ok;
}

// The first failure skips the remaining steps and is the one returned. Without a fieldSpec, values
// is ignored and only the identity fields are sent.
HResult VwsPivraClient::Post(VwsPivraReader* reader, const std::string& path,
                             std::optional<std::string_view> fieldSpec,
                             std::span<const Value> values) {
    if (reader == nullptr) {
        return hr::InvalidArg;
    }
    if (!m_valid) {
        // A cipher was asked for but could not be made: never fall back to
        // sending the identity fields in clear.
        return hr::InvalidArg;
    }
    HResult result = m_transport->BeginMultipartPost(path, true);
    if (result.isOk()) {
        result = addIdentity();
    }
    if (result.isOk() && fieldSpec) {
        result = addFields(*fieldSpec, values);
    }
    if (result.isOk()) {
        result = m_transport->SendMultipart();
        if (result.isOk()) {
            result = ReadReply(reader, m_transport.get());
        }
    }
    // Runs on every path once the post has been begun, including after a failed begin, and its own
    // result counts only when all else succeeded.
    const HResult ended = m_transport->EndRequest();
    return result.failed() ? result : ended;
}

// The caller supplies the spec here, so it must also keep the values in the order and number that
// addFields expects.
HResult VwsPivraClient::RequestConfig(VwsPivraReader* reader, std::string_view fieldSpec,
                                      std::span<const Value> values) {
    return Post(reader, "/pivra/RequestConfig1", fieldSpec, values);
}

HResult VwsPivraClient::DoRecognition(VwsPivraReader* reader, FileTime tagTime,
                                      const OptText& sampleFileName, const uint8_t* sample,
                                      uint32_t sampleBytes) {
    // The byte count appears twice: once for the sampleBytes field and once as the third value of
    // the FILE entry. With no sample, tagDate and sampleBytes are still sent and only the file
    // part is missing.
    const Value values[] = {tagTime, sampleBytes, sampleFileName, Data{sample}, sampleBytes};
    return Post(reader, "/pivra/DoRecognition1", "tagDate=FILETIME,sampleBytes=ULONG,sample=FILE",
                values);
}

// Each piece starts with a comma, so the result must follow at least one entry. An unset option
// becomes a nameless entry rather than being dropped, because appendResultValues always adds six
// values. With only coverartSize set to 300, the spec starts ",coverartSize=ULONG,=ULONG" and just
// that field is sent. With every name present it is 106 characters long, well within SpecBuffer
// even after the longest prefix used below.
std::string VwsPivraClient::resultOptionsSpec(const ResultOptions& o) {
    std::string spec;
    spec += o.coverartSize ? ",coverartSize=ULONG" : ",=ULONG";
    spec += o.thumbartSize ? ",thumbartSize=ULONG" : ",=ULONG";
    spec += o.addoniconSize ? ",addoniconSize=ULONG" : ",=ULONG";
    spec += o.artistartX ? ",artistartX=ULONG" : ",=ULONG";
    spec += o.artistartY ? ",artistartY=ULONG" : ",=ULONG";
    spec += o.sampleType ? ",sampleType=SZ" : ",=SZ";
    return spec;
}

// The order and the types must match resultOptionsSpec entry by entry, or addFields sends values
// under the wrong names or fails with InvalidArg.
void VwsPivraClient::appendResultValues(const ResultOptions& o, std::vector<Value>& values) {
    values.insert(values.end(), {o.coverartSize, o.thumbartSize, o.addoniconSize, o.artistartX,
                                 o.artistartY, o.sampleType});
}

HResult VwsPivraClient::RequestResults(VwsPivraReader* reader, uint32_t requestId,
                                       const ResultOptions& options) {
    // The method's own values come first because its spec prefix precedes the options; the same
    // holds for the two requests below.
    std::vector<Value> values{requestId};
    appendResultValues(options, values);
    return Post(reader, "/pivra/RequestResults1", "requestId=ULONG" + resultOptionsSpec(options),
                values);
}

HResult VwsPivraClient::RequestList(VwsPivraReader* reader, const OptText& listId, uint32_t from,
                                    uint32_t count, const ResultOptions& options) {
    std::vector<Value> values{listId, from, count};
    appendResultValues(options, values);
    return Post(reader, "/pivra/RequestList1",
                "listId=SZ,from=ULONG,for=ULONG" + resultOptionsSpec(options), values);
}

HResult VwsPivraClient::RequestSmoid(VwsPivraReader* reader, uint32_t trackId,
                                     const ResultOptions& options) {
    // The track number is sent as text with a prefix, so 42 becomes "track:42"; this is why the
    // spec uses SZ and not ULONG.
    std::vector<Value> values{OptText(text::fromAscii("track:" + std::to_string(trackId)))};
    appendResultValues(options, values);
    return Post(reader, "/pivra/RequestSmoid1", "smoid=SZ" + resultOptionsSpec(options), values);
}

HResult VwsPivraClient::RequestAdvert(VwsPivraReader* reader, uint32_t screen, uint32_t frameWidth,
                                      uint32_t frameHeight, uint32_t trackId) {
    const char16_t* name = screenName(screen);
    // An unknown screen becomes an absent text that still fills the first position, so the frame
    // size and track stay matched to their names and are sent without a screen field.
    const Value values[] = {name ? OptText(name) : OptText(), frameWidth, frameHeight, trackId};
    return Post(reader, "/pivra/RequestAdvert1",
                "screen=SZ,frameW=ULONG,frameH=ULONG,trackId=ULONG", values);
}
