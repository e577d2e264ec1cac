#pragma once
// A real HTTP server on 127.0.0.1 that stands between a client and a real
// server (the recognition service in the program's tests): it passes each
// request on and hands back the server's reply, except where the test says
// otherwise. It can answer some paths itself, and hold the reply to one path
// (as a slow or stalled server would) until the test releases it, with or
// without passing that request on first.
//
//   TestHttpRelay relay(service.Port());
//   relay.hold("/pivra/DoRecognition1", TestHttpRelay::Forward::No);
//   ... client uses relay.address() ...
//   relay.waitForHeld(5000);           // the request arrived; its reply waits
//   relay.release();
//
// Like TestHttpServer, one connection is served at a time: while a reply is
// held, later requests wait.

#include "tests/httpserver/TestHttpServer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

class TestHttpRelay {
public:
    enum class Forward { No, Yes };

    explicit TestHttpRelay(uint16_t serverPort);
    ~TestHttpRelay();
    TestHttpRelay(const TestHttpRelay&) = delete;
    TestHttpRelay& operator=(const TestHttpRelay&) = delete;

    bool listening() const { return m_server.listening(); }
    std::string address() const { return m_server.address(); }
    uint16_t port() const { return m_server.port(); }
    void setServerPort(uint16_t port);

    // Requests whose path (without its query) is `path` are answered by `answer`.
    void answer(const std::string& path, TestHttpServer::Handler answer);
    // The reply to the next requests of `path` is held until release().
    void hold(const std::string& path, Forward forward);
    bool waitForHeld(int timeoutMs) { return m_server.waitForStall(timeoutMs); }
    // Lets held replies go and holds no more.
    void release();

    // Requests seen, by path without the query.
    size_t count(const std::string& path) const;

private:
    TestHttpServer::Response handle(const TestHttpServer::Request& request);
    TestHttpServer::Response forward(const TestHttpServer::Request& request) const;

    TestHttpServer m_server;
    mutable std::mutex m_mutex;
    uint16_t m_serverPort;
    std::map<std::string, TestHttpServer::Handler> m_answers;
    std::optional<std::pair<std::string, Forward>> m_hold;
};
