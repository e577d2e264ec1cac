/*
 * Answers the HTTP requests of the recognition service: enciphered multipart POSTs under /pivra/
 * get XML, while GET and HEAD requests get portal pages or scaled images. A POST passes endpoint,
 * form and token checks, then its identity fields are deciphered before a request method runs. A
 * client first asks for its configuration, which names the service and may assign a device
 * identifier, then submits a sample and polls with the returned number under that same identifier.
 * Track data comes from the catalogue and is written by one shared routine, which keeps scaled
 * artwork in a mutex-guarded cache.
 */
#include "service/server/SvcPivraService.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <optional>

#include "wire/PivraKeys.h"
#include "service/images/SvcArtwork.h"
#include "wire/Base64.h"
#include "platform/ResultCodes.h"
#include "service/protocol/SvcSignatureCheck.h"
#include "service/protocol/SvcXmlWriter.h"

namespace {

constexpr const char* kXmlType = "text/xml; charset=utf-8";
constexpr const char* kHtmlType = "text/html; charset=utf-8";
constexpr const char* kPivraPrefix = "/pivra/";
// Upper limit for the "for" field of a list request: a client asking for 200 tracks gets at most
// 50, and the reply states the reduced number.
constexpr uint32_t kMaxListPage = 50;
// Smallest and largest side of scaled artwork and provider icons. Adverts have their own range of
// 16 to 2048.
constexpr unsigned kMinArt = 16;
constexpr unsigned kMaxArt = 600;

// Unsigned decimal; none for anything else.
std::optional<uint32_t> number(const std::optional<std::string>& text) {
    // A missing field and an empty one are treated alike, so callers need just one test or a
    // value_or default.
    if (!text || text->empty())
        return std::nullopt;
    uint32_t value = 0;
    auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The parse must use up the whole text: "12a" stops at the "a" and gives none. A value too
    // large for 32 bits, such as "4294967296", sets ec, and a sign or leading space is not
    // accepted either.
    if (ec != std::errc() || p != text->data() + text->size())
        return std::nullopt;
    return value;
}

// The sizes are compared first because std::equal is given no end for b and would read beyond a
// shorter one.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(x) == std::tolower(y);
           });
}

// 16 bytes as an upper-case version-4 GUID.
std::string guidText(unsigned char (&b)[16]) {
    // Changes the caller's array, not a copy. The upper half of byte 6 becomes 4 (0x3C turns into
    // 0x4C) and the top two bits of byte 8 become binary 10 (0xF1 turns into 0xB1). Applying this
    // twice gives the same bytes, which newAnonymousGuid relies on.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    // The text takes 36 characters and a terminating zero, so 40 bytes are enough.
    char text[40];
    std::snprintf(text, sizeof text,
                  "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

// Computes HMAC-SHA-256 over a purpose text and the first 8 bytes of b; the other 8 bytes are not
// read, so newAnonymousGuid may call this before filling them. The purpose text differs from the
// "device:" prefix of guidFor, which keeps the two kinds of code apart under the one secret. False
// means seal must not be used.
bool anonymousSeal(const unsigned char (&b)[16], std::span<const uint8_t> secret,
                   unsigned char (&seal)[EVP_MAX_MD_SIZE]) {
    static constexpr char kPurpose[] = "anonymous-device:";
    // The "- 1" leaves out the terminating zero of the literal: 17 characters and 8 identifier
    // bytes make a 25-byte message.
    unsigned char message[sizeof kPurpose - 1 + 8];
    std::copy(kPurpose, kPurpose + sizeof kPurpose - 1, message);
    std::copy(b, b + 8, message + sizeof kPurpose - 1);
    unsigned int length = 0;
    return HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), message,
                sizeof message, seal, &length) != nullptr &&
           length >= 8;
}

// A fresh identifier for a device that names no hardware: 8 random bytes
// and 8 of a code keyed by the service's secret over them, so that the
// service knows its own identifiers again without having stored them (see
// issuedAnonymously). Such a device gets its row when it first tags, not
// per configuration request: asking again and again stores nothing.
std::string newAnonymousGuid(std::span<const uint8_t> secret) {
    unsigned char b[16];
    unsigned char seal[EVP_MAX_MD_SIZE];
    if (RAND_bytes(b, 8) != 1)
        return {};
    // The version bits must be set before the code is computed. guidText puts them into the text
    // anyway, and issuedAnonymously computes the code from the bytes it reads there, so a code
    // over the raw random byte would not match later.
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    if (!anonymousSeal(b, secret, seal))
        return {};
    std::copy(seal, seal + 8, b + 8);
    return guidText(b);
}

// True for an identifier newAnonymousGuid made (with this secret). The
// variant bits guidText sets take two bits of the code.
bool issuedAnonymously(const std::string& guid, std::span<const uint8_t> secret) {
    // Parses the text back into 16 bytes and computes the code again. Text of another length, with
    // misplaced dashes or with non-hexadecimal digits is simply not ours, so false covers
    // malformed input as well as a wrong code.
    if (guid.size() != 36)
        return false;
    unsigned char b[16];
    size_t n = 0;
    for (size_t i = 0; i < guid.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (guid[i] != '-')
                return false;
            continue;
        }
        if (n >= 16 || i + 2 > guid.size())
            return false;
        // Both characters must be hexadecimal digits. A pair such as "4-" stops after one
        // character, so end falls short and the text is refused.
        const auto [end, ec] = std::from_chars(guid.data() + i, guid.data() + i + 2, b[n], 16);
        if (ec != std::errc() || end != guid.data() + i + 2)
            return false;
        ++n;
        // Each pair takes two characters: one step is made here and the other by the loop.
        ++i;
    }
    unsigned char seal[EVP_MAX_MD_SIZE];
    if (n != 16 || !anonymousSeal(b, secret, seal))
        return false;
    // The first byte of the code was stored as byte 8, where guidText replaced the top two bits.
    // The same change is made to the fresh code before comparing: 0xE5 becomes 0xA5 on both sides.
    // The remaining 62 bits of the code still have to match.
    seal[0] = static_cast<unsigned char>((seal[0] & 0x3F) | 0x80);
    // CRYPTO_memcmp takes the same time wherever the bytes differ, so timing does not tell how
    // much of a code was right.
    return CRYPTO_memcmp(seal, b + 8, 8) == 0;
}

