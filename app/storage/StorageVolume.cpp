#include "storage/StorageVolume.h"

#include "sqlite/SqliteError.h"
#include "storage/VolumeCatalog.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Idle connections kept for reuse; the application has a handful of stores open.
constexpr size_t kMaxIdle = 8;
constexpr size_t kMaxCachedStatements = 256;

// Every connection of the volume. Commits reach the write-ahead log without
// waiting for the disk: a killed process loses nothing committed, and the
// volume stays whole after a power loss. Flush (syncLog) is what makes changes
// survive a power loss too.
constexpr SqliteOpenOptions kVolumeConnection{
    .busyTimeoutMs = 10000,
    .serialized = false,
    .extendedCodes = true,
    .setup = "PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;",
};

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// A damaged page anywhere would make operations fail later, one by one, and
// leave the user unable to store anything; the structure is checked once at
// mount instead (a few milliseconds for a volume of thousands of tags).
int quickCheck(SqliteConnection& connection) {
    int rc = SQLITE_OK;
    SqliteStatement* st = connection.prepare("PRAGMA quick_check(1)", &rc);
    if (st == nullptr) {
        return rc;
    }
    SqliteQuery q(st);
    rc = q->step();
    if (rc != SQLITE_ROW) {
        return rc;
    }
    return q->text(0) == "ok" ? SQLITE_OK : SQLITE_CORRUPT;
}

} // namespace

std::shared_ptr<StorageVolume> StorageVolume::mount(const std::string& file) {
    std::shared_ptr<StorageVolume> volume(new StorageVolume(file));
    std::unique_ptr<SqliteConnection> connection;
    int rc = volume->prepareFile(&connection);
    if (sqlite_error::isUnreadableFile(rc)) {
        connection.reset();
        if (!volume->setAside()) {
            return nullptr;
        }
        rc = volume->prepareFile(&connection);
    }
    if (rc != SQLITE_OK) {
        return nullptr;
    }
    volume->release(std::move(connection));
    return volume;
}

StorageVolume::~StorageVolume() = default;

int StorageVolume::prepareFile(std::unique_ptr<SqliteConnection>* connection) {
    int rc = SQLITE_OK;
    auto opened = SqliteConnection::open(m_file, kVolumeConnection, &rc);
    if (!opened) {
        return rc;
    }
    // The first statements read the whole file's structure: a file that is
    // not a database, or a damaged one, fails here rather than later in the
    // middle of an operation.
    rc = opened->exec("PRAGMA journal_mode=WAL");
    if (rc == SQLITE_OK) {
        rc = quickCheck(*opened);
    }
    if (rc == SQLITE_OK) {
        rc = volume_catalog::create(*opened);
    }
    if (rc != SQLITE_OK) {
        return rc;
    }
    *connection = std::move(opened);
    return SQLITE_OK;
}

bool StorageVolume::setAside() {
    char stamp[32];
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    std::string target = m_file + ".broken-" + stamp;
    for (int n = 1; exists(target); ++n) {
        target = m_file + ".broken-" + stamp + "-" + std::to_string(n);
    }
    if (::rename(m_file.c_str(), target.c_str()) != 0) {
        return false;
    }
    // The log belongs to the old file: it goes with it, and must never be
    // replayed into the fresh volume.
    const std::string wal = m_file + "-wal";
    if (exists(wal) && ::rename(wal.c_str(), (target + "-wal").c_str()) != 0) {
        return false;
    }
    ::unlink((m_file + "-shm").c_str());
    m_setAsideFile = target;
    return true;
}

HResult StorageVolume::acquire(std::unique_ptr<SqliteConnection>* connection) {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            *connection = std::move(m_idle.back());
            m_idle.pop_back();
            return hr::Ok;
        }
    }
    int rc = SQLITE_OK;
    *connection = SqliteConnection::open(m_file, kVolumeConnection, &rc);
    return *connection ? HResult(hr::Ok) : sqlite_error::toResult(rc);
}

void StorageVolume::release(std::unique_ptr<SqliteConnection> connection) {
    if (!connection) {
        return;
    }
    if (connection->inTransaction()) {
        connection->exec("ROLLBACK");
    }
    // Statements of deleted databases stay behind in the cache; start over
    // before it grows without bound.
    if (connection->cachedStatements() > kMaxCachedStatements) {
        connection->forgetStatements();
    }
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < kMaxIdle) {
        m_idle.push_back(std::move(connection));
    }
}
