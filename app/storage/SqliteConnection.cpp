#include "storage/SqliteConnection.h"

#include <sqlite3.h>

namespace {
// How long a writer waits for another connection's write to finish.
constexpr int kBusyTimeoutMs = 10000;
} // namespace

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(m_statement);
}

SqliteQuery::SqliteQuery(SqliteStatement* statement) : m_statement(statement->handle()) {}

SqliteQuery::~SqliteQuery() {
    sqlite3_reset(m_statement);
    sqlite3_clear_bindings(m_statement);
}

void SqliteQuery::bind(int index, int64_t value) {
    sqlite3_bind_int64(m_statement, index, value);
}

void SqliteQuery::bindText(int index, std::string_view utf8) {
    sqlite3_bind_text64(m_statement, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT,
                        SQLITE_UTF8);
}

void SqliteQuery::bindNull(int index) {
    sqlite3_bind_null(m_statement, index);
}

int SqliteQuery::step() {
    return sqlite3_step(m_statement);
}

bool SqliteQuery::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

int SqliteQuery::type(int column) const {
    return sqlite3_column_type(m_statement, column);
}

int64_t SqliteQuery::int64(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

std::string SqliteQuery::text(int column) const {
    const auto* p = sqlite3_column_text(m_statement, column);
    const int n = sqlite3_column_bytes(m_statement, column);
    return p == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(p), n);
}

std::unique_ptr<SqliteConnection> SqliteConnection::open(const std::string& path, int* sqliteCode) {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        *sqliteCode = rc;
        sqlite3_close_v2(db);
        return nullptr;
    }
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    auto connection = std::unique_ptr<SqliteConnection>(new SqliteConnection(db));
    // Commits reach the write-ahead log without waiting for the disk: a
    // killed process loses nothing committed, and the volume stays whole
    // after a power loss. Flush (syncLog) is what makes changes survive a
    // power loss too.
    const int prc = connection->exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=OFF;");
    if (prc != SQLITE_OK) {
        *sqliteCode = prc;
        return nullptr;
    }
    *sqliteCode = SQLITE_OK;
    return connection;
}

SqliteConnection::~SqliteConnection() {
    m_statements.clear();
    sqlite3_close_v2(m_db);
}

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
        return it->second.get();
    }
    sqlite3_stmt* statement = nullptr;
    const int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                                      SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    *sqliteCode = rc;
    if (rc != SQLITE_OK || statement == nullptr) {
        sqlite3_finalize(statement);
        if (rc == SQLITE_OK) {
            *sqliteCode = SQLITE_MISUSE;
        }
        return nullptr;
    }
    auto& slot = m_statements[sql];
    slot = std::make_unique<SqliteStatement>(statement);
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

bool SqliteConnection::inTransaction() const {
    return sqlite3_get_autocommit(m_db) == 0;
}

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