// The identifier of the device with this hardware identity: keyed by the
// service's secret, so that it cannot be computed from the identity alone,
// and the same every time, so that a device asking again gets the same
// identifier (and the same one device row) instead of a new one.
std::string guidFor(const std::string& hardware, std::span<const uint8_t> secret) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const std::string message = "device:" + hardware;
    // The first 16 of the 32 digest bytes become the identifier, less the six bits guidText fixes.
    // An empty string reports failure, and requestConfig tests for it before using the result.
    if (HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), digest,
             &length) == nullptr ||
        length < 16)
        return {};
    unsigned char b[16];
    std::copy(digest, digest + 16, b);
    return guidText(b);
}

// Screen names of the advert request and their bits.
uint32_t screenBit(std::string_view name) {
    // Each screen has its own bit, so a list of screens fits in one mask. "all" is the sum of the
    // six: 1 + 2 + 4 + 8 + 16 + 32 = 63.
    static const std::pair<const char*, uint32_t> kScreens[] = {
        {"home", 1},   {"list", 2},   {"tag", 4}, {"tagit", 8},
        {"chart", 16}, {"brain", 32}, {"all", 63}};
    for (const auto& [n, bit] : kScreens)
        if (equalsIgnoringCase(name, n))
            return bit;
    // An unknown name adds nothing to a mask. requestAdvert takes 0 to mean no particular screen.
    return 0;
}

// Joins the bits of a comma-separated list, ignoring case and spaces around names. "Home, tag"
// gives 1 | 4 = 5. Empty items and unknown names count as 0, so a misspelt name in the setting is
// passed over without an error.
uint32_t screenMask(std::string_view list) {
    uint32_t mask = 0;
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        while (!item.empty() && item.back() == ' ')
            item.remove_suffix(1);
        mask |= screenBit(item);
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return mask;
}

// Gives the number between prefix and suffix when nothing else stands there. "/advert/12.jpg" has
// 14 characters; less 8 for "/advert/" and 4 for ".jpg", two remain: "12".
std::optional<uint32_t> pathNumber(const std::string& path, std::string_view prefix,
                                   std::string_view suffix = {}) {
    // The length test comes first: it demands at least one character between the two parts, and it
    // keeps the unsigned subtractions below from wrapping around on a short path.
    if (path.size() <= prefix.size() + suffix.size() ||
        path.compare(0, prefix.size(), prefix) != 0 ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return number(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()));
}

// A size a request asks for; 0 means "none" in a form.
unsigned clampArt(uint32_t size) {
    // A form that leaves the size out also ends up here as 0, through artSizes, and gets no image.
    // Other values are brought into range: 5 becomes 16 and 1000 becomes 600.
    return size == 0 ? 0u : std::clamp<unsigned>(size, kMinArt, kMaxArt);
}

// The size of an image address, which always answers an image: 0 and other
// sizes out of range are clamped as any other.
unsigned imageSize(const std::string* text, unsigned fallback) {
    // The fallback serves both a missing argument and one that is no number. "size=0" is a number,
    // so it becomes 16 and not the fallback.
    return std::clamp<unsigned>(text ? number(*text).value_or(fallback) : fallback, kMinArt,
                                kMaxArt);
}

} // namespace

size_t SvcPivraService::maxFileBytes() {
    // Rounds the largest signature up to whole 8-byte cipher blocks, since the file travels
    // padded: 1001 bytes would count as 1008. Another 1024 bytes are allowed on top. doRecognition
    // still checks the exact length.
    return (SvcSignatureCheck::maxSignatureBytes(12) + 7) / 8 * 8 + 1024;
}

size_t SvcPivraService::maxBodyBytes() {
    // The file plus room for the identity and request fields with their part headers.
    return maxFileBytes() + 16 * 1024;
}

// Addresses, thread counts and timeouts come from the settings, but the size limits are fixed
// here. The file and body limits follow the signature size, so a change there carries through
// without a setting to adjust.
SvcHttpServer::Options SvcPivraService::serverOptions(const SvcSettings& s) {
    SvcHttpServer::Options o;
    o.address = s.address;
    o.port = s.port;
    o.threads = s.httpThreads;
    o.maxConnections = s.maxConnections;
    o.maxConnectionsPerClient = s.maxConnectionsPerClient;
    o.timeoutSeconds = s.connectionTimeoutSeconds;
    o.headSeconds = s.requestHeadSeconds;
    o.maxBodyBytes = maxBodyBytes();
    o.maxFileBytes = maxFileBytes();
    o.maxTextFieldBytes = 2048;
    o.connectionMemoryBytes = 32 * 1024;
    return o;
}

