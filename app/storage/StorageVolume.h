#pragma once
// The volume file and the SQLite connections open on it. Every store opens
// the database in a session of its own, which here is a connection of its
// own; closed stores hand their connection back, so opening a store does not
// cost a new connection each time.
//
// Mounting makes sure the file is a sound database: a file that SQLite cannot
// read as one, or whose structure is damaged, is moved aside under a name with
// the date (the user's data stays for recovery) and a fresh volume is created
// in its place.

#include "platform/HResult.h"
#include "sqlite/SqliteConnection.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

class StorageVolume {
public:
    // Null when the file cannot be opened or created at all.
    static std::shared_ptr<StorageVolume> mount(const std::string& file);
    ~StorageVolume();

    // A connection for one user at a time; hand it back with release.
    HResult acquire(std::unique_ptr<SqliteConnection>* connection);
    void release(std::unique_ptr<SqliteConnection> connection);

    const std::string& file() const { return m_file; }
    // Where an unreadable file found at mount was moved to; empty when none.
    const std::string& setAsideFile() const { return m_setAsideFile; }

private:
    explicit StorageVolume(std::string file) : m_file(std::move(file)) {}
    // Opens the file, turns on the write-ahead log and creates the catalogue.
    int prepareFile(std::unique_ptr<SqliteConnection>* connection);
    bool setAside();

    std::string m_file;
    std::string m_setAsideFile;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<SqliteConnection>> m_idle;
};
