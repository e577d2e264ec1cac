/*
 * Keeps the records of one database in an SQLite table, keyed by id and optionally ordered by a
 * sort column, and remembers a position in that order. The position is a place (before the first,
 * on, or after) plus a key copied from a row, and it is turned into an actual row when an
 * operation needs one. Reads and seeks build on findRow, which fetches the nearest row from a key,
 * while longer jumps translate between keys and indexes by counting. Statements go through db(),
 * so they join a running volume transaction. Close must come last, because it gives the connection
 * back to the volume.
 */
#include "storage/RecordStoreImpl.h"

#include "storage/RecordStream.h"
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteError.h"
#include "storage/StorageVolume.h"
#include "storage/VolumeCatalog.h"
#include "storage/VolumeTransaction.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

using PropertyType = VlxStorageMgr::PropertyType;

// Seeks by a few records step from record to record; longer ones count.
constexpr int64_t kStepLimit = 16;

// Flush passes the code of syncLog through here without testing it first, so the mapping has to
// turn SQLITE_OK into success as well as errors into failures.
HResult fail(int rc) {
    return sqlite_error::toResult(rc);
}

} // namespace

// Names are quoted once, here, because they are later spliced into SQL text as they stand.
// OpenStream is the exception: it builds its table and column names afresh and passes them on
// unquoted.
RecordStoreImpl::RecordStoreImpl(Text name, std::unique_ptr<VlxStorageMgr::RecordSpec> spec,
                                 int64_t databaseId, std::shared_ptr<StorageVolume> volume,
                                 std::unique_ptr<SqliteConnection> connection, Order order,
                                 VlxStorageMgr::ReadMode readMode)
    : RecordStore(std::move(name), std::move(spec)), m_databaseId(databaseId),
      m_table(quoteIdentifier(volume_catalog::tableName(databaseId))), m_volume(std::move(volume)),
      m_connection(std::move(connection)), m_order(std::move(order)),
      m_autoIncrement(readMode == VlxStorageMgr::ReadMode::AutoIncrement) {
    // The order of m_columns is a contract: selectList, readInto, valuesOf and the INSERT and
    // UPDATE texts all walk it in the same order and match values by position. Without a spec the
    // list stays empty, and AddRecord and WriteRecord have separate branches for that.
    if (m_spec) {
        for (uint32_t i = 0; i < m_spec->count(); ++i) {
            const PropertyType type = m_spec->type(i);
            // Streams are left out so that reading or rewriting a record never touches their
            // bytes; they are reached through OpenStream instead.
            if (type == PropertyType::Unknown || type == PropertyType::Stream) {
                continue;
            }
            m_columns.push_back(Column{m_spec->id(i), type,
                                       quoteIdentifier(volume_catalog::columnName(
                                           m_spec->id(i), volume_catalog::storeTypeOf(type)))});
        }
    }
    if (sorted()) {
        m_order.sortColumn = quoteIdentifier(m_order.sortColumn);
    }
}

// A store that is destroyed while open still commits its stream and returns its connection; the
// result is dropped because a destructor has nobody to report it to.
RecordStoreImpl::~RecordStoreImpl() {
    if (m_open) {
        Close().ignore();
    }
}

// Chosen anew on each call, since a transaction may begin or end between two operations. While one
// supplies a connection for this volume, the store must use it in order to see and take part in
// the uncommitted changes.
SqliteConnection& RecordStoreImpl::db() {
    SqliteConnection* shared = VolumeTransaction::connectionOf(*m_volume);
    return shared != nullptr ? *shared : *m_connection;
}

// ---- reading rows ----------------------------------------------------------

std::string RecordStoreImpl::selectList(bool withData) const {
    // Fixes the column positions the row readers rely on: id at 0, the sort column at 1 when there
    // is one, then the data. The sort column may appear a second time among the data, which does
    // no harm as access is by position.
    std::string list = "id";
    if (sorted()) {
        list += ", " + m_order.sortColumn;
    }
    if (withData) {
        for (const Column& c : m_columns) {
            list += ", " + c.name;
        }
    }
    return list;
}

RecordStoreImpl::Key RecordStoreImpl::keyFromRow(const SqliteQuery& query) const {
    Key key;
    key.recordId = query->integer(0);
    if (sorted()) {
        // The stored type of the value decides how it is copied, so that it is bound again later
        // with the same type. SQLite orders any integer before any text, so a number bound back as
        // text would compare wrongly.
        switch (query->type(1)) {
        case SQLITE_NULL:
            key.lacksSortValue = true;
            break;
        case SQLITE_INTEGER:
            key.sortValue = query->integer(1);
            break;
        default:
            key.sortValue = query->text(1);
            break;
        }
    }
    return key;
}

