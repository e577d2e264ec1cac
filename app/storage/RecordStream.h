#pragma once
// One open stream of a record: a BLOB column of its row. Reading goes through
// SQLite's incremental blob I/O, so a large image is never loaded whole by a
// reader. Written bytes are collected and committed by commit() in one
// transaction (a savepoint inside a change already open on the connection),
// so a stream is never left half written on the volume. A reading stream
// stays on the connection it was opened on; a writing one holds no handle
// between calls and commits through whichever connection the store works
// through at that moment.

#include "platform/HResult.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class SqliteConnection;
struct sqlite3_blob;

class RecordStream {
public:
    // Opens the stream in `column` (unquoted) of `record` in `table`
    // (unquoted). Reading a stream the record does not have is 0x80070005.
    static HResult open(SqliteConnection& connection, std::string table, std::string column,
                        int64_t record, bool writable, std::unique_ptr<RecordStream>* stream);
    ~RecordStream();
    RecordStream(const RecordStream&) = delete;
    RecordStream& operator=(const RecordStream&) = delete;

    bool writable() const { return m_writable; }
    HResult write(const uint8_t* bytes, uint32_t length, uint32_t* written);
    HResult read(uint8_t* buffer, uint32_t length, uint32_t* read);
    void truncate();
    // Writes collected bytes to the record through the connection; nothing
    // for an unchanged stream.
    HResult commit(SqliteConnection& connection);

private:
    RecordStream(std::string table, std::string column, int64_t record, bool writable)
        : m_table(std::move(table)), m_column(std::move(column)), m_record(record),
          m_writable(writable) {}

    std::string m_table;
    std::string m_column;
    int64_t m_record;
    bool m_writable;
    bool m_dirty = false;
    sqlite3_blob* m_blob = nullptr;
    uint32_t m_blobSize = 0;
    std::vector<uint8_t> m_buffer;
    size_t m_position = 0;
};
