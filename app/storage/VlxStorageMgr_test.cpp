/*
 * Exercises the SQLite-backed storage manager from end to end: mounting, named databases, sort
 * orders, record walks and seeks, streams and nested transactions. A fixture supplies a temporary
 * data folder and a five-property record layout, and most work goes through a manager to a store,
 * which holds a current position that reads, seeks and streams share. Two helpers open the volume
 * file on a connection of their own, so they report what has been committed rather than what a
 * running transaction sees. Tests that change XDG_DATA_HOME do so before they construct the
 * manager, because the constructor mounts the volume.
 */
#include "storage/RecordStoreImpl.h"
#include "sqlite/SqliteConnection.h"
#include "storage/testing/StorageTestSupport.h"
#include "storage/VlxStorageMgrImpl.h"
#include "storage/VlxTrack.h"
#include "storage/VolumeCatalog.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {

using PropertyType = VlxStorageMgr::PropertyType;
using ReadMode = VlxStorageMgr::ReadMode;
using SortDirection = VlxStorageMgr::SortDirection;
using StreamMode = VlxStorageMgr::StreamMode;
using SeekOrigin = VlxStorageMgr::SeekOrigin;
using SeekDirection = VlxStorageMgr::SeekDirection;
using SeekMatch = VlxStorageMgr::SeekMatch;
using SeekValue = VlxStorageMgr::SeekValue;
using Store = std::unique_ptr<VlxStorageMgr::RecordStore>;

// The Windows E_ACCESSDENIED code. The stream tests expect it from OpenStream when a record has no
// stream to read or the property is not a stream.
constexpr uint32_t kAccessDenied = 0x80070005;

// 1 number, 2 text, 3 file time, 4 signed, 5 stream.
VlxStorageMgr::RecordSpec basicSpec() {
    VlxStorageMgr::RecordSpec spec;
    // EXPECT rather than ASSERT here and in the other helpers that return a value: a fatal gtest
    // assertion contains a plain return and compiles only in a void function.
    EXPECT_TRUE(spec.AddProperty(1, PropertyType::ULong, true));
    EXPECT_TRUE(spec.AddProperty(2, PropertyType::String, false));
    EXPECT_TRUE(spec.AddProperty(3, PropertyType::FileTime, false));
    EXPECT_TRUE(spec.AddProperty(4, PropertyType::Long, false));
    EXPECT_TRUE(spec.AddProperty(5, PropertyType::Stream, false));
    return spec;
}

// Looks the database up in the catalogue through a fresh connection and returns the property
// numbers of its sort orders, in the sequence the catalogue lists them. A change still inside an
// open transaction does not show here.
std::vector<uint32_t> sortOrderNumbers(const std::string& file, const Text& database) {
    int rc = 0;
    auto connection = SqliteConnection::open(file, {}, &rc);
    volume_catalog::DatabaseInfo info;
    EXPECT_EQ(volume_catalog::find(*connection, database, &info), hr::Ok);
    std::vector<volume_catalog::SortOrder> sorts;
    EXPECT_EQ(volume_catalog::sortOrders(*connection, info.oid, &sorts), hr::Ok);
    std::vector<uint32_t> numbers;
    for (const auto& s : sorts) {
        // The property number sits in the upper 16 bits of propId, so 0x00040000 yields 4. The
        // shift drops the lower half, which these tests do not compare.
        numbers.push_back(s.propId >> 16);
    }
    return numbers;
}

// Records of a database as another connection sees them: only what is committed.
uint32_t committedCount(const std::string& file, const Text& database) {
    int rc = 0;
    auto connection = SqliteConnection::open(file, {}, &rc);
    volume_catalog::DatabaseInfo info;
    if (!connection || volume_catalog::find(*connection, database, &info).failed()) {
        // 9999 stands for "could not be counted". It is far above any count the callers expect, so
        // a failed lookup shows up as a mismatch instead of passing for an empty database.
        return 9999;
    }
    // The record table is named after the database's oid, not its user-visible name. SQL
    // parameters cannot stand for a table name, so it is quoted and joined into the statement
    // text.
    SqliteStatement* st = connection->prepare(
        "SELECT count(*) FROM " + quoteIdentifier(volume_catalog::tableName(info.oid)), &rc);
    if (st == nullptr) {
        return 9999;
    }
    SqliteQuery q(st);
    return q->step() == SQLITE_ROW ? static_cast<uint32_t>(q->integer(0)) : 9999;
}

// gtest builds a new fixture for each test, so databases do not carry over between tests. The home
// member is built before the test body runs, hence before any manager the body makes.
class StorageMgr : public ::testing::Test {
protected:
    TempDataHome home;
    // add() and walk() build their records from this layout, so they fit stores whose database was
    // created with it.
    VlxStorageMgr::RecordSpec spec = basicSpec();

    // Opens the database "Things", which the test must have created first. The defaults give
    // record order (sort 0 with type Unknown) and a position that advances with each read. If
    // opening fails the expectation is recorded and the test goes on with whatever store holds, so
    // callers dereference the result only where opening must succeed.
    Store open(VlxStorageMgrImpl& mgr, uint32_t sortId = 0,
               PropertyType type = PropertyType::Unknown, ReadMode mode = ReadMode::AutoIncrement,
               SortDirection direction = SortDirection::Ascending) {
        Store store;
        EXPECT_EQ(mgr.OpenStore(u"Things", sortId, type, &store, mode, direction), hr::Ok);
        return store;
    }
    // Adds one record and returns its identifier, which is expected to be non-zero because 0 means
    // "the current record" to ReadRecord. Leaving out the name stores a record without property 2,
    // whereas a number left out is still stored, as 0.
    uint32_t add(VlxStorageMgr::RecordStore& store, std::optional<uint32_t> number,
                 std::optional<Text> name = std::nullopt) {
        TestRecord r(spec);
        if (number) {
            r.numbers[1] = *number;
        }
        if (name) {
            r.texts[2] = *name;
        }
        uint32_t id = 0;
        EXPECT_EQ(store.AddRecord(&r, &id), hr::Ok);
        EXPECT_NE(id, 0u);
        return id;
    }
    // Collects identifiers from the current position to the end, so a second call without a seek
    // returns nothing. The store must be open with AutoIncrement; with Plain the same record would
    // come back on each turn.
    std::vector<uint32_t> walk(VlxStorageMgr::RecordStore& store) {
        std::vector<uint32_t> ids;
        TestRecord r(spec);
        // The bound ends the loop even when the position fails to advance; the resulting list of
        // 1000 entries then fails the caller's comparison.
        for (int guard = 0; guard < 1000; ++guard) {
            // Must be zero again on each turn. ReadRecord writes back the identifier it read, and
            // a non-zero value on input asks for that very record instead of the one at the
            // position.
            uint32_t id = 0;
            HResult h = store.ReadRecord(&id, &r);
            if (h == hr::NotFound) {
                break;
            }
            EXPECT_EQ(h, hr::Ok);
            ids.push_back(id);
        }
        return ids;
    }
};

