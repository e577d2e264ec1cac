/*
 * Runs programs in a child process that has its own mount namespace, with chosen folders read-only
 * or replaced by small RAM disks, while the caller's own mounts stay as they were. `prepare` forks
 * the child and waits for its report that the mounts are made; the child then takes requests from
 * a control pipe. `run` has it fork a program and send back the wait status, any number of times,
 * whereas `exec` turns the child itself into the program and ends the requests. Output arrives
 * through two more pipes, which `drain` collects into strings. `wait` closes the control pipe,
 * reads the output to its end and reaps the child.
 */
#include "service/tests/SvcMountedProcess.h"

#include "platform/FdIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

// One slot of `argv` is kept for the closing null, and one byte of the argument block for a
// closing zero.
constexpr size_t kMaxArguments = 64;
constexpr size_t kArgumentBytes = 16384;

// Opens without O_CREAT: the targets are /proc files that the kernel provides.
bool writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = fdio::writeAll(fd, text.data(), text.size());
    ::close(fd);
    return ok;
}

// What the child reports before it waits for its program: 0, or the step
// that failed and its errno.
struct ChildStatus {
    // Crosses the status pipe as raw bytes, which works because both ends are the same program
    // after a fork.
    int step = 0;
    int error = 0;
};

// The numbers are those `childMain` passes to `fail`. Step 0 reaches the default text when the
// child ended without a report.
const char* stepName(int step) {
    switch (step) {
    case 1:
        return "making a mount namespace (as root, or in a user namespace of its own)";
    case 2:
        return "making the mounts of the namespace private";
    case 3:
        return "mounting a folder read-only";
    case 4:
        return "mounting a small RAM disk";
    default:
        return "preparing the child";
    }
}

// The child between fork and exec: system calls only, on what the parent
// made ready before it forked.
[[noreturn]] void childMain(const std::vector<SvcMountedProcess::Mount>& mounts,
                            const std::vector<std::string>& diskOptions, const std::string& uidMap,
                            const std::string& gidMap, int statusFd, int controlFd, int outFd,
                            int errFd, char* arguments, char** argv) {
    ChildStatus status;
    auto fail = [&](int step) {
        status.step = step;
        // Saved before the write below, which could change errno.
        status.error = errno;
        [[maybe_unused]] const bool told = fdio::writeAll(statusFd, &status, sizeof status);
        ::_exit(126);
    };
    if (::unshare(CLONE_NEWNS) != 0) {
        // Without the right to mount here, a user namespace of its own gives
        // it within the namespace (an unprivileged user's way).
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            fail(1);
        // Must come before gid_map: the kernel refuses an unprivileged process's group map until
        // setgroups is denied.
        writeFile("/proc/self/setgroups", "deny");
        if (!writeFile("/proc/self/uid_map", uidMap) || !writeFile("/proc/self/gid_map", gidMap))
            fail(1);
    }
    // A new namespace starts as a copy in which shared mounts still propagate. Without this step
    // the mounts below could appear in the parent's namespace as well.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail(2);
    for (size_t i = 0; i < mounts.size(); ++i) {
        const char* folder = mounts[i].folder.c_str();
        if (mounts[i].kind == SvcMountedProcess::Kind::ReadOnly) {
            // Takes two mounts: a bind ignores MS_RDONLY when it is created, so the folder is
            // first bound onto itself and then remounted read-only. The flags are read before
            // that, from the mount beneath.
            struct statvfs info {};
            if (::statvfs(folder, &info) != 0 ||
                ::mount(folder, folder, nullptr, MS_BIND | MS_REC, nullptr) != 0)
                fail(3);
            // A remount keeps the flags the mount beneath had (a user
            // namespace may not drop them).
            unsigned long flags = MS_REMOUNT | MS_BIND | MS_RDONLY;
            if (info.f_flag & ST_NOSUID)
                flags |= MS_NOSUID;
            if (info.f_flag & ST_NODEV)
                flags |= MS_NODEV;
            if (info.f_flag & ST_NOEXEC)
                flags |= MS_NOEXEC;
            if (::mount(nullptr, folder, nullptr, flags, nullptr) != 0)
                fail(3);
        } else if (::mount("tmpfs", folder, "tmpfs", MS_NOSUID | MS_NODEV,
                           diskOptions[i].c_str()) != 0) {
            fail(4);
        }
    }
    // Step 0 releases `prepare`, which blocks on this report.
    if (!fdio::writeAll(statusFd, &status, sizeof status))
        ::_exit(126);

    // Then programs to run, each as a request: its arguments, each ended by
    // a zero byte, after their length and whether the child becomes the
    // program ('x') or runs it and reports its wait status ('r').
    for (;;) {
        char mode = 0;
        uint32_t used = 0;
        // End of file is the normal way out: the parent closed its end of the control pipe. A
        // length outside the buffer ends the child too.
        if (!fdio::readAll(controlFd, &mode, 1) || !fdio::readAll(controlFd, &used, sizeof used) ||
            used == 0 || used >= kArgumentBytes || !fdio::readAll(controlFd, arguments, used))
            ::_exit(0);
        // Keeps `strlen` below inside the buffer even if the block did not end in a zero byte.
        arguments[used] = 0;
        size_t count = 0;
        // For "ls\0-l\0", 6 bytes, the arguments start at 0 and 3, and the walk stops at 6.
        for (size_t at = 0; at < used && count + 1 < kMaxArguments;) {
            argv[count++] = arguments + at;
            at += std::strlen(arguments + at) + 1;
        }
        argv[count] = nullptr;
        // With 'x' there is no fork, so the program keeps the child's process id and `signal` and
        // `wait` reach it directly.
        const pid_t program = mode == 'x' ? 0 : ::fork();
        // `dup2` clears close-on-exec on the two outputs, while the pipes' own descriptors close
        // at exec. `execv` does not search PATH, so argv[0] must be a path.
        if (program == 0) {
            ::dup2(outFd, STDOUT_FILENO);
            ::dup2(errFd, STDERR_FILENO);
            ::execv(argv[0], argv);
            ::_exit(127);
        }
        int waited = 0;
        // The wait status of a program that exited with 127, so `run` reports a failed fork just
        // like a failed exec.
        if (program < 0 || ::waitpid(program, &waited, 0) != program)
            waited = 127 << 8;
        if (!fdio::writeAll(statusFd, &waited, sizeof waited))
            ::_exit(0);
    }
}

} // namespace

