#pragma once
// The volume's catalogue: which databases exist, their declared properties and
// their sort orders. A database is the table "vlx_db_<oid>", a property the
// column "p<number>_<store type>", a sort order an index on that column.
//
// Store types keep the codes of the original record store (19 unsigned, 3
// signed, 31 text, 64 file time, 100 stream) so that a store property
// identifier, (number << 16) | store type, means the same on every volume.

#include "storage/VlxStorageMgr.h"

#include <cstdint>
#include <string>
#include <vector>

class SqliteConnection;

namespace volume_catalog {

using PropertyType = VlxStorageMgr::PropertyType;

inline constexpr uint32_t SortDescending = 0x1;
inline constexpr uint32_t SortUnknownFirst = 0x40;

// The type numbers that the catalogue and the column names keep for each
// property type; stored in every volume, so never renumbered.
inline constexpr uint32_t StoreTypeLong = 3;
inline constexpr uint32_t StoreTypeULong = 19;
inline constexpr uint32_t StoreTypeString = 31;
inline constexpr uint32_t StoreTypeFileTime = 64;
inline constexpr uint32_t StoreTypeStream = 100;

struct Declaration {
    uint32_t number = 0;
    uint32_t storeType = 0;
    bool notNull = false;
    uint32_t propId() const { return (number << 16) | storeType; }
};

struct SortOrder {
    uint32_t propId = 0;
    uint32_t flags = SortUnknownFirst;
};

struct DatabaseInfo {
    int64_t oid = 0;
    Text name;
};

// 0 for a type that has no store type.
uint32_t storeTypeOf(PropertyType type);
PropertyType propertyTypeOf(uint32_t storeType);

std::string tableName(int64_t oid);
std::string columnName(uint32_t number, uint32_t storeType);
// Name comparison key: case folded without regard to the user's locale.
std::string foldedName(const Text& name);
// Names are cut to VlxStorageMgr::MaxNameLength characters.
Text cutName(const Text& name);

// Creates the catalogue tables when absent; returns the SQLite code.
int create(SqliteConnection& connection);

// All functions below return result codes; hr::NotFound for no database.
HResult find(SqliteConnection& connection, const Text& name, DatabaseInfo* info);
HResult declarations(SqliteConnection& connection, int64_t oid, std::vector<Declaration>* out);
HResult sortOrders(SqliteConnection& connection, int64_t oid, std::vector<SortOrder>* out);

// Creates the table, its declarations and sort orders in one transaction.
HResult createDatabase(SqliteConnection& connection, const Text& name,
                       const std::vector<Declaration>& declarations,
                       const std::vector<SortOrder>& sorts);
// Renames, replaces the sort orders and adds the declarations not yet there,
// in one transaction.
HResult updateDatabase(SqliteConnection& connection, int64_t oid, const Text& name,
                       const std::vector<Declaration>& declarations,
                       const std::vector<SortOrder>& sorts);
HResult replaceSortOrders(SqliteConnection& connection, int64_t oid,
                          const std::vector<SortOrder>& sorts);
HResult deleteDatabase(SqliteConnection& connection, int64_t oid);

} // namespace volume_catalog
