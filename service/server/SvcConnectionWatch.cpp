#include "service/server/SvcConnectionWatch.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

struct SvcConnectionWatch::Connection {
    uint64_t id = 0;
    int fd = -1;
    Phase phase = Phase::Head;
    std::chrono::steady_clock::time_point deadline;
    bool nulInAddress = false;
    bool hungUp = false; // the peer sent its end while its answer was made
    bool expired = false;
};

SvcConnectionWatch::SvcConnectionWatch(std::chrono::milliseconds head,
                                       std::chrono::milliseconds idle,
                                       std::chrono::milliseconds body)
    : m_head(head), m_idle(idle), m_body(body), m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_thread([this] { run(); }) {}

SvcConnectionWatch::~SvcConnectionWatch() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    for (auto& [id, c] : m_open)
        delete c;
    if (m_epoll >= 0)
        ::close(m_epoll);
}

SvcConnectionWatch::Connection* SvcConnectionWatch::opened(int fd) {
    auto* c = new Connection;
    c->fd = fd;
    c->deadline = std::chrono::steady_clock::now() + m_head;
    std::lock_guard lock(m_mutex);
    c->id = m_nextId++;
    m_open.emplace(c->id, c);
    epoll_event event{};
    event.events = EPOLLRDHUP;
    event.data.u64 = c->id;
    if (m_epoll >= 0)
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &event);
    return c;
}

void SvcConnectionWatch::closed(Connection* connection) {
    if (connection == nullptr)
        return;
    // Under the lock: the watch thread must never shut down a socket number
    // that the system may already have given to another connection.
    std::lock_guard lock(m_mutex);
    if (m_epoll >= 0 && !connection->expired && !connection->hungUp)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, connection->fd, nullptr);
    m_open.erase(connection->id);
    delete connection;
}

void SvcConnectionWatch::cut(Connection* c) {
    // The library notices the end on its next read and closes the
    // connection, freeing its slot.
    ::shutdown(c->fd, SHUT_RDWR);
    if (!c->hungUp && m_epoll >= 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
    c->expired = true;
}

void SvcConnectionWatch::setPhase(Connection* connection, Phase phase,
                                  std::chrono::milliseconds allowed) {
    if (connection == nullptr)
        return;
    std::lock_guard lock(m_mutex);
    connection->phase = phase;
    connection->deadline = std::chrono::steady_clock::now() + allowed;
    // A peer that hung up while its answer was made gets no other request.
    if (phase == Phase::Idle && connection->hungUp && !connection->expired)
        cut(connection);
}

void SvcConnectionWatch::requestLine(Connection* connection, bool nulInAddress) {
    if (connection == nullptr)
        return;
    std::lock_guard lock(m_mutex);
    connection->nulInAddress = nulInAddress;
    // The first request's head counts from the accept; a later one from its
    // request line, as the connection may have sat idle before it.
    if (connection->phase == Phase::Idle) {
        connection->phase = Phase::Head;
        connection->deadline = std::chrono::steady_clock::now() + m_head;
    }
}

bool SvcConnectionWatch::nulInAddress(Connection* connection) {
    if (connection == nullptr)
        return false;
    std::lock_guard lock(m_mutex);
    return connection->nulInAddress;
}

void SvcConnectionWatch::headComplete(Connection* connection) {
    setPhase(connection, Phase::Body, m_body);
}

void SvcConnectionWatch::bodyComplete(Connection* connection) {
    setPhase(connection, Phase::Answer, std::chrono::milliseconds(0));
}

void SvcConnectionWatch::requestDone(Connection* connection) {
    // Idle, the request line of the next request must come within the idle
    // time-out, and its head within the head deadline after that.
    setPhase(connection, Phase::Idle, m_idle + m_head);
}

unsigned long SvcConnectionWatch::expiredCount() {
    std::lock_guard lock(m_mutex);
    return m_expired;
}

void SvcConnectionWatch::run() {
    // A tenth of the shortest deadline, so that one is missed by little.
    const auto tick = std::clamp(std::min({m_head, m_idle, m_body}) / 10,
                                 std::chrono::milliseconds(20), std::chrono::milliseconds(250));
    epoll_event events[64];
    for (;;) {
        // Hang-ups wake the thread at once; deadlines are checked every tick.
        const int n = m_epoll >= 0 ? epoll_wait(m_epoll, events, 64, static_cast<int>(tick.count()))
                                   : 0;
        std::unique_lock lock(m_mutex);
        if (m_epoll < 0)
            m_wake.wait_for(lock, tick);
        if (m_stopping)
            return;
        for (int i = 0; i < n; ++i) {
            auto it = m_open.find(events[i].data.u64);
            if (it == m_open.end() || it->second->expired || it->second->hungUp)
                continue;
            Connection* c = it->second;
            // The event is level-triggered: once seen, the socket leaves the set.
            if (c->phase == Phase::Answer) {
                c->hungUp = true;
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, c->fd, nullptr);
            } else {
                cut(c);
            }
        }
        const auto now = std::chrono::steady_clock::now();
        for (auto& [id, c] : m_open) {
            if (c->phase == Phase::Answer || c->expired || c->deadline > now)
                continue;
            cut(c);
            ++m_expired;
        }
    }
}
