#include "platform/NetRoute.h"
#include "platform/UniqueFd.h"

#include <arpa/inet.h>
#include <cstring>
#include <ifaddrs.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

struct AddrInfoFree {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
struct IfAddrsFree {
    void operator()(ifaddrs* a) const { freeifaddrs(a); }
};

bool sameAddress(const sockaddr* a, const sockaddr_storage& b) {
    if (a == nullptr || a->sa_family != b.ss_family) {
        return false;
    }
    if (a->sa_family == AF_INET) {
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr ==
               reinterpret_cast<const sockaddr_in*>(&b)->sin_addr.s_addr;
    }
    if (a->sa_family == AF_INET6) {
        return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr,
                           &reinterpret_cast<const sockaddr_in6*>(&b)->sin6_addr,
                           sizeof(in6_addr)) == 0;
    }
    return false;
}

// The local address the kernel would use towards host:port.
std::optional<sockaddr_storage> localAddressTo(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, AddrInfoFree> list(found);
    for (const addrinfo* ai = list.get(); ai != nullptr; ai = ai->ai_next) {
        UniqueFd fd(socket(ai->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd.get() < 0 || connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
            continue;
        }
        sockaddr_storage local{};
        socklen_t length = sizeof local;
        if (getsockname(fd.get(), reinterpret_cast<sockaddr*>(&local), &length) == 0) {
            return local;
        }
    }
    return std::nullopt;
}

} // namespace

namespace netroute {

std::optional<std::string> interfaceTo(const std::string& host, uint16_t port) {
    const auto local = localAddressTo(host, port);
    if (!local) {
        return std::nullopt;
    }
    ifaddrs* found = nullptr;
    if (getifaddrs(&found) != 0) {
        return std::nullopt;
    }
    std::unique_ptr<ifaddrs, IfAddrsFree> list(found);
    for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
        if (sameAddress(ifa->ifa_addr, *local) && ifa->ifa_name != nullptr) {
            return std::string(ifa->ifa_name);
        }
    }
    return std::nullopt;
}

bool hasRoute(const std::string& host, uint16_t port) {
    return localAddressTo(host, port).has_value();
}

} // namespace netroute