// Expects a row selected with selectList(true).
void RecordStoreImpl::readInto(const SqliteQuery& query,
                               VlxStorageMgr::IPersistentObject* object) const {
    // Clearing first keeps values of a previously read record from showing through where this
    // record has NULL.
    object->Clear();
    // Skips the key columns: data starts at 2 in a sorted store (id, sort value) and at 1
    // otherwise. The counter has to advance for NULL columns too, which is why it is incremented
    // before the test.
    int column = sorted() ? 2 : 1;
    for (const Column& c : m_columns) {
        const int at = column++;
        // A property the record lacks keeps the object's cleared value.
        if (query->isNull(at)) {
            continue;
        }
        switch (c.type) {
        case PropertyType::ULong:
            object->SetULongProperty(c.number, static_cast<uint32_t>(query->integer(at)));
            break;
        case PropertyType::Long:
            object->SetLongProperty(c.number, static_cast<int32_t>(query->integer(at)));
            break;
        case PropertyType::FileTime:
            object->SetFileTimeProperty(c.number, static_cast<uint64_t>(query->integer(at)));
            break;
        case PropertyType::String:
            object->SetStringProperty(c.number, text::fromUtf8(query->text(at)));
            break;
        default:
            break;
        }
    }
}

namespace {

// The empty alternative becomes SQL NULL, the stored form of a property that a record lacks.
void bindValue(SqliteQuery& q, int index,
               const std::variant<std::monostate, int64_t, std::string>& v) {
    if (const auto* i = std::get_if<int64_t>(&v)) {
        q->bind(index, *i);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
        q->bind(index, *s);
    } else {
        q->bindNull(index);
    }
}

} // namespace

// Runs a statement and hands its first row to the callback. No row gives hr::NotFound, which
// callers treat as an ordinary outcome distinct from a database error. The callback must copy what
// it needs, because column data belongs to the current row of the statement.
template <typename Read>
HResult RecordStoreImpl::firstRow(const std::string& sql, const std::vector<SqlValue>& parameters,
                                  Read read) {
    int rc = SQLITE_OK;
    SqliteStatement* st = db().prepare(sql, &rc);
    if (st == nullptr) {
        return fail(rc);
    }
    SqliteQuery q(st);
    // SQLite numbers its parameters from 1.
    int index = 1;
    for (const SqlValue& v : parameters) {
        bindValue(q, index++, v);
    }
    rc = q->step();
    if (rc == SQLITE_DONE) {
        return hr::NotFound;
    }
    if (rc != SQLITE_ROW) {
        return fail(rc);
    }
    read(q);
    return hr::Ok;
}

