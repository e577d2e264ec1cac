// A PostgreSQL server of a test's own: a cluster in a temporary folder,
// reached through a Unix socket in that folder only (no TCP port, no system
// service), stopped and removed when the object goes. The cluster is copied
// from one made once per machine with initdb, since initdb takes seconds.
//
// When the process runs as root, the server's programs run as the system's
// "postgres" user, since PostgreSQL refuses to run as root.
#pragma once

#include <memory>
#include <string>

class TempFolder;

class SvcPgTestServer {
public:
    // Null with `error` when PostgreSQL's server programs are missing or the
    // server does not start.
    static std::unique_ptr<SvcPgTestServer> start(std::string& error);
    // The server of this process, started on first use; null when it cannot
    // start (`error` says why).
    static SvcPgTestServer* shared(std::string& error);
    // An empty database of the shared server: its address, or "" with
    // `error` saying why there is none.
    static std::string sharedDatabase(std::string& error);
    ~SvcPgTestServer();
    SvcPgTestServer(const SvcPgTestServer&) = delete;
    SvcPgTestServer& operator=(const SvcPgTestServer&) = delete;

    // Makes an empty database; returns its address (a postgresql:// URI),
    // or "" on failure.
    std::string createDatabase();

    // Stops the server at once (as a crash would) and starts it again.
    bool stop();
    bool restart();

    const std::string& folder() const { return m_folder; }

private:
    SvcPgTestServer() = default;
    bool startServer(std::string& error);

    std::unique_ptr<TempFolder> m_temp;
    std::string m_folder;
    std::string m_bin;
    int m_databases = 0;
};
