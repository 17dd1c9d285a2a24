/*
 * Tests the schema code against new SQLite files: each list table must have the exact column
 * layout and one index named after the list, keep column sizes and defaults, and free its old name
 * when renamed. The fixture creates an empty list database before each test, and a failed open
 * stops the test before its body runs. indexesOf reads index names from sqlite_master directly, so
 * the checks do not depend on the schema code that made the indexes. The master test opens a
 * second file of its own, and the last test checks how major, minor and revision become the stored
 * version number.
 */
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

namespace {

// Expected columns in table order. listColumnNames and every created list table must match this
// entry for entry, so a new column has to be added here at the same position.
const QStringList listLayout = {
    "ID",          "EmailAddress", "FirstName",      "LastName",      "Title",        "Occupation", "Company",
    "PhoneNumber", "FaxNumber",    "MobileNumber",   "AddressLine1",  "AddressLine2", "City",       "State",
    "ZipCode",     "Country",      "CCEmailAddress", "Currency",      "Numeric1",     "Numeric2",   "Numeric3",
    "Text1",       "Text2",        "Text3",          "LastEmailDate", "AddedDate",    "BounceDate", "UnsubscribeDate"};

// Returns the names of all indexes on the table, sorted by name. A table with no indexes, or no
// such table, gives an empty list.
QStringList indexesOf(db::Connection& conn, const QString& table)
{
    QStringList names;
    db::Statement query(conn, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ? ORDER BY name");
    // The table name is bound as a parameter, not spliced into the SQL, so names holding quotes or
    // brackets are matched exactly as written.
    query.bind(1, table);
    while (query.next())
        names << query.text(0);
    return names;
}

class Schema : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ASSERT_TRUE(lists.open(home.file("velmoranlists.sto"), &error, db::Connection::OpenMode::Create));
    }
    db::Connection lists;
    // Receives the message of the last failing schema call, which the assertions print.
    QString error;
};

} // namespace

TEST_F(Schema, listTablesHaveTheLayoutAndAnIndexNamedForTheList)
{
    EXPECT_EQ(schema::listColumnNames(), listLayout);
    // The second name holds double quotes, brackets and a single quote. Creating its table,
    // reading its columns and naming its index only work if every statement quotes the name
    // correctly.
    for (const QString name : {"Customers", "Trade \"Fair\" [2026] o'clock"}) {
        SCOPED_TRACE(name.toStdString());
        ASSERT_TRUE(schema::createListTable(lists, name, &error)) << error.toStdString();
        EXPECT_EQ(lists.columns(name), listLayout);
        // Exactly one index, named IX_TEST_ followed by the list name exactly as given.
        EXPECT_EQ(indexesOf(lists, name), QStringList{"IX_TEST_" + name});
        EXPECT_EQ(lists.columnSize(name, "Title"), 30);
        EXPECT_EQ(lists.columnSize(name, "EmailAddress"), 100);
    }
    // A second list of the same name fails and leaves the first untouched.
    EXPECT_FALSE(schema::createListTable(lists, "customers", &error));
    // The lower-case name collides because SQLite table names ignore letter case. The index check
    // shows that the failed create left nothing behind on the first table.
    EXPECT_EQ(indexesOf(lists, "Customers"), QStringList{"IX_TEST_Customers"});
}