// Finds the row nearest to a key in the store's order, or from the very start when the key is
// null. Records without a sort value come first in both sort directions, so a sorted search runs
// in up to two segments. Example, ascending: ids 1 and 3 have no value, id 4 has 5 and id 2 has 7,
// giving the order 1, 3, 4, 2. Going forward from 3, the first segment has no id above 3, so the
// second one starts unkeyed and yields 4. The outputs are written only when a row is found.
HResult RecordStoreImpl::findRow(const Key* from, Bound bound, Walk walk,
                                 const std::vector<Condition>& conditions,
                                 VlxStorageMgr::IPersistentObject* object, Key* found) {
    // Physically ascending when walking forward over an ascending order, or
    // backward over a descending one.
    const bool inclusive = bound == Bound::Inclusive;
    // Forward over a descending order gives true != true, hence false: the query uses "<" and
    // DESC. Walking backward flips the result, so one pair of operator and direction serves all
    // four cases.
    const bool ascending = (walk == Walk::Forward) != m_order.descending;
    const char* op = ascending ? (inclusive ? ">=" : ">") : (inclusive ? "<=" : "<");
    const char* dir = ascending ? " ASC" : " DESC";
    std::string extra;
    for (const Condition& c : conditions) {
        // IS rather than "=", because "= NULL" matches nothing in SQL, whereas a condition holding
        // no value must match the records that lack the property.
        extra += " AND " + c.column + " IS ?";
    }
    const std::string head = "SELECT " + selectList(object != nullptr) + " FROM " + m_table;

    auto run = [&](const std::string& sql, const std::vector<SqlValue>& keyParams) -> HResult {
        // The key's parameters come first, then the conditions'.
        std::vector<SqlValue> parameters = keyParams;
        for (const Condition& c : conditions) {
            parameters.push_back(c.value);
        }
        // Key and properties are taken from the same row of one statement, so they cannot describe
        // different states of the record.
        return firstRow(sql, parameters, [&](SqliteQuery& q) {
            *found = keyFromRow(q);
            if (object != nullptr) {
                readInto(q, object);
            }
        });
    };

    if (!sorted()) {
        // The constant condition lets the key test and the extra conditions be appended uniformly
        // with AND.
        std::string sql = head + " WHERE 1";
        std::vector<SqlValue> params;
        if (from != nullptr) {
            sql += std::string(" AND id ") + op + " ?";
            params.emplace_back(from->recordId);
        }
        sql += extra + " ORDER BY id" + dir + " LIMIT 1";
        return run(sql, params);
    }

    // Two segments: the records lacking the sort value, then the others
    // (forward); the other way round when walking backward.
    const std::string& col = m_order.sortColumn;
    // Within this segment the id alone decides the order, and it follows the sort direction too: a
    // descending store lists these records from the highest id down.
    auto nullSegment = [&](bool keyed) {
        std::string sql = head + " WHERE " + col + " IS NULL";
        std::vector<SqlValue> params;
        if (keyed) {
            sql += std::string(" AND id ") + op + " ?";
            params.emplace_back(from->recordId);
        }
        sql += extra + " ORDER BY id" + dir + " LIMIT 1";
        return run(sql, params);
    };
    auto valueSegment = [&](bool keyed) {
        std::string sql = head + " WHERE " + col + " IS NOT NULL";
        std::vector<SqlValue> params;
        if (keyed) {
            // A row comparison: the id breaks ties between equal sort values. After the key (5,
            // 3), the test (col, id) > (5, 3) accepts (5, 4) and (6, 1) but not (5, 2), so records
            // with equal values are neither repeated nor skipped.
            sql += " AND (" + col + ", id) " + op + " (?, ?)";
            params.push_back(from->sortValue);
            params.emplace_back(from->recordId);
        }
        sql += extra + " ORDER BY " + col + dir + ", id" + dir + " LIMIT 1";
        return run(sql, params);
    };

    const bool fromNull = from != nullptr && from->lacksSortValue;
    if (walk == Walk::Forward) {
        if (from == nullptr || fromNull) {
            HResult h = nullSegment(from != nullptr);
            // Only an exhausted segment leads on to the next one; a real error must be returned,
            // or it would look like a jump past the records without a value.
            if (h != hr::NotFound) {
                return h;
            }
            // Unkeyed, since every record with a sort value lies after all those without one.
            return valueSegment(false);
        }
        return valueSegment(true);
    }
    if (from == nullptr) {
        return hr::NotFound; // nothing lies before the start
    }
    if (!fromNull) {
        HResult h = valueSegment(true);
        if (h != hr::NotFound) {
            return h;
        }
        // Walking backward, the descending id direction makes this pick the last of the records
        // without a value, the direct neighbour of the first record that has one.
        return nullSegment(false);
    }
    return nullSegment(true);
}

// Turns the position into a row without changing it. Because the key is a copy, the position
// survives the deletion of its record: with ids 4, 5 and 7 and the position on 5, deleting 5 makes
// the inclusive search return 7. After uses an exclusive bound, so the record already read is not
// returned again.
HResult RecordStoreImpl::resolveCurrent(VlxStorageMgr::IPersistentObject* object, Key* found) {
    static const std::vector<Condition> none;
    switch (m_place) {
    case Place::BeforeFirst:
        return findRow(nullptr, Bound::Inclusive, Walk::Forward, none, object, found);
    case Place::On:
        return findRow(&m_key, Bound::Inclusive, Walk::Forward, none, object, found);
    case Place::After:
    default:
        return findRow(&m_key, Bound::Exclusive, Walk::Forward, none, object, found);
    }
}

// Used with count and total, aggregates that yield one row even for an empty table, so
// hr::NotFound does not arise from these queries.
HResult RecordStoreImpl::scalar(const std::string& sql, const std::vector<SqlValue>& parameters,
                                int64_t* value) {
    return firstRow(sql, parameters, [&](SqliteQuery& q) { *value = q->integer(0); });
}

HResult RecordStoreImpl::keyOf(int64_t recordId, Key* key) {
    return firstRow("SELECT " + selectList(false) + " FROM " + m_table + " WHERE id = ?",
                    {recordId}, [&](SqliteQuery& q) { *key = keyFromRow(q); });
}

