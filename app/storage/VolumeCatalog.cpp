/*
 * Keeps a volume's catalogue of record databases in SQLite: three tables list the databases, their
 * properties and their sort orders, and each database has a table of its own, named after its oid,
 * with a column for each declared property. create has to run before the rest, since the other
 * calls query those three tables; find then turns a name into the oid they take. Functions that
 * change a database do so inside one SqliteTransaction and reach the commit only after every
 * earlier step has succeeded. A property is identified throughout by a propId with its number in
 * the high 16 bits and its store type in the low 16.
 */
#include "storage/VolumeCatalog.h"

#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteTransaction.h"
#include "sqlite/SqliteError.h"

#include <sqlite3.h>

namespace volume_catalog {

namespace {

// Bumped when the layout of the catalogue changes, so that a later version
// knows what it finds.
constexpr int kFormatVersion = 1;

// Commit results are passed through here too, success included, so the mapping has to turn
// SQLITE_OK into a success.
HResult fail(int rc) {
    return sqlite_error::toResult(rc);
}

// Replaces *out with an item for each row of the query about database oid, in
// the query's order; *out is left as it was when the query cannot be prepared.
template <typename Item, typename FromRow>
HResult listOf(SqliteConnection& c, const std::string& sql, int64_t oid, std::vector<Item>* out,
               FromRow fromRow) {
    int rc = SQLITE_OK;
    SqliteStatement* st = c.prepare(sql, &rc);
    if (st == nullptr) {
        return fail(rc);
    }
    SqliteQuery q(st);
    q->bind(1, oid);
    out->clear();
    // If a step fails partway, *out keeps the rows read so far and the error is returned, so
    // callers must check the result before using the list.
    while ((rc = q->step()) == SQLITE_ROW) {
        out->push_back(fromRow(q));
    }
    return rc == SQLITE_DONE ? HResult(hr::Ok) : fail(rc);
}

// Declarations in their own order; the declared column must exist in the table.
HResult addColumn(SqliteConnection& c, int64_t oid, const Declaration& d, int64_t seq) {
    std::string type;
    switch (propertyTypeOf(d.storeType)) {
    case PropertyType::ULong:
    case PropertyType::Long:
    case PropertyType::FileTime:
        type = "INTEGER";
        break;
    case PropertyType::String:
        type = "TEXT";
        break;
    case PropertyType::Stream:
        type = "BLOB";
        break;
    default:
        // Refused before any SQL has run, so an unknown store type leaves the table and the
        // catalogue alone.
        return hr::InvalidArg;
    }
    // The column is added without NOT NULL even for a required property, because SQLite refuses
    // such a column without a non-null default. The requirement is recorded in vlx_property
    // instead.
    const std::string sql = "ALTER TABLE " + quoteIdentifier(tableName(oid)) + " ADD COLUMN " +
                            quoteIdentifier(columnName(d.number, d.storeType)) + " " + type;
    if (int rc = c.exec(sql.c_str()); rc != SQLITE_OK) {
        return fail(rc);
    }
    int rc = SQLITE_OK;
    SqliteStatement* st =
        c.prepare("INSERT INTO vlx_property(db, seq, propId, required) VALUES(?, ?, ?, ?)", &rc);
    if (st == nullptr) {
        return fail(rc);
    }
    SqliteQuery q(st);
    q->bind(1, oid);
    q->bind(2, seq);
    q->bind(3, d.propId());
    q->bind(4, d.notNull ? 1 : 0);
    rc = q->step();
    return rc == SQLITE_DONE ? HResult(hr::Ok) : fail(rc);
}

// Index names are shared by the whole SQLite schema, not kept per table, so the oid has to be part
// of the name. For oid 7 and propId 0x00040013 the result is "vlx_db_7_by_p4_19".
std::string indexName(int64_t oid, uint32_t propId) {
    return tableName(oid) + "_by_" + columnName(propId >> 16, propId & 0xFFFF);
}

// Replaces all sort orders of a database, indexes included. It opens no transaction, so the caller
// must hold one, or a failure halfway would leave indexes and catalogue rows apart.
HResult writeSortOrders(SqliteConnection& c, int64_t oid, const std::vector<SortOrder>& sorts) {
    // Drop the indexes of the old sort orders first. Their names come from
    // the catalogue, which only this code writes.
    std::vector<SortOrder> old;
    if (HResult h = sortOrders(c, oid, &old); h.failed()) {
        return h;
    }
    for (const SortOrder& s : old) {
        // Two old sort orders may share a property and therefore an index; IF EXISTS lets the
        // second drop pass.
        const std::string sql = "DROP INDEX IF EXISTS " + quoteIdentifier(indexName(oid, s.propId));
        if (int rc = c.exec(sql.c_str()); rc != SQLITE_OK) {
            return fail(rc);
        }
    }
    int rc = SQLITE_OK;
    // With the old rows gone, seq can start again at 0 without meeting the primary key on (db,
    // seq).
    SqliteStatement* del = c.prepare("DELETE FROM vlx_sortorder WHERE db = ?", &rc);
    if (del == nullptr) {
        return fail(rc);
    }
    {
        SqliteQuery q(del);
        q->bind(1, oid);
        if (rc = q->step(); rc != SQLITE_DONE) {
            return fail(rc);
        }
    }
    SqliteStatement* ins =
        c.prepare("INSERT INTO vlx_sortorder(db, seq, propId, flags) VALUES(?, ?, ?, ?)", &rc);
    if (ins == nullptr) {
        return fail(rc);
    }
    int64_t seq = 0;
    for (const SortOrder& s : sorts) {
        {
            // The insert statement is used again for each sort order, and SQLite takes no new
            // bindings on a statement that was stepped and not reset, so each row gets a
            // SqliteQuery of its own that ends with this block.
            SqliteQuery q(ins);
            q->bind(1, oid);
            q->bind(2, seq++);
            q->bind(3, s.propId);
            q->bind(4, s.flags);
            if (rc = q->step(); rc != SQLITE_DONE) {
                return fail(rc);
            }
        }
        // The flags play no part in the index, so two sort orders on one property make two
        // catalogue rows but one index, which IF NOT EXISTS allows for.
        const std::string sql =
            "CREATE INDEX IF NOT EXISTS " + quoteIdentifier(indexName(oid, s.propId)) + " ON " +
            quoteIdentifier(tableName(oid)) + "(" +
            quoteIdentifier(columnName(s.propId >> 16, s.propId & 0xFFFF)) + ")";
        if (rc = c.exec(sql.c_str()); rc != SQLITE_OK) {
            return fail(rc);
        }
    }
    return hr::Ok;
}

// Only adds. A property the catalogue has but the wanted list lacks keeps its column and data, and
// one already present keeps its recorded required flag. The same number with another store type
// has a different propId and so becomes a further column.
HResult addMissingDeclarations(SqliteConnection& c, int64_t oid,
                               const std::vector<Declaration>& wanted) {
    std::vector<Declaration> have;
    if (HResult h = declarations(c, oid, &have); h.failed()) {
        return h;
    }
    // New properties continue the numbering: with three recorded, the next gets seq 3 and is
    // listed after them.
    int64_t seq = static_cast<int64_t>(have.size());
    for (const Declaration& d : wanted) {
        bool present = false;
        for (const Declaration& h : have) {
            present = present || h.propId() == d.propId();
        }
        if (!present) {
            if (HResult h = addColumn(c, oid, d, seq++); h.failed()) {
                return h;
            }
            // Remembered so that a property listed twice in the wanted list is added once; a
            // second ALTER TABLE would fail on the duplicate column.
            have.push_back(d);
        }
    }
    return hr::Ok;
}

} // namespace

// The inverse of propertyTypeOf. A new property type needs a case in both, and one in addColumn to
// give it a column type.
uint32_t storeTypeOf(PropertyType type) {
    switch (type) {
    case PropertyType::ULong:
        return StoreTypeULong;
    case PropertyType::Long:
        return StoreTypeLong;
    case PropertyType::String:
        return StoreTypeString;
    case PropertyType::FileTime:
        return StoreTypeFileTime;
    case PropertyType::Stream:
        return StoreTypeStream;
    default:
        return 0;
    }
}

PropertyType propertyTypeOf(uint32_t storeType) {
    switch (storeType) {
    case StoreTypeULong:
        return PropertyType::ULong;
    case StoreTypeLong:
        return PropertyType::Long;
    case StoreTypeString:
        return PropertyType::String;
    case StoreTypeFileTime:
        return PropertyType::FileTime;
    case StoreTypeStream:
        return PropertyType::Stream;
    default:
        return PropertyType::Unknown;
    }
}

std::string tableName(int64_t oid) {
    return "vlx_db_" + std::to_string(oid);
}

// Number and type both go into the name, so number 4 with store type 19 is "p4_19". Existing
// volumes hold columns under these names, so a change of the format would no longer find them.
std::string columnName(uint32_t number, uint32_t storeType) {
    return "p" + std::to_string(number) + "_" + std::to_string(storeType);
}

// The result is stored in the UNIQUE column that find compares with, so a change to the folding
// would stop existing names from matching.
std::string foldedName(const Text& name) {
    // Simple case folding of the Latin, Greek and Cyrillic letters; the same
    // on every machine, whatever the user's language.
    Text folded = name;
    for (char16_t& c : folded) {
        // These letters lie 0x20 above their capitals: U+00E9 becomes U+00C9. Two code points are
        // left out: U+00F7 is the division sign and would turn into the multiplication sign
        // U+00D7, and U+03C2, the final sigma, would land on the unassigned U+03A2.
        if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7) ||
            (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) || (c >= 0x430 && c <= 0x44F)) {
            c = static_cast<char16_t>(c - 0x20);
        } else if (c >= 0x450 && c <= 0x45F) {
            c = static_cast<char16_t>(c - 0x50);
        } else if (c >= 0x100 && c <= 0x17F && (c & 1) == 1 && c != 0x131 && c != 0x138 &&
                   c != 0x149 && c != 0x17F) {
            c = static_cast<char16_t>(c - 1);
        }
    }
    return text::toUtf8(folded);
}