// The file must exist on disk as soon as the constructor returns, before any database has been
// created in it, and a new volume must not count as a broken one.
TEST_F(StorageMgr, MountsTheVolumeInTheUsersDataFolder) {
    VlxStorageMgrImpl mgr;
    ASSERT_TRUE(mgr.isMounted());
    EXPECT_EQ(mgr.volumeFile(), home.volumeFile());
    struct stat st {};
    EXPECT_EQ(stat(home.volumeFile().c_str(), &st), 0);
    EXPECT_TRUE(mgr.setAsideFile().empty());
}

TEST_F(StorageMgr, AVolumeMountedAgainKeepsItsDatabasesAndRecords) {
    uint32_t id = 0;
    {
        // The inner scope destroys the store and then the manager, so the second manager has to
        // get everything from the file.
        VlxStorageMgrImpl mgr;
        ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, {}), hr::Ok);
        Store store = open(mgr);
        id = add(*store, 77, u"kept");
        EXPECT_EQ(store->Flush(), hr::Ok);
    }
    VlxStorageMgrImpl again;
    ASSERT_TRUE(again.isMounted());
    EXPECT_TRUE(again.setAsideFile().empty());
    Store store = open(again);
    TestRecord r(spec);
    // The identifier is non-zero here, so this reads by identifier, which also shows that
    // identifiers stay the same across mounts.
    ASSERT_EQ(store->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(r.numbers[1], 77u);
    EXPECT_EQ(r.texts[2], u"kept");
}

TEST_F(StorageMgr, ADataFolderBehindASymbolicLinkServes) {
    const std::string real = home.root() + "/real";
    ASSERT_EQ(mkdir(real.c_str(), 0700), 0);
    const std::string link = home.root() + "/link";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    // Has to come before the manager is constructed, since the path is settled and the volume
    // mounted in the constructor.
    setenv("XDG_DATA_HOME", link.c_str(), 1);
    VlxStorageMgrImpl mgr;
    ASSERT_TRUE(mgr.isMounted());
    EXPECT_EQ(mgr.CreateDatabase(u"Things", spec, {}), hr::Ok);
    struct stat st {};
    // Checks through the real folder, not the link, that the volume was created behind the link
    // and the link itself was not replaced.
    EXPECT_EQ(stat((real + "/Vellix/Vellix.db").c_str(), &st), 0);
}

