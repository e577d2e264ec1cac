/*
 * Buffers writes in memory and reads straight from the BLOB, so the two kinds of stream share
 * little beyond the position. Opening a writable stream copies the existing bytes into the buffer
 * and closes the handle; a read-only one keeps its handle until destruction. Writes and truncation
 * change only the buffer and mark it dirty, and nothing reaches the volume until commit replaces
 * the whole column value. A stream destroyed before commit loses its changes.
 */
#include "storage/RecordStream.h"

#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteTransaction.h"
#include "sqlite/SqliteError.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Chunk in which a written stream goes into its BLOB.
constexpr size_t kBlobChunk = 64 * 1024;

HResult fail(int rc) {
    return sqlite_error::toResult(rc);
}

} // namespace

HResult RecordStream::open(SqliteConnection& connection, std::string table, std::string column,
                           int64_t record, bool writable, std::unique_ptr<RecordStream>* stream) {
    // Three cases stay distinct: no row gives NotFound, a NULL column gives -1, and an empty BLOB
    // gives 0. A writable stream accepts -1 and starts with an empty buffer.
    int64_t length = -1;
    {
        int rc = SQLITE_OK;
        SqliteStatement* st =
            connection.prepare("SELECT ifnull(length(" + quoteIdentifier(column) + "), -1) FROM " +
                                   quoteIdentifier(table) + " WHERE id = ?",
                               &rc);
        if (st == nullptr) {
            return fail(rc);
        }
        SqliteQuery q(st);
        q->bind(1, record);
        rc = q->step();
        if (rc == SQLITE_DONE) {
            return hr::NotFound;
        }
        if (rc != SQLITE_ROW) {
            return fail(rc);
        }
        length = q->integer(0);
    }
    if (length < 0 && !writable) {
        return hr::AccessDenied; // the record has no such stream
    }
    std::unique_ptr<RecordStream> opened(
        new RecordStream(std::move(table), std::move(column), record, writable));
    // An empty BLOB gets no handle, so reads on it return Ok with 0 bytes.
    if (length > 0) {
        int rc = sqlite3_blob_open(connection.handle(), "main", opened->m_table.c_str(),
                                   opened->m_column.c_str(), record, 0, &opened->m_blob);
        if (rc != SQLITE_OK) {
            return fail(rc);
        }
        opened->m_blobSize = static_cast<uint32_t>(sqlite3_blob_bytes(opened->m_blob));
        if (writable) {
            // Writing starts at the beginning and overwrites; what lies beyond
            // the written bytes stays until the stream is truncated.
            opened->m_buffer.resize(opened->m_blobSize);
            rc = sqlite3_blob_read(opened->m_blob, opened->m_buffer.data(),
                                   static_cast<int>(opened->m_blobSize), 0);
            // Closed before rc is checked so that both outcomes release the handle; the null then
            // keeps the destructor from closing it again.
            sqlite3_blob_close(opened->m_blob);
            opened->m_blob = nullptr;
            if (rc != SQLITE_OK) {
                return fail(rc);
            }
        }
    }
    *stream = std::move(opened);
    return hr::Ok;
}

RecordStream::~RecordStream() {
    if (m_blob != nullptr) {
        sqlite3_blob_close(m_blob);
    }
}

HResult RecordStream::write(const uint8_t* bytes, uint32_t length, uint32_t* written) {
    if (!m_writable) {
        return hr::AccessDenied;
    }
    if (bytes == nullptr && length != 0) {
        return hr::InvalidArg;
    }
    // With position 10, length 5 and a 12-byte buffer, end is 15 and the buffer grows to 15. A
    // 40-byte buffer keeps its size, and bytes 15 to 39 stay as they were.
    const size_t end = m_position + length;
    if (end > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return hr::NotEnoughMemory; // a BLOB holds at most 2 GB
    }
    if (end > m_buffer.size()) {
        m_buffer.resize(end);
    }
    if (length != 0) {
        std::memcpy(m_buffer.data() + m_position, bytes, length);
    }
    m_position = end;
    // Even a zero-length write marks the stream dirty, so commit turns a NULL column into an empty
    // BLOB.
    m_dirty = true;
    if (written != nullptr) {
        *written = length;
    }
    return hr::Ok;
}

