/*
 * Runs a libmicrohttpd daemon and turns its callbacks into at most one handler call for each
 * request. requestLine sees the raw address first; access then runs once for the head, again for
 * each piece of body and a last time with no data, when the reply is made; completed ends the
 * request. A Context kept in the library's per-request pointer carries the state between these
 * calls, while the watch's record in the socket context lives as long as the connection. The watch
 * has to exist before the daemon starts and go after it stops.
 */
#include "service/server/SvcHttpServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>

#include "service/server/SvcConnectionWatch.h"

// The lookup is exact and collectHeader stores names in lower case, so "content-type" can match
// but "Content-Type" cannot. The pointer leads into the map and is good only as long as the
// request.
const std::string* SvcHttpRequest::header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? nullptr : &it->second;
}

// Null means the argument is absent; one sent without a value gives a pointer to an empty string.
// Unlike header names, argument names keep their case.
const std::string* SvcHttpRequest::argument(const std::string& name) const {
    auto it = query.find(name);
    return it == query.end() ? nullptr : &it->second;
}

// Everything one request needs between the calls libmicrohttpd makes for it.
struct SvcHttpServer::Context {
    // Its form pointer borrows from the form member below, so the two must be changed together.
    SvcHttpRequest request;
    // Declared before the parser, which is built on it, so that it is destroyed after the parser.
    std::unique_ptr<SvcForm> form;
    std::unique_ptr<SvcMultipartParser> parser;
    // Body bytes received so far, counted as they arrive because a chunked body announces no
    // length.
    size_t bodyBytes = 0;
    // Set once a refusal is queued; later access calls then drop what arrives and queue no second
    // reply.
    bool refused = false;
    // Taken when the first access call makes the context, so the time the head took to arrive is
    // not included.
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    unsigned status = 0; // of the reply queued, for the request log
    bool tooLarge = false; // the body grew past the limit: 413 once it has ended
    // Content-Length headers as sent, in order: a request may carry several.
    std::vector<std::string> contentLengths;
};

// The library wants plain C function pointers, so the callbacks are static and get the server
// through cls. Being a friend of SvcHttpServer lets them use its private members.
struct SvcHttpServerAccess {
    static MHD_Result queue(MHD_Connection* connection, SvcHttpServer::Context* ctx,
                            const SvcHttpResponse& reply) {
        ctx->status = reply.status;
        // The library copies the body, because reply is usually a temporary that is gone before
        // the sending ends.
        MHD_Response* response = MHD_create_response_from_buffer(
            reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
        if (response == nullptr)
            return MHD_NO;
        if (!reply.contentType.empty())
            MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE,
                                    reply.contentType.c_str());
        for (const auto& [name, value] : reply.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        MHD_Result r = MHD_queue_response(connection, reply.status, response);
        // Gives up only this function's reference; a queued response is kept by the library until
        // it has been sent.
        MHD_destroy_response(response);
        return r;
    }

    // Stores one query argument. emplace keeps the first of a repeated name, so "?a=1&a=2" leaves
    // a as "1".
    static MHD_Result collect(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* map = static_cast<std::map<std::string, std::string>*>(cls);
        if (key != nullptr)
            map->emplace(key, value ? value : "");
        // MHD_YES asks the library for the next value; MHD_NO would end the walk early.
        return MHD_YES;
    }

    static MHD_Result collectHeader(void* cls, MHD_ValueKind, const char* key, const char* value) {
        auto* ctx = static_cast<SvcHttpServer::Context*>(cls);
        if (key == nullptr)
            return MHD_YES;
        std::string name(key);
        // The lambda takes an unsigned char because std::tolower is undefined for negative values,
        // which a plain char above 127 may be.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // The map keeps only the first header of a name, so each Content-Length is also listed
        // here for contentLengthValid to compare. This has to come before name is moved from
        // below.
        if (name == "content-length")
            ctx->contentLengths.emplace_back(value ? value : "");
        ctx->request.headers.emplace(std::move(name), value ? value : "");
        return MHD_YES;
    }

    // The body length the request announces: none, one, or a reason to
    // refuse. Several Content-Length headers that differ, or one that is not
    // a plain decimal number, could be read differently by a proxy in front
    // of us (request smuggling); they are refused, not guessed at.
    static bool contentLengthValid(const std::vector<std::string>& lengths) {
        // An empty list passes, as does "12" sent twice. "12" with "13", "+5", or "10" with "010"
        // fail, since the comparison is on the text and not on the number.
        for (const std::string& length : lengths) {
            // Nineteen digits reach at most 9999999999999999999, which fits in 64 unsigned bits,
            // so the strtoull in access cannot overflow.
            if (length.empty() || length.size() > 19 ||
                !std::all_of(length.begin(), length.end(),
                             [](unsigned char c) { return c >= '0' && c <= '9'; }) ||
                length != lengths.front())
                return false;
        }
        return true;
    }

    // Finds the record that notifyConnection stored for this connection. It may be null, which the
    // watch's methods accept.
    static SvcConnectionWatch::Connection* watched(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
        return info ? static_cast<SvcConnectionWatch::Connection*>(info->socket_context) : nullptr;
    }

    static void notifyConnection(void* cls, MHD_Connection* connection, void** socketContext,
                                 MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<SvcHttpServer*>(cls);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            // The watch needs the socket itself, as it shuts it down when a deadline passes.
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            *socketContext = info ? server->m_watch->opened(info->connect_fd) : nullptr;
        } else {
            // This deletes the record, so the pointer to it is cleared right after.
            server->m_watch->closed(static_cast<SvcConnectionWatch::Connection*>(*socketContext));
            *socketContext = nullptr;
        }
    }