// Both creating and finding shorten the name this way, so an overlong name still finds its
// database, and names that differ only beyond the limit mean the same one.
Text cutName(const Text& name) {
    return name.substr(0, text::boundedLength(name, VlxStorageMgr::MaxNameLength));
}

// Can run on a volume that already has the catalogue, as each table is made only if it does not
// exist. Returns a plain SQLite code, unlike the functions below. AUTOINCREMENT keeps the oid of a
// deleted database from being given out again, and with it the table name built from it.
int create(SqliteConnection& c) {
    static constexpr char kSchema[] =
        "BEGIN IMMEDIATE;"
        "CREATE TABLE IF NOT EXISTS vlx_database("
        " oid INTEGER PRIMARY KEY AUTOINCREMENT,"
        " name TEXT NOT NULL,"
        " folded TEXT NOT NULL UNIQUE);"
        "CREATE TABLE IF NOT EXISTS vlx_property("
        " db INTEGER NOT NULL, seq INTEGER NOT NULL, propId INTEGER NOT NULL,"
        " required INTEGER NOT NULL, PRIMARY KEY(db, propId));"
        "CREATE TABLE IF NOT EXISTS vlx_sortorder("
        " db INTEGER NOT NULL, seq INTEGER NOT NULL, propId INTEGER NOT NULL,"
        " flags INTEGER NOT NULL, PRIMARY KEY(db, seq));"
        "COMMIT;";
    int rc = c.exec(kSchema);
    if (rc != SQLITE_OK) {
        // The script stops at its first error and may leave its transaction open, so it is ended
        // here. The result is ignored because the first error is the one to report.
        c.exec("ROLLBACK");
        return rc;
    }
    int version = -1;
    {
        SqliteStatement* st = c.prepare("PRAGMA user_version", &rc);
        if (st == nullptr) {
            return rc;
        }
        SqliteQuery q(st);
        if (rc = q->step(); rc != SQLITE_ROW) {
            return rc;
        }
        version = static_cast<int>(q->integer(0));
    }
    // SQLite reports 0 for a file whose user_version was never set, so only a new catalogue is
    // stamped. A number already there is kept, including that of a later version.
    if (version == 0) {
        const std::string sql = "PRAGMA user_version=" + std::to_string(kFormatVersion);
        return c.exec(sql.c_str());
    }
    return SQLITE_OK;
}

