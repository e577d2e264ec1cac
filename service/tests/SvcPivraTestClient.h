// A Pivra client for tests and benchmarks of the service: multipart POSTs
// as the phone sends them (identity fields and the sample enciphered with
// keys derived from the shared secrets, keep-alive), and replies parsed
// with expat into a flat list of elements that tests can query by path.
//
// Deliberately independent of the application's own request client, so
// that the service is checked against the wire format itself.
#pragma once

#include <curl/curl.h>
#include <expat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "wire/CryptContext.h"
#include "wire/PivraKeys.h"

namespace svctest {

inline const char* kBoundary = "p4J575sJ0WzB86aE";

// One element of a reply, flattened: path, attributes and text.
struct Element {
    std::string path;
    std::map<std::string, std::string> attributes;
    std::string text;
};

// Parses a reply with expat; every element in document order.
struct Reply {
    // Stays 0 when the transfer itself failed, so a test can tell no answer from an HTTP error.
    long status = 0;
    std::string contentType;
    std::string body;
    std::vector<Element> elements;
    // Also false when the reply was not text/xml, since parse() is not called then.
    bool wellFormed = false;

    // Matches the whole path from the root, not a suffix. The pointers lead into `elements`, so
    // they hold only while this Reply lives and its list is unchanged.
    std::vector<const Element*> all(const std::string& path) const {
        std::vector<const Element*> out;
        for (const Element& e : elements)
            if (e.path == path)
                out.push_back(&e);
        return out;
    }
    const Element* first(const std::string& path) const {
        auto v = all(path);
        return v.empty() ? nullptr : v[0];
    }
    // A missing element or attribute comes back as a readable marker, so a failed comparison in a
    // test prints what was lacking instead of crashing on a null pointer.
    std::string attr(const std::string& path, const std::string& name) const {
        const Element* e = first(path);
        if (!e)
            return "<missing " + path + ">";
        auto it = e->attributes.find(name);
        return it == e->attributes.end() ? "<no " + name + ">" : it->second;
    }
    // 0 means there is no error element. An error element without a `code` attribute, or with one
    // that is not a number, throws; the text is read as decimal.
    uint32_t errorCode() const {
        const Element* e = first("vellixResponse/error");
        return e ? static_cast<uint32_t>(std::stoul(e->attributes.at("code"))) : 0;
    }

    // Expat calls the handlers while it reads `body`. `stack` holds the names of the elements now
    // open and `open` their places in `elements`; both grow and shrink together. Places are kept
    // rather than pointers because push_back may move the elements.
    void parse() {
        struct State {
            Reply* reply;
            std::vector<std::string> stack;
            std::vector<size_t> open;
        } state{this, {}, {}};
        XML_Parser p = XML_ParserCreate("UTF-8");
        XML_SetUserData(p, &state);
        XML_SetElementHandler(
            p,
            [](void* ud, const XML_Char* name, const XML_Char** attrs) {
                auto* s = static_cast<State*>(ud);
                s->stack.push_back(name);
                Element e;
                // Joins the open names with slashes: `error` inside `vellixResponse` becomes
                // "vellixResponse/error", and the root has no leading slash.
                for (size_t i = 0; i < s->stack.size(); ++i)
                    e.path += (i ? "/" : "") + s->stack[i];
                // Expat gives names and values by turns and ends the array with a null.
                for (size_t i = 0; attrs[i]; i += 2)
                    e.attributes[attrs[i]] = attrs[i + 1];
                s->reply->elements.push_back(e);
                s->open.push_back(s->reply->elements.size() - 1);
            },
            [](void* ud, const XML_Char*) {
                auto* s = static_cast<State*>(ud);
                s->stack.pop_back();
                s->open.pop_back();
            });
        // Expat may deliver one text in several pieces, hence the append. Text belongs to the
        // innermost open element: <a>x<b>y</b>z</a> gives "xz" for a and "y" for a/b.
        XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char* text, int len) {
            auto* s = static_cast<State*>(ud);
            if (!s->open.empty())
                s->reply->elements[s->open.back()].text.append(text, static_cast<size_t>(len));
        });
        // The final 1 says that this is the whole document, so a reply cut short counts as
        // malformed. Elements read before an error stay in the list.
        wellFormed = XML_Parse(p, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_OK;
        XML_ParserFree(p);
    }
};