// Computes the zero-based index as the number of records that precede the key. Example,
// descending: id 3 has no value, id 1 has 9 and id 2 has 7. For id 2 there is one record without a
// value and one with (col, id) > (7, 2), so the index is 2. The segment order must agree with
// findRow and rowAtIndex.
HResult RecordStoreImpl::indexOf(const Key& key, uint32_t* index) {
    int64_t before = 0;
    HResult h;
    if (!sorted()) {
        h = scalar("SELECT count(*) FROM " + m_table + " WHERE id < ?", {key.recordId}, &before);
    } else {
        const std::string& col = m_order.sortColumn;
        const char* op = m_order.descending ? ">" : "<";
        if (key.lacksSortValue) {
            h = scalar("SELECT count(*) FROM " + m_table + " WHERE " + col + " IS NULL AND id " +
                           op + " ?",
                       {key.recordId}, &before);
        } else {
            int64_t nulls = 0;
            h = scalar("SELECT count(*) FROM " + m_table + " WHERE " + col + " IS NULL", {},
                       &nulls);
            if (h.succeeded()) {
                h = scalar("SELECT count(*) FROM " + m_table + " WHERE " + col +
                               " IS NOT NULL AND (" + col + ", id) " + op + " (?, ?)",
                           {key.sortValue, key.recordId}, &before);
                before += nulls;
            }
        }
    }
    if (h.succeeded() && index != nullptr) {
        *index = static_cast<uint32_t>(before);
    }
    return h;
}

// The inverse of indexOf: finds the key at a zero-based index. It reads past the preceding rows
// with OFFSET, so its cost grows with the index.
HResult RecordStoreImpl::rowAtIndex(int64_t index, Key* key) {
    // A backward seek beyond the start arrives here as a negative index. SQLite treats a negative
    // OFFSET as 0, so without this test such a seek would land on the first record instead of
    // failing.
    if (index < 0 || index > std::numeric_limits<uint32_t>::max()) {
        return hr::NotFound;
    }
    std::string sql;
    int64_t offset = index;
    if (!sorted()) {
        sql = "SELECT id FROM " + m_table + " ORDER BY id LIMIT 1 OFFSET ?";
    } else {
        const std::string& col = m_order.sortColumn;
        const char* dir = m_order.descending ? " DESC" : " ASC";
        int64_t nulls = 0;
        if (HResult h = scalar("SELECT count(*) FROM " + m_table + " WHERE " + col + " IS NULL", {},
                               &nulls);
            h.failed()) {
            return h;
        }
        if (index < nulls) {
            sql = "SELECT id, " + col + " FROM " + m_table + " WHERE " + col +
                  " IS NULL ORDER BY id" + dir + " LIMIT 1 OFFSET ?";
        } else {
            // Counts from the start of the second segment: with 3 records lacking a value, index 5
            // becomes offset 2 among those that have one.
            offset -= nulls;
            sql = "SELECT id, " + col + " FROM " + m_table + " WHERE " + col +
                  " IS NOT NULL ORDER BY " + col + dir + ", id" + dir + " LIMIT 1 OFFSET ?";
        }
    }
    // Both forms of the query select id first and the sort column second, the layout keyFromRow
    // expects.
    return firstRow(sql, {offset}, [&](SqliteQuery& q) { *key = keyFromRow(q); });
}

// ---- counts ------------------------------------------------------------------

uint32_t RecordStoreImpl::GetRecordCount() {
    if (!m_open) {
        return 0;
    }
    int64_t count = 0;
    // A failed count also reads as 0, so callers cannot tell it from an empty database.
    if (scalar("SELECT count(*) FROM " + m_table, {}, &count).failed()) {
        return 0;
    }
    return static_cast<uint32_t>(std::min<int64_t>(count, std::numeric_limits<uint32_t>::max()));
}