std::unique_ptr<SvcPivraService> SvcPivraService::create(const SvcSettings& settings,
                                                         SvcCatalogue& catalogue,
                                                         SvcRecognitionQueue& queue,
                                                         std::string& error) {
    pivra::RequestKeys keys;
    // Key and token are both derived from the configured key material, so clients must be built
    // with matching values. The fixed-size span requires keyMaterial to hold exactly 32 bytes.
    if (!pivra::DeriveRequestKeys(pivra::DefaultCipherLevel, settings.keyDerivationKey,
                                  std::span<const uint8_t, 32>(settings.keyMaterial), keys)) {
        error = "the key-derivation key does not fit the cipher";
        return nullptr;
    }
    // Creation can fail, so it happens here and not in the constructor: the caller gets null and a
    // reason in `error`, and a service object exists only with a working cipher.
    auto crypt = CryptContext::create(pivra::DefaultCipherLevel, keys.key, keys.token);
    if (!crypt) {
        error = "the request cipher cannot be keyed";
        return nullptr;
    }
    return std::unique_ptr<SvcPivraService>(
        new SvcPivraService(settings, catalogue, queue, std::move(crypt)));
}

// The portal gets its chart through a callback to chartPage, so its pages and the list request
// show the same ranking. The callback holds `this`, so the object must stay at its address for as
// long as the portal may call it.
SvcPivraService::SvcPivraService(const SvcSettings& settings, SvcCatalogue& catalogue,
                                 SvcRecognitionQueue& queue, std::unique_ptr<CryptContext> crypt)
    : m_settings(settings), m_catalogue(catalogue), m_queue(queue), m_crypt(std::move(crypt)),
      m_portal(catalogue, [this](uint32_t from, uint32_t count, SvcTrackPage& out) {
          return chartPage(from, count, out);
      }) {}

SvcHttpResponse SvcPivraService::xmlReply(std::string document, unsigned status) {
    SvcHttpResponse r;
    r.status = status;
    r.contentType = kXmlType;
    r.body = std::move(document);
    return r;
}

// Builds the error document that clients read. The service code inside it tells the cause,
// separately from the HTTP status. The message is written both as an attribute and as the
// element's text. The open elements are left for finish() to end.
SvcHttpResponse SvcPivraService::errorReply(uint32_t code, const std::string& message,
                                            unsigned status) {
    SvcXmlWriter xml;
    xml.open("vellixResponse")
        .open("error")
        .attribute("code", code)
        .attribute("message", message)
        .text(message);
    return xmlReply(xml.finish(), status);
}

SvcHttpResponse SvcPivraService::refuse(unsigned status, const std::string& why) {
    SvcHttpResponse r = errorReply(svc::code::BadRequest, why, status);
    // Announces that the connection will not be used for another request after this refusal.
    r.headers.emplace_back("Connection", "close");
    return r;
}

// Puts the service's base address before a local path. The listening port is read at each call, so
// the result follows the port in force at that moment. Text without a leading slash, including an
// empty one, is returned as it is; requestConfig relies on that to leave out addresses that are
// not set.
std::string SvcPivraService::absolute(const std::string& pathOrUrl) const {
    if (!pathOrUrl.empty() && pathOrUrl[0] == '/')
        return m_settings.baseUrl(m_listeningPort.load()) + pathOrUrl;
    return pathOrUrl;
}

SvcHttpResponse SvcPivraService::handle(const SvcHttpRequest& request) {
    const std::string& path = request.path;
    // The prefix decides before the method does, so a GET under /pivra/ gets an XML error and not
    // a portal page.
    if (path.compare(0, std::char_traits<char>::length(kPivraPrefix), kPivraPrefix) == 0) {
        if (request.method != "POST") {
            SvcHttpResponse r =
                errorReply(svc::code::BadRequest, "Pivra requests are POST requests", 405);
            // HTTP requires a 405 reply to name the methods that are allowed.
            r.headers.emplace_back("Allow", "POST");
            return r;
        }
        return pivra(request, path.substr(std::char_traits<char>::length(kPivraPrefix)));
    }
    if (request.method == "GET" || request.method == "HEAD")
        return get(request);
    SvcHttpResponse r = m_portal.message(405, "Not allowed", "This address only answers GET.");
    r.status = 405;
    r.headers.emplace_back("Allow", "GET, HEAD");
    return r;
}

// Checks run from cheap to costly: endpoint name, form, token, and only then deciphering. A
// request method can therefore count on a complete form, a matching token and a readable identity.
SvcHttpResponse SvcPivraService::pivra(const SvcHttpRequest& request, const std::string& endpoint) {
    using Endpoint = SvcHttpResponse (SvcPivraService::*)(const SvcForm&);
    // Requests that need the form but not the client's identity. An entry here is enough to make
    // such an endpoint known and to have it called.
    static const std::pair<const char*, Endpoint> kPlain[] = {
        {"RequestList1", &SvcPivraService::requestList},
        {"RequestSmoid1", &SvcPivraService::requestSmoid},
        {"RequestAdvert1", &SvcPivraService::requestAdvert},
    };
    // Endpoints that also need the identity are named here and again in the branches below; both
    // places must be changed together. A name missing here is answered with 404 even if a branch
    // exists.
    bool known = endpoint == "RequestConfig1" || endpoint == "DoRecognition1" ||
                 endpoint == "RequestResults1";
    for (const auto& [name, fn] : kPlain)
        known = known || endpoint == name;
    if (!known)
        return errorReply(svc::code::BadRequest, "no such request", 404);
    if (!request.hasForm || request.form == nullptr)
        return errorReply(svc::code::BadRequest, "the request is not a multipart form", 400);
    if (request.formStatus != SvcMultipartStatus::Ok)
        return errorReply(svc::code::BadRequest, svcMultipartStatusText(request.formStatus), 400);
    const SvcForm& form = *request.form;

    // Only our own clients: the token proves the client holds our key.
    std::optional<std::string> token = form.text("cryptToken");
    const std::string& expected = m_crypt->cryptToken();
    // The lengths are compared first because CRYPTO_memcmp reads the same number of bytes from
    // both sides. Its running time does not depend on where they differ.
    if (!token || token->size() != expected.size() ||
        CRYPTO_memcmp(token->data(), expected.data(), expected.size()) != 0)
        return errorReply(svc::code::BadToken, "This client is not allowed to use the service.");

    Identity id;
    id.address = request.peer;
    id.service = form.text("service").value_or("");
    id.language = form.text("language").value_or("");
    // Pairs each enciphered form field with the member that receives its plain text, so a further
    // field needs just one more entry.
    struct Enciphered {
        const char* name;
        std::string* target;
    } enciphered[] = {{"deviceId", &id.deviceId},
                      {"deviceModel", &id.deviceModel},
                      {"applicationIdentifier", &id.applicationIdentifier},
                      {"userAgent", &id.userAgent}};
    for (const Enciphered& e : enciphered) {
        // An absent field leaves its member empty and is no error: a new client has no device
        // identifier yet. A field that is present but cannot be deciphered ends the whole request.
        std::optional<std::string> value = form.text(e.name);
        if (!value)
            continue;
        std::optional<std::string> plain = m_crypt->decipherText(*value);
        if (!plain)
            return errorReply(svc::code::BadRequest,
                              std::string("the field ") + e.name + " is not enciphered properly");
        *e.target = std::move(*plain);
    }

    // This must come before the service test below, because a client learns the service name from
    // this very reply.
    if (endpoint == "RequestConfig1")
        return requestConfig(form, id);
    // Every other request addresses the application service the configuration named.
    if (id.service != m_settings.appService)
        return errorReply(svc::code::BadRequest, "unknown service");
    if (endpoint == "DoRecognition1")
        return doRecognition(form, id);
    if (endpoint == "RequestResults1")
        return requestResults(form, id);
    for (const auto& [name, fn] : kPlain)
        if (endpoint == name)
            return (this->*fn)(form);
    // Reached only when a name is in the list of known endpoints but has no branch above.
    return errorReply(svc::code::Internal, "unhandled request", 500);
}

