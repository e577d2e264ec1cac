#include "service/pg/SvcPgConnection.h"

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

void SvcPgParams::push(std::string value, bool isNull, int format) {
    m_values.push_back(std::move(value));
    m_lengths.push_back(static_cast<int>(m_values.back().size()));
    m_formats.push_back(format);
    // The strings may move as the vector grows: the pointers are rebuilt.
    m_pointers.clear();
    for (size_t i = 0; i < m_values.size(); ++i)
        m_pointers.push_back(m_lengths[i] < 0 ? nullptr : m_values[i].c_str());
    if (isNull) {
        m_lengths.back() = -1;
        m_pointers.back() = nullptr;
    }
}

SvcPgParams& SvcPgParams::add(int64_t value) {
    push(std::to_string(value), false, 0);
    return *this;
}

SvcPgParams& SvcPgParams::add(std::string_view text) {
    push(std::string(text), false, 0);
    return *this;
}

SvcPgParams& SvcPgParams::addReal(double value) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.17g", value);
    push(buf, false, 0);
    return *this;
}

SvcPgParams& SvcPgParams::addBytes(std::string_view bytes) {
    push(std::string(bytes), false, 1);
    return *this;
}

SvcPgParams& SvcPgParams::addNull() {
    push(std::string(), true, 0);
    return *this;
}

SvcPgParams& SvcPgParams::addArray(const std::vector<uint32_t>& values) {
    return addArray(std::vector<uint64_t>(values.begin(), values.end()));
}

SvcPgParams& SvcPgParams::addArray(const std::vector<uint64_t>& values) {
    std::string text = "{";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ',';
        text += std::to_string(values[i]);
    }
    text += '}';
    push(std::move(text), false, 0);
    return *this;
}

namespace {

void appendBigEndian(std::string& out, uint64_t value, int bytes) {
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8)
        out += static_cast<char>(value >> shift & 0xff);
}

// The binary form of a one-dimensional array without nulls: dimensions,
// null flag, element type, length and lower bound, then each element's
// length and value, in network order.
template <typename T> std::string binaryArray(std::span<const T> values, uint32_t elementType) {
    std::string out;
    out.reserve(20 + values.size() * (4 + sizeof(T)));
    appendBigEndian(out, 1, 4);
    appendBigEndian(out, 0, 4);
    appendBigEndian(out, elementType, 4);
    appendBigEndian(out, values.size(), 4);
    appendBigEndian(out, 1, 4);
    for (const T value : values) {
        appendBigEndian(out, sizeof(T), 4);
        appendBigEndian(out, value, sizeof(T));
    }
    return out;
}

constexpr uint32_t kInt8Type = 20; // the server's type ids
constexpr uint32_t kInt4Type = 23;

} // namespace

SvcPgParams& SvcPgParams::addInt8Array(std::span<const uint64_t> values) {
    push(binaryArray(values, kInt8Type), false, 1);
    return *this;
}

SvcPgParams& SvcPgParams::addInt4Array(std::span<const uint32_t> values) {
    push(binaryArray(values, kInt4Type), false, 1);
    return *this;
}

SvcPgResult::SvcPgResult(pg_result* result) : m_result(result) {}

SvcPgResult::~SvcPgResult() {
    if (m_result)
        PQclear(m_result);
}

SvcPgResult::SvcPgResult(SvcPgResult&& other) noexcept
    : m_result(std::exchange(other.m_result, nullptr)) {}

SvcPgResult& SvcPgResult::operator=(SvcPgResult&& other) noexcept {
    if (this != &other) {
        if (m_result)
            PQclear(m_result);
        m_result = std::exchange(other.m_result, nullptr);
    }
    return *this;
}