// Sums an SQL expression over all rows. A record with one number present and a five-byte text
// counts 8 + 8 + 5 = 21. Streams are included here although m_columns omits them, which is why the
// loop walks the spec.
uint32_t RecordStoreImpl::GetDatabaseSize() {
    if (!m_open) {
        return 0;
    }
    // Eight bytes per record identifier and number, the bytes of each text
    // and stream.
    std::string sum = "8";
    if (m_spec) {
        for (uint32_t i = 0; i < m_spec->count(); ++i) {
            const uint32_t storeType = volume_catalog::storeTypeOf(m_spec->type(i));
            if (storeType == 0) {
                continue;
            }
            const std::string col =
                quoteIdentifier(volume_catalog::columnName(m_spec->id(i), storeType));
            switch (m_spec->type(i)) {
            case PropertyType::String:
                // The cast makes length count UTF-8 bytes instead of characters. ifnull is needed
                // because length(NULL) is NULL and would turn the whole sum for that record into
                // NULL.
                sum += " + ifnull(length(CAST(" + col + " AS BLOB)), 0)";
                break;
            case PropertyType::Stream:
                sum += " + ifnull(length(" + col + "), 0)";
                break;
            default:
                // The comparison yields 1 or 0, so a missing number adds nothing.
                sum += " + (" + col + " IS NOT NULL) * 8";
                break;
            }
        }
    }
    int64_t size = 0;
    // total returns 0.0 for a table without rows, where sum would return NULL; the cast brings the
    // floating-point result back to an integer.
    if (scalar("SELECT CAST(total(" + sum + ") AS INTEGER) FROM " + m_table, {}, &size).failed()) {
        return 0;
    }
    return static_cast<uint32_t>(std::min<int64_t>(size, std::numeric_limits<uint32_t>::max()));
}

// ---- writing records ---------------------------------------------------------

HResult RecordStoreImpl::valuesOf(VlxStorageMgr::IPersistentObject* object,
                                  std::vector<SqlValue>* values) {
    values->clear();
    for (const Column& c : m_columns) {
        switch (c.type) {
        case PropertyType::ULong: {
            uint32_t v = 0;
            object->GetULongProperty(c.number, &v);
            values->emplace_back(static_cast<int64_t>(v));
            break;
        }
        case PropertyType::Long: {
            int32_t v = 0;
            object->GetLongProperty(c.number, &v);
            values->emplace_back(static_cast<int64_t>(v));
            break;
        }
        case PropertyType::FileTime: {
            uint64_t v = 0;
            object->GetFileTimeProperty(c.number, &v);
            // SQLite integers are signed, so a value of 2^63 or more is stored as a negative
            // number. readInto casts it back to the same unsigned value, and SeekByValue applies
            // the same cast, so equality still holds.
            values->emplace_back(static_cast<int64_t>(v));
            break;
        }
        case PropertyType::String: {
            OptText v;
            object->GetStringProperty(c.number, &v);
            if (v) {
                values->emplace_back(text::toUtf8(*v));
            } else {
                values->emplace_back(std::monostate{});
            }
            break;
        }
        default:
            values->emplace_back(std::monostate{});
            break;
        }
    }
    return hr::Ok;
}

HResult RecordStoreImpl::AddRecord(VlxStorageMgr::IPersistentObject* object, uint32_t* recordId) {
    if (!m_open) {
        return hr::Fail;
    }
    if (object == nullptr) {
        return hr::InvalidArg;
    }
    std::vector<SqlValue> values;
    (void)valuesOf(object, &values);
    std::string sql = "INSERT INTO " + m_table;
    if (m_columns.empty()) {
        // SQL does not allow an empty column list, so a record without columns needs this form to
        // obtain its id.
        sql += " DEFAULT VALUES";
    } else {
        std::string names;
        std::string marks;
        for (const Column& c : m_columns) {
            names += (names.empty() ? "" : ", ") + c.name;
            marks += marks.empty() ? "?" : ", ?";
        }
        sql += "(" + names + ") VALUES(" + marks + ")";
    }
    int rc = SQLITE_OK;
    SqliteStatement* st = db().prepare(sql, &rc);
    if (st == nullptr) {
        return fail(rc);
    }
    int64_t id = 0;
    {
        SqliteQuery q(st);
        for (size_t i = 0; i < values.size(); ++i) {
            bindValue(q, static_cast<int>(i + 1), values[i]);
        }
        if (rc = q->step(); rc != SQLITE_DONE) {
            return fail(rc);
        }
        // The row id is remembered per connection, so it has to be read from the one that ran the
        // INSERT and before another insert happens there.
        id = db().lastInsertRowId();
    }
    // SQLite row ids have 64 bits, but callers receive 32. A row whose id does not fit is removed
    // again, and the position stays where it was.
    if (id <= 0 || id > std::numeric_limits<uint32_t>::max()) {
        // Identifiers are 32-bit; a database that ran out of them takes no more.
        if (SqliteStatement* del = db().prepare("DELETE FROM " + m_table + " WHERE id = ?", &rc)) {
            SqliteQuery q(del);
            q->bind(1, id);
            (void)q->step();
        }
        return hr::DiskFull;
    }
    // The new record becomes the current one.
    m_place = Place::On;
    // The place is On even in an auto-increment store, so a following ReadRecord without an
    // identifier returns the new record itself.
    m_key = Key{};
    m_key.recordId = id;
    if (sorted()) {
        // The key needs the sort value in its stored form, so it is read back from the row.
        HResult h = keyOf(id, &m_key);
        if (h.failed()) {
            m_key.recordId = id;
        }
    }
    if (recordId != nullptr) {
        *recordId = static_cast<uint32_t>(id);
    }
    return hr::Ok;
}

