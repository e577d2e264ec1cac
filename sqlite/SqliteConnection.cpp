/*
 * Opens SQLite databases and wraps each handle in an object that owns it, together with a cache of
 * prepared statements keyed by their SQL text. A failed open yields null and a result code. While
 * a transaction is required, prepare and exec first check that one is still open and refuse to
 * work if SQLite has ended it. The rest passes on the handle's state, syncs its log file and
 * quotes identifiers.
 */
#include "sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include <cstdio>

namespace {

// A file name as the path of a "file:" address: the characters that would
// end the path or start an escape are percent-encoded, and an absolute path
// follows an empty host ("file://"), so that one starting with two slashes
// is not read as naming a host.
std::string fileUri(const std::string& path) {
    std::string out = path.starts_with('/') ? "file://" : "file:";
    // The unsigned type keeps bytes from 0x80 up positive, so that they pass the range test and
    // print as two hex digits: '?' becomes "%3F", which with its terminator fills the four chars.
    for (unsigned char c : path) {
        if (c == '%' || c == '?' || c == '#' || c < 0x20 || c >= 0x7F) {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

} // namespace

// sqliteCode must not be null, as every outcome is written to it; message may be null and is set
// only on failure.
std::unique_ptr<SqliteConnection> SqliteConnection::open(const std::string& path,
                                                        const SqliteOpenOptions& options,
                                                        int* sqliteCode, std::string* message) {
    sqlite3* db = nullptr;
    int flags = options.serialized ? 0 : SQLITE_OPEN_NOMUTEX;
    std::string name = path;
    switch (options.access) {
    case SqliteAccess::ReadWrite:
        flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
        break;
    case SqliteAccess::ReadOnly:
        flags |= SQLITE_OPEN_READONLY;
        break;
    // SQLite takes no locks and looks for no changes on an immutable file, so nothing may write to
    // it while it is open.
    case SqliteAccess::Immutable:
        flags |= SQLITE_OPEN_READONLY | SQLITE_OPEN_URI;
        name = fileUri(path) + "?immutable=1";
        break;
    }
    const int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        *sqliteCode = rc;
        if (message) {
            *message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        }
        // A failed open can still leave a handle, which must be closed, but only after its message
        // has been copied.
        sqlite3_close_v2(db);
        return nullptr;
    }
    if (options.extendedCodes) {
        sqlite3_extended_result_codes(db, 1);
    }
    // Set before the setup SQL runs, so that it too waits for a lock held by another connection.
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    auto connection = std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
    if (options.setup != nullptr) {
        const int prc = connection->exec(options.setup);
        if (prc != SQLITE_OK) {
            *sqliteCode = prc;
            if (message) {
                *message = connection->errorMessage();
            }
            return nullptr;
        }
    }
    *sqliteCode = SQLITE_OK;
    return connection;
}

SqliteConnection::~SqliteConnection() {
    // Statements go first: sqlite3_close_v2 keeps the database open while one is left unfinalized.
    m_statements.clear();
    sqlite3_close_v2(m_db);
}

// SQLite can roll back by itself after an error such as a full disk; without this check, later
// writes would each commit on their own.
bool SqliteConnection::transactionLost() const {
    return m_transactionRequired && sqlite3_get_autocommit(m_db) != 0;
}

SqliteStatement* SqliteConnection::prepare(const std::string& sql, int* sqliteCode) {
    if (transactionLost()) {
        *sqliteCode = SQLITE_ABORT_ROLLBACK;
        return nullptr;
    }
    if (auto it = m_statements.find(sql); it != m_statements.end()) {
        *sqliteCode = SQLITE_OK;
        // The same text gives the same object, so two uses of it cannot be stepped independently.
        // The cache keeps ownership.
        return it->second.get();
    }
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    *sqliteCode = rc;
    if (rc != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        // Empty or comment-only SQL compiles to no statement yet returns SQLITE_OK, so null gets
        // an error code here.
        if (rc == SQLITE_OK) {
            *sqliteCode = SQLITE_MISUSE;
        }
        return nullptr;
    }
    auto& slot = m_statements[sql];
    slot.reset(new SqliteStatement(statement));
    return slot.get();
}

int SqliteConnection::exec(const char* sql) {
    if (transactionLost()) {
        return SQLITE_ABORT_ROLLBACK;
    }
    return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
}

int64_t SqliteConnection::lastInsertRowId() const {
    return sqlite3_last_insert_rowid(m_db);
}

int SqliteConnection::syncLog() {
    sqlite3_file* log = nullptr;
    int rc = sqlite3_file_control(m_db, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc != SQLITE_OK) {
        return rc;
    }
    // Syncing the file covers what every connection of the volume committed
    // to it, not only this one's writes.
    if (log != nullptr && log->pMethods != nullptr) {
        rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    }
    return rc;
}

int SqliteConnection::changes() const {
    return sqlite3_changes(m_db);
}

int SqliteConnection::errorCode() const {
    return sqlite3_errcode(m_db);
}

std::string SqliteConnection::errorMessage() const {
    return sqlite3_errmsg(m_db);
}

bool SqliteConnection::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

// Doubles each inner quote so that it cannot end the identifier: a"b becomes "a""b".
std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
    return out;
}