// A null info makes this a plain test for existence. On success info->name is the spelling in the
// catalogue, which may differ in case from the one asked for; on failure info is left alone.
HResult find(SqliteConnection& c, const Text& name, DatabaseInfo* info) {
    int rc = SQLITE_OK;
    SqliteStatement* st = c.prepare("SELECT oid, name FROM vlx_database WHERE folded = ?", &rc);
    if (st == nullptr) {
        return fail(rc);
    }
    SqliteQuery q(st);
    q->bind(1, foldedName(cutName(name)));
    // One step is enough, since folded is UNIQUE and at most one row can match.
    rc = q->step();
    if (rc == SQLITE_DONE) {
        return hr::NotFound;
    }
    if (rc != SQLITE_ROW) {
        return fail(rc);
    }
    if (info != nullptr) {
        info->oid = q->integer(0);
        info->name = text::fromUtf8(q->text(1));
    }
    return hr::Ok;
}

HResult declarations(SqliteConnection& c, int64_t oid, std::vector<Declaration>* out) {
    return listOf(c, "SELECT propId, required FROM vlx_property WHERE db = ? ORDER BY seq", oid,
                  out, [](SqliteQuery& q) {
                      // Splits the packed id again: 0x00040013 gives number 4 and store type 19.
                      const auto propId = static_cast<uint32_t>(q->integer(0));
                      return Declaration{propId >> 16, propId & 0xFFFF, q->integer(1) != 0};
                  });
}

HResult sortOrders(SqliteConnection& c, int64_t oid, std::vector<SortOrder>* out) {
    return listOf(
        c, "SELECT propId, flags FROM vlx_sortorder WHERE db = ? ORDER BY seq", oid, out,
        [](SqliteQuery& q) {
            return SortOrder{static_cast<uint32_t>(q->integer(0)), static_cast<uint32_t>(q->integer(1))};
        });
}