std::unique_ptr<SvcMountedProcess> SvcMountedProcess::prepare(const std::vector<Mount>& mounts,
                                                              std::string& error) {
    // Read-only mounts get an entry too, so that the child can use one index for both lists.
    std::vector<std::string> diskOptions;
    for (const Mount& m : mounts)
        diskOptions.push_back("size=" + std::to_string(m.bytes) + ",mode=0755");
    // For user 1000 this gives "0 1000 1": id 0 inside stands for 1000 outside, for a single id.
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";
    // Allocated before the fork, because the child of a threaded process must not rely on the
    // heap's locks.
    std::vector<char> arguments(kArgumentBytes);
    std::vector<char*> argv(kMaxArguments);

    int status[2], control[2], out[2], err[2];
    if (::pipe2(status, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0 ||
        ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        error = std::string("cannot make pipes: ") + std::strerror(errno);
        return nullptr;
    }
    const pid_t pid = ::fork();
    if (pid < 0) {
        error = std::string("cannot fork: ") + std::strerror(errno);
        return nullptr;
    }
    // The child drops the parent's ends; if it kept control[1], it would never see end of file
    // when the parent closes its own.
    if (pid == 0) {
        ::close(status[0]);
        ::close(control[1]);
        ::close(out[0]);
        ::close(err[0]);
        childMain(mounts, diskOptions, uidMap, gidMap, status[1], control[0], out[1], err[1],
                  arguments.data(), argv.data());
    }
    ::close(status[1]);
    ::close(control[0]);
    ::close(out[1]);
    ::close(err[1]);
    // From here the object owns the child and the descriptors, so the error return below also
    // kills and reaps the child.
    std::unique_ptr<SvcMountedProcess> process(new SvcMountedProcess());
    process->m_pid = pid;
    process->m_control = control[1];
    process->m_outFd = out[0];
    process->m_errFd = err[0];
    process->m_status = status[0];
    ChildStatus reported;
    // The child's end of this pipe was closed above, so a child that dies early gives end of file
    // here instead of a wait without end.
    const bool read = fdio::readAll(status[0], &reported, sizeof reported);
    if (!read || reported.step != 0) {
        error = std::string("the child failed ") + stepName(reported.step) + ": " +
                std::strerror(read ? reported.error : EIO);
        return nullptr;
    }
    return process;
}

SvcMountedProcess::~SvcMountedProcess() {
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        wait();
    }
    for (int fd : {m_control, m_status, m_outFd, m_errFd})
        if (fd >= 0)
            ::close(fd);
}