    // Called with the raw address as soon as the request line is read, before
    // the headers and before the library decodes the address.
    static void* requestLine(void* cls, const char* uri, MHD_Connection* connection) {
        auto* server = static_cast<SvcHttpServer*>(cls);
        bool nul = false;
        // The tests stop at the first mismatch, so p[2] is read only after p[1] proved to be '0'
        // and the scan cannot pass the end. "/a%00b" is caught; "/a%20b" is not.
        for (const char* p = uri; p != nullptr && *p != '\0'; ++p)
            if (p[0] == '%' && p[1] == '0' && p[2] == '0') {
                nul = true;
                break;
            }
        // Reported for every request line, also when nul is false, so that a kept-alive connection
        // does not carry the verdict of an earlier request. The watch also starts the head's
        // deadline here if the connection was idle.
        server->m_watch->requestLine(watched(connection), nul);
        // The library uses this result as the first value of the request's state pointer. It must
        // be null, since access takes null as the sign of a new request.
        return nullptr;
    }

    static std::string peerOf(MHD_Connection* connection) {
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
        if (info == nullptr || info->client_addr == nullptr)
            return {};
        // Zeroed, so an address family other than the two below gives an empty string; the size is
        // enough for either of them.
        char text[INET6_ADDRSTRLEN] = {};
        const sockaddr* sa = info->client_addr;
        if (sa->sa_family == AF_INET)
            inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text,
                      sizeof text);
        else if (sa->sa_family == AF_INET6)
            inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text,
                      sizeof text);
        return text;
    }

    // Called repeatedly for one request, with the context telling the stage: no context yet means
    // the head has just arrived, a non-zero *uploadSize is a piece of body, and zero after that is
    // the end. Setting *uploadSize to zero reports the piece as consumed.
    static MHD_Result access(void* cls, MHD_Connection* connection, const char* url,
                             const char* method, const char*, const char* uploadData,
                             size_t* uploadSize, void** state) {
        auto* server = static_cast<SvcHttpServer*>(cls);
        auto* ctx = static_cast<SvcHttpServer::Context*>(*state);
        if (ctx == nullptr) {
            ctx = new SvcHttpServer::Context;
            *state = ctx;
            ctx->request.method = method ? method : "";
            ctx->request.path = url ? url : "";
            ctx->request.peer = peerOf(connection);
            // Ends the head's deadline and starts the body's.
            server->m_watch->headComplete(watched(connection));
            MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, ctx);
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, collect,
                                      &ctx->request.query);
            // An address that decodes to a NUL byte would be cut short.
            if (server->m_watch->nulInAddress(watched(connection))) {
                ctx->refused = true;
                return queue(connection, ctx,
                             server->m_handler->refuse(400, "the address holds a NUL byte"));
            }
            if (!contentLengthValid(ctx->contentLengths)) {
                ctx->refused = true;
                return queue(connection, ctx,
                             server->m_handler->refuse(400, "the body length is malformed"));
            }
            // Refuse an announced body over the limit before reading any of it.
            if (const std::string* length = ctx->request.header("content-length")) {
                unsigned long long n = std::strtoull(length->c_str(), nullptr, 10);
                // A body of exactly the limit passes: with the default of 65536 bytes, 65537 is
                // the first length refused here.
                if (n > server->m_options.maxBodyBytes) {
                    ctx->refused = true;
                    return queue(connection, ctx,
                                 server->m_handler->refuse(413, "the request body is too large"));
                }
            }
            std::string boundary;
            const std::string* type = ctx->request.header("content-type");
            // Without a usable multipart boundary no parser is made, and any body is then only
            // noted in otherBody.
            if (type && SvcMultipartParser::boundaryFromContentType(*type, boundary)) {
                ctx->form = std::make_unique<SvcForm>(server->m_options.maxTextFieldBytes,
                                                      server->m_options.maxFileBytes);
                ctx->parser = std::make_unique<SvcMultipartParser>(boundary, *ctx->form);
                ctx->request.hasForm = true;
                ctx->request.form = ctx->form.get();
            }
            // No reply is queued yet, so the library goes on to read the body and calls again.
            return MHD_YES;
        }
        if (ctx->refused) {
            *uploadSize = 0;
            return MHD_YES;
        }
        if (ctx->tooLarge) {
            // The rest of a body over the limit is read and dropped (its
            // deadline bounds how long), then refused: the library cannot
            // answer in the middle of a chunked body.
            if (*uploadSize != 0) {
                *uploadSize = 0;
                return MHD_YES;
            }
            // Set before queueing, so that a further call for this request ends in the branch
            // above.
            ctx->refused = true;
            server->m_watch->bodyComplete(watched(connection));
            return queue(connection, ctx,
                         server->m_handler->refuse(413, "the request body is too large"));
        }
        if (*uploadSize != 0) {
            ctx->bodyBytes += *uploadSize;
            if (ctx->bodyBytes > server->m_options.maxBodyBytes) {
                // A body without a length that grows past the limit; nothing
                // more of it is kept.
                ctx->tooLarge = true;
                // Cleared before the form is freed, because completed still passes this request to
                // onAnswered.
                ctx->request.form = nullptr;
                ctx->parser.reset();
                ctx->form.reset();
                *uploadSize = 0;
                return MHD_YES;
            }
            if (ctx->parser) {
                // Once a piece fails to parse, later ones are skipped and the first error stays
                // for the handler to see. They still count towards the size limit.
                if (ctx->request.formStatus == SvcMultipartStatus::Ok)
                    ctx->request.formStatus = ctx->parser->feed(uploadData, *uploadSize);
            } else {
                ctx->request.otherBody = true;
            }
            *uploadSize = 0;
            return MHD_YES;
        }
        // Moves the connection to the Answer phase, which has no deadline. Without this the watch
        // could cut the connection while the handler works, and a peer's hang-up would cut it at
        // once instead of being noted.
        server->m_watch->bodyComplete(watched(connection));
        // finish runs only after clean parsing, so it cannot overwrite an earlier error.
        if (ctx->parser && ctx->request.formStatus == SvcMultipartStatus::Ok)
            ctx->request.formStatus = ctx->parser->finish();
        // No exception may reach the C library that called us; running out of
        // memory while answering gives a 500 instead.
        try {
            return queue(connection, ctx, server->m_handler->handle(ctx->request));
        } catch (...) {
            SvcHttpResponse failed;
            failed.status = 500;
            failed.contentType = "text/plain";
            failed.body = "internal error\n";
            return queue(connection, ctx, failed);
        }
    }

    static void completed(void* cls, MHD_Connection* connection, void** state,
                          MHD_RequestTerminationCode) {
        auto* server = static_cast<SvcHttpServer*>(cls);
        // Puts the connection in the Idle phase with a new deadline; if the peer hung up during
        // the answer, the watch shuts the socket down now.
        server->m_watch->requestDone(watched(connection));
        // Takes back the context that access made with new, so it is freed on return even if
        // nothing is logged.
        std::unique_ptr<SvcHttpServer::Context> ctx(static_cast<SvcHttpServer::Context*>(*state));
        *state = nullptr;
        // There is no context if the request ended before its head was complete, and status is
        // still 0 if it ended before a reply was made; neither is reported.
        if (ctx && ctx->status != 0 && server->m_options.onAnswered) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - ctx->started)
                    .count();
            server->m_options.onAnswered(ctx->request, ctx->status, seconds);
        }
    }
};

