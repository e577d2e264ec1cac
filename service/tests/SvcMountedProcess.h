#pragma once
// Test support: a program run in a mount namespace of its own, where a folder
// is mounted read-only or replaced by a small RAM disk, so that a read-only
// catalogue or a full disk is the real thing (EROFS, ENOSPC) for the program
// under test, as root too (for whom file modes do not make a file
// read-only). The machine's mounts are never touched: the namespace and its
// mounts end with the process.
//
//   auto child = SvcMountedProcess::prepare({{Kind::SmallDisk, folder, 2 << 20}}, error);
//   child->run({program, "add", ...}); // runs there, waits, gives the exit status
//   fill(child->seen(folder));         // the test reaches the child's mounts
//   child->exec({program, "serve", ...});
//   child->waitForError(std::regex("serving"), seconds(20));
//   child->signal(SIGTERM);
//   int status = child->wait();
//
// Needs the right to make a mount namespace: root, or an unprivileged user
// namespace; prepare() says when neither is there.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <vector>

class SvcMountedProcess {
public:
    enum class Kind {
        ReadOnly,  // the folder as it is, mounted read-only over itself
        SmallDisk, // an empty RAM disk of `bytes` over the folder
    };
    struct Mount {
        Kind kind;
        std::string folder;
        size_t bytes = 0;
    };

    // Forks the child, which makes its namespace and mounts and then waits
    // for run() and exec(). Null with `error` when the mounts cannot be made.
    static std::unique_ptr<SvcMountedProcess> prepare(const std::vector<Mount>& mounts,
                                                      std::string& error);
    ~SvcMountedProcess();
    SvcMountedProcess(const SvcMountedProcess&) = delete;
    SvcMountedProcess& operator=(const SvcMountedProcess&) = delete;

    // A path of this process's as the child sees it: through the child's
    // mounts (its /proc root), for plain file operations there (SQLite
    // resolves the link, and so does not see the child's mounts by it).
    std::string seen(const std::string& path) const;
    // Runs the program argv[0] with argv in the namespace and waits for it:
    // its exit status, or 128 + the signal that ended it; -1 when it could
    // not be asked for. Its output is added to out() and err().
    int run(const std::vector<std::string>& argv);
    // The child becomes the program argv[0] with argv (the last thing it
    // does); false when it could not be asked to.
    bool exec(const std::vector<std::string>& argv);
    // Reads standard error until `pattern` matches what came so far; the
    // first match's groups go to *match. False at the deadline or the end.
    bool waitForError(const std::regex& pattern, std::chrono::seconds limit,
                      std::smatch* match = nullptr);
    void signal(int number);
    // Waits for the program to end and reads the rest of its output: its
    // exit status, or 128 + the signal that ended it.
    int wait();
    const std::string& out() const { return m_out; }
    const std::string& err() const { return m_err; }

private:
    SvcMountedProcess() = default;
    bool send(char mode, const std::vector<std::string>& argv);
    void drain(int timeoutMs);

    pid_t m_pid = -1;
    int m_control = -1; // the child reads the programs to run from it
    int m_status = -1;  // and reports on this one
    int m_outFd = -1;
    int m_errFd = -1;
    std::string m_out;
    std::string m_err;
};