// Compares versions number by number, so 1.10.0 is newer than 1.9.5 although it sorts lower as
// text. An identifier or minimum that cannot be read gives false, so such a client is not told to
// upgrade.
bool SvcPivraService::olderThan(const std::string& applicationIdentifier,
                                const std::string& minVersion) {
    // The identifier is "<product>__<major>.<minor>.<build>/<channel>".
    auto parse = [](std::string_view text, std::array<uint32_t, 3>& v) {
        // Takes three numbers with a dot after the first two. "2.3.10/beta" fills v with 2, 3 and
        // 10 and leaves "/beta".
        for (size_t i = 0; i < 3; ++i) {
            auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v[i]);
            if (ec != std::errc())
                return false;
            text.remove_prefix(static_cast<size_t>(p - text.data()));
            if (i < 2) {
                if (text.empty() || text.front() != '.')
                    return false;
                text.remove_prefix(1);
            }
        }
        // Only the end of the text or a slash may follow the build number, so "2.3.10b" is not
        // accepted as a version.
        return text.empty() || text.front() == '/';
    };
    // Searching from the end allows a product name that itself contains "__".
    size_t sep = applicationIdentifier.rfind("__");
    std::array<uint32_t, 3> client{}, minimum{};
    if (sep == std::string::npos ||
        !parse(std::string_view(applicationIdentifier).substr(sep + 2), client) ||
        !parse(minVersion, minimum))
        return false;
    // Arrays compare from the first element on: {2, 3, 10} is below {2, 4, 0} because 3 < 4, and
    // the build number no longer matters.
    return client < minimum;
}

SvcHttpResponse SvcPivraService::requestConfig(const SvcForm& form, const Identity& id) {
    SvcXmlWriter xml;
    xml.open("vellixResponse").open("requestConfig1").open("elements");
    // Leaves out a setting that has no value, so a client sees either a key with content or no key
    // at all.
    auto config = [&](const char* key, const std::string& value) {
        if (!value.empty())
            xml.open("config").attribute("key", key).attribute("value", value).close();
    };
    // A client that has no device identifier yet sends none or "unknown".
    // A device that names its hardware (the unique identifier of the device,
    // else its serial number) gets the same identifier every time, so that
    // asking again adds no device; one that names neither gets a new one,
    // which is stored once the device tags with it (rememberDevice).
    if (id.deviceId.empty() || id.deviceId == "unknown") {
        // The word "unknown" counts as missing in both fields. Keying on it would give all devices
        // that send it one common identifier.
        std::string hardware = form.text("duid").value_or("");
        if (hardware.empty() || hardware == "unknown")
            hardware = form.text("imei").value_or("");
        if (hardware == "unknown")
            hardware.clear();
        std::string guid = hardware.empty() ? newAnonymousGuid(m_settings.keyMaterial)
                                            : guidFor(hardware, m_settings.keyMaterial);
        if (guid.empty())
            return errorReply(svc::code::Internal, "cannot assign a device identifier");
        if (!hardware.empty()) {
            std::string model =
                id.deviceModel.empty() ? form.text("imei").value_or("") : id.deviceModel;
            // Stored before the identifier is sent, so a device does not receive one that the
            // catalogue failed to keep. AlreadyExists is the normal result when the same device
            // asks again, as guidFor gives it the same identifier.
            HResult added = m_catalogue.addDevice(guid, model, std::time(nullptr));
            if (added.failed() && added != hr::AlreadyExists) {
                std::fprintf(stderr, "vellix-service: cannot store a new device in the catalogue\n");
                return errorReply(svc::code::Internal, "cannot assign a device identifier");
            }
        }
        config("guid", guid);
    }
    config("service", m_settings.appService);
    config("sampleseconds", std::to_string(m_settings.recordSeconds));
    config("chart", m_settings.chartList);
    config("recommendations", m_settings.similarPrefix);
    config("searchurl", absolute("/search"));
    config("portalurl", absolute("/portal"));
    config("advertfilter", m_settings.advertFilter);
    config("messageok", m_settings.noticeMessage);
    // Without an upgrade message the feature is off. With a message but no minimum version it goes
    // to every client; with a minimum, only to clients that olderThan finds below it.
    bool upgrade = !m_settings.upgradeMessage.empty() &&
                   (m_settings.minVersion.empty() ||
                    olderThan(id.applicationIdentifier, m_settings.minVersion));
    if (upgrade)
        config("messageko", m_settings.upgradeMessage);
    // These addresses belong to the two messages, so they are sent only when at least one message
    // is.
    if (upgrade || !m_settings.noticeMessage.empty()) {
        config("upgrade", absolute(m_settings.upgradeUrl));
        config("messageurl", absolute(m_settings.messageUrl));
        config("messageurly", m_settings.messageUrlYes);
        config("messageurln", m_settings.messageUrlNo);
    }
    return xmlReply(xml.finish());
}

