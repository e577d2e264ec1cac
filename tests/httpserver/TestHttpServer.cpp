/*
 * Runs a small HTTP/1.1 server on a loopback port for tests, recording what clients send and
 * answering as told, including slow, cut-off and stalled replies. The constructor opens the socket
 * and starts run(), which accepts connections and gives each a thread in serveConnection(); that
 * collects a request, stores it, asks nextResponse() for a reply and sends it. m_mutex guards the
 * script, handler, records and stall state shared with the test's thread, m_changed announces
 * stalls and releases, and the wake pipe ends the polls at shutdown.
 */
#include "tests/httpserver/TestHttpServer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) {
        ++b;
    }
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) {
        --e;
    }
    return std::string(s.substr(b, e - b));
}

// Parses a request head (without its blank line); false when it is not HTTP.
bool parseHead(std::string_view head, TestHttpServer::Request& request) {
    size_t lineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, lineEnd);
    const size_t s1 = requestLine.find(' ');
    // The path runs from the first space to the last, so it may hold spaces itself: "GET /a b
    // HTTP/1.1" gives "/a b". With a single space both searches meet and the line is refused.
    const size_t s2 = requestLine.rfind(' ');
    if (s1 == std::string_view::npos || s2 == s1) {
        return false;
    }
    request.method = std::string(requestLine.substr(0, s1));
    request.path = std::string(requestLine.substr(s1 + 1, s2 - s1 - 1));
    request.version = std::string(requestLine.substr(s2 + 1));
    while (lineEnd != std::string_view::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        // On the last line lineEnd is npos, and the huge length makes substr() stop at the end of
        // the head.
        const std::string_view line = head.substr(start, lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        request.headers.emplace_back(std::string(line.substr(0, colon)),
                                     trim(line.substr(colon + 1)));
    }
    return true;
}

} // namespace

std::optional<std::string> TestHttpServer::Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

TestHttpServer::Response TestHttpServer::Response::xml(std::string body) {
    Response r;
    r.headers.emplace_back("Content-Type", "text/xml; charset=utf-8");
    r.body = std::move(body);
    return r;
}

TestHttpServer::Response TestHttpServer::Response::withStatus(int code, std::string reason) {
    Response r;
    r.status = code;
    r.reason = std::move(reason);
    return r;
}

TestHttpServer::Response TestHttpServer::Response::redirect(std::string location) {
    Response r = withStatus(302, "Found");
    r.headers.emplace_back("Location", std::move(location));
    return r;
}

std::string TestHttpServer::Response::serialise(bool headRequest) const {
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
    bool hasLength = false;
    for (const auto& [name, value] : headers) {
        out += name + ": " + value + "\r\n";
        // A Content-Length set by the test stands, so a reply can announce a length its body does
        // not have.
        hasLength = hasLength || equalsIgnoringCase(name, "Content-Length");
    }
    if (addContentLength && !hasLength) {
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    if (!keepAlive) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!headRequest) {
        out += body;
    }
    return out;
}

