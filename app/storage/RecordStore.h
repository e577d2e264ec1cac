#pragma once
// An opened database: records are added, read, rewritten, deleted, searched
// and given streams through it. Every operation fails with hr::Fail once the
// store is closed (counts and sizes read 0).
//
// The store keeps a current position in its order. After opening it is before
// the first record; ReadRecord without an identifier reads the record at the
// position, and with ReadMode::AutoIncrement moves on to the next one, so a
// walk ends with hr::NotFound. A new record becomes the current one.
// One store is used by one thread at a time; stores of the same volume may be
// used by different threads at once.

#include "storage/IPersistentObject.h"
#include "storage/RecordSpec.h"

class VlxStorageMgr::RecordStore {
public:
    virtual ~RecordStore() = default;

    virtual uint32_t GetRecordCount() = 0;
    // Bytes held by the database's records.
    virtual uint32_t GetDatabaseSize() = 0;
    // Writes a new record from the object; hr::InvalidArg without an object.
    virtual HResult AddRecord(IPersistentObject* object, uint32_t* recordId = nullptr) = 0;
    // hr::InvalidArg for record 0 or no object; hr::NotFound for no such record.
    virtual HResult WriteRecord(uint32_t recordId, IPersistentObject* object) = 0;
    // Reads the record *recordId (when given and not 0) or the current one into
    // the object and stores the record's identifier back. Properties the record
    // lacks keep the object's cleared values.
    virtual HResult ReadRecord(uint32_t* recordId, IPersistentObject* object) = 0;
    // Succeeds whether or not a record was removed.
    virtual HResult DeleteRecord(uint32_t recordId) = 0;

    // Opens a stream property of the current record. At most one stream is open
    // per store (hr::Fail for a second). Reading a stream the record does not
    // have gives 0x80070005.
    virtual HResult OpenStream(uint32_t propertyNumber, StreamMode mode) = 0;
    virtual HResult WriteStream(const uint8_t* bytes, uint32_t length, uint32_t* written) = 0;
    // *read is 0 at the end of the stream.
    virtual HResult ReadStream(uint8_t* buffer, uint32_t length, uint32_t* read) = 0;
    virtual HResult TruncateStream() = 0;
    // Commits a written stream, then closes it; the stream stays open when the
    // commit fails.
    virtual HResult CloseStream() = 0;

    // Seeks return hr::NotFound when no record is there.
    virtual HResult SeekFirst() = 0;
    virtual HResult SeekToRecord(uint32_t recordId, uint32_t* index = nullptr) = 0;
    // From the beginning: the record at position |count|; from the current
    // record: count records on in the given direction.
    virtual HResult Seek(SeekOrigin origin, SeekDirection direction, int32_t count,
                         uint32_t* recordId = nullptr, uint32_t* index = nullptr) = 0;
    // The first record (SeekMatch::First) or the next one after the current
    // record (SeekMatch::Next), in the store's order, whose properties equal
    // the values. Stream-typed entries are skipped.
    virtual HResult SeekByValue(SeekMatch match, std::span<const SeekValue> values,
                                uint32_t* recordId = nullptr) = 0;

    // Every change before the call is on the volume's file afterwards.
    virtual HResult Flush() = 0;
    // Closes an open stream, then the database. Returns 0.
    virtual HResult Close() = 0;

    const Text& name() const { return m_name; }
    // The declarations read back when the store was opened; null when they
    // could not be read.
    const RecordSpec* spec() const { return m_spec.get(); }
    bool isOpen() const { return m_open; }

protected:
    RecordStore(Text name, std::unique_ptr<RecordSpec> spec)
        : m_name(std::move(name)), m_spec(std::move(spec)) {}

    Text m_name;
    std::unique_ptr<RecordSpec> m_spec;
    bool m_open = true;
};
