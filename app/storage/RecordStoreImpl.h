#pragma once
// A record store over one table of the SQLite volume, on a connection of its
// own (its session).
//
// Position: the store remembers a key in its order, (sort value, record id),
// rather than an index, so that records another thread adds or deletes
// meanwhile do not make a walk skip or repeat records. Records lacking the
// sort property come first in either direction; equal values keep the order
// in which they were added (reversed when descending).
//
// Streams: a stream is a BLOB column of the record (see RecordStream).
//
// Transactions: while the calling thread has a transaction open on the
// volume (VolumeTransaction), every operation goes through the transaction's
// connection instead of the store's own, so that it is part of that change.

#include "storage/RecordStore.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

class SqliteConnection;
class SqliteQuery;
class RecordStream;
class StorageVolume;

class RecordStoreImpl final : public VlxStorageMgr::RecordStore {
public:
    struct Order {
        std::string sortColumn; // empty: natural order
        bool descending = false;
    };

    RecordStoreImpl(Text name, std::unique_ptr<VlxStorageMgr::RecordSpec> spec, int64_t databaseId,
                    std::shared_ptr<StorageVolume> volume,
                    std::unique_ptr<SqliteConnection> connection, Order order,
                    VlxStorageMgr::ReadMode readMode);
    ~RecordStoreImpl() override;

    uint32_t GetRecordCount() override;
    uint32_t GetDatabaseSize() override;
    HResult AddRecord(VlxStorageMgr::IPersistentObject* object, uint32_t* recordId) override;
    HResult WriteRecord(uint32_t recordId, VlxStorageMgr::IPersistentObject* object) override;
    HResult ReadRecord(uint32_t* recordId, VlxStorageMgr::IPersistentObject* object) override;
    HResult DeleteRecord(uint32_t recordId) override;
    HResult OpenStream(uint32_t propertyNumber, VlxStorageMgr::StreamMode mode) override;
    HResult WriteStream(const uint8_t* bytes, uint32_t length, uint32_t* written) override;
    HResult ReadStream(uint8_t* buffer, uint32_t length, uint32_t* read) override;
    HResult TruncateStream() override;
    HResult CloseStream() override;
    HResult SeekFirst() override;
    HResult SeekToRecord(uint32_t recordId, uint32_t* index) override;
    HResult Seek(VlxStorageMgr::SeekOrigin origin, VlxStorageMgr::SeekDirection direction,
                 int32_t count, uint32_t* recordId, uint32_t* index) override;
    HResult SeekByValue(VlxStorageMgr::SeekMatch match,
                        std::span<const VlxStorageMgr::SeekValue> values,
                        uint32_t* recordId) override;
    HResult Flush() override;
    HResult Close() override;

    int64_t databaseId() const { return m_databaseId; }

private:
    using SqlValue = std::variant<std::monostate, int64_t, std::string>;

    struct Key {
        int64_t recordId = 0;
        bool lacksSortValue = false;
        SqlValue sortValue;
    };
    enum class Place { BeforeFirst, On, After };
    struct Column {
        uint32_t number;
        VlxStorageMgr::PropertyType type;
        std::string name;
    };
    struct Condition {
        std::string column;
        SqlValue value;
    };

    // The connection the store works through: the calling thread's open
    // transaction's when it has one on the volume, else the store's own.
    SqliteConnection& db();
    bool sorted() const { return !m_order.sortColumn.empty(); }
    std::string selectList(bool withData) const;
    Key keyFromRow(const SqliteQuery& query) const;
    void readInto(const SqliteQuery& query, VlxStorageMgr::IPersistentObject* object) const;

    // The first record from `from` (none: the start) onwards in the store's
    // order (forward) or against it, meeting the conditions; fills the object
    // when one is given. hr::NotFound when there is none.
    // Where a search starts from its key, and which way it walks.
    enum class Bound { Inclusive, Exclusive };
    enum class Walk { Forward, Backward };
    HResult findRow(const Key* from, Bound bound, Walk walk,
                    const std::vector<Condition>& conditions,
                    VlxStorageMgr::IPersistentObject* object, Key* found);
    // The record at the current position, read into the object when given.
    HResult resolveCurrent(VlxStorageMgr::IPersistentObject* object, Key* found);
    HResult keyOf(int64_t recordId, Key* key);
    HResult indexOf(const Key& key, uint32_t* index);
    HResult rowAtIndex(int64_t index, Key* key);
    HResult scalar(const std::string& sql, const std::vector<SqlValue>& parameters, int64_t* value);
    // Runs the query with the parameters bound in order and hands its first
    // row to read; hr::NotFound when there is none.
    template <typename Read>
    HResult firstRow(const std::string& sql, const std::vector<SqlValue>& parameters, Read read);
    HResult valuesOf(VlxStorageMgr::IPersistentObject* object, std::vector<SqlValue>* values);

    int64_t m_databaseId;
    std::string m_table;
    std::shared_ptr<StorageVolume> m_volume;
    std::unique_ptr<SqliteConnection> m_connection;
    Order m_order;
    bool m_autoIncrement;
    std::vector<Column> m_columns; // known, non-stream properties, in spec order

    Place m_place = Place::BeforeFirst;
    Key m_key;

    std::unique_ptr<RecordStream> m_stream; // the one open stream, or none
};