TestHttpServer::TestHttpServer() {
    // Each early return leaves m_thread unstarted, and the destructor then finds nothing to join.
    if (pipe2(m_wakeFd, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port, which getsockname() reads back after bind().
    addr.sin_port = 0;
    socklen_t length = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
        close(fd);
        return;
    }
    m_listenFd = fd;
    m_port = ntohs(addr.sin_port);
    // Started last, since run() polls m_listenFd as soon as it begins.
    m_thread = std::thread([this] { run(); });
}

TestHttpServer::~TestHttpServer() {
    {
        // Set under the lock so that a stalled worker cannot miss it between testing its condition
        // and going to sleep.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    if (m_wakeFd[1] >= 0) {
        // The loops only poll for this byte and do not read it, so the pipe stays readable and one
        // write wakes the accept loop and every connection waiting in poll().
        const char byte = 1;
        (void)!write(m_wakeFd[1], &byte, 1);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    // run() joins its workers before it returns, so no thread uses these descriptors any more.
    for (int fd : {m_listenFd, m_wakeFd[0], m_wakeFd[1]}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

std::string TestHttpServer::address() const {
    return "127.0.0.1:" + std::to_string(m_port);
}

void TestHttpServer::enqueue(Response response) {
    std::lock_guard lock(m_mutex);
    m_script.push_back(std::move(response));
}

void TestHttpServer::setHandler(Handler handler) {
    std::lock_guard lock(m_mutex);
    m_handler = std::move(handler);
}

void TestHttpServer::releaseStalls() {
    {
        std::lock_guard lock(m_mutex);
        // A flag rather than a single wake-up: a stall that begins after this call finds it set
        // and does not wait.
        m_released = true;
    }
    m_changed.notify_all();
}

bool TestHttpServer::waitForStall(int timeoutMs) {
    std::unique_lock lock(m_mutex);
    // A stall that began before the call counts too, as serveConnection() does not lower m_stalls
    // when one ends. False means the time ran out.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_stalls > 0; });
}

std::vector<TestHttpServer::Request> TestHttpServer::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

size_t TestHttpServer::requestCount() const {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

size_t TestHttpServer::connectionCount() const {
    std::lock_guard lock(m_mutex);
    // An entry is made at accept, so a connection that has sent nothing counts too.
    return m_received.size();
}

std::string TestHttpServer::receivedBytes(size_t connection) const {
    std::lock_guard lock(m_mutex);
    return connection < m_received.size() ? m_received[connection] : std::string();
}

void TestHttpServer::run() {
    // One thread per connection, so a connection kept alive by one client
    // never keeps the next client waiting.
    std::vector<std::thread> workers;
    for (;;) {
        pollfd fds[2] = {{m_listenFd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
        // After an interrupting signal revents are still zero, so the checks below lead back to
        // poll().
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            break;
        }
        if (fds[1].revents != 0) {
            break;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        const int fd = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        const int one = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        size_t connection;
        {
            std::lock_guard lock(m_mutex);
            // Workers get this index and not a reference, because a later emplace_back() may move
            // the strings.
            connection = m_received.size();
            m_received.emplace_back();
        }
        workers.emplace_back([this, fd, connection] { serveConnection(fd, connection); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
}

bool TestHttpServer::sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL makes a closed peer an error return here instead of a SIGPIPE that could
        // end the test process.
        const ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

TestHttpServer::Response TestHttpServer::nextResponse(const Request& request) {
    std::unique_lock lock(m_mutex);
    // Scripted responses are used up in order, one per request, before the handler is asked.
    if (!m_script.empty()) {
        Response r = std::move(m_script.front());
        m_script.pop_front();
        return r;
    }
    // The handler is copied and run without the lock, so it may call the server's own methods and
    // a slow one does not hold up other connections.
    Handler handler = m_handler;
    lock.unlock();
    if (handler) {
        return handler(request);
    }
    return Response::withStatus(404, "Not Found");
}

void TestHttpServer::serveConnection(int fd, size_t connection) {
    // Keeps bytes beyond the current request, as a client may send the next one early.
    std::string pending;
    bool open = true;
    while (open) {
        // Read until one whole request (head and announced body) is pending.
        size_t headEnd = std::string::npos;
        size_t needed = std::string::npos;
        Request request;
        for (;;) {
            if (headEnd == std::string::npos) {
                headEnd = pending.find("\r\n\r\n");
                if (headEnd != std::string::npos) {
                    if (!parseHead(std::string_view(pending).substr(0, headEnd), request)) {
                        open = false;
                        break;
                    }
                    size_t length = 0;
                    if (auto value = request.header("Content-Length")) {
                        length = std::strtoul(value->c_str(), nullptr, 10);
                    }
                    // With 40 bytes of head and a Content-Length of 5, needed is 40 + 4 + 5 = 49,
                    // the 4 being the \r\n\r\n. Without that header length is 0 and the request
                    // ends with its head.
                    needed = headEnd + 4 + length;
                }
            }
            if (needed != std::string::npos && pending.size() >= needed) {
                break;
            }
            pollfd fds[2] = {{fd, POLLIN, 0}, {m_wakeFd[0], POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR) {
                open = false;
                break;
            }
            if (fds[1].revents != 0) {
                open = false;
                break;
            }
            char buffer[16384];
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                open = false;
                break;
            }
            std::lock_guard lock(m_mutex);
            // Recorded as it arrives, so receivedBytes() also shows a request that never became
            // complete.
            m_received[connection].append(buffer, static_cast<size_t>(n));
            pending.append(buffer, static_cast<size_t>(n));
        }
        if (!open) {
            break;
        }
        request.raw = pending.substr(0, needed);
        request.body = pending.substr(headEnd + 4, needed - headEnd - 4);
        request.connection = connection;
        pending.erase(0, needed);
        {
            std::lock_guard lock(m_mutex);
            // Stored before the reply is chosen, so once a stall is announced its request is
            // already in requests().
            m_requests.push_back(request);
        }
        Response response = nextResponse(request);
        const auto closeHeader = request.header("Connection");
        const bool clientCloses = closeHeader && equalsIgnoringCase(*closeHeader, "close");
        const std::string wire = response.serialise(request.method == "HEAD");
        if (response.behaviour == Behaviour::Answer && response.pieceBytes > 0) {
            // With 10 bytes and pieceBytes 4 this sends 4, 4 and 2. The pause, together with
            // TCP_NODELAY, makes it likely that the client receives them separately.
            for (size_t at = 0; open && at < wire.size(); at += response.pieceBytes) {
                open = sendAll(fd, std::string_view(wire).substr(at, response.pieceBytes));
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        } else if (response.behaviour == Behaviour::Answer) {
            open = sendAll(fd, wire);
        } else {
            // sendBytes may exceed the reply; min() then sends all of it before the close or the
            // stall.
            const size_t first = std::min(response.sendBytes, wire.size());
            open = sendAll(fd, std::string_view(wire).substr(0, first));
            if (response.behaviour == Behaviour::CloseEarly) {
                break;
            }
            std::unique_lock lock(m_mutex);
            ++m_stalls;
            m_changed.notify_all();
            // The wait gives up m_mutex, so other connections go on being served and the test can
            // call releaseStalls().
            m_changed.wait(lock, [this] { return m_released || m_stopping; });
            if (m_stopping) {
                break;
            }
            // sendAll() may block on a slow client, so the lock is dropped before it.
            lock.unlock();
            open = open && sendAll(fd, std::string_view(wire).substr(first));
        }
        if (!response.keepAlive || clientCloses) {
            break;
        }
    }
    // The ways out of the loop all lead here, so the worker closes its descriptor once.
    close(fd);
}
