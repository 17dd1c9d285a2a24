/*
 * Exercises the SQLite wrapper. Connection opens or creates a file, runs plain SQL, lists tables
 * and columns, and backs up. Statement binds values by 1-based position, steps rows with next(),
 * and keeps an error for the caller instead of throwing. Transaction rolls back when it leaves
 * scope without commit(). Free helpers quote names and literals, write and parse timestamps, and
 * check that a query is a single read-only statement. The fixture opens a fresh test.sto in the
 * test's home before each test.
 */
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "support/TestHome.h"

#include <QFile>

class Database : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // Create mode lets open() make the file. Without it a missing file is an error, as the
        // Connection test shows.
        ASSERT_TRUE(conn.open(home.file("test.sto"), &error, db::Connection::OpenMode::Create)) << error.toStdString();
    }
    db::Connection conn;
    QString error;
};

TEST_F(Database, bindsValuesAndReadsThemBack)
{
    ASSERT_TRUE(conn.exec("CREATE TABLE t (ID INTEGER PRIMARY KEY AUTOINCREMENT, Name TEXT(50) COLLATE NOCASE, "
                          "Flag INTEGER NOT NULL DEFAULT 0, Amount REAL, Added TEXT)"));
    db::Statement insert(conn, "INSERT INTO t (Name, Flag, Amount, Added) VALUES (?, ?, ?, ?)");
    // The quote and semicolon in the name show that bound text stays data. A true value is stored
    // and read back as -1, and an invalid QVariant binds NULL.
    insert.bind(1, "O'Brien; DROP TABLE t").bind(2, QVariant(true)).bind(3, 2.5).bind(4, QVariant());
    ASSERT_TRUE(insert.run(&error)) << error.toStdString();
    EXPECT_EQ(conn.lastInsertId(), 1);

    db::Statement select(conn, "SELECT Name, Flag, Amount, Added FROM t WHERE Name = ?");
    // The NOCASE collation of Name lets the lowercase key find the row.
    select.bind(1, "o'brien; drop table t"); // text compares without case
    ASSERT_TRUE(select.next());
    EXPECT_EQ(select.text(0), "O'Brien; DROP TABLE t");
    // Columns can be read by their name in any letter case as well as by their index.
    EXPECT_EQ(select.integer("flag"), -1);
    EXPECT_DOUBLE_EQ(select.value(2).toDouble(), 2.5);
    EXPECT_TRUE(select.isNull(3));
    EXPECT_FALSE(select.value(3).isValid());
    EXPECT_FALSE(select.next());
    EXPECT_FALSE(select.hasError());
}

TEST_F(Database, reportsErrorsInsteadOfFailingSilently)
{
    // A statement that fails to prepare shows it on next(): that returns false, hasError() is set,
    // and the message names the missing table.
    db::Statement bad(conn, "SELECT * FROM missing");
    EXPECT_FALSE(bad.next());
    EXPECT_TRUE(bad.hasError());
    EXPECT_TRUE(bad.error().contains("missing"));

    // A string holding two statements is refused by run() with an error text.
    db::Statement two(conn, "SELECT 1; SELECT 2");
    EXPECT_FALSE(two.run(&error));
    EXPECT_FALSE(error.isEmpty());
}

TEST_F(Database, aStatementThatDidNotPrepareFailsAfterAResetToo)
{
    db::Statement broken(conn, "INSERT INTO missing (a) VALUES (?)");
    // reset() and bind() must not clear the preparation error, so run() still reports the missing
    // table.
    broken.reset();
    broken.bind(1, 1);
    EXPECT_FALSE(broken.run(&error));
    EXPECT_TRUE(error.contains("missing")) << error.toStdString();
}

TEST_F(Database, transactionRollsBackUnlessCommitted)
{
    ASSERT_TRUE(conn.exec("CREATE TABLE t (a INTEGER)"));
    {
        // The transaction leaves scope without commit(), so the insert is rolled back and the
        // count stays 0.
        db::Transaction txn(conn);
        ASSERT_TRUE(db::execute(conn, "INSERT INTO t VALUES (1)"));
    }
    EXPECT_EQ(db::scalar(conn, "SELECT count(*) FROM t").toInt(), 0);
    {
        db::Transaction txn(conn);
        ASSERT_TRUE(db::execute(conn, "INSERT INTO t VALUES (1)"));
        ASSERT_TRUE(txn.commit(&error));
    }
    EXPECT_EQ(db::scalar(conn, "SELECT count(*) FROM t").toInt(), 1);
}