TEST_F(Schema, listRowsTakeTheirDefaultsAndKeepEmptyText)
{
    ASSERT_TRUE(schema::createListTable(lists, "People", &error)) << error.toStdString();
    // Only EmailAddress and FirstName are given, and FirstName is an empty string rather than
    // Null. This shows whether empty text survives and which untouched columns get a default.
    ASSERT_TRUE(db::execute(lists, "INSERT INTO People (EmailAddress, FirstName) VALUES (?, '')", {"a@b.example"}));
    db::Statement row(lists, "SELECT AddedDate, FirstName, LastName FROM People");
    ASSERT_TRUE(row.next());
    // AddedDate was not supplied, so its text comes from the column default and must parse as a
    // date and time.
    EXPECT_TRUE(db::parseDateTime(row.text(0)).has_value()) << row.text(0).toStdString();
    EXPECT_EQ(row.text(0).size(), 19); // 'YYYY-MM-DD HH:MM:SS'
    EXPECT_FALSE(row.isNull(1));
    // LastName has no default and was not supplied, so it reads as Null, unlike the empty
    // FirstName.
    EXPECT_TRUE(row.isNull(2));
    // Addresses compare without letter case.
    EXPECT_EQ(db::scalar(lists, "SELECT COUNT(*) FROM People WHERE EmailAddress = 'A@B.EXAMPLE'").toInt(), 1);
}

TEST_F(Schema, renamedListFreesItsNameForANewList)
{
    ASSERT_TRUE(schema::createListTable(lists, "Old", &error));
    ASSERT_TRUE(schema::renameListTable(lists, "Old", "New", &error)) << error.toStdString();
    // The index follows the table to its new name. Creating "Old" again then succeeds, which shows
    // that neither the table nor the IX_TEST_Old index name was left behind.
    EXPECT_EQ(indexesOf(lists, "New"), QStringList{"IX_TEST_New"});
    EXPECT_TRUE(schema::createListTable(lists, "Old", &error)) << error.toStdString();
}

TEST_F(Schema, masterTablesAreMadeWithTheirCountersDefaults)
{
    db::Connection master;
    ASSERT_TRUE(master.open(home.file("velmoran.sto"), &error, db::Connection::OpenMode::Create));
    ASSERT_TRUE(schema::createMasterSchema(master, &error)) << error.toStdString();
    // The configuration row is added by a separate call after the schema. The DatabaseVersion it
    // stores must equal databaseVersion().
    ASSERT_TRUE(schema::insertConfigurationRow(master, &error)) << error.toStdString();
    EXPECT_DOUBLE_EQ(db::scalar(master, "SELECT DatabaseVersion FROM tblConfiguration").toDouble(), 5002.207);

    // StartTime is given as an empty string, while BounceCount and PlainTextOnly are left to their
    // defaults.
    ASSERT_TRUE(db::execute(master, "INSERT INTO tblCampaigns (CampaignName, StartTime) VALUES ('A', '')"));
    // In SQL, Null + 1 stays Null, so the count becomes 1 only if BounceCount defaults to 0.
    ASSERT_TRUE(db::execute(master, "UPDATE tblCampaigns SET BounceCount = BounceCount + 1"));
    db::Statement row(master, "SELECT BounceCount, PlainTextOnly, StartTime FROM tblCampaigns");
    ASSERT_TRUE(row.next());
    EXPECT_EQ(row.integer(0), 1);
    EXPECT_EQ(row.integer(1), 0);
    // The empty StartTime is kept as empty text and not turned into Null.
    EXPECT_FALSE(row.isNull(2));
    EXPECT_EQ(row.text(2), "");
}

TEST(SchemaVersion, isStoredAsMajorTimesThousandPlusMinorPointRevision)
{
    // Major 5 and minor 2 give 5 * 1000 + 2 = 5002, followed by a point and the revision 207
    // written as text.
    EXPECT_EQ(schema::databaseVersionText(5, 2, 207), "5002.207");
    EXPECT_EQ(schema::databaseVersionText(5, 2, 20), "5002.20");
    // Because the revision is appended as text, revisions 20 and 2 give different text but the
    // same number, 5002.2, so a numeric comparison of versions sees them as equal.
    EXPECT_DOUBLE_EQ(schema::databaseVersionText(5, 2, 20).toDouble(), schema::databaseVersionText(5, 2, 2).toDouble());
    EXPECT_DOUBLE_EQ(schema::databaseVersion(), 5002.207);
}