// Replaces all columns in m_columns, including those the object has no string for, which become
// NULL. Streams and the current position are left alone.
HResult RecordStoreImpl::WriteRecord(uint32_t recordId, VlxStorageMgr::IPersistentObject* object) {
    if (!m_open) {
        return hr::Fail;
    }
    if (recordId == 0 || object == nullptr) {
        return hr::InvalidArg;
    }
    // An UPDATE needs at least one assignment. With nothing to write, only the existence of the
    // record is checked, which keeps the hr::NotFound result the same.
    if (m_columns.empty()) {
        Key key;
        return keyOf(recordId, &key);
    }
    std::vector<SqlValue> values;
    (void)valuesOf(object, &values);
    std::string sets;
    for (const Column& c : m_columns) {
        sets += (sets.empty() ? "" : ", ") + c.name + " = ?";
    }
    int rc = SQLITE_OK;
    SqliteStatement* st = db().prepare("UPDATE " + m_table + " SET " + sets + " WHERE id = ?", &rc);
    if (st == nullptr) {
        return fail(rc);
    }
    SqliteQuery q(st);
    for (size_t i = 0; i < values.size(); ++i) {
        bindValue(q, static_cast<int>(i + 1), values[i]);
    }
    // The id's placeholder follows those of the SET list, so its index is one past the last value.
    q->bind(static_cast<int>(values.size() + 1), recordId);
    if (rc = q->step(); rc != SQLITE_DONE) {
        return fail(rc);
    }
    // SQLite counts matched rows even if the new values equal the old ones, so 0 means that no
    // record has this id.
    return db().changes() == 0 ? HResult(hr::NotFound) : HResult(hr::Ok);
}

// With auto-increment and ids 2 and 5, the first call returns 2 and leaves the position after 2,
// the second returns 5, and the third gives hr::NotFound and leaves the position after 5.
HResult RecordStoreImpl::ReadRecord(uint32_t* recordId, VlxStorageMgr::IPersistentObject* object) {
    if (!m_open) {
        return hr::Fail;
    }
    if (object == nullptr) {
        return hr::InvalidArg;
    }
    if (recordId != nullptr && *recordId != 0) {
        // Moves the position onto the record, so the inclusive lookup below returns that same
        // record.
        if (HResult h = SeekToRecord(*recordId, nullptr); h.failed()) {
            return h;
        }
    }
    Key key;
    if (HResult h = resolveCurrent(object, &key); h.failed()) {
        return h;
    }
    m_key = key;
    m_place = m_autoIncrement ? Place::After : Place::On;
    if (recordId != nullptr) {
        *recordId = static_cast<uint32_t>(key.recordId);
    }
    return hr::Ok;
}

// The position is not adjusted: if the current record is deleted, resolveCurrent goes on to the
// one that follows it.
HResult RecordStoreImpl::DeleteRecord(uint32_t recordId) {
    if (!m_open) {
        return hr::Fail;
    }
    int rc = SQLITE_OK;
    SqliteStatement* st = db().prepare("DELETE FROM " + m_table + " WHERE id = ?", &rc);
    if (st == nullptr) {
        return fail(rc);
    }
    SqliteQuery q(st);
    q->bind(1, recordId);
    // A DELETE that matches no row also ends with SQLITE_DONE, hence success for an unknown id.
    rc = q->step();
    return rc == SQLITE_DONE ? HResult(hr::Ok) : fail(rc);
}

// ---- seeks -------------------------------------------------------------------

HResult RecordStoreImpl::SeekFirst() {
    if (!m_open) {
        return hr::Fail;
    }
    Key key;
    static const std::vector<Condition> none;
    // The row found is used only to report an empty store; the position is left unchanged in that
    // case.
    if (HResult h = findRow(nullptr, Bound::Inclusive, Walk::Forward, none, nullptr, &key);
        h.failed()) {
        return h;
    }
    // Before the first record, not on the one just found, so the next read picks whichever record
    // is first by then.
    m_place = Place::BeforeFirst;
    return hr::Ok;
}