SvcHttpServer::SvcHttpServer() = default;

SvcHttpServer::~SvcHttpServer() {
    // Ends the daemon while the members its callbacks use still exist.
    stop();
}

HResult SvcHttpServer::start(const Options& options, Handler& handler, std::string& error) {
    if (m_daemon != nullptr) {
        error = "the server is already running";
        return hr::Unexpected;
    }
    // Options, handler and watch are all set before the daemon starts, as its threads may call
    // back before MHD_start_daemon returns.
    m_options = options;
    m_handler = &handler;
    // Zero seconds is raised to one, since a zero deadline would have passed as soon as it was
    // set. The body gets the same allowance as the idle time.
    m_watch = std::make_unique<SvcConnectionWatch>(
        std::chrono::seconds(std::max(1u, options.headSeconds)),
        std::chrono::seconds(std::max(1u, options.timeoutSeconds)),
        std::chrono::seconds(std::max(1u, options.timeoutSeconds)));
    sockaddr_in6 addr6{};
    sockaddr_in addr4{};
    const sockaddr* bindAddress = nullptr;
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_USE_ERROR_LOG;
    if (inet_pton(AF_INET, options.address.c_str(), &addr4.sin_addr) == 1) {
        addr4.sin_family = AF_INET;
        addr4.sin_port = htons(options.port);
        bindAddress = reinterpret_cast<const sockaddr*>(&addr4);
    } else if (inet_pton(AF_INET6, options.address.c_str(), &addr6.sin6_addr) == 1) {
        addr6.sin6_family = AF_INET6;
        addr6.sin6_port = htons(options.port);
        bindAddress = reinterpret_cast<const sockaddr*>(&addr6);
        flags |= MHD_USE_IPv6;
    } else {
        error = "not an IP address: " + options.address;
        return hr::InvalidArg;
    }
    // The options are variadic, so the compiler does not check them: each value must have the very
    // type the library reads for its option, and MHD_OPTION_END must close the list.
    m_daemon = MHD_start_daemon(
        flags, options.port, nullptr, nullptr, &SvcHttpServerAccess::access, this,
        MHD_OPTION_SOCK_ADDR, bindAddress, MHD_OPTION_THREAD_POOL_SIZE,
        static_cast<unsigned>(std::max(1u, options.threads)), MHD_OPTION_CONNECTION_LIMIT,
        options.maxConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, options.maxConnectionsPerClient,
        MHD_OPTION_CONNECTION_TIMEOUT, options.timeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        options.connectionMemoryBytes,
        // No SO_REUSEPORT: a second service on the same port must fail to
        // start instead of sharing the port and splitting the requests.
        MHD_OPTION_NOTIFY_COMPLETED, &SvcHttpServerAccess::completed, this,
        MHD_OPTION_NOTIFY_CONNECTION, &SvcHttpServerAccess::notifyConnection, this,
        MHD_OPTION_URI_LOG_CALLBACK, &SvcHttpServerAccess::requestLine, this, MHD_OPTION_END);
    if (m_daemon == nullptr) {
        m_watch.reset();
        error = "cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " +
                std::strerror(errno);
        return hr::Fail;
    }
    // With options.port 0 the system picks the port, so it is asked for here instead of copied
    // from the options.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : options.port;
    return hr::Ok;
}

// May be called again or without a start. It must not be called from the handler, as it waits for
// the pool thread that runs it.
void SvcHttpServer::stop() {
    if (m_daemon != nullptr) {
        // Returns once the library's threads have ended, so no callback runs after this.
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
    // After the daemon: closing its connections reports to the watch.
    m_watch.reset();
}
