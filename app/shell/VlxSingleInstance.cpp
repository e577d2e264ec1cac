/*
 * Decides by a file lock which start is the first, and lets later starts reach it over a socket.
 * Check either takes the lock or acts as the client through AskRunningCopy, whose other end is the
 * Serve loop in the process that holds the lock. Listen needs the lock from Check and starts the
 * Serve thread; StopListening wakes that thread through a pipe and joins it before closing what it
 * uses. Both sides exchange one short line through readLine and writeAll.
 */
#include "shell/VlxSingleInstance.h"

#include "platform/Paths.h"
#include "platform/SystemError.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Both texts are compared with their newline included, and readLine stops after 16 bytes, so any
// new text must end in a newline and fit that limit.
constexpr char RaiseRequest[] = "raise\n";
constexpr char RaiseAnswer[] = "ok\n";
// How long either side waits for the other's few bytes.
constexpr int ExchangeTimeoutMs = 2000;

bool fillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The path must leave room for its terminating zero: with the 108 bytes Linux gives sun_path,
    // 107 characters is the longest that fits.
    if (path.size() >= sizeof address.sun_path) {
        return false;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Reads until a newline, the buffer is full, the peer closes or the time runs out.
std::string readLine(int fd) {
    std::string line;
    // One deadline covers the whole line, so a peer that sends its bytes slowly cannot stretch the
    // wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ExchangeTimeoutMs);
    while (line.size() < 16 && (line.empty() || line.back() != '\n')) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) {
            break;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) {
            break;
        }
        char c = 0;
        // Read byte by byte, so nothing after the newline is taken from the socket. A line cut
        // short is still returned and then fails the caller's comparison.
        const ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) {
            break;
        }
        line.push_back(c);
    }
    return line;
}

bool writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        // MSG_NOSIGNAL turns a peer that has gone away into an error return; otherwise SIGPIPE
        // would end the process by default.
        const ssize_t n = ::send(fd, text, left, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return false;
        }
        text += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

VlxSingleInstance::VlxSingleInstance(std::string name, Options options)
    : m_name(std::move(name)), m_options(std::move(options)) {
    if (m_options.folder.empty()) {
        m_options.folder = paths::runtimeDir();
    }
}

VlxSingleInstance::~VlxSingleInstance() {
    // The thread uses this object's members and must be joined before they go; destroying a
    // std::thread that is still joinable would terminate the program.
    StopListening();
}

std::string VlxSingleInstance::LockPath() const {
    return m_options.folder + "/" + m_name + ".lock";
}

std::string VlxSingleInstance::SocketPath() const {
    return m_options.folder + "/" + m_name + ".sock";
}

VlxSingleInstance::Outcome VlxSingleInstance::Check(HResult& result) {
    result = hr::Ok;
    if (!paths::ensureDirectory(m_options.folder)) {
        // The failure may have left errno at 0, which would read as success, so ENOENT takes its
        // place.
        result = hr::fromErrno(errno == 0 ? ENOENT : errno);
        return Outcome::Failed;
    }
    for (uint32_t attempt = 0; attempt < m_options.attempts; ++attempt) {
        // The pause comes before each attempt but the first: five attempts at 500 ms make four
        // pauses, 2 seconds in all, plus the time spent asking.
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.retryDelayMs));
        }
        // The file's existence means nothing; what counts is the lock on it, which the kernel
        // drops when its holder ends, even if killed. O_CLOEXEC matters because a program started
        // from here would otherwise inherit the descriptor and keep the lock held.
        UniqueFd lock(::open(LockPath().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
        if (!lock.valid()) {
            result = hr::fromErrno(errno);
            return Outcome::Failed;
        }
        if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
            m_lock = std::move(lock);
            return Outcome::First;
        }
        if (errno != EWOULDBLOCK) {
            result = hr::fromErrno(errno);
            return Outcome::Failed;
        }
        // Another copy holds the lock: it answers once its window exists.
        if (AskRunningCopy()) {
            return Outcome::AnotherRunning;
        }
    }
    result = hr::Fail;
    return Outcome::Failed;
}

// Every kind of failure gives false, which Check treats as a reason to try again.
bool VlxSingleInstance::AskRunningCopy() const {
    sockaddr_un address{};
    if (!fillAddress(SocketPath(), address)) {
        return false;
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd.valid()) {
        return false;
    }
    if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    if (!writeAll(fd.get(), RaiseRequest)) {
        return false;
    }
    return readLine(fd.get()) == RaiseAnswer;
}

HResult VlxSingleInstance::Listen(std::function<void()> onRaise) {
    // Holding the lock is what entitles this copy to remove and replace the socket file below. A
    // second call while listening is refused.
    if (!m_lock.valid() || m_listener.valid()) {
        return hr::Unexpected;
    }
    sockaddr_un address{};
    if (!fillAddress(SocketPath(), address)) {
        return hr::InvalidArg;
    }
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        return hr::fromErrno(errno);
    }
    // A socket file left by a copy that died is stale: the lock is ours now.
    ::unlink(SocketPath().c_str());
    if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener.get(), 4) != 0) {
        return hr::fromErrno(errno);
    }
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
        // Saved first, because the unlink may change errno.
        const int error = errno;
        ::unlink(SocketPath().c_str());
        return hr::fromErrno(error);
    }
    m_wake[0] = UniqueFd(pipeFds[0]);
    m_wake[1] = UniqueFd(pipeFds[1]);
    m_listener = std::move(listener);
    m_onRaise = std::move(onRaise);
    // Started last: Serve reads the listener, the pipe and the callback without a lock, so they
    // must be in place before it runs.
    m_thread = std::thread([this] { Serve(); });
    return hr::Ok;
}

// May be called repeatedly, since each step checks or tolerates what is already gone. It must not
// be called from onRaise, where the thread would be joining itself.
void VlxSingleInstance::StopListening() {
    if (m_thread.joinable()) {
        const char wake = 1;
        // The thread also ends when the pipe's write end closes below.
        [[maybe_unused]] const ssize_t n = ::write(m_wake[1].get(), &wake, 1);
        m_thread.join();
    }
    // The socket file is removed only by a copy that listened. A later start that merely asked
    // must leave the running copy's file alone.
    if (m_listener.valid()) {
        m_listener.reset();
        ::unlink(SocketPath().c_str());
    }
    m_wake[0].reset();
    m_wake[1].reset();
}

void VlxSingleInstance::Serve() {
    for (;;) {
        pollfd fds[2] = {{m_listener.get(), POLLIN, 0}, {m_wake[0].get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Looked at before the listener, so a stop wins over a connection that arrived at the same
        // time.
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) == 0) {
            continue;
        }
        UniqueFd peer(::accept4(m_listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!peer.valid()) {
            continue;
        }
        // Only the same user may bring this window forward.
        ucred credentials{};
        socklen_t length = sizeof credentials;
        if (::getsockopt(peer.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
            credentials.uid != ::geteuid()) {
            continue;
        }
        // Peers are served one at a time, so a silent one holds up the others, and a stop, for up
        // to the exchange timeout.
        if (readLine(peer.get()) != RaiseRequest) {
            continue;
        }
        // Runs before the answer is sent, so a start that reads the answer knows the callback has
        // already been called.
        if (m_onRaise) {
            m_onRaise();
        }
        writeAll(peer.get(), RaiseAnswer);
    }
}
