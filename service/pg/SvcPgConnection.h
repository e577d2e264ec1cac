// One connection to a PostgreSQL server, over libpq, with the few helpers
// the service's PostgreSQL back ends use. Every statement, fixed text
// included, runs as a named prepared statement: it is parsed once per
// connection, and values travel as bound parameters, never inside the SQL.
//
// Not thread-safe: a connection belongs to one thread at a time (SvcPgPool
// lends them out).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

struct pg_conn;
struct pg_result;

// Parameters of one statement, in order ($1, $2, ...).
class SvcPgParams {
public:
    SvcPgParams& add(int64_t value);
    SvcPgParams& add(std::string_view text);
    SvcPgParams& add(const char* text) { return add(std::string_view(text)); }
    SvcPgParams& addReal(double value);
    SvcPgParams& addBytes(std::string_view bytes); // bytea, sent as binary
    SvcPgParams& addNull();
    // A NULL for values of 0 or less (optional references).
    SvcPgParams& addOptional(int64_t value) { return value > 0 ? add(value) : addNull(); }
    // An int4[] / int8[] literal of the values, for `= ANY($n)`.
    SvcPgParams& addArray(const std::vector<uint32_t>& values);
    SvcPgParams& addArray(const std::vector<uint64_t>& values);
    // A bigint[] / integer[] in binary form, for a parameter the statement
    // casts to exactly that type (`$n::bigint[]`, `$n::integer[]`): nothing
    // to print here or parse at the server.
    SvcPgParams& addInt8Array(std::span<const uint64_t> values);
    SvcPgParams& addInt4Array(std::span<const uint32_t> values);

    int count() const { return static_cast<int>(m_values.size()); }
    const char* const* values() const { return m_pointers.data(); }
    const int* lengths() const { return m_lengths.data(); }
    const int* formats() const { return m_formats.data(); }

private:
    void push(std::string value, bool isNull, int format);

    std::vector<std::string> m_values;
    std::vector<const char*> m_pointers;
    std::vector<int> m_lengths;
    std::vector<int> m_formats;
};

// The rows of a statement, in text format, or in binary format from
// runBinary (read with binaryInteger and view). Reading a column that is
// NULL gives 0 or "".
class SvcPgResult {
public:
    SvcPgResult() = default;
    explicit SvcPgResult(pg_result* result);
    ~SvcPgResult();
    SvcPgResult(SvcPgResult&& other) noexcept;
    SvcPgResult& operator=(SvcPgResult&& other) noexcept;
    SvcPgResult(const SvcPgResult&) = delete;
    SvcPgResult& operator=(const SvcPgResult&) = delete;

    // The statement ran (with or without rows).
    bool ok() const;
    int rows() const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    int64_t affected() const;
    // The five-character SQLSTATE of a failure, or "".
    std::string state() const;
    std::string message() const;

    bool isNull(int row, int column) const;
    int64_t integer(int row, int column) const;
    double real(int row, int column) const;
    std::string text(int row, int column) const;
    std::string_view view(int row, int column) const;
    // A bytea column.
    std::string bytes(int row, int column) const;
    // An int2, int4 or int8 column of a binary result.
    int64_t binaryInteger(int row, int column) const;

private:
    pg_result* m_result = nullptr;
};

class SvcPgConnection {
public:
    ~SvcPgConnection();
    SvcPgConnection(const SvcPgConnection&) = delete;
    SvcPgConnection& operator=(const SvcPgConnection&) = delete;

    // Connects; null with `error` set when the server cannot be reached or
    // refuses. `conninfo` is a libpq connection string or URI.
    static std::unique_ptr<SvcPgConnection> connect(const std::string& conninfo,
                                                    std::string& error);

    // Runs the statement `sql`, prepared on this connection under `name`
    // the first time. Names are constants of the callers, one per text.
    SvcPgResult run(const char* name, const char* sql, const SvcPgParams& params = {});
    // The same, with the rows in binary format: no numbers to print and
    // parse, and bytea as it is stored. For statements that return many
    // rows.
    SvcPgResult runBinary(const char* name, const char* sql, const SvcPgParams& params = {});
    // runBinary in two halves, so that statements on several connections
    // run at once: start() sends the statement and returns, finish() waits
    // for its rows. Every start() is followed by one finish() before the
    // connection runs anything else; a start() that failed gives a failed
    // result there.
    void start(const char* name, const char* sql, const SvcPgParams& params);
    SvcPgResult finish();

    // False once the connection broke (the server went away); a broken
    // connection is thrown away, never reused.
    bool healthy() const;
    // Whether an idle connection is still open at the server's end.
    bool stillOpen();
    std::string lastError() const;

private:
    explicit SvcPgConnection(pg_conn* conn);
    SvcPgResult execute(const char* name, const char* sql, const SvcPgParams& params, int format);

    bool prepare(const char* name, const char* sql, SvcPgResult& failure);

    pg_conn* m_conn;
    std::unordered_set<std::string> m_prepared;
    bool m_started = false; // start() sent a statement finish() has not read
};

// BEGIN now; ROLLBACK at the end of the scope unless committed.
class SvcPgTransaction {
public:
    explicit SvcPgTransaction(SvcPgConnection& conn);
    ~SvcPgTransaction();
    SvcPgTransaction(const SvcPgTransaction&) = delete;
    SvcPgTransaction& operator=(const SvcPgTransaction&) = delete;

    bool open() const { return m_open; }
    bool commit();

private:
    SvcPgConnection& m_conn;
    bool m_open = false;
};