HResult RecordStoreImpl::SeekToRecord(uint32_t recordId, uint32_t* index) {
    if (!m_open) {
        return hr::Fail;
    }
    Key key;
    if (HResult h = keyOf(recordId, &key); h.failed()) {
        return h;
    }
    // The index is computed before the position is changed, so a failure here leaves the store
    // where it was.
    if (index != nullptr) {
        if (HResult h = indexOf(key, index); h.failed()) {
            return h;
        }
    }
    m_key = key;
    m_place = Place::On;
    return hr::Ok;
}

HResult RecordStoreImpl::Seek(VlxStorageMgr::SeekOrigin origin,
                              VlxStorageMgr::SeekDirection direction, int32_t count,
                              uint32_t* recordId, uint32_t* index) {
    if (!m_open) {
        return hr::Fail;
    }
    Key target;
    int64_t targetIndex = -1;
    if (origin == VlxStorageMgr::SeekOrigin::Beginning) {
        // From the beginning only the magnitude matters and the direction is ignored: -3 and 3
        // both mean index 3. Widening before the negation avoids overflow for the smallest 32-bit
        // value.
        targetIndex = count < 0 ? -static_cast<int64_t>(count) : count;
        if (HResult h = rowAtIndex(targetIndex, &target); h.failed()) {
            return h;
        }
    } else {
        // A negative count reverses the direction: Backward with -2 moves two records forward.
        const int64_t delta = direction == VlxStorageMgr::SeekDirection::Forward
                                  ? count
                                  : -static_cast<int64_t>(count);
        Key current;
        // After an auto-increment read the current record is the one not yet read. Having just
        // read index 2, Forward by 1 therefore starts at 3 and lands on 4.
        HResult h = resolveCurrent(nullptr, &current);
        if (h.failed() && h != hr::NotFound) {
            return h;
        }
        const bool haveCurrent = h.succeeded();
        // Short moves follow the order with one query per record; longer ones pay for counting
        // once instead. A delta of 0 makes no step and settles on the current record.
        if (haveCurrent && delta >= -kStepLimit && delta <= kStepLimit) {
            static const std::vector<Condition> none;
            target = current;
            for (int64_t i = 0; i < (delta < 0 ? -delta : delta); ++i) {
                Key next;
                if (HResult s =
                        findRow(&target, Bound::Exclusive,
                                delta > 0 ? Walk::Forward : Walk::Backward, none, nullptr, &next);
                    s.failed()) {
                    return s;
                }
                target = next;
            }
        } else {
            int64_t at = 0;
            if (haveCurrent) {
                uint32_t i = 0;
                if (HResult s = indexOf(current, &i); s.failed()) {
                    return s;
                }
                at = i;
            } else {
                // Past the end, the position counts as one beyond the last record: with 5 records,
                // Backward by 1 gives 5 - 1 = 4, the last one.
                at = GetRecordCount();
            }
            targetIndex = at + delta;
            if (HResult s = rowAtIndex(targetIndex, &target); s.failed()) {
                return s;
            }
        }
    }
    if (index != nullptr) {
        // The stepping path does not know the index and leaves it at -1, so it is counted only if
        // the caller asks for it.
        if (targetIndex >= 0) {
            *index = static_cast<uint32_t>(targetIndex);
        } else if (HResult h = indexOf(target, index); h.failed()) {
            return h;
        }
    }
    // Assigned after everything that can fail, so an unsuccessful seek keeps the old position.
    m_key = target;
    m_place = Place::On;
    if (recordId != nullptr) {
        *recordId = static_cast<uint32_t>(target.recordId);
    }
    return hr::Ok;
}

HResult RecordStoreImpl::SeekByValue(VlxStorageMgr::SeekMatch match,
                                     std::span<const VlxStorageMgr::SeekValue> values,
                                     uint32_t* recordId) {
    if (!m_open) {
        return hr::Fail;
    }
    std::vector<Condition> conditions;
    for (const VlxStorageMgr::SeekValue& v : values) {
        if (v.type == PropertyType::Stream) {
            continue;
        }
        const Column* column = nullptr;
        for (const Column& c : m_columns) {
            // Number and type must both match a declared column; asking for a declared number with
            // another type is refused with hr::InvalidArg.
            if (c.number == v.number && c.type == v.type) {
                column = &c;
            }
        }
        if (column == nullptr) {
            return hr::InvalidArg;
        }
        // Starts without a value, so a string entry with no text searches for records lacking that
        // string.
        Condition condition{column->name, std::monostate{}};
        switch (v.type) {
        case PropertyType::ULong:
            condition.value = static_cast<int64_t>(v.uLong);
            break;
        case PropertyType::Long:
            condition.value = static_cast<int64_t>(v.sLong);
            break;
        case PropertyType::FileTime:
            condition.value = static_cast<int64_t>(v.fileTime);
            break;
        case PropertyType::String:
            if (v.text) {
                condition.value = text::toUtf8(*v.text);
            }
            break;
        default:
            return hr::InvalidArg;
        }
        conditions.push_back(std::move(condition));
    }
    // Reached with an empty list or with stream entries alone; without conditions every record
    // would match.
    if (conditions.empty()) {
        return hr::InvalidArg;
    }
    Key found;
    if (match == VlxStorageMgr::SeekMatch::First) {
        if (HResult h =
                findRow(nullptr, Bound::Inclusive, Walk::Forward, conditions, nullptr, &found);
            h.failed()) {
            return h;
        }
    } else {
        Key current;
        if (HResult h = resolveCurrent(nullptr, &current); h.failed()) {
            return h;
        }
        // The exclusive bound together with the place set below lets repeated Next calls move from
        // match to match.
        if (HResult h =
                findRow(&current, Bound::Exclusive, Walk::Forward, conditions, nullptr, &found);
            h.failed()) {
            return h;
        }
    }
    m_key = found;
    m_place = Place::On;
    if (recordId != nullptr) {
        *recordId = static_cast<uint32_t>(found.recordId);
    }
    return hr::Ok;
}

