/*
 * Carries one prepared statement through its life: compile, bind, step, read columns, reset,
 * finalize. Failures before the step are not reported where they happen; a null m_statement or a
 * set m_bindFailed carries them to step(), which lets the binders be chained without checks. The
 * column readers pass straight to SQLite, so they need a step() that has just returned SQLITE_ROW.
 */
#include "sqlite/SqliteStatement.h"

#include "sqlite/SqliteConnection.h"

#include <sqlite3.h>

SqliteStatement::SqliteStatement(SqliteConnection& connection, std::string_view sql) {
    // With its required transaction gone, the connection gets no new statement: m_statement stays
    // null and step() refuses.
    if (connection.transactionLost()) {
        return;
    }
    if (sqlite3_prepare_v2(connection.handle(), sql.data(), static_cast<int>(sql.size()),
                           &m_statement, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_statement);
        m_statement = nullptr;
    }
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

SqliteStatement& SqliteStatement::bind(int index, int64_t value) {
    if (m_statement && sqlite3_bind_int64(m_statement, index, value) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the caller's buffer may go
    // before step().
    if (m_statement && sqlite3_bind_text64(m_statement, index, text.data(), text.size(),
                                           SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bindBlob(int index, std::string_view bytes) {
    if (m_statement && sqlite3_bind_blob64(m_statement, index, bytes.data(), bytes.size(),
                                           SQLITE_TRANSIENT) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bindReal(int index, double value) {
    if (m_statement && sqlite3_bind_double(m_statement, index, value) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SqliteStatement& SqliteStatement::bindNull(int index) {
    if (m_statement && sqlite3_bind_null(m_statement, index) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

int SqliteStatement::step() {
    if (!m_statement || m_bindFailed)
        return SQLITE_MISUSE;
    return sqlite3_step(m_statement);
}

bool SqliteStatement::run() {
    return step() == SQLITE_DONE;
}

void SqliteStatement::reset() {
    if (m_statement) {
        // sqlite3_reset() keeps the bound values, so they are cleared separately; a parameter not
        // bound again is then NULL.
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    m_bindFailed = false;
}

int SqliteStatement::type(int column) const {
    return sqlite3_column_type(m_statement, column);
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int64_t SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(m_statement, column);
}

std::string SqliteStatement::text(int column) const {
    const unsigned char* p = sqlite3_column_text(m_statement, column);
    // sqlite3_column_text() comes before sqlite3_column_bytes(), since it may convert the value
    // and so change its length. Taking that length keeps embedded zero bytes; SQL NULL gives an
    // empty string, which isNull() tells apart from empty text.
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
             : std::string();
}

std::string SqliteStatement::blob(int column) const {
    const void* p = sqlite3_column_blob(m_statement, column);
    return p ? std::string(static_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(m_statement, column)))
             : std::string();
}