// `path` must be absolute: for process 42, "/data" becomes "/proc/42/root/data", which the kernel
// resolves among the child's mounts. It works only until the child is reaped.
std::string SvcMountedProcess::seen(const std::string& path) const {
    return "/proc/" + std::to_string(m_pid) + "/root" + path;
}

bool SvcMountedProcess::send(char mode, const std::vector<std::string>& argv) {
    if (m_control < 0 || argv.empty())
        return false;
    // An argument must not contain a zero byte itself, since the child would split it there.
    std::string block;
    for (const std::string& a : argv)
        block += a + '\0';
    const uint32_t size = static_cast<uint32_t>(block.size());
    return size < kArgumentBytes && fdio::writeAll(m_control, &mode, 1) &&
           fdio::writeAll(m_control, &size, sizeof size) &&
           fdio::writeAll(m_control, block.data(), size);
}

// Returns the exit code, 128 plus the signal number for a killed program (137 for SIGKILL), or -1
// when the request or its answer failed.
int SvcMountedProcess::run(const std::vector<std::string>& argv) {
    if (!send('r', argv))
        return -1;
    int waited = 0;
    size_t got = 0;
    while (got < sizeof waited) {
        // The program's output is read meanwhile, so that it never waits
        // for room in a pipe.
        drain(0);
        pollfd p{m_status, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0)
            continue;
        // The status may come in pieces; end of file means the child itself is gone.
        const ssize_t n = ::read(m_status, reinterpret_cast<char*>(&waited) + got, sizeof waited - got);
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    drain(0);
    return WIFEXITED(waited) ? WEXITSTATUS(waited) : 128 + WTERMSIG(waited);
}

// True says only that the request was sent; a program that cannot be started shows as 127 from
// `wait`.
bool SvcMountedProcess::exec(const std::vector<std::string>& argv) {
    const bool sent = send('x', argv);
    ::close(m_control);
    m_control = -1;
    return sent;
}

void SvcMountedProcess::drain(int timeoutMs) {
    // `poll` skips negative descriptors, so an output that has already closed needs no special
    // case here.
    pollfd fds[2] = {{m_outFd, POLLIN, 0}, {m_errFd, POLLIN, 0}};
    if (::poll(fds, 2, timeoutMs) <= 0)
        return;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
        // A hang-up must be read as well: leftover bytes come first, then the 0 that marks the
        // descriptor closed, on which `wait` and `waitForError` depend.
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
            (i == 0 ? m_out : m_err).append(buffer, static_cast<size_t>(n));
        } else if (n == 0) {
            ::close(fds[i].fd);
            (i == 0 ? m_outFd : m_errFd) = -1;
        }
    }
}

// Searches everything collected so far, so text that arrived before the call counts. `match`
// points into `m_err` and must be used before more output is drained.
bool SvcMountedProcess::waitForError(const std::regex& pattern, std::chrono::seconds limit,
                                     std::smatch* match) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::smatch found;
    while (!std::regex_search(m_err, found, pattern)) {
        if (m_errFd < 0 || std::chrono::steady_clock::now() >= deadline)
            return false;
        drain(100);
    }
    if (match != nullptr)
        *match = found;
    return true;
}

void SvcMountedProcess::signal(int number) {
    // After `wait` the id is -1, and `kill` with -1 would signal every process the user may reach.
    if (m_pid > 0)
        ::kill(m_pid, number);
}

int SvcMountedProcess::wait() {
    // Lets a child that is still waiting for requests see end of file and exit.
    if (m_control >= 0) {
        ::close(m_control);
        m_control = -1;
    }
    // Emptied before reaping, because a program blocked on a full pipe would never exit.
    while (m_outFd >= 0 || m_errFd >= 0)
        drain(1000);
    int status = 0;
    if (m_pid > 0) {
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    // A second call finds no child and returns 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
