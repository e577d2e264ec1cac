#pragma once
// The record-store volume that keeps everything of the application between
// runs apart from its settings: named databases of typed records, sort orders,
// record identifiers and per-record binary streams.
//
// The manager creates, upgrades, opens and deletes databases; an opened
// database is a RecordStore. Records move in and out of memory objects through
// IPersistentObject; a RecordSpec says which properties a database declares.
// Only the application data layer (VlxAppData) talks to the manager.

#include "platform/HResult.h"
#include "platform/Text.h"

#include <cstdint>
#include <memory>
#include <span>

class VlxStorageMgr {
public:
    class RecordSpec;
    class IPersistentObject;
    class RecordStore;

    // Property types as numbered in record specs and by persistent objects.
    // These numbers are part of the volume's declarations: never renumber them.
    enum class PropertyType : int32_t {
        Unknown = 0,
        ULong = 1,    // unsigned 32-bit
        Long = 2,     // signed 32-bit
        String = 3,   // wide text; none and empty differ
        FileTime = 4, // 100 ns units since 1601-01-01 UTC
        Stream = 5,   // bytes of any length, only through the stream operations
    };

    // Largest number of sort orders one database may have.
    static constexpr uint32_t MaxSortOrders = 16;
    // Longer database names are cut to this many characters.
    static constexpr size_t MaxNameLength = 127;

    enum class ReadMode { Plain, AutoIncrement };
    enum class SortDirection { Ascending, Descending };
    enum class StreamMode { Read, Write };
    enum class SeekOrigin { Beginning, Current };
    enum class SeekDirection { Forward, Backward };
    enum class SeekMatch { First, Next };

    // One value looked for by RecordStore::SeekByValue.
    struct SeekValue {
        uint32_t number = 0;
        PropertyType type = PropertyType::Unknown;
        uint32_t uLong = 0;
        int32_t sLong = 0;
        uint64_t fileTime = 0;
        OptText text;

        static SeekValue ofULong(uint32_t number, uint32_t value) {
            SeekValue v;
            v.number = number, v.type = PropertyType::ULong, v.uLong = value;
            return v;
        }
        static SeekValue ofLong(uint32_t number, int32_t value) {
            SeekValue v;
            v.number = number, v.type = PropertyType::Long, v.sLong = value;
            return v;
        }
        static SeekValue ofString(uint32_t number, OptText value) {
            SeekValue v;
            v.number = number, v.type = PropertyType::String, v.text = std::move(value);
            return v;
        }
        static SeekValue ofFileTime(uint32_t number, uint64_t value) {
            SeekValue v;
            v.number = number, v.type = PropertyType::FileTime, v.fileTime = value;
            return v;
        }
    };

    // One change made of several operations, on any stores of the volume,
    // that reaches the file whole or not at all: Commit makes it permanent,
    // deleting the transaction without a Commit undoes it (a failure on the
    // way, an early return), and a process killed before the commit leaves
    // the volume as it was. While it is open, the stores used by the thread
    // that began it work inside it; other threads read what was committed
    // last, and their writes wait for it to end, so keep it short. A
    // transaction begun while the thread has one open nests in it. Flush
    // inside a transaction is made once, by the outermost Commit.
    class Transaction {
    public:
        virtual ~Transaction() = default;
        // A second Commit is hr::Fail. A failed Commit leaves the change to
        // be undone when the transaction is deleted.
        virtual HResult Commit() = 0;
    };

    virtual ~VlxStorageMgr() = default;

    // Creates a database with one declared property per spec entry and one sort
    // order per number of sortIds that the spec declares, in the spec's order.
    // hr::Fail when the volume is not mounted, hr::InvalidArg for more than 16
    // sort orders, hr::AlreadyExists when the name is taken.
    virtual HResult CreateDatabase(const Text& name, const RecordSpec& spec,
                                   std::span<const uint32_t> sortIds) = 0;
    // Adds the spec's properties that the database lacks and replaces its sort
    // orders. hr::NotFound when no database has that name.
    virtual HResult UpdateDatabase(const Text& name, const RecordSpec& spec,
                                   std::span<const uint32_t> sortIds) = 0;
    // Opens the database ordered by property sortId of type sortType (0 = the
    // natural order, the order records were added in). A sort order serves
    // both directions. When the database has no sort order on that property,
    // its sort orders are replaced by exactly that one; a property the
    // database does not declare is hr::InvalidArg. The caller owns the store.
    virtual HResult OpenStore(const Text& name, uint32_t sortId, PropertyType sortType,
                              std::unique_ptr<RecordStore>* store, ReadMode readMode,
                              SortDirection direction) = 0;
    // hr::FileNotFound when there is no such database.
    virtual HResult DeleteDatabase(const Text& name) = 0;
    virtual bool DatabaseExists(const Text& name) = 0;
    // Begins a transaction on the calling thread; hr::Fail when the volume
    // is not mounted.
    virtual HResult BeginTransaction(std::unique_ptr<Transaction>* transaction) = 0;
};
