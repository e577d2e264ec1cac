#include "service/catalogue/SvcSqlStatement.h"

#include <sqlite3.h>

void SvcSqliteCloser::operator()(sqlite3* db) const {
    sqlite3_close_v2(db);
}

SvcSqlStatement::SvcSqlStatement(sqlite3* db, std::string_view sql) {
    if (sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr) !=
        SQLITE_OK) {
        sqlite3_finalize(m_stmt);
        m_stmt = nullptr;
    }
}

SvcSqlStatement::~SvcSqlStatement() {
    sqlite3_finalize(m_stmt);
}

SvcSqlStatement& SvcSqlStatement::bind(int index, int64_t value) {
    if (m_stmt && sqlite3_bind_int64(m_stmt, index, value) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SvcSqlStatement& SvcSqlStatement::bind(int index, std::string_view text) {
    if (m_stmt && sqlite3_bind_text64(m_stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                      SQLITE_UTF8) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SvcSqlStatement& SvcSqlStatement::bindBlob(int index, std::string_view bytes) {
    if (m_stmt && sqlite3_bind_blob64(m_stmt, index, bytes.data(), bytes.size(),
                                      SQLITE_TRANSIENT) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SvcSqlStatement& SvcSqlStatement::bindReal(int index, double value) {
    if (m_stmt && sqlite3_bind_double(m_stmt, index, value) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

SvcSqlStatement& SvcSqlStatement::bindNull(int index) {
    if (m_stmt && sqlite3_bind_null(m_stmt, index) != SQLITE_OK)
        m_bindFailed = true;
    return *this;
}

int SvcSqlStatement::step() {
    if (!m_stmt || m_bindFailed)
        return SQLITE_MISUSE;
    return sqlite3_step(m_stmt);
}

bool SvcSqlStatement::run() {
    return step() == SQLITE_DONE;
}

void SvcSqlStatement::reset() {
    if (m_stmt) {
        sqlite3_reset(m_stmt);
        sqlite3_clear_bindings(m_stmt);
    }
    m_bindFailed = false;
}

int64_t SvcSqlStatement::integer(int column) const {
    return sqlite3_column_int64(m_stmt, column);
}

double SvcSqlStatement::real(int column) const {
    return sqlite3_column_double(m_stmt, column);
}

std::string SvcSqlStatement::text(int column) const {
    const unsigned char* p = sqlite3_column_text(m_stmt, column);
    return p ? std::string(reinterpret_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
             : std::string();
}

std::string SvcSqlStatement::blob(int column) const {
    const void* p = sqlite3_column_blob(m_stmt, column);
    return p ? std::string(static_cast<const char*>(p),
                           static_cast<size_t>(sqlite3_column_bytes(m_stmt, column)))
             : std::string();
}

bool SvcSqlStatement::isNull(int column) const {
    return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}
