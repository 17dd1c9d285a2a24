/*
 * Tests CreateFilterStatement, which reads a campaign's tblFilters rows from the master database
 * and turns them into one SQL condition over a list table in the lists database, and FilterPhrase,
 * which words each filter code. SetUp creates both databases, a People list of five rows and
 * eleven named global filters, many of them written to try to escape their parentheses. Each case
 * stores its rows under a fresh campaign ID and builds the filter. It then either expects a
 * failure with an error text, or runs the condition through recipients() and compares the IDs it
 * selects.
 */
#include "common/core/DataFolder.h"
#include "common/core/FilterStatement.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

#include <QDir>
#include <QFile>

#include <set>

namespace {

// One tblFilters row; nullptr stands for Null.
struct Row
{
    // The FilterSelection code, which chooses the field; FilterPhrase words these codes, for
    // example 1 is "where email address".
    int selection;
    // The FilterCriteria code, for example 10 "starts with" or 46 "is NULL".
    int criterion; // 0 = Null
    // value1 to value3 are the alternatives a row may offer; an empty string is skipped, as the
    // condition text test shows.
    const char* value1;
    const char* value2 = nullptr;
    const char* value3 = nullptr;
    // Only read for selection 47, where it names a tblGlobalFilters row.
    int globalFilterId = 0; // 0 = Null
};

struct Case
{
    const char* name;
    std::vector<Row> rows;
    // Ignored when fails is true.
    std::set<qint64> selected; // the list rows the condition selects
    // True when CreateFilterStatement must report failure instead of giving a condition.
    bool fails = false;
};

class FilterBuilder : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        // Both files are created fresh in the test home, so every test starts from the same rows.
        ASSERT_TRUE(master.open(home.file("velmoran.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(lists.open(home.file("velmoranlists.sto"), &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createMasterSchema(master, &error)) << error.toStdString();
        ASSERT_TRUE(schema::createListsSchema(lists, &error)) << error.toStdString();
        ASSERT_TRUE(schema::createListTable(lists, "People", &error)) << error.toStdString();
        // Row 5 is unsubscribed, so recipients() never returns it; bob appears in Global Bounces
        // in upper case. The added dates of rows 2 to 4 are relative to now (10 days, 40 days,
        // today), which keeps the day-count cases stable.
        ASSERT_TRUE(lists.exec(
            "INSERT INTO People (ID, EmailAddress, LastName, Company, AddedDate, LastEmailDate, Numeric1, Currency) "
            "VALUES (1, 'ann@x.example', 'Smith', 'Acme', '2020-01-10 10:00:00', '2020-03-31 12:00:00', 5, 10),"
            " (2, 'bob@y.example', 'Jones', NULL, datetime('now','localtime','-10 days'), '2020-03-30 23:00:00', 15, "
            "2),"
            " (3, 'o''neil@z.example', 'O''Neil', 'Big \"Co\"', datetime('now','localtime','-40 days'),"
            "  '2020-04-01 00:00:00', -2.5, 0),"
            " (4, 'jo@w.example', 'Johnson', NULL, datetime('now','localtime'), NULL, NULL, NULL),"
            " (5, 'gone@x.example', 'Smith', 'Acme', '2020-01-10 10:00:00', NULL, 5, 10);"
            "UPDATE People SET UnsubscribeDate = '2021-01-01 00:00:00' WHERE ID = 5;"
            "INSERT INTO \"Global Bounces\" (EmailAddress) VALUES ('BOB@y.example');",
            &error))
            << error.toStdString();
        // Filters 1, 2, 7 and 11 are valid. 3 to 6 and 8 to 10 either write, end in a comment, are
        // empty, or close the wrapping parenthesis through quotes or comments. 7 and 11 hide a
        // parenthesis or comment marks inside quotes, which must not be taken as escapes.
        ASSERT_TRUE(
            master.exec("INSERT INTO tblGlobalFilters (GlobalFilterID, GlobalFilterName, GlobalFilter) VALUES "
                        "(1, 'Positive', 'Numeric1 > 0'),"
                        "(2, 'Not suppressed', 'EmailAddress NOT IN (SELECT EmailAddress FROM [Global Bounces])'),"
                        "(3, 'Writer', '1=1; DELETE FROM People'),"
                        "(4, 'Comment', 'EmailAddress = ''x'' --'),"
                        "(5, 'Empty', ''),"
                        "(6, 'Escapes', 'Numeric1 > 0) OR (1=1'),"
                        "(7, 'Quoted parenthesis', 'Numeric1 > 0 AND EmailAddress <> '')'''),"
                        "(8, 'Block comments', '/* ( */ Numeric1 > 0) OR (1=1 /* ) */'),"
                        "(9, 'Line comments', '-- (' || char(10) || 'Numeric1 > 0) OR (1=1 -- )' || char(10)),"
                        "(10, 'Quote in comments', '/* '' */ Numeric1 > 0) OR (1=1 /* '' */'),"
                        "(11, 'Bracketed name', '[Numeric1] > 0 AND EmailAddress <> ''a--b/*''')",
                        &error))
            << error.toStdString();
    }

    // Writes one tblFilters row per Row under the given campaign; a null pointer or a zero code
    // becomes SQL NULL through an empty QVariant.
    void store(qint64 campaign, const std::vector<Row>& rows)
    {
        for (const Row& row : rows) {
            auto text = [](const char* value) { return value ? QVariant(QString::fromUtf8(value)) : QVariant(); };
            ASSERT_TRUE(
                db::execute(master,
                            "INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1, "
                            "FilterValue2, FilterValue3, GlobalFilterID) VALUES (?, ?, ?, ?, ?, ?, ?)",
                            {campaign,
                             row.selection,
                             row.criterion ? QVariant(row.criterion) : QVariant(),
                             text(row.value1),
                             text(row.value2),
                             text(row.value3),
                             row.globalFilterId ? QVariant(row.globalFilterId) : QVariant()},
                            &error))
                << error.toStdString();
        }
    }

    // The recipients of the list as the callers select them: neither unsubscribed nor bounced, and
    // the filter when there is one.
    std::set<qint64> recipients(const FilterResult& filter)
    {
        std::set<qint64> ids;
        // appendTo adds " AND " plus the condition, or nothing when there is no filter, so the
        // base query alone selects rows 1 to 4.
        db::Statement query(lists,
                            filter.appendTo("SELECT ID FROM People WHERE (BounceDate IS NULL) AND "
                                            "(UnsubscribeDate IS NULL)"));
        while (query.next())
            ids.insert(query.integer(0));
        // A condition that SQLite rejects shows up here as an error, instead of passing quietly as
        // an empty set.
        EXPECT_FALSE(query.hasError()) << query.error().toStdString();
        return ids;
    }

    db::Connection master;
    db::Connection lists;
    QString error;
};

} // namespace

TEST_F(FilterBuilder, selectsTheRowsEachFilterNames)
{
    // Worked example: "starts with" on LastName with "Sm", "" and "Jo" matches Smith, Jones and
    // Johnson, giving 1, 2 and 4; row 5 is a Smith too but is unsubscribed. "rows joined by AND"
    // keeps only row 2: J-names are 2 and 4, a NULL Company is 2 and 4, and Numeric1 above 10 is
    // 15, which is row 2.
    const Case cases[] = {
        {"no filter rows", {}, {1, 2, 3, 4}},
        {"starts with, alternatives 1 and 3", {{2, 10, "Sm", "", "Jo"}}, {1, 2, 4}},
        {"exact match ignores case, quote in value", {{2, 13, "o'neil"}}, {3}},
        {"quote that could end the literal", {{2, 13, "x' OR '1'='1"}}, {}},
        {"is NULL ignores the value", {{3, 46, "whatever"}}, {2, 4}},
        {"contains a double quote", {{3, 11, "\"Co\""}}, {3}},
        {"does not contain", {{3, 12, "acme"}}, {3}},
        {"ends with", {{1, 19, ".example"}}, {1, 2, 3, 4}},
        {"before a day", {{4, 14, "3/31/2020"}}, {2}},
        {"on or before a day", {{4, 15, "3/31/2020"}}, {1, 2}},
        {"after a day, # dropped", {{4, 16, "#3/31/2020#"}}, {3}},
        {"on or after an ISO day", {{4, 17, "2020-03-31"}}, {1, 3}},
        {"on a day", {{4, 18, "3/31/2020"}}, {1}},
        {"on a day written day first", {{4, 18, "31/3/2020"}}, {1}},
        {"days since added", {{6, 0, "30"}}, {1, 3}},
        {"days since added, second value", {{6, 99, "30", "5"}}, {1, 2, 3}},
        {"days since last email", {{7, 0, " 1000 "}}, {1, 2, 3}},
        {"number greater than", {{34, 42, "4.5"}}, {1, 2}},
        {"number less than a negative", {{34, 44, "0"}}, {3}},
        {"unique ID alternatives", {{8, 40, "2", nullptr, "4"}}, {2, 4}},
        {"currency", {{33, 43, "10"}}, {1}},
        {"rows joined by AND", {{2, 10, "J"}, {3, 46, ""}, {34, 42, "10"}}, {2}},
        {"named filter", {{47, 0, nullptr, nullptr, nullptr, 1}, {2, 10, "S"}}, {1}},
        {"named filter reading another table", {{47, 0, nullptr, nullptr, nullptr, 2}}, {1, 3, 4}},
        {"number that is no plain decimal", {{34, 40, "ten"}}, {}, true},
        {"number in exponent form", {{34, 40, "1e3"}}, {}, true},
        {"number with SQL after it", {{8, 40, "1 OR 1=1"}}, {}, true},
        {"day count that is no number", {{6, 0, "30 days"}}, {}, true},
        {"date that is no date", {{4, 14, "someday"}}, {}, true},
        {"date with SQL after it", {{4, 14, "3/31/2020# OR 1=1 OR #"}}, {}, true},
        {"named filter without its ID", {{47, 0, nullptr}}, {}, true},
        {"named filter that is gone", {{47, 0, nullptr, nullptr, nullptr, 999}}, {}, true},
        {"named filter that writes", {{47, 0, nullptr, nullptr, nullptr, 3}}, {}, true},
        {"named filter ending in a comment", {{47, 0, nullptr, nullptr, nullptr, 4}}, {}, true},
        {"named filter without text", {{47, 0, nullptr, nullptr, nullptr, 5}}, {}, true},
        {"named filter leaving its parentheses", {{47, 0, nullptr, nullptr, nullptr, 6}}, {}, true},
        {"named filter with a quoted parenthesis", {{47, 0, nullptr, nullptr, nullptr, 7}}, {1, 2}},
        {"named filter leaving through block comments", {{47, 0, nullptr, nullptr, nullptr, 8}}, {}, true},
        {"named filter leaving through line comments", {{47, 0, nullptr, nullptr, nullptr, 9}}, {}, true},
        {"named filter hiding a quote in comments", {{47, 0, nullptr, nullptr, nullptr, 10}}, {}, true},
        {"named filter with comment marks in quotes", {{47, 0, nullptr, nullptr, nullptr, 11}}, {1, 2}},
        {"unknown selection", {{99, 10, "x"}}, {}, true},
        {"number comparison on a text field", {{2, 40, "1"}}, {}, true},
        {"text field without a criterion", {{2, 0, "Sm"}}, {}, true},
        {"one failing row fails the whole", {{2, 10, "Sm"}, {34, 40, "ten"}}, {}, true},
    };
    // Each case gets its own campaign ID, so the rows stored by earlier cases never join a later
    // filter.
    qint64 campaign = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++campaign;
        store(campaign, c.rows);
        // The quote case under code 13 selects nothing rather than failing, which shows the value
        // is quoted as a literal.
        const FilterResult filter = CreateFilterStatement(master, lists, campaign, "People");
        if (c.fails) {
            EXPECT_TRUE(filter.failed()) << filter.condition().toStdString();
            EXPECT_FALSE(filter.error().isEmpty());
            continue;
        }
        ASSERT_FALSE(filter.failed()) << filter.error().toStdString();
        // NoFilter is expected only for a campaign with no rows; any stored row gives a Condition.
        EXPECT_EQ(filter.kind(), c.rows.empty() ? FilterResult::Kind::NoFilter : FilterResult::Kind::Condition);
        EXPECT_EQ(recipients(filter), c.selected) << filter.condition().toStdString();
    }
    // Still five rows after every case, so the 'Writer' filter's DELETE never ran.
    EXPECT_EQ(db::scalar(lists, "SELECT COUNT(*) FROM People").toInt(), 5);
}

