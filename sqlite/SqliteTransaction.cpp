#include "sqlite/SqliteTransaction.h"

#include <sqlite3.h>

namespace {
// Nested savepoints may share the name: SQLite releases and rolls back to
// the innermost one of that name.
constexpr char kSavepoint[] = "SAVEPOINT vlx_nested";
constexpr char kRollbackToSavepoint[] = "ROLLBACK TO vlx_nested";
constexpr char kReleaseSavepoint[] = "RELEASE vlx_nested";
} // namespace

SqliteTransaction::SqliteTransaction(SqliteConnection& connection)
    : m_connection(connection), m_nested(connection.inTransaction()),
      m_beginCode(connection.exec(m_nested ? kSavepoint : "BEGIN IMMEDIATE")),
      m_active(m_beginCode == SQLITE_OK) {}

SqliteTransaction::~SqliteTransaction() {
    if (!m_active) {
        return;
    }
    if (m_nested) {
        // ROLLBACK TO keeps the savepoint open; RELEASE ends it, with
        // nothing left in it.
        m_connection.exec(kRollbackToSavepoint);
        m_connection.exec(kReleaseSavepoint);
    } else {
        m_connection.exec("ROLLBACK");
    }
}

int SqliteTransaction::commit() {
    if (!m_active) {
        return m_beginCode == SQLITE_OK ? SQLITE_MISUSE : m_beginCode;
    }
    // A transaction that SQLite already rolled back on a failure is not
    // committed by accident as an empty one.
    if (!m_connection.inTransaction()) {
        m_active = false;
        return SQLITE_ABORT_ROLLBACK;
    }
    const int rc = m_connection.exec(m_nested ? kReleaseSavepoint : "COMMIT");
    if (rc == SQLITE_OK) {
        m_active = false;
    }
    return rc;
}