TEST_F(Database, listsUserTablesAndColumnSizes)
{
    ASSERT_TRUE(conn.exec("CREATE TABLE \"My List\" (ID INTEGER PRIMARY KEY AUTOINCREMENT, "
                          "EmailAddress TEXT(100) COLLATE NOCASE, Notes TEXT COLLATE NOCASE)"));
    ASSERT_TRUE(conn.exec("CREATE TABLE alpha (a INTEGER)"));
    // alpha comes first although it was created second, so the list is not in creation order.
    // Table lookup ignores letter case.
    EXPECT_EQ(conn.userTables(), QStringList({"alpha", "My List"})); // sqlite_sequence is not a user table
    EXPECT_TRUE(conn.tableExists("my list"));
    EXPECT_EQ(conn.columns("My List"), QStringList({"ID", "EmailAddress", "Notes"}));
    // The size comes from the declared TEXT(100). A column declared without a size gives nullopt.
    EXPECT_EQ(conn.columnSize("My List", "emailaddress"), 100);
    EXPECT_EQ(conn.columnSize("My List", "Notes"), std::nullopt);
}

TEST(SqlText, quotesNamesAndLiterals)
{
    // Each embedded quote is doubled and the whole is wrapped in its own quote kind.
    EXPECT_EQ(db::quoteIdent("a\"b"), "\"a\"\"b\"");
    EXPECT_EQ(db::quoteLiteral("it's"), "'it''s'");
    const QDateTime when(QDate(2026, 12, 13), QTime(6, 46, 7));
    // Timestamps are written as "yyyy-MM-dd HH:mm:ss". Parsing also accepts a date alone, and any
    // other form gives nullopt.
    EXPECT_EQ(db::dateTimeText(when), "2026-12-13 06:46:07");
    EXPECT_EQ(db::parseDateTime("2026-12-13 06:46:07"), when);
    EXPECT_EQ(db::parseDateTime("2026-12-13")->date(), QDate(2026, 12, 13));
    EXPECT_FALSE(db::parseDateTime("13/12/2026").has_value());
}

TEST_F(Database, readOnlyCheckRefusesWritesAndSecondStatements)
{
    ASSERT_TRUE(conn.exec("CREATE TABLE t (a INTEGER)"));
    // Subqueries are allowed. A second statement, a write, or text that does not compile is
    // refused.
    EXPECT_TRUE(db::isReadOnlyQuery(conn, "SELECT 1 FROM t WHERE a > 2 AND a IN (SELECT a FROM t)"));
    EXPECT_FALSE(db::isReadOnlyQuery(conn, "SELECT 1 FROM t; DELETE FROM t"));
    EXPECT_FALSE(db::isReadOnlyQuery(conn, "DELETE FROM t"));
    EXPECT_FALSE(db::isReadOnlyQuery(conn, "SELECT 1 FROM t WHERE"));
}

TEST(Connection, fileThatIsNotADatabaseGivesAClearError)
{
    TestHome home;
    QFile file(home.file("junk.sto"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // 4096 bytes of text fill the file, so it is no database file at all. open() fails and leaves
    // the connection closed.
    file.write(QByteArray(4096, 'x'));
    file.close();
    db::Connection conn;
    QString error;
    EXPECT_FALSE(conn.open(home.file("junk.sto"), &error));
    EXPECT_FALSE(conn.isOpen());
    EXPECT_TRUE(error.contains("not a database")) << error.toStdString();
    // Without Create mode, a missing file is refused with "does not exist".
    EXPECT_FALSE(conn.open(home.file("absent.sto"), &error));
    EXPECT_TRUE(error.contains("does not exist"));
}

TEST_F(Database, backupCopiesTheWholeDatabase)
{
    // exec() runs several statements in one string, which Statement::run() refuses.
    ASSERT_TRUE(conn.exec("CREATE TABLE t (a INTEGER); INSERT INTO t VALUES (7)"));
    ASSERT_TRUE(conn.backupTo(home.file("copy.sto"), &error)) << error.toStdString();
    db::Connection copy;
    ASSERT_TRUE(copy.open(home.file("copy.sto")));
    EXPECT_EQ(db::scalar(copy, "SELECT a FROM t").toInt(), 7);
}