TEST_F(FilterBuilder, writesEachRowInOneParenthesisJoinedByAnd)
{
    // The expected text shows each step: the empty second value dropped, "on or before" widened to
    // 23:59:59 of that day, and the named filter's text set in its own parentheses.
    store(1, {{2, 10, "Sm", "", "Jo"}, {4, 15, "3/31/2020"}, {47, 0, nullptr, nullptr, nullptr, 1}});
    const FilterResult filter = CreateFilterStatement(master, lists, 1);
    EXPECT_EQ(filter.condition(),
              "(LastName LIKE 'Sm%' OR LastName LIKE 'Jo%') AND (LastEmailDate <= '2020-03-31 23:59:59') AND "
              "(Numeric1 > 0)");
    // A no-filter result leaves the query untouched, with no dangling AND.
    EXPECT_EQ(filter.appendTo("W"), "W AND " + filter.condition());
    EXPECT_EQ(FilterResult::noFilter().appendTo("W"), "W");
}

TEST_F(FilterBuilder, failureIsTracedWhateverTheDebugMode)
{
    // debug/trace.log is written under the data path, so the folder must exist.
    ASSERT_TRUE(QDir(home.path()).mkpath("debug"));
    SetDataPath(home.path());
    SetDebugMode(false);
    // A named filter row without its ID, one of the failing cases above.
    store(7, {{47, 0, nullptr}});
    const FilterResult filter = CreateFilterStatement(master, lists, 7, "People");
    // Cleared before any ASSERT, so an early return cannot leave the data path pointing at this
    // test home.
    SetDataPath(QString());
    ASSERT_TRUE(filter.failed());
    QFile trace(home.file("debug/trace.log"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    // The trace line is the function's prefix followed by the same error text the result carries.
    EXPECT_TRUE(QString::fromUtf8(trace.readAll()).contains("basPostvane/CreateFilterStatement: " + filter.error()));
}

TEST_F(FilterBuilder, unreadableFilterTableIsAFailureNotNoFilter)
{
    // Without tblFilters, reading fails; it must not pass as "no rows", which would select every
    // recipient.
    ASSERT_TRUE(master.exec("DROP TABLE tblFilters"));
    EXPECT_TRUE(CreateFilterStatement(master, lists, 1, "People").failed());
}

TEST(FilterPhrases, wordEveryCodeAndNothingElse)
{
    struct Phrase
    {
        int code;
        const char* wording;
    };
    constexpr Phrase phrases[] = {
        {1, "where email address"},
        {6, "when the number of days elapsed since the added date is at least"},
        {8, "where the unique ID"},
        {10, "starts with"},
        {18, "specific date"},
        {19, "ends with"},
        {32, "where cc email address"},
        {39, "where text field 3"},
        {45, "is less than or equal to"},
        {46, "is NULL"},
        {47, "use Global SQL Filter"},
        {0, "Unknown LMF entry"},
        {9, "Unknown LMF entry"},
        {48, "Unknown LMF entry"},
        {-1, "Unknown LMF entry"},
    };
    for (const Phrase& p : phrases) {
        SCOPED_TRACE(p.code);
        EXPECT_EQ(FilterPhrase(p.code), p.wording);
    }
    int known = 0;
    // Counts every code from -5 to 99 with a wording of its own. 46 means codes 1 to 47 without 9,
    // so an added or lost code breaks the count.
    for (int code = -5; code < 100; ++code)
        known += FilterPhrase(code) != "Unknown LMF entry";
    EXPECT_EQ(known, 29 + 17);
}
