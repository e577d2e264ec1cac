// The service's HTTP/1.1 server, on libmicrohttpd.
//
// It owns the listening socket and a pool of threads that read requests,
// keep connections alive between requests and run the handler. Limits keep
// one client from exhausting the service: total connections, connections
// per client address, an idle time-out, deadlines for the request head and
// body however slowly they trickle in (SvcConnectionWatch), the memory a
// connection may use for its request head (so over-long headers are
// refused), and the body size. Framing that could be read two ways (a
// malformed or repeated Content-Length) and escaped NUL bytes in the address
// are refused with 400 before the handler sees the request.
// Request bodies of multipart forms are parsed while they arrive; the
// handler sees the finished form. Other bodies are not kept.
//
// It is not a router: one handler receives every request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/HResult.h"
#include "service/protocol/SvcForm.h"
#include "service/protocol/SvcMultipartParser.h"

struct MHD_Daemon;
class SvcConnectionWatch;

struct SvcHttpRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> query;   // decoded arguments of the address
    std::map<std::string, std::string> headers; // names in lower case
    std::string peer;                           // client address
    // Multipart body: the form, and how its parsing ended.
    bool hasForm = false;
    SvcMultipartStatus formStatus = SvcMultipartStatus::Ok;
    const SvcForm* form = nullptr;
    bool otherBody = false; // a body that was not a multipart form

    const std::string* header(const std::string& lowerName) const;
    const std::string* argument(const std::string& name) const;
};

struct SvcHttpResponse {
    unsigned status = 200;
    std::string contentType;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
};

class SvcHttpServer {
public:
    class Handler {
    public:
        virtual ~Handler() = default;
        // Called on a pool thread, for several requests at once.
        virtual SvcHttpResponse handle(const SvcHttpRequest& request) = 0;
        // The reply to a body over the size limit or a request the server
        // refuses before the handler sees it.
        virtual SvcHttpResponse refuse(unsigned status, const std::string& why) = 0;
    };

    struct Options {
        std::string address = "127.0.0.1";
        uint16_t port = 8080; // 0 picks a free port
        unsigned threads = 4;
        unsigned maxConnections = 1024;
        unsigned maxConnectionsPerClient = 256;
        unsigned timeoutSeconds = 30;
        unsigned headSeconds = 5; // the whole request head must arrive within this
        size_t maxBodyBytes = 64 * 1024;
        size_t maxTextFieldBytes = 2048;
        size_t maxFileBytes = 32 * 1024;
        size_t connectionMemoryBytes = 32 * 1024; // bounds the request head
        // Called once for every request answered, on a pool thread, after
        // the reply went out (or the connection ended): method, path,
        // status and the seconds from the request's head to its end.
        std::function<void(const SvcHttpRequest& request, unsigned status, double seconds)>
            onAnswered;
    };

    SvcHttpServer();
    ~SvcHttpServer();
    SvcHttpServer(const SvcHttpServer&) = delete;
    SvcHttpServer& operator=(const SvcHttpServer&) = delete;

    // Binds and starts serving; `handler` must outlive the server.
    [[nodiscard]] HResult start(const Options& options, Handler& handler, std::string& error);
    // Stops accepting, ends the connections and joins the threads.
    void stop();
    // The port actually bound.
    uint16_t port() const { return m_port; }

    struct Context; // per request, internal

private:
    Options m_options;
    Handler* m_handler = nullptr;
    std::unique_ptr<SvcConnectionWatch> m_watch;
    MHD_Daemon* m_daemon = nullptr;
    uint16_t m_port = 0;

    friend struct SvcHttpServerAccess;
};
