/*
 * Exercises the SQLite wrapper against real database files in a temporary folder. Each test starts
 * with a new connection and an empty table t, then runs statements, cached queries or transactions
 * and reads back what was really stored. The last test makes further files of its own to try the
 * modes that may not write.
 */
#include "sqlite/SqliteConnection.h"
#include "sqlite/SqliteTransaction.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <sqlite3.h>

namespace {

class SqliteTest : public ::testing::Test {
protected:
    void SetUp() override {
        int rc = SQLITE_ERROR;
        connection = SqliteConnection::open(folder.file("test.db"), {}, &rc);
        ASSERT_TRUE(connection) << rc;
        ASSERT_EQ(connection->exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB)"), SQLITE_OK);
    }

    int64_t count() {
        // Prepared outside the connection's cache and finalized on return, so counting leaves no
        // read open.
        SqliteStatement st(*connection, "SELECT COUNT(*) FROM t");
        EXPECT_EQ(st.step(), SQLITE_ROW);
        return st.integer(0);
    }

    // Declared before connection and so destroyed after it: the connection is gone before its
    // folder.
    TempFolder folder{"sqlite"};
    std::unique_ptr<SqliteConnection> connection;
};

TEST_F(SqliteTest, ValuesGoInBoundAndComeBackWhole) {
    // The length 4 is given because the literal holds a zero byte; without it the string would
    // stop after "a".
    const std::string bytes("a\0b\xff", 4);
    SqliteStatement insert(*connection, "INSERT INTO t VALUES(?1, ?2, ?3, ?4)");
    insert.bind(1, int64_t{-5000000000}).bindReal(2, 2.5).bind(3, "it's; DROP TABLE t").bindBlob(4, bytes);
    ASSERT_TRUE(insert.run());
    insert.reset();
    insert.bindNull(1).bindNull(2).bindNull(3).bindNull(4);
    ASSERT_TRUE(insert.run());

    SqliteStatement select(*connection, "SELECT i, r, s, b FROM t ORDER BY rowid");
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_EQ(select.integer(0), -5000000000);
    EXPECT_EQ(select.real(1), 2.5);
    EXPECT_EQ(select.text(2), "it's; DROP TABLE t");
    EXPECT_EQ(select.blob(3), bytes);
    EXPECT_EQ(select.type(3), SQLITE_BLOB);
    ASSERT_EQ(select.step(), SQLITE_ROW);
    EXPECT_TRUE(select.isNull(0));
    // text() gives an empty string for SQL NULL, so this alone would not prove the column null.
    EXPECT_EQ(select.text(2), "");
    EXPECT_EQ(select.step(), SQLITE_DONE);
}

TEST_F(SqliteTest, AFailedPrepareOrBindRefusesToStep) {
    SqliteStatement bad(*connection, "SELECT nothing FROM nowhere");
    EXPECT_FALSE(bad.valid());
    bad.bind(1, int64_t{1});
    EXPECT_EQ(bad.step(), SQLITE_MISUSE);
    EXPECT_FALSE(connection->errorMessage().empty());

    SqliteStatement insert(*connection, "INSERT INTO t(i) VALUES(?1)");
    insert.bind(2, int64_t{1}); // no such parameter
    EXPECT_EQ(insert.step(), SQLITE_MISUSE);
    // The refused step must not have inserted a row with i left NULL.
    EXPECT_EQ(count(), 0);
    // This clears the mark of the failed bind, without which the correct bind below would still be
    // refused.
    insert.reset();
    EXPECT_TRUE(insert.bind(1, int64_t{1}).run());
    EXPECT_EQ(count(), 1);
}

TEST_F(SqliteTest, ACachedStatementIsResetAfterEachUse) {
    int rc = SQLITE_ERROR;
    SqliteStatement* insert = connection->prepare("INSERT INTO t(i) VALUES(?1)", &rc);
    ASSERT_NE(insert, nullptr);
    for (int64_t i : {1, 2}) {
        // q resets the statement at the end of each pass; SQLite refuses to bind to a statement
        // that was stepped and not reset.
        SqliteQuery q(insert);
        EXPECT_EQ(q->bind(1, i).step(), SQLITE_DONE);
    }
    {
        SqliteQuery q(insert); // nothing bound from the last use
        EXPECT_EQ(q->step(), SQLITE_DONE);
    }
    // The same SQL text gives the same pointer, so the cache still holds one entry.
    EXPECT_EQ(connection->prepare("INSERT INTO t(i) VALUES(?1)", &rc), insert);
    EXPECT_EQ(connection->cachedStatements(), 1u);
    SqliteStatement nulls(*connection, "SELECT COUNT(*) FROM t WHERE i IS NULL");
    ASSERT_EQ(nulls.step(), SQLITE_ROW);
    // Three rows went in, with 1, 2 and NULL; a value left over from the second use would make
    // this 0.
    EXPECT_EQ(nulls.integer(0), 1);
}

TEST_F(SqliteTest, TransactionsCommitOrRollBackAndNestAsSavepoints) {
    {
        SqliteTransaction outer(*connection);
        ASSERT_EQ(outer.beginCode(), SQLITE_OK);
        ASSERT_EQ(connection->exec("INSERT INTO t(i) VALUES(1)"), SQLITE_OK);
        {
            SqliteTransaction inner(*connection); // rolled back: its row only goes
            ASSERT_EQ(connection->exec("INSERT INTO t(i) VALUES(2)"), SQLITE_OK);
        }
        {
            SqliteTransaction inner(*connection);
            ASSERT_EQ(connection->exec("INSERT INTO t(i) VALUES(3)"), SQLITE_OK);
            EXPECT_EQ(inner.commit(), SQLITE_OK);
        }
        // The inner commit only released a savepoint, so the outer transaction is still open.
        EXPECT_TRUE(connection->inTransaction());
        EXPECT_EQ(outer.commit(), SQLITE_OK);
    }
    EXPECT_FALSE(connection->inTransaction());
    // Rows 1 and 3 stay; row 2 went with the first inner transaction.
    EXPECT_EQ(count(), 2);
    {
        // Not committed, so its destructor rolls the DELETE back and both rows are there again.
        SqliteTransaction dropped(*connection);
        ASSERT_EQ(connection->exec("DELETE FROM t"), SQLITE_OK);
    }
    EXPECT_EQ(count(), 2);
}

// Reading without writing takes any file name: the characters an address
// gives a meaning to, and a path that starts with two slashes (which an
// address would read as naming a host).
TEST_F(SqliteTest, ReadOnlyAndImmutableOpenAnyFileName) {
    // Read as an address, %41 would become A, ? would start a query and # a fragment, naming a
    // different file.
    for (const std::string name : {"odd %41?x=1#y.db", "plain.db"}) {
        const std::string path = folder.file(name);
        int rc = SQLITE_ERROR;
        {
            // The writer is gone before the readers open, as an immutable connection expects a
            // file that nothing changes.
            auto writer = SqliteConnection::open(path, {}, &rc);
            ASSERT_TRUE(writer) << rc;
            ASSERT_EQ(writer->exec("CREATE TABLE n(v); INSERT INTO n VALUES(7)"), SQLITE_OK);
        }
        for (const std::string& spelling : {path, "/" + path}) {
            for (SqliteAccess access : {SqliteAccess::ReadOnly, SqliteAccess::Immutable}) {
                SqliteOpenOptions options;
                options.access = access;
                std::string message;
                auto reader = SqliteConnection::open(spelling, options, &rc, &message);
                ASSERT_TRUE(reader) << spelling << ": " << message;
                SqliteStatement st(*reader, "SELECT v FROM n");
                ASSERT_EQ(st.step(), SQLITE_ROW) << spelling;
                EXPECT_EQ(st.integer(0), 7);
                EXPECT_NE(reader->exec("INSERT INTO n VALUES(8)"), SQLITE_OK) << spelling;
            }
        }
    }
}

} // namespace
