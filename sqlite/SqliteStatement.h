#pragma once
// One prepared SQLite statement, owned: the binding and reading helpers that
// the client's storage and the service's catalogue and index share. Every query
// goes through a prepared statement; values are bound, never pasted into SQL.
//
// A statement that failed to prepare is not valid(): binding to it does
// nothing and step() answers SQLITE_MISUSE, so a caller checks once, at the
// step. A failed bind makes the next step() answer SQLITE_MISUSE too, until
// reset(), instead of running with a missing value.

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3_stmt;
class SqliteConnection;

class SqliteStatement {
public:
    // Prepares `sql` on the connection for this statement alone (not cached).
    SqliteStatement(SqliteConnection& connection, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    bool valid() const { return m_statement != nullptr; }
    sqlite3_stmt* handle() const { return m_statement; }

    // Parameters count from 1.
    SqliteStatement& bind(int index, int64_t value);
    // Text, as UTF-8.
    SqliteStatement& bind(int index, std::string_view text);
    SqliteStatement& bindBlob(int index, std::string_view bytes);
    SqliteStatement& bindReal(int index, double value);
    SqliteStatement& bindNull(int index);

    // SQLITE_ROW, SQLITE_DONE or a failure.
    int step();
    // Steps once and expects SQLITE_DONE.
    bool run();
    // Ready to run again, with no value bound.
    void reset();

    // SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB, SQLITE_NULL, ...
    int type(int column) const;
    bool isNull(int column) const;
    int64_t integer(int column) const;
    double real(int column) const;
    std::string text(int column) const;
    std::string blob(int column) const;

private:
    friend class SqliteConnection;
    // Takes over a statement the connection prepared for its cache.
    explicit SqliteStatement(sqlite3_stmt* statement) : m_statement(statement) {}

    sqlite3_stmt* m_statement = nullptr;
    bool m_bindFailed = false;
};

// One use of a statement the connection keeps for reuse (SqliteConnection::
// prepare). The statement is reset when the use ends, so a cached statement
// never keeps a read snapshot, a lock or a bound value between uses.
class SqliteQuery {
public:
    explicit SqliteQuery(SqliteStatement* statement) : m_statement(*statement) {}
    ~SqliteQuery() { m_statement.reset(); }
    SqliteQuery(const SqliteQuery&) = delete;
    SqliteQuery& operator=(const SqliteQuery&) = delete;

    SqliteStatement* operator->() const { return &m_statement; }

private:
    SqliteStatement& m_statement;
};
