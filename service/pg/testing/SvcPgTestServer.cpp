#include "service/pg/testing/SvcPgTestServer.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "service/pg/SvcPgConnection.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;

// The folder of PostgreSQL's server programs, newest version first.
std::string serverBin() {
    if (const char* dir = std::getenv("VELLIX_PG_BINDIR"))
        return dir;
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/usr/lib/postgresql", ec))
        if (fs::exists(entry.path() / "bin" / "initdb"))
            found.push_back(entry.path() / "bin");
    if (found.empty())
        return {};
    std::sort(found.begin(), found.end(), [](const fs::path& a, const fs::path& b) {
        return std::atoi(a.parent_path().filename().c_str()) >
               std::atoi(b.parent_path().filename().c_str());
    });
    return found.front().string();
}

// The user the server programs run as: ourselves, or "postgres" for root.
bool serverUser(uid_t& uid, gid_t& gid) {
    uid = getuid();
    gid = getgid();
    if (uid != 0)
        return true;
    const passwd* pw = getpwnam("postgres");
    if (!pw)
        return false;
    uid = pw->pw_uid;
    gid = pw->pw_gid;
    return true;
}

// Runs a program with arguments (no shell), as the server user, its output
// appended to `log`. True when it exits with status 0.
bool runProgram(const std::vector<std::string>& args, const std::string& log) {
    uid_t uid;
    gid_t gid;
    if (!serverUser(uid, gid))
        return false;
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (fd >= 0) {
            dup2(fd, 1);
            dup2(fd, 2);
        }
        const int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0)
            dup2(devnull, 0);
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            _exit(126);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool giveToServerUser(const std::string& path) {
    uid_t uid;
    gid_t gid;
    return serverUser(uid, gid) && (getuid() != 0 || chown(path.c_str(), uid, gid) == 0);
}

// The cluster made once with initdb, which every test server copies.
bool templateCluster(const std::string& bin, std::string& out, std::string& error) {
    const fs::path base = fs::temp_directory_path() /
                          ("vellix-pg-template-" + std::to_string(getuid()) + "-" +
                           fs::path(bin).parent_path().filename().string());
    out = (base / "data").string();
    const std::string lockPath = base.string() + ".lock";
    const int lock = open(lockPath.c_str(), O_RDWR | O_CREAT, 0600);
    if (lock < 0 || flock(lock, LOCK_EX) != 0) {
        error = "cannot lock " + lockPath;
        if (lock >= 0)
            close(lock);
        return false;
    }
    bool ok = fs::exists(base / "ready");
    if (!ok) {
        std::error_code ec;
        fs::remove_all(base, ec);
        fs::create_directories(base, ec);
        ok = giveToServerUser(base.string()) &&
             runProgram({bin + "/initdb", "-D", out, "-U", "vellix", "-A", "trust", "-E", "UTF8",
                         "--locale=C", "-N"},
                        (base / "initdb.log").string());
        if (ok) {
            const int ready = open((base / "ready").c_str(), O_WRONLY | O_CREAT, 0644);
            if (ready >= 0)
                close(ready);
        } else {
            error = "initdb failed; see " + (base / "initdb.log").string();
        }
    }
    close(lock);
    return ok;
}

} // namespace

std::unique_ptr<SvcPgTestServer> SvcPgTestServer::start(std::string& error) {
    std::unique_ptr<SvcPgTestServer> server(new SvcPgTestServer());
    server->m_bin = serverBin();
    if (server->m_bin.empty()) {
        error = "PostgreSQL's server programs are not installed (scripts/install-deps)";
        return nullptr;
    }
    uid_t uid;
    gid_t gid;
    if (!serverUser(uid, gid)) {
        error = "running as root and there is no postgres user to run the server as";
        return nullptr;
    }
    std::string cluster;
    if (!templateCluster(server->m_bin, cluster, error))
        return nullptr;
    server->m_temp = std::make_unique<TempFolder>("pg");
    const std::string folder = server->m_temp->string();
    if (folder.empty()) {
        error = "cannot make a temporary folder";
        return nullptr;
    }
    server->m_folder = folder;
    if (!giveToServerUser(folder) ||
        !runProgram({"/bin/cp", "-a", cluster, folder + "/data"}, folder + "/copy.log")) {
        error = "cannot copy the cluster into " + folder;
        return nullptr;
    }
    if (!server->startServer(error))
        return nullptr;
    return server;
}

bool SvcPgTestServer::startServer(std::string& error) {
    // Flushing to the disk is not what tests check, and makes them slow; a
    // commit still reaches the log before it returns, so stopping the server
    // at once loses nothing committed.
    const std::string options = "-k " + m_folder +
                                " -c listen_addresses= -c fsync=off "
                                "-c full_page_writes=off -c max_connections=200";
    if (!runProgram({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-l", m_folder + "/server.log",
                     "-w", "-t", "30", "-o", options, "start"},
                    m_folder + "/pg_ctl.log")) {
        error = "the PostgreSQL server did not start; see " + m_folder + "/server.log";
        return false;
    }
    return true;
}

SvcPgTestServer* SvcPgTestServer::shared(std::string& error) {
    static std::once_flag once;
    static std::unique_ptr<SvcPgTestServer> server;
    static std::string startError;
    std::call_once(once, [] {
        server = start(startError);
        // Stopped when the process ends, whichever way the tests went.
        std::atexit([] { server.reset(); });
    });
    error = startError;
    return server.get();
}

SvcPgTestServer::~SvcPgTestServer() {
    if (m_folder.empty())
        return;
    if (!m_bin.empty())
        runProgram({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-m", "immediate", "stop"},
                   m_folder + "/pg_ctl.log");
    // m_temp removes the folder once the server is down.
}

std::string SvcPgTestServer::sharedDatabase(std::string& error) {
    SvcPgTestServer* server = shared(error);
    if (!server)
        return {};
    std::string address = server->createDatabase();
    if (address.empty())
        error = "cannot make a database on the test server";
    return address;
}

std::string SvcPgTestServer::createDatabase() {
    const std::string admin = "postgresql:///postgres?host=" + m_folder + "&user=vellix";
    std::string error;
    std::unique_ptr<SvcPgConnection> conn = SvcPgConnection::connect(admin, error);
    if (!conn)
        return {};
    const std::string name = "test" + std::to_string(++m_databases);
    // CREATE DATABASE takes no parameters; the name is made here, not input.
    const std::string sql = "CREATE DATABASE " + name + " TEMPLATE template0";
    if (!conn->run(("create_" + name).c_str(), sql.c_str()).ok())
        return {};
    return "postgresql:///" + name + "?host=" + m_folder + "&user=vellix";
}

bool SvcPgTestServer::stop() {
    return runProgram({m_bin + "/pg_ctl", "-D", m_folder + "/data", "-m", "immediate", "stop"},
                      m_folder + "/pg_ctl.log");
}

bool SvcPgTestServer::restart() {
    std::string error;
    return startServer(error);
}
