// Deadlines for the parts of a request that a client sends, which the
// HTTP library's idle time-out alone does not bound: it restarts with every
// byte, so a client trickling one byte every few seconds would hold its
// connection for ever.
//
// Every open connection is watched from the moment it is accepted until it
// closes. The request head (request line and headers) must arrive whole
// within `headSeconds` of the connection becoming ready for it: of the
// accept for the first request, of the request line for the next ones on a
// kept-alive connection (which may first sit idle for the idle time-out). The
// body must arrive within `bodySeconds` of the head. A connection past its
// deadline is shut down, so that the library sees it end and frees its slot
// at once. A peer that hangs up before its request is whole is noticed at
// once too (the library may not look at such a socket again until its idle
// time-out). Answers being sent are not watched here; the idle time-out
// covers a client that stops reading.
//
// Thread-safe: the library's threads report to it, one thread of its own
// enforces the deadlines.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdint>
#include <unordered_map>

class SvcConnectionWatch {
public:
    struct Connection; // per connection, owned by the watch

    SvcConnectionWatch(std::chrono::milliseconds head, std::chrono::milliseconds idle,
                       std::chrono::milliseconds body);
    ~SvcConnectionWatch();
    SvcConnectionWatch(const SvcConnectionWatch&) = delete;
    SvcConnectionWatch& operator=(const SvcConnectionWatch&) = delete;

    // A connection was accepted on socket `fd`.
    Connection* opened(int fd);
    // The connection closed; `connection` is invalid afterwards. Null is harmless.
    void closed(Connection* connection);

    // The request line arrived; `nulInAddress` says whether the raw address
    // holds an escaped NUL byte, which the request is refused for.
    void requestLine(Connection* connection, bool nulInAddress);
    bool nulInAddress(Connection* connection);
    // The head is complete: the body's deadline starts.
    void headComplete(Connection* connection);
    // The body is complete: the answer is being made and sent.
    void bodyComplete(Connection* connection);
    // The answer was sent; the connection may wait for another request.
    void requestDone(Connection* connection);

    // Connections shut down for a missed deadline so far.
    unsigned long expiredCount();

private:
    enum class Phase { Head, Idle, Body, Answer };
    void setPhase(Connection* connection, Phase phase, std::chrono::milliseconds allowed);
    void cut(Connection* connection);
    void run();

    const std::chrono::milliseconds m_head;
    const std::chrono::milliseconds m_idle;
    const std::chrono::milliseconds m_body;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Open connections by a number of their own: the hang-up watch reports
    // numbers, which a later connection never reuses.
    std::unordered_map<uint64_t, Connection*> m_open;
    uint64_t m_nextId = 1;
    int m_epoll = -1;
    unsigned long m_expired = 0;
    bool m_stopping = false;
    std::thread m_thread;
};