HResult createDatabase(SqliteConnection& c, const Text& name,
                       const std::vector<Declaration>& declarations,
                       const std::vector<SortOrder>& sorts) {
    SqliteTransaction tx(c);
    if (tx.beginCode() != SQLITE_OK) {
        return fail(tx.beginCode());
    }
    const Text cut = cutName(name);
    // Asked inside the transaction, so that the test and the insert belong to one unit of work,
    // and the caller gets AlreadyExists instead of a constraint error from the UNIQUE column.
    if (find(c, cut, nullptr) == hr::Ok) {
        return hr::AlreadyExists;
    }
    int rc = SQLITE_OK;
    int64_t oid = 0;
    {
        SqliteStatement* st = c.prepare("INSERT INTO vlx_database(name, folded) VALUES(?, ?)", &rc);
        if (st == nullptr) {
            return fail(rc);
        }
        SqliteQuery q(st);
        q->bind(1, text::toUtf8(cut));
        q->bind(2, foldedName(cut));
        if (rc = q->step(); rc != SQLITE_DONE) {
            return fail(rc);
        }
        // Has to be read before the property rows are inserted, since each insert on this
        // connection replaces the value.
        oid = c.lastInsertRowId();
    }
    // AUTOINCREMENT: record identifiers are never reused, so an identifier
    // kept in another record cannot come to mean a different record.
    const std::string sql = "CREATE TABLE " + quoteIdentifier(tableName(oid)) +
                            "(id INTEGER PRIMARY KEY AUTOINCREMENT)";
    if (rc = c.exec(sql.c_str()); rc != SQLITE_OK) {
        return fail(rc);
    }
    if (HResult h = addMissingDeclarations(c, oid, declarations); h.failed()) {
        return h;
    }
    if (HResult h = writeSortOrders(c, oid, sorts); h.failed()) {
        return h;
    }
    rc = tx.commit();
    return fail(rc);
}

// Properties are only added while sort orders are replaced as a whole: an empty sort list removes
// all of the database's sort indexes, but an empty declaration list removes no columns.
HResult updateDatabase(SqliteConnection& c, int64_t oid, const Text& name,
                       const std::vector<Declaration>& declarations,
                       const std::vector<SortOrder>& sorts) {
    SqliteTransaction tx(c);
    if (tx.beginCode() != SQLITE_OK) {
        return fail(tx.beginCode());
    }
    int rc = SQLITE_OK;
    {
        SqliteStatement* st = c.prepare("UPDATE vlx_database SET name = ? WHERE oid = ?", &rc);
        if (st == nullptr) {
            return fail(rc);
        }
        SqliteQuery q(st);
        q->bind(1, text::toUtf8(cutName(name)));
        q->bind(2, oid);
        if (rc = q->step(); rc != SQLITE_DONE) {
            return fail(rc);
        }
    }
    // Sort orders are written after the new columns exist, since an index
    // may be on a property that this update declares.
    if (HResult h = addMissingDeclarations(c, oid, declarations); h.failed()) {
        return h;
    }
    if (HResult h = writeSortOrders(c, oid, sorts); h.failed()) {
        return h;
    }
    return fail(tx.commit());
}

// Adds no columns, so every property sorted by must have been declared earlier.
HResult replaceSortOrders(SqliteConnection& c, int64_t oid, const std::vector<SortOrder>& sorts) {
    SqliteTransaction tx(c);
    if (tx.beginCode() != SQLITE_OK) {
        return fail(tx.beginCode());
    }
    if (HResult h = writeSortOrders(c, oid, sorts); h.failed()) {
        return h;
    }
    return fail(tx.commit());
}

HResult deleteDatabase(SqliteConnection& c, int64_t oid) {
    SqliteTransaction tx(c);
    if (tx.beginCode() != SQLITE_OK) {
        return fail(tx.beginCode());
    }
    // SQLite drops a table's indexes along with it, so the sort indexes need no step of their own.
    // With IF EXISTS here and deletes that may match no rows, an oid that is not in the catalogue
    // is no error.
    const std::string sql = "DROP TABLE IF EXISTS " + quoteIdentifier(tableName(oid));
    int rc = c.exec(sql.c_str());
    if (rc != SQLITE_OK) {
        return fail(rc);
    }
    for (const char* del :
         {"DELETE FROM vlx_property WHERE db = ?", "DELETE FROM vlx_sortorder WHERE db = ?",
          "DELETE FROM vlx_database WHERE oid = ?"}) {
        SqliteStatement* st = c.prepare(del, &rc);
        if (st == nullptr) {
            return fail(rc);
        }
        SqliteQuery q(st);
        q->bind(1, oid);
        if (rc = q->step(); rc != SQLITE_DONE) {
            return fail(rc);
        }
    }
    return fail(tx.commit());
}

} // namespace volume_catalog
