#include "logic/testing/ServiceProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>

extern char** environ;

namespace {

// Starts the program with stderr on a pipe; the read end comes back in `errFd`.
pid_t spawn(const std::vector<std::string>& args, int* errFd) {
    int pipeFds[2] = {-1, -1};
    if (errFd != nullptr && pipe2(pipeFds, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (errFd != nullptr) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    std::vector<std::string> copy = args;
    for (std::string& a : copy) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    if (errFd != nullptr) {
        close(pipeFds[1]);
        if (pid < 0) {
            close(pipeFds[0]);
        } else {
            *errFd = pipeFds[0];
        }
    }
    return pid;
}

} // namespace

ServiceProcess::ServiceProcess(std::filesystem::path folder) : m_folder(std::move(folder)) {}

ServiceProcess::~ServiceProcess() {
    Stop();
}

std::string ServiceProcess::Program() {
#ifndef VELLIX_SERVICE_PROGRAM
#error "the build names the vellix-service program it tests against"
#endif
    return VELLIX_SERVICE_PROGRAM;
}

bool ServiceProcess::Available() {
    const std::string program = Program();
    return !program.empty() && access(program.c_str(), X_OK) == 0;
}

bool ServiceProcess::AddTracks(const std::vector<std::string>& files) {
    std::vector<std::string> args = {Program(), "add", "--catalogue", Catalogue()};
    args.insert(args.end(), files.begin(), files.end());
    const pid_t pid = spawn(args, nullptr);
    if (pid < 0) {
        return false;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ServiceProcess::Serve(const std::vector<std::string>& settings) {
    std::vector<std::string> args = {Program(),   "serve",     "--catalogue", Catalogue(),
                                     "--address", "127.0.0.1", "--port",      "0"};
    if (!settings.empty()) {
        const std::string path = (m_folder / "service.conf").string();
        std::ofstream out(path);
        for (const std::string& line : settings) {
            out << line << "\n";
        }
        args.push_back("--config");
        args.push_back(path);
    }
    int errFd = -1;
    m_pid = spawn(args, &errFd);
    if (m_pid < 0) {
        return false;
    }
    // The service says where it listens once it does.
    const std::regex serving("serving [0-9]+ tracks on [^ ]*:([0-9]+)");
    std::string seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (m_port == 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{errFd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) {
            continue;
        }
        char buffer[512];
        const ssize_t n = read(errFd, buffer, sizeof buffer);
        if (n <= 0) {
            break; // the service ended
        }
        seen.append(buffer, static_cast<size_t>(n));
        std::smatch match;
        if (std::regex_search(seen, match, serving)) {
            m_port = static_cast<uint16_t>(std::stoi(match[1]));
        }
    }
    close(errFd);
    if (m_port == 0) {
        Stop();
        return false;
    }
    return true;
}

void ServiceProcess::Stop() {
    if (m_pid > 0) {
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
    }
    m_port = 0;
}