void SvcPivraService::rememberDevice(const Identity& id) {
    // Only identifiers this service handed out without a hardware identity
    // are stored here (the others were at configuration); one made up by a
    // client is used for its results, never stored.
    if (!issuedAnonymously(id.deviceId, m_settings.keyMaterial) ||
        m_catalogue.knowsDevice(id.deviceId))
        return;
    const HResult added = m_catalogue.addDevice(id.deviceId, id.deviceModel, std::time(nullptr));
    // Another request of the same device may add the row between the query and this call, so
    // AlreadyExists is fine. Other failures are only logged: the sample is already queued, and the
    // client still gets its request number.
    if (added.failed() && added != hr::AlreadyExists)
        std::fprintf(stderr, "vellix-service: cannot store a new device in the catalogue\n");
}

// Turns an uploaded sample into a queued recognition and answers with its number. The steps depend
// on each other: check the length, decipher, cut off the padding, check the signature, then
// submit.
SvcHttpResponse SvcPivraService::doRecognition(const SvcForm& form, const Identity& id) {
    const SvcFormField* sample = form.field("sample");
    std::optional<uint32_t> sampleBytes = number(form.text("sampleBytes"));
    if (sample == nullptr || !sample->isFile || !sampleBytes)
        return errorReply(svc::code::BadRequest, "the request has no sample");
    // The file travels enciphered in whole blocks; sampleBytes is its true length.
    std::string bytes = sample->value;
    // A true length of 13 must arrive as 16 bytes: 16 - 13 = 3 is under a block, while 24 bytes
    // would leave 11 and be refused. The test for a larger sampleBytes stands before the
    // subtraction, which would otherwise wrap around.
    if (bytes.size() % 8 != 0 || *sampleBytes > bytes.size() || bytes.size() - *sampleBytes >= 8)
        return errorReply(svc::code::SampleContainer, "The sample's length is wrong.");
    // Deciphers in place, which is why the bytes were copied out of the constant form first.
    m_crypt->decipherData(
        std::span<uint8_t>(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    // Drops the padding of the last block so that the signature check sees only the real file.
    bytes.resize(*sampleBytes);

    VxSignature signature;
    SvcSignatureVerdict verdict = SvcSignatureCheck::check(
        reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), signature);
    if (verdict.serviceCode != 0) {
        const char* why = verdict.serviceCode == svc::code::SampleEmpty
                              ? "The sample holds no sound that can be matched."
                              : VxSignatureReader::errorText(verdict.readError);
        return errorReply(verdict.serviceCode, why);
    }
    // The device identifier is stored with the request, and requestResults must present the same
    // one. The signature is moved away and must not be used after this call.
    uint32_t requestId = m_queue.submit(std::move(signature), id.deviceId, id.address);
    if (requestId == 0)
        return errorReply(svc::code::Busy, "The service is busy. Please try again later.");
    // Comes after the queue has accepted the sample, so a sample refused as invalid or because the
    // service is busy leaves no device row.
    rememberDevice(id);
    SvcXmlWriter xml;
    xml.open("vellixResponse")
        .open("doRecognition1")
        .open("requestId")
        .attribute("id", requestId)
        .attribute("type", "signature");
    return xmlReply(xml.finish());
}

// Reads the three image sizes of a form. Each is 0 when missing or not a number, and writeTrack
// then leaves that image out.
SvcPivraService::ArtSizes SvcPivraService::artSizes(const SvcForm& form) {
    ArtSizes s;
    s.cover = clampArt(number(form.text("coverartSize")).value_or(0));
    s.thumb = clampArt(number(form.text("thumbartSize")).value_or(0));
    s.icon = clampArt(number(form.text("addoniconSize")).value_or(0));
    return s;
}

// Answers a poll. A result still pending and a number unknown for this device get different error
// codes, so the client can tell waiting from giving up. A finished recognition without a match is
// a success with an empty track list.
SvcHttpResponse SvcPivraService::requestResults(const SvcForm& form, const Identity& id) {
    std::optional<uint32_t> requestId = number(form.text("requestId"));
    if (!requestId)
        return errorReply(svc::code::BadRequest, "the request has no request number");
    SvcMatchOutcome outcome;
    switch (m_queue.poll(*requestId, id.deviceId, outcome)) {
    case SvcRecognitionQueue::State::Unknown:
        return errorReply(svc::code::UnknownRequest, "No such recognition request.");
    case SvcRecognitionQueue::State::Pending:
        return errorReply(svc::code::NotReady, "The result is not ready yet.");
    case SvcRecognitionQueue::State::Unavailable:
        return errorReply(svc::code::Busy, "The service is busy. Please try again later.");
    case SvcRecognitionQueue::State::Done:
        break;
    }
    if (outcome.failed)
        return errorReply(svc::code::Internal, "The recognition failed. Please try again later.");
    SvcXmlWriter xml;
    xml.open("vellixResponse").open("requestResults1");
    xml.open("request").attribute("requestId", *requestId).attribute("type", "signature").close();
    xml.open("tracks");
    // writeTrack returns false before it has written anything, so the document is still well
    // formed and can be finished with no track in it.
    if (outcome.matched && !writeTrack(xml, outcome.trackId, artSizes(form), Detail::Full)) {
        // A track removed since is no match; a catalogue that cannot be
        // read now must not look like one.
        SvcTrackInfo gone;
        // The second read finds out why the first one failed. Only NothingFound leads to the empty
        // list; any other result, even a success, ends in the error because the track was not
        // written.
        if (m_catalogue.track(outcome.trackId, gone) != hr::NothingFound)
            return errorReply(svc::code::Internal, "The result cannot be read now.");
    }
    return xmlReply(xml.finish());
}

SvcHttpResponse SvcPivraService::requestList(const SvcForm& form) {
    std::optional<std::string> listId = form.text("listId");
    uint32_t from = number(form.text("from")).value_or(0);
    // A missing or unreadable "for" counts as 0, which gives a page without tracks but still with
    // the total size.
    uint32_t count = std::min(number(form.text("for")).value_or(0), kMaxListPage);
    if (!listId)
        return errorReply(svc::code::BadRequest, "the request names no list");
    SvcTrackPage page;
    // Stays NothingFound when the name is neither the chart nor the prefix with a number, so both
    // cases end in the "No such list" reply.
    HResult r = hr::NothingFound;
    const std::string& prefix = m_settings.similarPrefix;
    if (*listId == m_settings.chartList) {
        // An empty prefix must be ruled out first, because it would match any list name. With a
        // prefix of "sim-", the name "sim-17" asks for tracks similar to track 17, and "sim-x" is
        // an unknown list.
        r = chartPage(from, count, page);
    } else if (!prefix.empty() && listId->compare(0, prefix.size(), prefix) == 0) {
        std::optional<uint32_t> trackId = number(listId->substr(prefix.size()));
        if (trackId) {
            r = m_catalogue.similar(*trackId, from, count, page);
            // A track that left the catalogue has no similar tracks: the list
            // exists and is empty, which clients show as "none found".
            if (r == hr::NothingFound) {
                page = SvcTrackPage{};
                r = hr::Ok;
            }
        }
    }
    if (r == hr::NothingFound)
        return errorReply(svc::code::UnknownList, "No such list.");
    if (r.failed())
        return errorReply(svc::code::Internal, "The list cannot be read now.");
    ArtSizes sizes = artSizes(form);
    SvcXmlWriter xml;
    xml.open("vellixResponse").open("requestList1");
    xml.open("request").attribute("from", from).attribute("for", count).close();
    // The size is that of the whole list and not of this page, so a client can tell whether more
    // pages follow.
    xml.open("list").attribute("size", page.total).open("tracks");
    // A track that cannot be read is skipped, so a page may hold fewer tracks than asked for.
    for (uint32_t id : page.trackIds)
        writeTrack(xml, id, sizes, Detail::List);
    return xmlReply(xml.finish());
}

// Fetches the complete chart and cuts the page out of it. With 120 tracks, from = 100 and count =
// 50 give the last 20 tracks and a total of 120; a start beyond the end gives an empty page with
// the same total. On failure `out` is left as it was.
HResult SvcPivraService::chartPage(uint32_t from, uint32_t count, SvcTrackPage& out) {
    SvcTrackPage all;
    HResult r = m_catalogue.weeklyChart(std::time(nullptr), m_settings.chartSeconds, all);
    if (r.failed())
        return r;
    out = SvcTrackPage{};
    out.total = static_cast<uint32_t>(all.trackIds.size());
    for (size_t i = from; i < all.trackIds.size() && out.trackIds.size() < count; ++i) {
        out.trackIds.push_back(all.trackIds[i]);
        // Keeps counts as long as trackIds, so the same index fits both; a track without a count
        // gets 0.
        out.counts.push_back(i < all.counts.size() ? all.counts[i] : 0);
    }
    return hr::Ok;
}

SvcHttpResponse SvcPivraService::requestSmoid(const SvcForm& form) {
    std::optional<std::string> smoid = form.text("smoid");
    constexpr std::string_view kPrefix = "track:";
    std::optional<uint32_t> trackId;
    // Accepts only the form "track:17", which gives track 17. Other text leaves trackId unset and
    // is refused below.
    if (smoid && smoid->compare(0, kPrefix.size(), kPrefix) == 0)
        trackId = number(smoid->substr(kPrefix.size()));
    if (!trackId)
        return errorReply(svc::code::BadRequest, "the request names no track");
    SvcXmlWriter xml;
    xml.open("vellixResponse").open("requestSmoid1");
    if (!writeTrack(xml, *trackId, artSizes(form), Detail::Full))
        return errorReply(svc::code::UnknownTrack, "No such track.");
    return xmlReply(xml.finish());
}

SvcHttpResponse SvcPivraService::requestAdvert(const SvcForm& form) {
    std::optional<std::string> screen = form.text("screen");
    // A missing or unknown screen becomes 0. Such a request passes the filter and goes to the
    // catalogue without a particular screen.
    uint32_t bit = screen ? screenBit(*screen) : 0;
    if (bit == 63)
        bit = 0; // "all" is a filter word, not a screen
    // The filter names the screens that show no advert. "list,tag" gives the mask 2 | 4 = 6; the
    // screen "tag" has bit 4, and 6 & 4 is not 0, so it gets none.
    if (bit != 0 && (screenMask(m_settings.advertFilter) & bit) != 0)
        return errorReply(svc::code::NoAdvert, "No advert for this screen.");
    // Uses the same defaults and range as advertImage, so the size written into the address is the
    // size that address delivers.
    uint32_t width = std::clamp<uint32_t>(number(form.text("frameW")).value_or(480), 16, 2048);
    uint32_t height = std::clamp<uint32_t>(number(form.text("frameH")).value_or(96), 16, 2048);
    SvcAdvert advert;
    HResult r = m_catalogue.advertFor(bit, advert);
    if (r == hr::NothingFound)
        return errorReply(svc::code::NoAdvert, "No advert for this screen.");
    if (r.failed())
        return errorReply(svc::code::Internal, "The advert cannot be read now.");
    SvcXmlWriter xml;
    xml.open("vellixResponse").open("requestAdvert1").open("advert").attribute("id", advert.id);
    xml.open("image")
        .attribute("encoding", "url")
        .attribute("type", "image/jpeg")
        .text(absolute("/advert/" + std::to_string(advert.id) + ".jpg?w=" + std::to_string(width) +
                       "&h=" + std::to_string(height)))
        .close();
    xml.element("location", absolute(advert.location));
    xml.element("text", advert.text);
    return xmlReply(xml.finish());
}

// Returns a scaled image as Base64 text, from the cache if possible. On a hit neither bytes nor
// sizes are looked at, so the key must name everything that shapes the result: the image, its
// size, its variant and, where it can change, its version.
std::string SvcPivraService::scaledBase64(const std::string& key, const std::string& bytes,
                                          unsigned w, unsigned h, bool png) {
    {
        std::lock_guard lock(m_cacheMutex);
        auto it = m_cache.find(key);
        if (it != m_cache.end()) {
            // The list runs from the most to the least recently used entry. splice moves the node
            // without copying it, so the iterators held in the map stay valid.
            m_cacheOrder.splice(m_cacheOrder.begin(), m_cacheOrder, it->second);
            return it->second->second;
        }
    }
    // Scaling runs without the lock, so a slow image does not hold up other threads.
    std::string encoded = Base64Encode(SvcArtwork::scaled(
        bytes, w, h, png ? SvcArtwork::Encoding::Png : SvcArtwork::Encoding::Jpeg));
    std::lock_guard lock(m_cacheMutex);
    // Two threads may have scaled the same image at the same time. The second finds the key
    // present and inserts nothing, which keeps one list node for each map entry.
    if (m_cache.count(key) == 0) {
        m_cacheOrder.emplace_front(key, encoded);
        m_cache[key] = m_cacheOrder.begin();
        // Each call adds at most one entry, so removing one is enough to return to the limit. The
        // map entry must go first, because its key is read from the list node that pop_back
        // destroys.
        if (m_cache.size() > kCacheEntries) {
            m_cache.erase(m_cacheOrder.back().first);
            m_cacheOrder.pop_back();
        }
    }
    return encoded;
}

// Writes one track element into a document the caller has begun. False is returned only before the
// first write, so the caller can still use the document. Parts that cannot be read later, such as
// artwork or add-ons, are left out without failing the track. Detail::List leaves out the cover,
// the add-ons and the sharing texts.
bool SvcPivraService::writeTrack(SvcXmlWriter& xml, uint32_t trackId, const ArtSizes& sizes,
                                 Detail detail) {
    SvcTrackInfo t;
    if (m_catalogue.track(trackId, t) != hr::Ok)
        return false;
    xml.open("track").attribute("id", t.id);
    xml.element("ttitle", t.title);
    if (!t.subtitle.empty())
        xml.element("tsubtitle", t.subtitle);
    xml.open("tartists");
    for (const SvcArtist& a : t.artists)
        xml.open("tartist").attribute("id", a.id).text(a.name).close();
    xml.close();
    if (!t.label.empty())
        xml.element("tlabel", t.label);
    // A sub-genre is written together with its parent, a genre alone as plain text with its
    // number, and a track without either gets no genre element.
    if (t.subGenreId != 0) {
        xml.open("tgenre");
        xml.open("tparentGenre").attribute("id", t.genreId).text(t.genre).close();
        xml.open("tsubGenre").attribute("id", t.subGenreId).text(t.subGenre).close();
        xml.close();
    } else if (t.genreId != 0) {
        xml.open("tgenre").attribute("id", t.genreId).text(t.genre).close();
    }
    if (!t.album.empty())
        xml.element("talbum", t.album);
    // The client keeps and shows the product, not the album: a track with
    // no product of its own is sold on its album.
    if (!t.product.empty())
        xml.element("tproduct", t.product);
    else if (!t.album.empty())
        xml.element("tproduct", t.album);

    SvcImage art;
    bool haveArt = false;
    auto artElement = [&](const char* name, unsigned size) {
        if (size == 0)
            return;
        // As links, the artwork is neither read nor scaled here; the client fetches it from the
        // address that artImage answers.
        if (m_settings.artAsLinks) {
            xml.open(name)
                .attribute("encoding", "url")
                .text(absolute("/art/" + std::to_string(t.artId) + "?size=" + std::to_string(size)))
                .close();
            return;
        }
        // Cover and thumbnail share one image, so it is read from the catalogue once and only if a
        // size was asked for.
        if (!haveArt) {
            if (m_catalogue.art(t.artId, art) != hr::Ok)
                return;
            haveArt = true;
        }
        std::string data =
            scaledBase64("art:" + std::to_string(t.artId) + ":" + std::to_string(size), art.bytes,
                         size, size, false);
        if (!data.empty())
            xml.open(name).attribute("encoding", "base64").text(data).close();
    };
    if (detail == Detail::Full)
        artElement("tcoverart", sizes.cover);
    artElement("tthumbart", sizes.thumb);

    if (detail == Detail::Full) {
        std::vector<SvcAddOn> addOns;
        if (m_catalogue.addOns(t.id, addOns) == hr::Ok && !addOns.empty()) {
            xml.open("addOns");
            for (const SvcAddOn& a : addOns) {
                xml.open("addOn")
                    .attribute("addOnId", a.id)
                    .attribute("typeId", a.typeId)
                    .attribute("typeName", a.typeName);
                // Must come before the content element is opened, since attributes belong to the
                // start of the addOn element.
                if (!a.providerName.empty())
                    xml.attribute("providerName", a.providerName);
                xml.open("content")
                    .attribute("type", a.contentType)
                    .text(absolute(a.content))
                    .close();
                xml.element("caption", a.caption);
                SvcImage plain, focus;
                // The icon is written only when both its plain and its focus picture exist and can
                // be scaled, so a client does not receive half a pair.
                if (sizes.icon != 0 && !a.providerName.empty() &&
                    m_catalogue.providerIcon(a.providerName, false, plain) == hr::Ok &&
                    m_catalogue.providerIcon(a.providerName, true, focus) == hr::Ok) {
                    // The version in the key makes a changed icon miss the cache. The old entry is
                    // no longer asked for under the new version and drops out as others are used.
                    std::string key = "icon:" + a.providerName + ":" +
                                      std::to_string(a.iconVersion) + ":" +
                                      std::to_string(sizes.icon);
                    std::string p =
                        scaledBase64(key + ":plain", plain.bytes, sizes.icon, sizes.icon, true);
                    std::string f =
                        scaledBase64(key + ":focus", focus.bytes, sizes.icon, sizes.icon, true);
                    if (!p.empty() && !f.empty()) {
                        xml.open("icon")
                            .attribute("encoding", "base64")
                            .attribute("type", "image/png")
                            .attribute("version", a.iconVersion);
                        xml.element("plain", p).element("focus", f).close();
                    }
                }
                xml.close();
            }
            xml.close();
        }
        xml.open("extended").open("shareId");
        xml.element("subject", t.shareSubject).element("message", t.shareMessage);
        xml.close().close();
    }
    xml.close();
    return true;
}

// Serves the addresses writeTrack makes when artwork is sent as links. The image is scaled anew
// for each request, without the Base64 cache. A missing size or one that is no number gives 150.
SvcHttpResponse SvcPivraService::artImage(const SvcHttpRequest& request, uint32_t artId) {
    unsigned size = imageSize(request.argument("size"), 150);
    SvcImage art;
    if (m_catalogue.art(artId, art) != hr::Ok)
        return SvcHttpResponse{404, kHtmlType, "not found\n", {}};
    std::string jpeg = SvcArtwork::scaled(art.bytes, size, size, SvcArtwork::Encoding::Jpeg);
    if (jpeg.empty())
        return SvcHttpResponse{500, kHtmlType, "the image cannot be scaled\n", {}};
    return SvcHttpResponse{200, "image/jpeg", std::move(jpeg), {}};
}

SvcHttpResponse SvcPivraService::advertImage(const SvcHttpRequest& request, uint32_t advertId) {
    // The range is applied again here because an address may carry sizes that requestAdvert did
    // not write.
    auto dimension = [&](const char* name, unsigned fallback) {
        const std::string* text = request.argument(name);
        return std::clamp<unsigned>(text ? number(*text).value_or(fallback) : fallback, 16, 2048);
    };
    SvcAdvert advert;
    if (m_catalogue.advert(advertId, advert) != hr::Ok)
        return SvcHttpResponse{404, kHtmlType, "not found\n", {}};
    unsigned w = dimension("w", 480), h = dimension("h", 96);
    std::string jpeg = SvcArtwork::scaled(advert.image.bytes, w, h, SvcArtwork::Encoding::Jpeg);
    if (jpeg.empty())
        return SvcHttpResponse{500, kHtmlType, "the image cannot be scaled\n", {}};
    return SvcHttpResponse{200, "image/jpeg", std::move(jpeg), {}};
}

SvcHttpResponse SvcPivraService::providerIcon(const SvcHttpRequest& request) {
    const std::string* name = request.argument("provider");
    const std::string* focus = request.argument("focus");
    unsigned size = imageSize(request.argument("size"), 60);
    SvcImage icon;
    // The name is tested before it is dereferenced. Only "focus=1" selects the focus picture; a
    // missing argument or another value gives the plain one.
    if (name == nullptr || m_catalogue.providerIcon(*name, focus && *focus == "1", icon) != hr::Ok)
        return SvcHttpResponse{404, kHtmlType, "not found\n", {}};
    std::string png = SvcArtwork::scaled(icon.bytes, size, size, SvcArtwork::Encoding::Png);
    if (png.empty())
        return SvcHttpResponse{500, kHtmlType, "the image cannot be scaled\n", {}};
    return SvcHttpResponse{200, "image/png", std::move(png), {}};
}

// The portal is asked first, so a path it answers never reaches the image addresses. Paths such as
// "/art/" or "/art/abc" hold no number, match nothing and end in the 404 page.
SvcHttpResponse SvcPivraService::get(const SvcHttpRequest& request) {
    const std::string& path = request.path;
    if (std::optional<SvcHttpResponse> portal = m_portal.page(request))
        return std::move(*portal);
    if (auto id = pathNumber(path, "/art/"))
        return artImage(request, *id);
    if (auto id = pathNumber(path, "/advert/", ".jpg"))
        return advertImage(request, *id);
    if (path == "/icon")
        return providerIcon(request);
    return m_portal.message(404, "Not found", "There is nothing at this address.");
}