bool SvcPgResult::ok() const {
    if (!m_result)
        return false;
    const ExecStatusType status = PQresultStatus(m_result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

int SvcPgResult::rows() const { return ok() ? PQntuples(m_result) : 0; }

int64_t SvcPgResult::affected() const {
    if (!ok())
        return 0;
    return std::strtoll(PQcmdTuples(m_result), nullptr, 10);
}

std::string SvcPgResult::state() const {
    const char* s = m_result ? PQresultErrorField(m_result, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
}

std::string SvcPgResult::message() const {
    return m_result ? PQresultErrorMessage(m_result) : "no connection to the database";
}

bool SvcPgResult::isNull(int row, int column) const {
    return !m_result || PQgetisnull(m_result, row, column);
}

int64_t SvcPgResult::integer(int row, int column) const {
    return isNull(row, column) ? 0 : std::strtoll(PQgetvalue(m_result, row, column), nullptr, 10);
}

double SvcPgResult::real(int row, int column) const {
    return isNull(row, column) ? 0 : std::strtod(PQgetvalue(m_result, row, column), nullptr);
}

std::string SvcPgResult::text(int row, int column) const { return std::string(view(row, column)); }

std::string_view SvcPgResult::view(int row, int column) const {
    if (isNull(row, column))
        return {};
    return {PQgetvalue(m_result, row, column),
            static_cast<size_t>(PQgetlength(m_result, row, column))};
}

std::string SvcPgResult::bytes(int row, int column) const {
    if (isNull(row, column))
        return {};
    size_t length = 0;
    unsigned char* raw = PQunescapeBytea(
        reinterpret_cast<const unsigned char*>(PQgetvalue(m_result, row, column)), &length);
    if (!raw)
        return {};
    std::string out(reinterpret_cast<const char*>(raw), length);
    PQfreemem(raw);
    return out;
}

int64_t SvcPgResult::binaryInteger(int row, int column) const {
    if (isNull(row, column))
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(m_result, row, column));
    const int length = PQgetlength(m_result, row, column);
    if (length != 2 && length != 4 && length != 8)
        return 0;
    uint64_t value = 0;
    for (int i = 0; i < length; ++i)
        value = value << 8 | p[i];
    // Network order, two's complement: widen the sign of a shorter value.
    const int unused = 64 - 8 * length;
    return unused ? static_cast<int64_t>(value << unused) >> unused : static_cast<int64_t>(value);
}

SvcPgConnection::SvcPgConnection(pg_conn* conn) : m_conn(conn) {}

SvcPgConnection::~SvcPgConnection() { PQfinish(m_conn); }

std::unique_ptr<SvcPgConnection> SvcPgConnection::connect(const std::string& conninfo,
                                                          std::string& error) {
    PGconn* conn = PQconnectdb(conninfo.c_str());
    if (!conn) {
        error = "out of memory";
        return nullptr;
    }
    if (PQstatus(conn) != CONNECTION_OK) {
        error = PQerrorMessage(conn);
        while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
            error.pop_back();
        PQfinish(conn);
        return nullptr;
    }
    // The server's notices (a shutdown under way) are not the service's
    // output; failures reach the caller through results.
    PQsetNoticeProcessor(conn, [](void*, const char*) {}, nullptr);
    std::unique_ptr<SvcPgConnection> out(new SvcPgConnection(conn));
    // Short waits for locks and statements: a request waiting on a stuck
    // database should fail and say so rather than hold a thread for long.
    // No just-in-time compilation: the index's lookups are estimated costly
    // on a large table and run in milliseconds, far less than compiling.
    if (!out->run("session_settings", "SELECT set_config('statement_timeout', '30000', false), set_config('jit', 'off', false), "
                                      "set_config('client_min_messages', 'warning', false)")
             .ok()) {
        error = out->lastError();
        return nullptr;
    }
    return out;
}

SvcPgResult SvcPgConnection::run(const char* name, const char* sql, const SvcPgParams& params) {
    return execute(name, sql, params, 0);
}

SvcPgResult SvcPgConnection::runBinary(const char* name, const char* sql,
                                       const SvcPgParams& params) {
    return execute(name, sql, params, 1);
}

bool SvcPgConnection::prepare(const char* name, const char* sql, SvcPgResult& failure) {
    if (m_prepared.count(name))
        return true;
    SvcPgResult prepared(PQprepare(m_conn, name, sql, 0, nullptr));
    if (!prepared.ok()) {
        failure = std::move(prepared);
        return false;
    }
    m_prepared.insert(name);
    return true;
}

SvcPgResult SvcPgConnection::execute(const char* name, const char* sql, const SvcPgParams& params,
                                     int format) {
    SvcPgResult failure;
    if (!prepare(name, sql, failure))
        return failure;
    return SvcPgResult(PQexecPrepared(m_conn, name, params.count(), params.values(),
                                      params.lengths(), params.formats(), format));
}

void SvcPgConnection::start(const char* name, const char* sql, const SvcPgParams& params) {
    SvcPgResult failure;
    m_started = prepare(name, sql, failure) &&
                PQsendQueryPrepared(m_conn, name, params.count(), params.values(), params.lengths(),
                                    params.formats(), 1) == 1;
}

SvcPgResult SvcPgConnection::finish() {
    if (!std::exchange(m_started, false))
        return SvcPgResult();
    // One statement gives one result, then none; a broken connection may
    // give none at all.
    SvcPgResult first(PQgetResult(m_conn));
    while (PGresult* more = PQgetResult(m_conn))
        PQclear(more);
    return first;
}

bool SvcPgConnection::stillOpen() {
    // Reads what the server sent while the connection was idle: a server
    // that shut down has closed it, which this notices without a round trip.
    if (PQstatus(m_conn) != CONNECTION_OK || !PQconsumeInput(m_conn))
        return false;
    while (PGnotify* notice = PQnotifies(m_conn))
        PQfreemem(notice);
    return PQstatus(m_conn) == CONNECTION_OK;
}

bool SvcPgConnection::healthy() const {
    return PQstatus(m_conn) == CONNECTION_OK && PQtransactionStatus(m_conn) == PQTRANS_IDLE;
}

std::string SvcPgConnection::lastError() const {
    std::string error = PQerrorMessage(m_conn);
    while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
        error.pop_back();
    return error;
}

SvcPgTransaction::SvcPgTransaction(SvcPgConnection& conn) : m_conn(conn) {
    m_open = m_conn.run("begin", "BEGIN").ok();
}

SvcPgTransaction::~SvcPgTransaction() {
    if (m_open)
        m_conn.run("rollback", "ROLLBACK").ok();
}

bool SvcPgTransaction::commit() {
    if (!m_open)
        return false;
    m_open = false;
    return m_conn.run("commit", "COMMIT").ok();
}
