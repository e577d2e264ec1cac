#pragma once
// RAII over one SQLite connection, with the prepared statements it keeps for
// reuse: the one wrapper of the client's storage and the service's catalogue
// and index. Statements are in SqliteStatement.h, the write transaction in
// SqliteTransaction.h, the codes as result codes in SqliteError.h.
//
// Every SQL text passed here is built by its caller from its own names (table
// and column names it made, quoted); values always go in as bound parameters.

#include "sqlite/SqliteStatement.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;

// What a connection may do with its file. Immutable is reading a file that
// nothing changes while it is open (a read-only mount): no locks are taken
// and no -shm or -wal file is made, which such a medium could not hold.
enum class SqliteAccess { ReadWrite, ReadOnly, Immutable };

// How a connection is opened.
struct SqliteOpenOptions {
    // How long a writer waits for another connection's write to finish.
    int busyTimeoutMs = 10000;
    // Off: the connection is used by one thread at a time (no mutex of
    // SQLite's own). On: SQLite serialises the calls of several threads.
    bool serialized = false;
    // Codes such as SQLITE_IOERR_WRITE instead of SQLITE_IOERR alone.
    bool extendedCodes = true;
    // Statements run once the file is open (pragmas); empty: none.
    const char* setup = nullptr;
    // ReadWrite creates the file when it is absent; the others never do.
    SqliteAccess access = SqliteAccess::ReadWrite;
};

class SqliteConnection {
public:
    // Opens (creating when absent, for writing) the file; *sqliteCode receives the SQLite
    // code of a failure, and *message (when given) SQLite's words for it.
    static std::unique_ptr<SqliteConnection> open(const std::string& path,
                                                  const SqliteOpenOptions& options, int* sqliteCode,
                                                  std::string* message = nullptr);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    sqlite3* handle() const { return m_db; }
    // A cached prepared statement, or null with *sqliteCode set.
    SqliteStatement* prepare(const std::string& sql, int* sqliteCode);
    // Runs statements without results; returns the SQLite code.
    int exec(const char* sql);
    int64_t lastInsertRowId() const;
    int changes() const;
    // SQLite's code and words for the last failure on this connection.
    int errorCode() const;
    std::string errorMessage() const;
    // Syncs the write-ahead log to the disk; returns the SQLite code.
    int syncLog();
    // True while a transaction is open (a connection goes back to the pool only without one).
    bool inTransaction() const;
    // While set, the connection refuses every statement once its transaction
    // has ended without a COMMIT of ours: SQLite rolls a whole transaction
    // back by itself on some failures (a full disk, an I/O error), and the
    // steps of a change that came after must not go to the volume one by one.
    void setTransactionRequired(bool required) { m_transactionRequired = required; }
    // True when a transaction required by setTransactionRequired has ended.
    bool transactionLost() const;
    size_t cachedStatements() const { return m_statements.size(); }
    // Drops the cached statements; only while no query of this connection is running.
    void forgetStatements() { m_statements.clear(); }

private:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}

    sqlite3* m_db;
    bool m_transactionRequired = false;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_statements;
};

// "name" with inner quotes doubled, for identifiers the storage code made.
std::string quoteIdentifier(std::string_view name);
