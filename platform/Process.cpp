#include "platform/Process.h"

#include "platform/SystemError.h"

#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

namespace {

HResult start(const std::vector<std::string>& argv, pid_t& pid) {
    if (argv.empty() || argv[0].empty()) {
        return hr::InvalidArg;
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);

    posix_spawnattr_t attr;
    if (posix_spawnattr_init(&attr) != 0) {
        return hr::OutOfMemory;
    }
    // The child starts with default signal handling whatever this process set.
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    const int rc = posix_spawnp(&pid, args[0], nullptr, &attr, args.data(), environ);
    posix_spawnattr_destroy(&attr);
    return hr::fromErrno(rc);
}

int waitFor(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

namespace process {

HResult launch(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    const HResult result = start(argv, pid);
    if (result.failed()) {
        return result;
    }
    // Reaping on a thread of its own keeps the launched program from lingering
    // as a zombie without touching the process-wide SIGCHLD disposition.
    try {
        std::thread([pid] { waitFor(pid); }).detach();
    } catch (const std::system_error&) {
        // The child runs anyway; it is reaped when this process ends.
    }
    return hr::Ok;
}

HResult run(const std::vector<std::string>& argv, int& exitStatus) {
    pid_t pid = 0;
    const HResult result = start(argv, pid);
    if (result.failed()) {
        return result;
    }
    exitStatus = waitFor(pid);
    return hr::Ok;
}

} // namespace process