// ---- streams -----------------------------------------------------------------

HResult RecordStoreImpl::OpenStream(uint32_t propertyNumber, VlxStorageMgr::StreamMode mode) {
    if (!m_open || m_stream) {
        return hr::Fail;
    }
    const bool writable = mode == VlxStorageMgr::StreamMode::Write;
    const int at = m_spec ? m_spec->find(propertyNumber) : -1;
    if (at < 0 || m_spec->type(static_cast<uint32_t>(at)) != PropertyType::Stream) {
        // The database does not have that stream: no record can have it.
        return writable ? HResult(hr::InvalidArg) : HResult(hr::AccessDenied);
    }
    // Only the record's id is taken from the position, which itself does not move.
    Key current;
    if (HResult h = resolveCurrent(nullptr, &current); h.failed()) {
        return h;
    }
    // The stream belongs to the record that is current now, whatever the
    // position does afterwards.
    return RecordStream::open(
        db(), volume_catalog::tableName(m_databaseId),
        volume_catalog::columnName(propertyNumber, volume_catalog::StoreTypeStream),
        current.recordId, writable, &m_stream);
}

HResult RecordStoreImpl::WriteStream(const uint8_t* bytes, uint32_t length, uint32_t* written) {
    if (!m_open || !m_stream) {
        return hr::Fail;
    }
    return m_stream->write(bytes, length, written);
}

HResult RecordStoreImpl::ReadStream(uint8_t* buffer, uint32_t length, uint32_t* read) {
    if (!m_open || !m_stream) {
        return hr::Fail;
    }
    return m_stream->read(buffer, length, read);
}

HResult RecordStoreImpl::TruncateStream() {
    if (!m_open || !m_stream) {
        return hr::Fail;
    }
    m_stream->truncate();
    return hr::Ok;
}

HResult RecordStoreImpl::CloseStream() {
    if (!m_open || !m_stream) {
        return hr::Fail;
    }
    // The connection is picked at closing time, so the bytes are written within a transaction that
    // is active now, even if it began after the stream was opened.
    if (HResult h = m_stream->commit(db()); h.failed()) {
        return h;
    }
    m_stream.reset();
    return hr::Ok;
}

// ---- volume --------------------------------------------------------------------

HResult RecordStoreImpl::Flush() {
    if (!m_open) {
        return hr::Fail;
    }
    // Every change is committed to the write-ahead log when it is made; the
    // log reaches the disk here. SQLite moves the log into the volume file
    // by itself as the log grows. Inside a transaction the log is synced
    // once it has committed: before, the change is not in it yet.
    if (VolumeTransaction::deferFlush(*m_volume)) {
        return hr::Ok;
    }
    // Uses the store's own connection rather than db(), since no transaction has taken over the
    // sync at this point.
    return fail(m_connection->syncLog());
}

HResult RecordStoreImpl::Close() {
    if (!m_open) {
        return hr::Ok;
    }
    // A stream that cannot be committed is dropped with the store.
    if (m_stream) {
        // This has to precede the release below, because db() may fall back on the store's own
        // connection.
        m_stream->commit(db()).ignore();
        m_stream.reset();
    }
    // From here on the other operations are turned away by their m_open test, which matters
    // because m_connection is moved out next and db() would have nothing to refer to.
    m_open = false;
    m_volume->release(std::move(m_connection));
    return hr::Ok;
}