HResult RecordStream::read(uint8_t* buffer, uint32_t length, uint32_t* read) {
    if (buffer == nullptr && length != 0) {
        return hr::InvalidArg;
    }
    uint32_t n = 0;
    if (m_writable) {
        // At position 90 of 100 bytes, a request for 20 yields 10; at the end it yields 0 and
        // still returns Ok.
        const size_t left = m_buffer.size() - std::min(m_position, m_buffer.size());
        n = static_cast<uint32_t>(std::min<size_t>(length, left));
        if (n != 0) {
            std::memcpy(buffer, m_buffer.data() + m_position, n);
        }
    } else if (m_blob != nullptr) {
        const size_t left = m_blobSize - std::min<size_t>(m_position, m_blobSize);
        n = static_cast<uint32_t>(std::min<size_t>(length, left));
        if (n != 0) {
            const int rc = sqlite3_blob_read(m_blob, buffer, static_cast<int>(n),
                                             static_cast<int>(m_position));
            // The mask strips the extended part of the code, so every variant of SQLITE_ABORT
            // matches. The position does not move on failure.
            if (rc != SQLITE_OK) {
                // The record changed or went away under the open stream.
                return (rc & 0xFF) == SQLITE_ABORT ? HResult(hr::AccessDenied) : fail(rc);
            }
        }
    }
    m_position += n;
    if (read != nullptr) {
        *read = n;
    }
    return hr::Ok;
}

void RecordStream::truncate() {
    if (m_writable) {
        m_buffer.clear();
        m_position = 0;
        m_dirty = true;
    }
}

HResult RecordStream::commit(SqliteConnection& connection) {
    if (!m_writable || !m_dirty) {
        return hr::Ok;
    }
    // Each early return below rolls back through this object's destructor and leaves m_dirty set,
    // so a later commit writes the whole buffer again.
    SqliteTransaction tx(connection);
    if (tx.beginCode() != SQLITE_OK) {
        return fail(tx.beginCode());
    }
    int rc = SQLITE_OK;
    {
        // Incremental blob writes cannot change a BLOB's size, so the column is first set to zeros
        // of the final length.
        SqliteStatement* st =
            connection.prepare("UPDATE " + quoteIdentifier(m_table) + " SET " +
                                   quoteIdentifier(m_column) + " = zeroblob(?) WHERE id = ?",
                               &rc);
        if (st == nullptr) {
            return fail(rc);
        }
        SqliteQuery q(st);
        q->bind(1, static_cast<int64_t>(m_buffer.size()));
        q->bind(2, m_record);
        if (rc = q->step(); rc != SQLITE_DONE) {
            return fail(rc);
        }
    }
    // An UPDATE that matches no row still ends with SQLITE_DONE; only the change count reveals it.
    if (connection.changes() == 0) {
        return hr::NotFound; // the record was deleted while its stream was open
    }
    if (!m_buffer.empty()) {
        sqlite3_blob* blob = nullptr;
        rc = sqlite3_blob_open(connection.handle(), "main", m_table.c_str(), m_column.c_str(),
                               m_record, 1, &blob);
        // 150000 bytes go out as 65536, 65536 and 18928.
        for (size_t at = 0; rc == SQLITE_OK && at < m_buffer.size(); at += kBlobChunk) {
            const size_t n = std::min(kBlobChunk, m_buffer.size() - at);
            rc = sqlite3_blob_write(blob, m_buffer.data() + at, static_cast<int>(n),
                                    static_cast<int>(at));
        }
        // Closing can fail too, but an earlier write error takes precedence. A null handle after a
        // failed open is harmless here.
        const int closeRc = sqlite3_blob_close(blob);
        if (rc == SQLITE_OK) {
            rc = closeRc;
        }
        if (rc != SQLITE_OK) {
            return fail(rc);
        }
    }
    if (rc = tx.commit(); rc != SQLITE_OK) {
        return fail(rc);
    }
    m_dirty = false;
    return hr::Ok;
}