TEST_F(StorageMgr, AnUnmountedVolumeRefusesEverything) {
    // The data folder is a plain file: the volume's folder cannot be made.
    const std::string blocker = home.root() + "/blocker";
    std::ofstream(blocker) << "x";
    setenv("XDG_DATA_HOME", blocker.c_str(), 1);
    VlxStorageMgrImpl mgr;
    EXPECT_FALSE(mgr.isMounted());
    EXPECT_EQ(mgr.CreateDatabase(u"Things", spec, {}), hr::Fail);
    EXPECT_EQ(mgr.UpdateDatabase(u"Things", spec, {}), hr::Fail);
    EXPECT_EQ(mgr.DeleteDatabase(u"Things"), hr::Fail);
    // This call returns a bool and has no way to report failure, so an unmounted volume looks the
    // same as a missing database.
    EXPECT_FALSE(mgr.DatabaseExists(u"Things"));
    Store store;
    EXPECT_EQ(mgr.OpenStore(u"Things", 0, PropertyType::Unknown, &store, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::Fail);
    // A failed open leaves the caller's pointer null, and the same holds for the transaction
    // below.
    EXPECT_EQ(store, nullptr);
    std::unique_ptr<VlxStorageMgr::Transaction> transaction;
    EXPECT_EQ(mgr.BeginTransaction(&transaction), hr::Fail);
    EXPECT_EQ(transaction, nullptr);
}

TEST_F(StorageMgr, DatabaseLifecycleAndNames) {
    VlxStorageMgrImpl mgr;
    EXPECT_EQ(mgr.CreateDatabase(u"MyTags", spec, {}), hr::Ok);
    // Lookup ignores case but needs the whole name: "mytags" matches "MyTags", while "MyTag" does
    // not. Creating a name that differs only in case is therefore a duplicate.
    EXPECT_TRUE(mgr.DatabaseExists(u"mytags"));
    EXPECT_TRUE(mgr.DatabaseExists(u"MYTAGS"));
    EXPECT_FALSE(mgr.DatabaseExists(u"MyTag"));
    EXPECT_EQ(mgr.CreateDatabase(u"MYTAGS", spec, {}), hr::AlreadyExists);
    // The code for a missing database depends on the operation: updating gives NotFound, while
    // deleting and opening give FileNotFound. Callers that test for one of them must keep this
    // apart.
    EXPECT_EQ(mgr.UpdateDatabase(u"Missing", spec, {}), hr::NotFound);
    EXPECT_EQ(mgr.DeleteDatabase(u"Missing"), hr::FileNotFound);
    Store store;
    EXPECT_EQ(mgr.OpenStore(u"Missing", 0, PropertyType::Unknown, &store, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::FileNotFound);
    // The database exists here, so the error comes from the null output pointer alone.
    EXPECT_EQ(mgr.OpenStore(u"mytags", 0, PropertyType::Unknown, nullptr, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::InvalidArg);
    EXPECT_EQ(mgr.OpenStore(u"mytags", 0, PropertyType::Unknown, &store, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::Ok);
    // Opened as "mytags", yet the store reports the spelling used at creation: case is ignored in
    // comparing names but kept in storing them.
    EXPECT_EQ(store->name(), u"MyTags");
    ASSERT_NE(store->spec(), nullptr);
    EXPECT_TRUE(*store->spec() == spec);
    // Lets go of the open store before the database under it is deleted.
    store.reset();
    EXPECT_EQ(mgr.DeleteDatabase(u"myTags"), hr::Ok);
    EXPECT_FALSE(mgr.DatabaseExists(u"MyTags"));

    // Names are cut to 127 characters; a quote in a name is just a character.
    const Text longName = Text(127, u'n') + u"tail";
    // The name has 127 + 4 = 131 characters, so "tail" is cut off and the database is found under
    // the 127 characters alone.
    EXPECT_EQ(mgr.CreateDatabase(longName, spec, {}), hr::Ok);
    EXPECT_TRUE(mgr.DatabaseExists(Text(127, u'n')));
    EXPECT_EQ(mgr.CreateDatabase(u"Odd\" name'); DROP TABLE vlx_database; --", spec, {}), hr::Ok);
    EXPECT_TRUE(mgr.DatabaseExists(u"odd\" NAME'); drop table vlx_database; --"));
    // Finding the earlier database again shows that the catalogue survived: the SQL inside the odd
    // name was stored as text and not run.
    EXPECT_TRUE(mgr.DatabaseExists(Text(127, u'N')));
}

TEST_F(StorageMgr, SortOrderLimitAndDeclarationOrder) {
    VlxStorageMgrImpl mgr;
    VlxStorageMgr::RecordSpec wide;
    std::vector<uint32_t> ids;
    // Seventeen sort orders, one more than the sixteen a database may have.
    for (uint32_t n = 1; n <= 17; ++n) {
        ASSERT_TRUE(wide.AddProperty(n, PropertyType::ULong, false));
        ids.push_back(n);
    }
    EXPECT_EQ(mgr.CreateDatabase(u"Wide", wide, ids), hr::InvalidArg);
    EXPECT_FALSE(mgr.DatabaseExists(u"Wide"));
    // "Wide" does not exist at this point, yet the answer is InvalidArg and not NotFound: the
    // number of sort orders is checked before the name is looked up.
    EXPECT_EQ(mgr.UpdateDatabase(u"Wide", wide, ids), hr::InvalidArg);
    ids.pop_back();
    EXPECT_EQ(mgr.CreateDatabase(u"Wide", wide, ids), hr::Ok);
    EXPECT_EQ(sortOrderNumbers(mgr.volumeFile(), u"Wide").size(), 16u);

    // Deliberately out of order. The catalogue lists sort orders as the layout declares its
    // properties, so 1, 5, 4, 2 would come back as 1, 2, 4, 5, less those that are dropped.
    // Unusable entries are skipped without failing the creation.
    const uint32_t sorts[] = {1, 5, 4, 2, 99};
    EXPECT_EQ(mgr.CreateDatabase(u"Things", spec, sorts), hr::Ok);
    // The stream (5) cannot be a sort order; 99 is not declared.
    EXPECT_EQ(sortOrderNumbers(mgr.volumeFile(), u"Things"), (std::vector<uint32_t>{1, 2, 4}));
    // With the same request but property 5 declared as a string, 5 is kept. It was the stream type
    // that ruled it out above, not the number.
    VlxStorageMgr::RecordSpec five;
    for (uint32_t n = 1; n <= 5; ++n) {
        ASSERT_TRUE(five.AddProperty(n, PropertyType::String, false));
    }
    EXPECT_EQ(mgr.CreateDatabase(u"Five", five, sorts), hr::Ok);
    EXPECT_EQ(sortOrderNumbers(mgr.volumeFile(), u"Five"), (std::vector<uint32_t>{1, 2, 4, 5}));
}

TEST_F(StorageMgr, OpeningOnAMissingSortOrderLeavesExactlyThatOne) {
    VlxStorageMgrImpl mgr;
    VlxTrack track;
    const uint32_t sorts[] = {1, 5, 4, 2};
    ASSERT_EQ(mgr.CreateDatabase(u"MyTags", track.GetRecordSpec(), sorts), hr::Ok);
    EXPECT_EQ(sortOrderNumbers(mgr.volumeFile(), u"MyTags"), (std::vector<uint32_t>{1, 2, 4, 5}));
    Store store;
    // Sort order 1 exists already, so opening on it leaves the set alone. The descending direction
    // makes no difference: one sort order serves both ways.
    ASSERT_EQ(mgr.OpenStore(u"MyTags", 1, PropertyType::FileTime, &store, ReadMode::AutoIncrement,
                            SortDirection::Descending),
              hr::Ok);
    EXPECT_EQ(sortOrderNumbers(mgr.volumeFile(), u"MyTags"), (std::vector<uint32_t>{1, 2, 4, 5}));
    store.reset();
    // Property 12 is declared but has no sort order. Opening adds it and drops the four others, so
    // a later open on one of those would have to build it again.
    ASSERT_EQ(mgr.OpenStore(u"MyTags", 12, PropertyType::ULong, &store, ReadMode::AutoIncrement,
                            SortDirection::Ascending),
              hr::Ok);
    EXPECT_EQ(sortOrderNumbers(mgr.volumeFile(), u"MyTags"), (std::vector<uint32_t>{12}));
    store.reset();
    // A property the database does not declare, or a type that does not match.
    EXPECT_EQ(mgr.OpenStore(u"MyTags", 16, PropertyType::ULong, &store, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::InvalidArg);
    EXPECT_EQ(mgr.OpenStore(u"MyTags", 4, PropertyType::ULong, &store, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::InvalidArg);
    // Unknown is no wildcard. It goes with sort 0, and a real property has to be named with its
    // declared type.
    EXPECT_EQ(mgr.OpenStore(u"MyTags", 4, PropertyType::Unknown, &store, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::InvalidArg);
    // The three refused opens changed nothing: arguments are checked before the existing sort
    // orders are replaced.
    EXPECT_EQ(sortOrderNumbers(mgr.volumeFile(), u"MyTags"), (std::vector<uint32_t>{12}));
}

TEST_F(StorageMgr, AutoIncrementWalksInEveryOrder) {
    VlxStorageMgrImpl mgr;
    const uint32_t sorts[] = {1, 2};
    ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, sorts), hr::Ok);
    Store writer = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    // The data holds a tie in each property and a gap in each: b and d share the number 10, b and
    // e share the text "a", c has no text and e was given no number.
    const uint32_t a = add(*writer, 30, u"c");
    const uint32_t b = add(*writer, 10, u"a");
    const uint32_t c = add(*writer, 20, std::nullopt);
    const uint32_t d = add(*writer, 10, u"b");
    const uint32_t e = add(*writer, std::nullopt, u"a");
    EXPECT_LT(a, b);

    struct Case {
        uint32_t sortId;
        PropertyType type;
        SortDirection direction;
        std::vector<uint32_t> expected;
    };
    // Ties follow the identifier in the walk's direction, so b comes before d ascending and d
    // before b descending. The gap in the text does not turn round: c, which lacks property 2,
    // comes first both ways. Descending by text is therefore c, a, d, e, b and not the plain
    // reverse of the ascending list.
    const std::vector<Case> cases = {
        {0, PropertyType::Unknown, SortDirection::Ascending, {a, b, c, d, e}},
        // A number is always written: e carries 0.
        {1, PropertyType::ULong, SortDirection::Ascending, {e, b, d, c, a}},
        {1, PropertyType::ULong, SortDirection::Descending, {a, c, d, b, e}},
        {2, PropertyType::String, SortDirection::Ascending, {c, b, e, d, a}},
        {2, PropertyType::String, SortDirection::Descending, {c, a, d, e, b}},
    };
    for (const Case& k : cases) {
        Store store = open(mgr, k.sortId, k.type, ReadMode::AutoIncrement, k.direction);
        EXPECT_EQ(walk(*store), k.expected) << "sort " << k.sortId;
        TestRecord r(spec);
        // Once past the end the position stays there, so reading again keeps giving NotFound until
        // a seek. A null identifier pointer is allowed and means the record at the position.
        EXPECT_EQ(store->ReadRecord(nullptr, &r), hr::NotFound);
        EXPECT_EQ(store->SeekFirst(), hr::Ok);
        EXPECT_EQ(walk(*store), k.expected) << "sort " << k.sortId << " after SeekFirst";
    }

    // Without auto-increment the position stays on the record read.
    Store plain = open(mgr, 1, PropertyType::ULong, ReadMode::Plain);
    TestRecord r(spec);
    uint32_t id = 0;
    EXPECT_EQ(plain->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(id, e);
    // Without this reset the second read would ask for e by identifier and would prove nothing
    // about the position.
    id = 0;
    EXPECT_EQ(plain->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(id, e);
    id = c;
    EXPECT_EQ(plain->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(r.numbers[1], 20u);
    // c was stored without a text, and the read leaves the property absent rather than giving an
    // empty string.
    EXPECT_EQ(r.texts.count(2), 0u);
    id = 9999;
    EXPECT_EQ(plain->ReadRecord(&id, &r), hr::NotFound);
    // The identifier may be null, the record may not.
    EXPECT_EQ(plain->ReadRecord(nullptr, nullptr), hr::InvalidArg);
}

TEST_F(StorageMgr, WalkSurvivesRecordsAddedAndDeletedMeanwhile) {
    VlxStorageMgrImpl mgr;
    const uint32_t sorts[] = {1};
    ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, sorts), hr::Ok);
    Store writer = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    std::vector<uint32_t> ids;
    for (uint32_t n = 1; n <= 6; ++n) {
        ids.push_back(add(*writer, n * 10));
    }
    // Reads in order of property 1 while the writer, a separate store on the same database,
    // changes the records.
    Store reader = open(mgr, 1, PropertyType::ULong);
    TestRecord r(spec);
    uint32_t id = 0;
    ASSERT_EQ(reader->ReadRecord(&id, &r), hr::Ok);
    id = 0;
    ASSERT_EQ(reader->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(id, ids[1]);
    // The next record goes away and one appears before the position.
    EXPECT_EQ(writer->DeleteRecord(ids[2]), hr::Ok);
    // The reader has passed 10 and 20. The value 5 sorts before its position and must not appear;
    // 35 sorts after it and must. A position kept as a plain count of 2 would now land on 20
    // again, since the order has become 5, 10, 20, 35, 40, 50, 60.
    add(*writer, 5);
    const uint32_t later = add(*writer, 35);
    std::vector<uint32_t> rest = walk(*reader);
    EXPECT_EQ(rest, (std::vector<uint32_t>{later, ids[3], ids[4], ids[5]}));
    // A deleted identifier is never handed out again, and removing it twice is fine.
    EXPECT_EQ(writer->DeleteRecord(ids[2]), hr::Ok);
    // Deleting identifier 0 succeeds too, as does deleting one that is already gone.
    EXPECT_EQ(writer->DeleteRecord(0), hr::Ok);
    // The number 1 would sort first of all, but identifiers follow the order of adding and not the
    // sort value.
    EXPECT_GT(add(*writer, 1), later);
}

TEST_F(StorageMgr, SeeksByPositionRecordAndValue) {
    VlxStorageMgrImpl mgr;
    const uint32_t sorts[] = {1, 2};
    ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, sorts), hr::Ok);
    Store writer = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    std::vector<uint32_t> ids; // in descending order of property 1 afterwards
    for (uint32_t n = 0; n < 40; ++n) {
        ids.push_back(add(*writer, n, n % 3 == 0 ? Text(u"three") : Text(u"other")));
    }
    // The numbers run from 0 to 39 in order of adding, so after the reversal ids[k] holds the
    // number 39 - k and k equals the record's index in the descending store opened next.
    std::reverse(ids.begin(), ids.end());
    Store store =
        open(mgr, 1, PropertyType::ULong, ReadMode::AutoIncrement, SortDirection::Descending);

    uint32_t id = 0;
    uint32_t index = 0;
    EXPECT_EQ(store->Seek(SeekOrigin::Beginning, SeekDirection::Forward, 30, &id, &index), hr::Ok);
    EXPECT_EQ(id, ids[30]);
    EXPECT_EQ(index, 30u);
    // From the beginning the sign of the distance is ignored: -5 leads to index 5.
    EXPECT_EQ(store->Seek(SeekOrigin::Beginning, SeekDirection::Forward, -5, &id, &index), hr::Ok);
    EXPECT_EQ(id, ids[5]);
    // Forty records have indexes 0 to 39, so 40 is out of range. The failed seek leaves the
    // position at 5, which is why the next seek, 3 forward, arrives at 8.
    EXPECT_EQ(store->Seek(SeekOrigin::Beginning, SeekDirection::Forward, 40, &id), hr::NotFound);
    EXPECT_EQ(store->Seek(SeekOrigin::Current, SeekDirection::Forward, 3, &id, &index), hr::Ok);
    EXPECT_EQ(id, ids[8]);
    EXPECT_EQ(index, 8u);
    EXPECT_EQ(store->Seek(SeekOrigin::Current, SeekDirection::Backward, 2, &id, &index), hr::Ok);
    EXPECT_EQ(id, ids[6]);
    // From index 6, 25 forward gives 31; the next seek goes 31 back to index 0, the first record,
    // and one more step back is refused.
    EXPECT_EQ(store->Seek(SeekOrigin::Current, SeekDirection::Forward, 25, &id, &index), hr::Ok);
    EXPECT_EQ(id, ids[31]);
    EXPECT_EQ(index, 31u);
    EXPECT_EQ(store->Seek(SeekOrigin::Current, SeekDirection::Backward, 31, &id, &index), hr::Ok);
    EXPECT_EQ(id, ids[0]);
    EXPECT_EQ(store->Seek(SeekOrigin::Current, SeekDirection::Backward, 1, &id), hr::NotFound);
    EXPECT_EQ(store->SeekToRecord(ids[12], &index), hr::Ok);
    EXPECT_EQ(index, 12u);
    TestRecord r(spec);
    // The seek placed the position on index 12 without using it up, so the first read returns that
    // record and the second, after the automatic advance, index 13.
    id = 0;
    ASSERT_EQ(store->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(id, ids[12]);
    id = 0;
    ASSERT_EQ(store->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(id, ids[13]);
    EXPECT_EQ(store->SeekToRecord(9999, &index), hr::NotFound);

    // By value, in the store's order: first and then each next equal one.
    const SeekValue three[] = {SeekValue::ofString(2, Text(u"three"))};
    std::vector<uint32_t> found;
    // First searches from the start of the order, although the position is well past it by now;
    // Next goes on behind the last match. The loop ends at the first result other than Ok,
    // normally NotFound.
    for (HResult h = store->SeekByValue(SeekMatch::First, three, &id); h == hr::Ok;
         h = store->SeekByValue(SeekMatch::Next, three, &id)) {
        found.push_back(id);
    }
    std::vector<uint32_t> expected;
    for (size_t i = 0; i < ids.size(); ++i) {
        // ids[i] holds 39 - i, and the multiples of 3 were named "three". Index 0 (39) and index 3
        // (36) match, index 1 (38) does not; 14 records match in all.
        if ((39 - i) % 3 == 0) {
            expected.push_back(ids[i]);
        }
    }
    EXPECT_EQ(found, expected);
    const SeekValue number[] = {SeekValue::ofULong(1, 7)};
    EXPECT_EQ(store->SeekByValue(SeekMatch::First, number, &id), hr::Ok);
    // The number 7 stands at index 39 - 7 = 32. It occurs once, so Next finds nothing.
    EXPECT_EQ(id, ids[32]);
    EXPECT_EQ(store->SeekByValue(SeekMatch::Next, number, &id), hr::NotFound);
    const SeekValue missing[] = {SeekValue::ofULong(1, 700)};
    EXPECT_EQ(store->SeekByValue(SeekMatch::First, missing, &id), hr::NotFound);
    const SeekValue undeclared[] = {SeekValue::ofULong(9, 1)};
    // A property missing from the layout is a wrong argument, unlike a value that merely matches
    // no record.
    EXPECT_EQ(store->SeekByValue(SeekMatch::First, undeclared, &id), hr::InvalidArg);

    Store empty;
    ASSERT_EQ(mgr.CreateDatabase(u"Empty", spec, {}), hr::Ok);
    ASSERT_EQ(mgr.OpenStore(u"Empty", 0, PropertyType::Unknown, &empty, ReadMode::Plain,
                            SortDirection::Ascending),
              hr::Ok);
    // An empty database has no first record to stand on, so even SeekFirst reports NotFound.
    EXPECT_EQ(empty->SeekFirst(), hr::NotFound);
    EXPECT_EQ(empty->GetRecordCount(), 0u);
}

TEST_F(StorageMgr, RecordsKeepEveryTypeAndOlderRecordsLackNewProperties) {
    VlxStorageMgrImpl mgr;
    VlxStorageMgr::RecordSpec old;
    ASSERT_TRUE(old.AddProperty(1, PropertyType::ULong, true));
    ASSERT_EQ(mgr.CreateDatabase(u"Things", old, {}), hr::Ok);
    Store store = open(mgr);
    TestRecord before(old);
    // The largest 32-bit value: it must come back unsigned and not as -1.
    before.numbers[1] = 0xFFFFFFFFu;
    uint32_t oldId = 0;
    ASSERT_EQ(store->AddRecord(&before, &oldId), hr::Ok);
    store.reset();

    // Widens the layout from one property to five while the database holds a record. That record
    // has to stay readable, lacking the new properties.
    ASSERT_EQ(mgr.UpdateDatabase(u"Things", spec, {}), hr::Ok);
    store = open(mgr);
    ASSERT_NE(store->spec(), nullptr);
    EXPECT_TRUE(*store->spec() == spec);
    TestRecord full(spec);
    full.numbers[1] = 1;
    // Accented letters plus a character outside the basic plane, which takes two UTF-16 units, so
    // the text must survive conversion without being cut in the pair.
    full.texts[2] = u"\u00e9t\u00e9 \U0001F3B5";
    // The low 32 bits are all ones, so a time cut to one half, or with its low half sign-extended,
    // would not compare equal.
    full.times[3] = 0x01DA0000FFFFFFFFull;
    full.signedNumbers[4] = -12345;
    uint32_t newId = 0;
    ASSERT_EQ(store->AddRecord(&full, &newId), hr::Ok);
    EXPECT_EQ(store->AddRecord(nullptr, &newId), hr::InvalidArg);

    TestRecord r(spec);
    uint32_t id = newId;
    ASSERT_EQ(store->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(r.numbers, full.numbers);
    EXPECT_EQ(r.texts, full.texts);
    EXPECT_EQ(r.times, full.times);
    EXPECT_EQ(r.signedNumbers, full.signedNumbers);
    id = oldId;
    // Planted so that the read has something to clear; a read that only set the stored properties
    // would leave this text behind.
    r.texts[2] = u"stale";
    ASSERT_EQ(store->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(r.numbers[1], 0xFFFFFFFFu);
    EXPECT_TRUE(r.texts.empty()); // cleared, and the record lacks property 2
    EXPECT_TRUE(r.times.empty());

    // WriteRecord replaces the whole record. With the text missing from the new contents, the
    // stored text has to go as well and not be merged in.
    full.texts.erase(2);
    full.numbers[1] = 2;
    EXPECT_EQ(store->WriteRecord(newId, &full), hr::Ok);
    // Unlike ReadRecord, writing does not take 0 as the current record but refuses it. An unknown
    // identifier gives NotFound and does not create a record.
    EXPECT_EQ(store->WriteRecord(0, &full), hr::InvalidArg);
    EXPECT_EQ(store->WriteRecord(newId, nullptr), hr::InvalidArg);
    EXPECT_EQ(store->WriteRecord(9999, &full), hr::NotFound);
    id = newId;
    ASSERT_EQ(store->ReadRecord(&id, &r), hr::Ok);
    EXPECT_EQ(r.numbers[1], 2u);
    EXPECT_EQ(r.texts.count(2), 0u);
    EXPECT_EQ(store->GetRecordCount(), 2u);
    EXPECT_GT(store->GetDatabaseSize(), 0u);
}

TEST_F(StorageMgr, StreamsOfAnyLengthOneAtATime) {
    VlxStorageMgrImpl mgr;
    ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, {}), hr::Ok);
    Store store = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    const uint32_t bare = add(*store, 1);
    const uint32_t big = add(*store, 2);

    // 3,145,745 bytes, a multiple of neither 1000 nor 1024. The last write is thus a short one of
    // 745 bytes and the last read a short one of 17. The fixed seed gives the same bytes on each
    // run.
    std::vector<uint8_t> data(3 * 1024 * 1024 + 17);
    std::mt19937 random(7);
    for (auto& b : data) {
        b = static_cast<uint8_t>(random());
    }
    ASSERT_EQ(store->OpenStream(5, StreamMode::Write), hr::Ok); // the new record is current
    // A store has one open stream at a time; the refused second open does not disturb the first,
    // which is written to below.
    EXPECT_EQ(store->OpenStream(5, StreamMode::Write), hr::Fail);
    for (size_t at = 0; at < data.size(); at += 1000) {
        uint32_t written = 0;
        const auto n = static_cast<uint32_t>(std::min<size_t>(1000, data.size() - at));
        ASSERT_EQ(store->WriteStream(data.data() + at, n, &written), hr::Ok);
        ASSERT_EQ(written, n);
    }
    ASSERT_EQ(store->CloseStream(), hr::Ok);
    EXPECT_EQ(store->CloseStream(), hr::Fail);
    uint32_t read = 0;
    uint8_t byte = 0;
    EXPECT_EQ(store->ReadStream(&byte, 1, &read), hr::Fail);
    EXPECT_EQ(store->WriteStream(&byte, 1, &read), hr::Fail);
    EXPECT_EQ(store->TruncateStream(), hr::Fail);

    // Reads a record's whole stream, moving the store's position to that record. A failed open
    // returns before the output is cleared, so the caller's earlier bytes stay.
    auto readAll = [&](uint32_t recordId, std::vector<uint8_t>* out) -> HResult {
        if (HResult h = store->SeekToRecord(recordId, nullptr); h.failed()) {
            return h;
        }
        if (HResult h = store->OpenStream(5, StreamMode::Read); h.failed()) {
            return h;
        }
        out->clear();
        for (;;) {
            out->resize(out->size() + 1024);
            uint32_t n = 0;
            HResult h = store->ReadStream(out->data() + out->size() - 1024, 1024, &n);
            // Each turn grows the buffer by 1024 bytes and trims it to what arrived, so the last
            // data turn keeps 17 of them. Success with zero bytes marks the end of the stream.
            out->resize(out->size() - 1024 + n);
            if (h.failed() || n == 0) {
                // The stream has to be closed on this path too, or the next OpenStream would be
                // refused. The result is ignored because the read's own result is what matters.
                store->CloseStream().ignore();
                return h;
            }
        }
    };
    std::vector<uint8_t> back;
    ASSERT_EQ(readAll(big, &back), hr::Ok);
    EXPECT_EQ(back, data);
    EXPECT_EQ(readAll(bare, &back), kAccessDenied);
    EXPECT_EQ(store->OpenStream(5, StreamMode::Read), kAccessDenied);
    EXPECT_EQ(store->OpenStream(2, StreamMode::Read), kAccessDenied); // not a stream property

    // Writing again overwrites from the start; truncating first replaces.
    ASSERT_EQ(store->SeekToRecord(big, nullptr), hr::Ok);
    ASSERT_EQ(store->OpenStream(5, StreamMode::Write), hr::Ok);
    ASSERT_EQ(store->TruncateStream(), hr::Ok);
    // Three bytes over the former three megabytes: without the truncation the old tail would still
    // follow them.
    const uint8_t small[] = {1, 2, 3};
    ASSERT_EQ(store->WriteStream(small, 3, nullptr), hr::Ok);
    ASSERT_EQ(store->Close(), hr::Ok); // commits the open stream
    // A closed store refuses streams and flushing, but its record count is simply 0 and not an
    // error.
    EXPECT_EQ(store->OpenStream(5, StreamMode::Read), hr::Fail);
    EXPECT_EQ(store->GetRecordCount(), 0u);
    EXPECT_EQ(store->Flush(), hr::Fail);
    store = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    ASSERT_EQ(readAll(big, &back), hr::Ok);
    EXPECT_EQ(back, std::vector<uint8_t>(small, small + 3));
    EXPECT_EQ(store->Flush(), hr::Ok);
}

TEST_F(StorageMgr, AStreamWhoseRecordChangesMeanwhile) {
    VlxStorageMgrImpl mgr;
    ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, {}), hr::Ok);
    Store store = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    Store other = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    const uint32_t id = add(*store, 1);
    const std::vector<uint8_t> bytes(5000, 7);
    ASSERT_EQ(store->OpenStream(5, StreamMode::Write), hr::Ok);
    ASSERT_EQ(store->WriteStream(bytes.data(), 5000, nullptr), hr::Ok);
    ASSERT_EQ(store->CloseStream(), hr::Ok);

    // Another store empties the stream while this one reads it.
    ASSERT_EQ(store->SeekToRecord(id, nullptr), hr::Ok);
    ASSERT_EQ(store->OpenStream(5, StreamMode::Read), hr::Ok);
    // Much smaller than the 5000 bytes, so the reader is still in the middle of the stream when
    // the other store empties it.
    uint8_t chunk[100];
    uint32_t n = 0;
    ASSERT_EQ(store->ReadStream(chunk, sizeof chunk, &n), hr::Ok);
    EXPECT_EQ(n, 100u);
    ASSERT_EQ(other->SeekToRecord(id, nullptr), hr::Ok);
    ASSERT_EQ(other->OpenStream(5, StreamMode::Write), hr::Ok);
    ASSERT_EQ(other->TruncateStream(), hr::Ok);
    ASSERT_EQ(other->CloseStream(), hr::Ok);
    // The open stream keeps reading the bytes it was opened on, whole.
    uint32_t total = 100;
    // The first chunk is already counted in total. Starting n at 1 just lets the loop begin; 49
    // more chunks of 100 bring the total to 5000, and the final read adds 0 and ends it.
    for (n = 1; n != 0; total += n) {
        ASSERT_EQ(store->ReadStream(chunk, sizeof chunk, &n), hr::Ok);
        EXPECT_EQ(std::count(chunk, chunk + n, 7), static_cast<long>(n));
    }
    EXPECT_EQ(total, 5000u);
    ASSERT_EQ(store->CloseStream(), hr::Ok);
    // Opening again picks up the change. A stream that was emptied still exists, so it opens and
    // reads zero bytes, whereas one never written is refused with kAccessDenied.
    ASSERT_EQ(store->OpenStream(5, StreamMode::Read), hr::Ok);
    EXPECT_EQ(store->ReadStream(chunk, sizeof chunk, &n), hr::Ok);
    EXPECT_EQ(n, 0u);
    ASSERT_EQ(store->CloseStream(), hr::Ok);

    // The record goes away before a written stream is committed: the commit
    // fails and the stream stays open until the store closes.
    ASSERT_EQ(store->SeekToRecord(id, nullptr), hr::Ok);
    ASSERT_EQ(store->OpenStream(5, StreamMode::Write), hr::Ok);
    ASSERT_EQ(store->WriteStream(bytes.data(), 10, nullptr), hr::Ok);
    ASSERT_EQ(other->DeleteRecord(id), hr::Ok);
    EXPECT_EQ(store->CloseStream(), hr::NotFound);
    // Refused because the stream whose commit failed still occupies the store. Close() gets rid of
    // it and succeeds even though the record is gone.
    EXPECT_EQ(store->OpenStream(5, StreamMode::Write), hr::Fail);
    EXPECT_EQ(store->Close(), hr::Ok);
    EXPECT_EQ(other->GetRecordCount(), 0u);
}

TEST_F(StorageMgr, AFileThatIsNoDatabaseIsMovedAsideAndAFreshOneMade) {
    const std::string folder = home.root() + "/Vellix";
    // No manager has run yet in this test, so the folder must be made by hand.
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string garbage(5000, 'G');
    // The stream object is a temporary destroyed at the end of the statement, so the bytes are in
    // the file before the manager mounts it. An SQLite file begins with a fixed header text, which
    // this content lacks.
    std::ofstream(home.volumeFile(), std::ios::binary) << garbage;

    VlxStorageMgrImpl mgr;
    ASSERT_TRUE(mgr.isMounted());
    const std::string aside = mgr.setAsideFile();
    ASSERT_FALSE(aside.empty());
    EXPECT_NE(aside.find("Vellix.db.broken-"), std::string::npos);
    std::ifstream kept(aside, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
    // The old file was moved with its contents unchanged, so nothing of the user's is lost; the
    // new volume has to work straight away.
    EXPECT_EQ(content, garbage);
    EXPECT_EQ(mgr.CreateDatabase(u"Things", spec, {}), hr::Ok);
    Store store = open(mgr);
    add(*store, 1);
    EXPECT_EQ(store->GetRecordCount(), 1u);
}

// ---- transactions ------------------------------------------------------------

TEST_F(StorageMgr, ATransactionOverSeveralStoresIsCommittedWholeOrNotAtAll) {
    struct Case {
        const char* what;
        bool innerCommits;
        bool outerCommits;
        uint32_t things; // records of each database afterwards
        uint32_t others;
    };
    // Committing the inner transaction only hands its changes to the outer one: when the outer is
    // undone, both counts are 0 even though the inner committed. Undoing the inner one leaves the
    // outer's own record, giving 1 and 0.
    const Case cases[] = {
        {"both commit", true, true, 1, 1},
        {"the inner one is undone", false, true, 1, 0},
        {"the outer one is undone", true, false, 0, 0},
        {"neither commits", false, false, 0, 0},
    };
    const std::vector<uint8_t> icon(70000, 0x5A);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty volume. The folder can go here because the managers of
        // the previous turn were destroyed at the end of the loop body.
        std::filesystem::remove_all(home.root() + "/Vellix");
        VlxStorageMgrImpl mgr;
        ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, {}), hr::Ok);
        ASSERT_EQ(mgr.CreateDatabase(u"Others", spec, {}), hr::Ok);
        // Opened before the transaction: it works inside it all the same.
        Store things = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
        uint32_t otherId = 0;
        {
            // A transaction destroyed without Commit() is undone, so the closing braces below
            // decide the cases that do not commit.
            std::unique_ptr<VlxStorageMgr::Transaction> outer;
            ASSERT_EQ(mgr.BeginTransaction(&outer), hr::Ok);
            add(*things, 1);
            // Flush succeeds inside a transaction but does not commit it; the separate connection
            // below still counts 0.
            ASSERT_EQ(things->Flush(), hr::Ok);
            {
                std::unique_ptr<VlxStorageMgr::Transaction> inner;
                ASSERT_EQ(mgr.BeginTransaction(&inner), hr::Ok);
                Store others;
                ASSERT_EQ(mgr.OpenStore(u"Others", 0, PropertyType::Unknown, &others,
                                        ReadMode::Plain, SortDirection::Ascending),
                          hr::Ok);
                otherId = add(*others, 2);
                // A stream of a record that exists only inside the change.
                ASSERT_EQ(others->OpenStream(5, StreamMode::Write), hr::Ok);
                ASSERT_EQ(
                    others->WriteStream(icon.data(), static_cast<uint32_t>(icon.size()), nullptr),
                    hr::Ok);
                ASSERT_EQ(others->CloseStream(), hr::Ok);
                ASSERT_EQ(others->SeekToRecord(otherId, nullptr), hr::Ok);
                ASSERT_EQ(others->OpenStream(5, StreamMode::Read), hr::Ok);
                // One byte more than the stream holds, so that n shows the exact length and not
                // just a full buffer.
                std::vector<uint8_t> back(icon.size() + 1);
                uint32_t n = 0;
                ASSERT_EQ(others->ReadStream(back.data(), static_cast<uint32_t>(back.size()), &n),
                          hr::Ok);
                EXPECT_EQ(n, icon.size());
                ASSERT_EQ(others->CloseStream(), hr::Ok);
                EXPECT_EQ(others->GetRecordCount(), 1u);
                if (c.innerCommits) {
                    ASSERT_EQ(inner->Commit(), hr::Ok);
                    // A transaction can be committed once; the second attempt fails and does not
                    // harm the outer one.
                    EXPECT_EQ(inner->Commit(), hr::Fail);
                }
            }
            // The change sees its own records; another connection sees none
            // of them yet.
            EXPECT_EQ(things->GetRecordCount(), 1u);
            EXPECT_EQ(committedCount(home.volumeFile(), u"Things"), 0u);
            EXPECT_EQ(committedCount(home.volumeFile(), u"Others"), 0u);
            if (c.outerCommits) {
                ASSERT_EQ(outer->Commit(), hr::Ok);
            }
        }
        // The store outlives the transaction and must follow its outcome, showing 0 again after an
        // undo.
        EXPECT_EQ(things->GetRecordCount(), c.things);
        // A second manager mounts the same file, so the remaining checks do not rest on anything
        // the first one holds in memory.
        VlxStorageMgrImpl again;
        Store others;
        ASSERT_EQ(again.OpenStore(u"Others", 0, PropertyType::Unknown, &others, ReadMode::Plain,
                                  SortDirection::Ascending),
                  hr::Ok);
        EXPECT_EQ(others->GetRecordCount(), c.others);
        // When the inner change was undone there is no record to seek to; otherwise the stream
        // must have been committed together with its record.
        if (c.others != 0) {
            ASSERT_EQ(others->SeekToRecord(otherId, nullptr), hr::Ok);
            ASSERT_EQ(others->OpenStream(5, StreamMode::Read), hr::Ok);
            std::vector<uint8_t> back(icon.size());
            uint32_t n = 0;
            ASSERT_EQ(others->ReadStream(back.data(), static_cast<uint32_t>(back.size()), &n),
                      hr::Ok);
            EXPECT_EQ(back, icon);
        }
    }
}

TEST_F(StorageMgr, TheManagersOwnWorkJoinsTheThreadsTransaction) {
    VlxStorageMgrImpl mgr;
    const uint32_t byNumber[] = {1};
    ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, byNumber), hr::Ok);
    {
        std::unique_ptr<VlxStorageMgr::Transaction> transaction;
        ASSERT_EQ(mgr.BeginTransaction(&transaction), hr::Ok);
        // Each of these writes the catalogue; on a connection of their own
        // they would wait for the write lock this thread holds.
        ASSERT_EQ(mgr.CreateDatabase(u"Fresh", spec, {}), hr::Ok);
        EXPECT_TRUE(mgr.DatabaseExists(u"Fresh"));
        Store byName = open(mgr, 2, PropertyType::String); // recovers a sort order
        ASSERT_NE(byName, nullptr);
        add(*byName, 5, u"in the change");
        // Deleting and recreating a name within one transaction must work, so the second creation
        // has to see the deletion that is still uncommitted.
        ASSERT_EQ(mgr.DeleteDatabase(u"Fresh"), hr::Ok);
        ASSERT_EQ(mgr.CreateDatabase(u"Fresh", spec, {}), hr::Ok);
        // Not committed.
    }
    EXPECT_FALSE(mgr.DatabaseExists(u"Fresh"));
    // Opening on property 2 had replaced sort order 1. The undo must bring back 1 and remove 2,
    // along with the record added through that store.
    EXPECT_EQ(sortOrderNumbers(home.volumeFile(), u"Things"), std::vector<uint32_t>{1});
    EXPECT_EQ(open(mgr)->GetRecordCount(), 0u);
}

TEST_F(StorageMgr, AnotherThreadReadsWhileATransactionIsOpenAndWritesAfterIt) {
    VlxStorageMgrImpl mgr;
    const uint32_t byNumber[] = {1};
    ASSERT_EQ(mgr.CreateDatabase(u"Things", spec, byNumber), hr::Ok);
    Store mine = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
    add(*mine, 1, u"committed");
    auto transaction = std::make_unique<std::unique_ptr<VlxStorageMgr::Transaction>>();
    ASSERT_EQ(mgr.BeginTransaction(transaction.get()), hr::Ok);
    // Done on the thread that began the transaction, so this record belongs to the change although
    // the store was opened earlier.
    add(*mine, 2, u"pending");

    // The list screen's thread: it reads the committed state at once.
    std::vector<uint32_t> seen;
    HResult readResult = hr::Ok;
    std::thread reader([&] {
        // Sort order 1 was made with the database, so this open has nothing to write to the
        // catalogue and need not wait for the transaction.
        Store list = open(mgr, 1, PropertyType::ULong);
        TestRecord r(spec);
        // The identifier goes back to 0 each turn to read at the position. The result is kept
        // outside the loop so that the main thread can tell a normal end, NotFound, from a
        // failure.
        for (uint32_t id = 0; (readResult = list->ReadRecord(&id, &r)) == hr::Ok; id = 0) {
            seen.push_back(r.numbers[1]);
        }
    });
    // The join comes before seen and readResult are looked at; neither is guarded in any other
    // way.
    reader.join();
    EXPECT_EQ(readResult, hr::NotFound);
    EXPECT_EQ(seen, std::vector<uint32_t>{1});

    // A writer on that thread waits for the commit, then goes ahead.
    std::atomic<bool> added{false};
    HResult addResult = hr::Fail;
    std::thread writer([&] {
        Store other = open(mgr, 0, PropertyType::Unknown, ReadMode::Plain);
        TestRecord r(spec);
        r.numbers[1] = 3;
        addResult = other->AddRecord(&r, nullptr);
        added = true;
    });
    // Gives the writer time to reach its AddRecord. The flag must still be false, since this
    // thread's transaction holds the write lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added.load());
    // Commit before join: the writer is waiting for this lock, so joining first would leave each
    // thread waiting for the other.
    ASSERT_EQ((*transaction)->Commit(), hr::Ok);
    transaction.reset();
    writer.join();
    EXPECT_EQ(addResult, hr::Ok);
    // The records numbered 1, 2 and 3: one committed beforehand, one by the transaction and one by
    // the waiting writer.
    EXPECT_EQ(open(mgr)->GetRecordCount(), 3u);
}

} // namespace
