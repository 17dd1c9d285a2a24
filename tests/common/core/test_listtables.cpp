/*
 * Tests CountsAsList, which says for each ListRule whether a table name is a list, and ListTables
 * and TableExists on a real lists database. Offered excludes every internal table. SchemaUpgrade
 * also takes Global Bounces and TemplateList. ResponseMarks takes TemplateList but not Global
 * Bounces. Names are matched exactly, so "global bounces" is an ordinary list.
 */
#include "common/core/ListTables.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "support/TestHome.h"

namespace {

struct RuleCase
{
    const char* table;
    bool offered;
    bool upgraded;
    bool marked;
};

constexpr RuleCase ruleCases[] = {
    {"Customers", true, true, true},
    {"Global Bounces", false, true, false},
    {"TemplateList", false, true, true},
    {"tblDeDupe", false, false, false},
    {"tblListManagement", false, false, false},
    {"sqlite_sequence", false, false, false},
    // Exact names only: a list may differ from an internal table in letter case.
    {"global bounces", true, true, true},
    {"Trade \"Fair\" [2026] o'clock", true, true, true},
    {" Spaced ", true, true, true},
};

} // namespace

TEST(ListRules, tellWhichTablesAreLists)
{
    for (const RuleCase& c : ruleCases) {
        SCOPED_TRACE(c.table);
        EXPECT_EQ(CountsAsList(c.table, ListRule::Offered), c.offered);
        EXPECT_EQ(CountsAsList(c.table, ListRule::SchemaUpgrade), c.upgraded);
        EXPECT_EQ(CountsAsList(c.table, ListRule::ResponseMarks), c.marked);
    }
}

class ListTablesOnFile : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ASSERT_TRUE(lists.open(home.file("velmoranlists.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createListsSchema(lists, &error)) << error.toStdString();
    }
    db::Connection lists;
    QString error;
};

TEST_F(ListTablesOnFile, seedTablesAreNoListsButNewListsAre)
{
    // A fresh lists schema offers no list at all.
    EXPECT_EQ(ListTables(lists, ListRule::Offered, &error), QStringList());
    EXPECT_EQ(ListTables(lists, ListRule::ResponseMarks), QStringList{"TemplateList"});
    // The seed tables come back in the order shown here.
    EXPECT_EQ(ListTables(lists, ListRule::SchemaUpgrade), (QStringList{"Global Bounces", "TemplateList"}));

    const QStringList names = {"Zeta", "alpha list", "Brackets [x]", "Quote \"q\" it's"};
    for (const QString& name : names)
        ASSERT_TRUE(schema::createListTable(lists, name, &error)) << error.toStdString();
    // AUTOINCREMENT adds sqlite_sequence; it is never a list.
    const QStringList offered = ListTables(lists, ListRule::Offered, &error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    // "alpha list" sorts before "Brackets [x]", so the order ignores letter case. Quotes and
    // brackets in names come back unchanged.
    EXPECT_EQ(offered, (QStringList{"alpha list", "Brackets [x]", "Quote \"q\" it's", "Zeta"}));
    // The four new lists plus TemplateList.
    EXPECT_EQ(ListTables(lists, ListRule::ResponseMarks).size(), names.size() + 1);
}

TEST_F(ListTablesOnFile, tableExistsAnswersForEmptyTablesAndOddNames)
{
    EXPECT_TRUE(TableExists(lists, "Global Bounces"));
    // Unlike CountsAsList, TableExists matches a name in any letter case.
    EXPECT_TRUE(TableExists(lists, "GLOBAL BOUNCES"));
    EXPECT_TRUE(TableExists(lists, "tblDeDupe"));
    EXPECT_FALSE(TableExists(lists, "Missing"));
    // Names holding SQL fragments are looked up as plain names. The check after them confirms
    // tblDeDupe still exists.
    EXPECT_FALSE(TableExists(lists, "x]; DROP TABLE tblDeDupe; --"));
    EXPECT_FALSE(TableExists(lists, "a\" OR \"1"));
    EXPECT_TRUE(TableExists(lists, "tblDeDupe"));

    lists.close();
    // On a closed connection TableExists answers false, and ListTables gives an empty list with an
    // error.
    EXPECT_FALSE(TableExists(lists, "tblDeDupe"));
    EXPECT_TRUE(ListTables(lists, ListRule::Offered, &error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
}