// libcurl takes any count other than the one it passed as a failure and ends the transfer, so the
// full size is returned.
inline size_t appendBody(char* data, size_t size, size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// A client as the phone is one: keys derived from the shared secrets.
class Client {
public:
    explicit Client(uint16_t port) : m_port(port) {
        pivra::RequestKeys keys;
        pivra::DeriveRequestKeys(pivra::DefaultCipherLevel, pivra::DefaultKeyDerivationKey,
                                 pivra::DefaultKeyMaterial, keys);
        m_crypt = CryptContext::create(pivra::DefaultCipherLevel, keys.key, keys.token);
        m_curl = curl_easy_init();
    }
    // Frees the handle and closes its connections. The unique_ptr member keeps a Client from being
    // copied, so this happens once per handle.
    ~Client() { curl_easy_cleanup(m_curl); }

    struct Part {
        std::string name;
        std::string value;
        std::string fileName; // a file part when set
    };

    std::string token() const { return m_crypt->cryptToken(); }
    std::string encipher(const std::string& text) const { return m_crypt->encipherText(text); }
    std::vector<uint8_t> encipher(const std::vector<uint8_t>& data) const {
        return m_crypt->encipherData(data);
    }

    // The identity fields of every request, then the request's own.
    std::vector<Part> identity(const std::string& service, const std::string& deviceId = "") const {
        // These three go in the clear; the fields added below are enciphered.
        std::vector<Part> parts = {
            {"service", service, ""}, {"language", "en_US", ""}, {"cryptToken", token(), ""}};
        // An empty id leaves the field out altogether, which differs from sending an empty one.
        if (!deviceId.empty())
            parts.push_back({"deviceId", encipher(deviceId), ""});
        parts.push_back({"deviceModel", encipher("Test Phone"), ""});
        parts.push_back({"applicationIdentifier",
                         encipher("VellixId_Halvane_Zelt__" + m_version + "/MSFT"), ""});
        parts.push_back({"userAgent", encipher("Test/Linux (x)"), ""});
        return parts;
    }

    // Each part is a delimiter line, its headers, an empty line and the value. Values go in as
    // they are, so binary data in a std::string passes unchanged, zero bytes included.
    static std::string multipart(const std::vector<Part>& parts) {
        std::string body;
        for (const Part& p : parts) {
            body += std::string("--") + kBoundary + "\r\nContent-Disposition: form-data; name=\"" +
                    p.name + "\"";
            if (!p.fileName.empty())
                body +=
                    "; filename=\"" + p.fileName + "\"\r\nContent-Type: application/octet-stream";
            body += "\r\n\r\n" + p.value + "\r\n";
        }
        return body + "--" + kBoundary + "--";
    }

    enum class Framing { Length, Chunked };

    Reply post(const std::string& path, const std::string& body,
               const std::string& contentType = std::string("multipart/form-data; boundary=") +
                                                kBoundary,
               Framing framing = Framing::Length) {
        Reply r;
        curl_slist* headers = curl_slist_append(nullptr, ("Content-Type: " + contentType).c_str());
        headers = curl_slist_append(headers, "Connection: Keep-Alive");
        // A header without a value removes it: libcurl might otherwise send "Expect: 100-continue"
        // with a larger body and wait for the server's go-ahead.
        headers = curl_slist_append(headers, "Expect:");
        curl_easy_reset(m_curl);
        curl_easy_setopt(m_curl, CURLOPT_URL, url(path).c_str());
        curl_easy_setopt(m_curl, CURLOPT_POST, 1L);
        // The read callback's place in the body. It lives on this stack frame, which is enough
        // because perform() returns only when the transfer is over.
        struct Source {
            const std::string* body;
            size_t at;
        } source{&body, 0};
        if (framing == Framing::Chunked) {
            // A body without a length, sent in pieces as it is read.
            headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
            curl_easy_setopt(m_curl, CURLOPT_READDATA, &source);
            curl_easy_setopt(
                m_curl, CURLOPT_READFUNCTION,
                +[](char* out, size_t size, size_t n, void* ud) -> size_t {
                    auto* src = static_cast<Source*>(ud);
                    // At most 1000 bytes a call: a body of 2500 goes out as 1000, 1000 and 500,
                    // and the 0 of the fourth call ends it.
                    size_t take =
                        std::min(size * n, std::min<size_t>(1000, src->body->size() - src->at));
                    std::memcpy(out, src->body->data() + src->at, take);
                    src->at += take;
                    return take;
                });
        } else {
            // libcurl keeps only the pointer, so `body` must outlive perform(). The size is set as
            // well, because without it the body would end at its first zero byte.
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDS, body.data());
            curl_easy_setopt(m_curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
        }
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &r.body);
        // A service that hangs fails the test after ten seconds instead of blocking it.
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 10L);
        perform(r);
        // Only after the transfer, since libcurl uses the list without copying it.
        curl_slist_free_all(headers);
        return r;
    }

    Reply pivra(const std::string& endpoint, const std::vector<Part>& fields,
                const std::string& deviceId = "DEV-1",
                const std::string& service = "cn=V1,cn=Recognition,cn=Vellix,cn=services") {
        std::vector<Part> parts = identity(service, deviceId);
        parts.insert(parts.end(), fields.begin(), fields.end());
        return post("/pivra/" + endpoint, multipart(parts));
    }

    Reply get(const std::string& path, bool head = false) {
        Reply r;
        curl_easy_reset(m_curl);
        curl_easy_setopt(m_curl, CURLOPT_URL, url(path).c_str());
        if (head)
            curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, appendBody);
        curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, &r.body);
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 10L);
        perform(r);
        return r;
    }

    // The phone's closing request: HEAD / with "Connection: close".
    long closingHead() {
        // Does not go through perform(), as only the status is wanted; 0 means that the request
        // failed.
        curl_slist* headers = curl_slist_append(nullptr, "Connection: close");
        curl_easy_reset(m_curl);
        curl_easy_setopt(m_curl, CURLOPT_URL, url("/").c_str());
        curl_easy_setopt(m_curl, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(m_curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(m_curl, CURLOPT_TIMEOUT, 10L);
        bindSource();
        long status = 0;
        if (curl_easy_perform(m_curl) == CURLE_OK)
            curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(headers);
        return status;
    }

    void setVersion(const std::string& v) { m_version = v; }
    // Connects from this loopback address (127.x.y.z) instead of 127.0.0.1,
    // as another client machine would.
    void setSourceAddress(const std::string& address) { m_source = address; }
    // Options set here last only until the next request, which resets the handle.
    CURL* handle() { return m_curl; }

private:
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(m_port) + path;
    }
    // Must follow curl_easy_reset, which would clear it, so it runs just before each transfer. The
    // "host!" prefix makes libcurl read the text as an address, not as the name of a network
    // interface.
    void bindSource() {
        if (!m_source.empty())
            curl_easy_setopt(m_curl, CURLOPT_INTERFACE, ("host!" + m_source).c_str());
    }
    void perform(Reply& r) {
        bindSource();
        if (curl_easy_perform(m_curl) != CURLE_OK)
            return;
        curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &r.status);
        char* type = nullptr;
        // The pointer is null when the reply has no such header, and the text belongs to libcurl,
        // so it is copied at once.
        curl_easy_getinfo(m_curl, CURLINFO_CONTENT_TYPE, &type);
        r.contentType = type ? type : "";
        // A search rather than a comparison, because a charset may follow the type.
        if (r.contentType.find("text/xml") != std::string::npos)
            r.parse();
    }

    uint16_t m_port;
    std::unique_ptr<CryptContext> m_crypt;
    CURL* m_curl;
    std::string m_version = "2.1.0";
    std::string m_source;
};

} // namespace svctest
