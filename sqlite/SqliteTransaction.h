#pragma once

#include "sqlite/SqliteConnection.h"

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
