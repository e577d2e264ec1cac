// Test support: a TCP connection to the service on loopback that sends
// exactly the bytes a test gives it, from any 127.x.y.z source address, so
// that hostile framing, slow and half-sent requests can be played as an
// attacker would, byte by byte.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace svctest {

class RawConnection {
public:
    RawConnection(uint16_t port, const std::string& source = "127.0.0.1") {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source.c_str(), &local.sin_addr);
        sockaddr_in remote{};
        remote.sin_family = AF_INET;
        remote.sin_port = htons(port);
        inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
            connect(m_fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }
    ~RawConnection() { close(); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;
    RawConnection(RawConnection&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

    bool connected() const { return m_fd >= 0; }
    bool send(const std::string& bytes) {
        return m_fd >= 0 &&
               ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                   static_cast<ssize_t>(bytes.size());
    }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

    // Everything the peer sends until it closes or `wait` passes without a
    // byte; `closed` tells which.
    std::string receive(std::chrono::milliseconds wait, bool* closed = nullptr) {
        std::string got;
        bool peerClosed = false;
        auto end = std::chrono::steady_clock::now() + wait;
        while (m_fd >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                break;
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                break;
            char buffer[4096];
            ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                peerClosed = true;
                break;
            }
            got.append(buffer, static_cast<size_t>(n));
        }
        if (closed)
            *closed = peerClosed;
        return got;
    }

    // Sends a whole request and reads the reply until the peer closes (the
    // request should say "Connection: close") or `wait` passes.
    std::string exchange(const std::string& request,
                         std::chrono::milliseconds wait = std::chrono::seconds(5)) {
        if (!send(request))
            return {};
        return receive(wait);
    }

private:
    int m_fd = -1;
};

} // namespace svctest
