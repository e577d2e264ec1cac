#pragma once
// RAII over one SQLite connection of the volume, with its prepared statements
// kept for reuse. A connection is used by one thread at a time.
//
// Every SQL text passed here is built by the storage code from its own names
// (table and column names it made, quoted); values always go in as bound
// parameters.

#include "platform/HResult.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

struct sqlite3;
struct sqlite3_stmt;

class SqliteStatement {
public:
    explicit SqliteStatement(sqlite3_stmt* statement) : m_statement(statement) {}
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    sqlite3_stmt* handle() const { return m_statement; }

private:
    sqlite3_stmt* m_statement;
};

// One use of a prepared statement. It is reset when the use ends, so a cached
// statement never keeps a read snapshot or a lock between uses.
class SqliteQuery {
public:
    explicit SqliteQuery(SqliteStatement* statement);
    ~SqliteQuery();
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;

    // Parameters count from 1.
    void bind(int index, int64_t value);
    void bindText(int index, std::string_view utf8);
    void bindNull(int index);
    // Returns the SQLite code: SQLITE_ROW, SQLITE_DONE or a failure.
    int step();

    bool isNull(int column) const;
    // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL, ...
    int type(int column) const;
    int64_t int64(int column) const;
    std::string text(int column) const;

private:
    sqlite3_stmt* m_statement;
};

class SqliteConnection {
public:
    // Opens (creating when absent) the file; *sqliteCode receives the SQLite
    // code of a failure.
    static std::unique_ptr<SqliteConnection> open(const std::string& path, int* sqliteCode);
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
    // Syncs the write-ahead log to the disk; returns the SQLite code.
    int syncLog();
    // True while a transaction is open (a connection goes back to the pool only without one).
    bool inTransaction() const;
    // While set, the connection refuses every statement once its transaction
    // has ended without a COMMIT of ours: SQLite rolls a whole transaction
    // back by itself on some failures (a full disk, an I/O error), and the
    // steps of a change that came after must not go to the volume one by one.
    void setTransactionRequired(bool required) { m_transactionRequired = required; }
    size_t cachedStatements() const { return m_statements.size(); }
    // Drops the cached statements; only while no query of this connection is running.
    void forgetStatements() { m_statements.clear(); }

private:
    explicit SqliteConnection(sqlite3* db) : m_db(db) {}
    bool transactionLost() const;

    sqlite3* m_db;
    bool m_transactionRequired = false;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> m_statements;
};

// An immediate write transaction on a connection, rolled back unless
// committed. Taking the write lock at the start keeps two connections from
// deadlocking on an upgrade from read to write. Inside a transaction already
// open on the connection it is a savepoint: its rollback undoes its own
// part only, and its commit leaves the rest to the enclosing transaction.
class SqliteTransaction {
public:
    explicit SqliteTransaction(SqliteConnection& connection);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;

    // SQLite code of BEGIN.
    int beginCode() const { return m_beginCode; }
    int commit();

private:
    SqliteConnection& m_connection;
    bool m_nested;
    int m_beginCode;
    bool m_active;
};

// "name" with inner quotes doubled, for identifiers the storage code made.
std::string quoteIdentifier(std::string_view name);
