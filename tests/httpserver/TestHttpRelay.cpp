/*
 * Forwards HTTP requests from a test's client to another loopback server, with points where the
 * test can step in. m_server accepts the connections and calls handle() for each request; that
 * picks a canned answer, a 503 or forward(), and marks the result as stalled when its path is on
 * hold. forward() rebuilds the request, sends it over a new connection and parses the reply into a
 * Response. m_mutex guards the port, answers and hold, which the test may change while requests
 * are served.
 */
#include "tests/httpserver/TestHttpRelay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <string_view>

namespace {

std::string pathOnly(const std::string& target) {
    return target.substr(0, target.find('?'));
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Everything the server sends until it closes the connection.
std::optional<std::string> roundTrip(uint16_t port, const std::string& request) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string reply;
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // send() may take only part of the request, so sent moves on by what was accepted.
    for (size_t sent = 0; ok && sent < request.size();) {
        const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0;
        sent += ok ? static_cast<size_t>(n) : 0;
    }
    char buffer[16384];
    while (ok) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // The end of the stream and a receive error both stop here with ok still true, so what
        // arrived is returned and forward() judges it.
        if (n <= 0) {
            break;
        }
        reply.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return ok ? std::optional<std::string>(reply) : std::nullopt;
}

std::string unchunk(std::string_view body) {
    std::string out;
    while (!body.empty()) {
        const size_t end = body.find("\r\n");
        if (end == std::string_view::npos) {
            break;
        }
        const size_t size = std::stoul(std::string(body.substr(0, end)), nullptr, 16);
        if (size == 0) {
            break;
        }
        out.append(body.substr(end + 2, size));
        // For "5\r\nhello\r\n0\r\n\r\n", end is 1 and size 5, so "hello" is taken and 1 + 2 + 5 +
        // 2 = 10 bytes go, leaving the zero chunk that ends the loop. min() keeps a body cut short
        // from moving the view past its end.
        body.remove_prefix(std::min(body.size(), end + 2 + size + 2));
    }
    return out;
}

} // namespace

TestHttpRelay::TestHttpRelay(uint16_t serverPort) : m_serverPort(serverPort) {
    m_server.setHandler([this](const TestHttpServer::Request& request) { return handle(request); });
}

TestHttpRelay::~TestHttpRelay() {
    release();
}

void TestHttpRelay::setServerPort(uint16_t port) {
    std::lock_guard lock(m_mutex);
    m_serverPort = port;
}

void TestHttpRelay::answer(const std::string& path, TestHttpServer::Handler answer) {
    std::lock_guard lock(m_mutex);
    m_answers[path] = std::move(answer);
}

void TestHttpRelay::hold(const std::string& path, Forward forward) {
    std::lock_guard lock(m_mutex);
    m_hold = {path, forward};
}

void TestHttpRelay::release() {
    {
        std::lock_guard lock(m_mutex);
        // The hold goes first, so a request handled after this is not marked as stalled again.
        m_hold.reset();
    }
    m_server.releaseStalls();
}

size_t TestHttpRelay::count(const std::string& path) const {
    size_t n = 0;
    for (const TestHttpServer::Request& request : m_server.requests()) {
        n += pathOnly(request.path) == path ? 1 : 0;
    }
    return n;
}

TestHttpServer::Response TestHttpRelay::handle(const TestHttpServer::Request& request) {
    const std::string path = pathOnly(request.path);
    TestHttpServer::Handler answer;
    std::optional<Forward> held;
    {
        // Both settings are copied under the lock and used after it: forwarding may take long, and
        // an answer may call back into the relay.
        std::lock_guard lock(m_mutex);
        if (const auto it = m_answers.find(path); it != m_answers.end()) {
            answer = it->second;
        }
        if (m_hold && m_hold->first == path) {
            held = m_hold->second;
        }
    }
    TestHttpServer::Response response;
    // A canned answer wins over forwarding, even on a held path. An empty held equals neither
    // Forward value, so a path not on hold is forwarded.
    if (answer) {
        response = answer(request);
    } else if (held == Forward::No) {
        response = TestHttpServer::Response::withStatus(503, "Service Unavailable");
    } else {
        response = forward(request);
    }
    if (held) {
        response.behaviour = TestHttpServer::Behaviour::Stall;
        response.sendBytes = 0;
    }
    return response;
}

TestHttpServer::Response TestHttpRelay::forward(const TestHttpServer::Request& request) const {
    uint16_t port = 0;
    {
        std::lock_guard lock(m_mutex);
        port = m_serverPort;
    }
    std::string out = request.method + " " + request.path + " HTTP/1.1\r\n";
    for (const auto& [name, value] : request.headers) {
        // roundTrip() reads until the server closes, so the client's own connection headers are
        // left out and a close is asked for instead.
        if (!sameName(name, "Connection") && !sameName(name, "Keep-Alive")) {
            out += name + ": " + value + "\r\n";
        }
    }
    out += "Connection: close\r\n\r\n" + request.body;
    const std::optional<std::string> reply = roundTrip(port, out);
    // A failed round trip and a reply without a complete head both end as npos, and so as a 502.
    const size_t headEnd = reply ? reply->find("\r\n\r\n") : std::string::npos;
    if (headEnd == std::string::npos) {
        return TestHttpServer::Response::withStatus(502, "Bad Gateway");
    }
    // "HTTP/1.1 200 OK", then the header lines.
    const std::string head = reply->substr(0, headEnd);
    const size_t lineEnd = head.find("\r\n");
    const std::string status = head.substr(0, lineEnd);
    TestHttpServer::Response response;
    // In "HTTP/1.1 200 OK" the spaces are at 8 and 12, so 12 - 8 - 1 = 3 characters give 200.
    // Without a reason the second find is npos; the length then runs to the end and the reason is
    // empty.
    const size_t firstSpace = status.find(' ');
    const size_t secondSpace = status.find(' ', firstSpace + 1);
    response.status = std::stoi(status.substr(firstSpace + 1, secondSpace - firstSpace - 1));
    response.reason = secondSpace == std::string::npos ? "" : status.substr(secondSpace + 1);
    bool chunked = false;
    for (size_t at = lineEnd; at != std::string::npos && at < head.size();) {
        const size_t begin = at + 2;
        const size_t end = head.find("\r\n", begin);
        const std::string line = head.substr(begin, end == std::string::npos ? end : end - begin);
        // Moves on before the colon check, so that a skipped line cannot repeat for ever; npos
        // after the last line ends the loop.
        at = end;
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        const std::string name = line.substr(0, colon);
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        // The body is passed on unchunked, so the old framing headers are dropped and serialise()
        // can state the new length.
        if (sameName(name, "Transfer-Encoding")) {
            chunked = true;
        } else if (!sameName(name, "Content-Length") && !sameName(name, "Connection") &&
                   !sameName(name, "Keep-Alive")) {
            response.headers.emplace_back(name, value);
        }
    }
    const std::string_view body = std::string_view(*reply).substr(headEnd + 4);
    response.body = chunked ? unchunk(body) : std::string(body);
    return response;
}
