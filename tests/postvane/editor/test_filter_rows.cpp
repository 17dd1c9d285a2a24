/*
 * Tests how a user's filter rows become stored rows, readable lines and recipient sets. A row is a
 * selection and criterion number with up to three values, or a named global filter. CheckFilter
 * accepts or refuses it, SaveFilterRow stores it in the master database, and FilterLines reads it
 * back as text. CreateFilterStatement and RecipientSelect then turn the campaign's rows into a
 * query on the People table in the lists database. The tests also cover the order of CheckFilter's
 * refusals, what saving trims or keeps, case-blind unique names for named filters, and the rule
 * that a named filter still in use cannot be deleted.
 */
#include "EditorFixture.h"
#include "common/core/FilterStatement.h"
#include "common/core/RecipientQuery.h"
#include "postvane/editor/FilterRows.h"

#include <set>

using namespace editor;

namespace {

// One table-driven case: the row's selection and criterion numbers and its three values, then the
// line FilterLines should print and the People IDs the campaign should select.
struct LineCase
{
    int selection;
    int criterion; // 0: none
    const char* value1;
    const char* value2;
    const char* value3;
    const char* line;
    std::set<qint64> selected; // rows of People the campaign then sends to
};

// Rows 5 (unsubscribed) and 6 (bounced) are never selected.
const LineCase lineCases[] = {
    {2, 10, "Sm", "Jo", "", "where last name starts with \"Sm\" OR  \"Jo\"", {1, 2, 4}},
    {2, 13, "o'neil", "", "", "where last name is an exact match to \"o'neil\"", {3}},
    {3, 11, "\"Co\"", "", "", "where company name contains \"\"Co\"\"", {3}},
    {3, 46, "ignored", "", "", "where company name is NULL", {2, 4}},
    {3, 12, "cm", "", "", "where company name does not contain \"cm\"", {3}},
    {1, 19, "x.example", "", "", "where email address ends with \"x.example\"", {1}},
    {4, 14, "3/31/2020", "", "", "when the date last emailed before \"3/31/2020\"", {2}},
    {4, 18, "3/31/2020", "", "", "when the date last emailed specific date \"3/31/2020\"", {1}},
    {4, 17, "31/03/2020", "", "", "when the date last emailed on or after \"31/03/2020\"", {1, 3}},
    {4, 16, "2020-03-31", "", "", "when the date last emailed after \"2020-03-31\"", {3}},
    {5, 15, "1/10/2020", "", "", "when the added date on or before \"1/10/2020\"", {1}},
    {6, 0, "30", "", "", "when the number of days elapsed since the added date is at least 30", {1, 3}},
    {7, 0, "1000", "", "", "when the number of days elapsed since the last email is at least 1000", {1, 2, 3}},
    {34, 42, "4.5", "", "", "where numeric field 1 is greater than \"4.5\"", {1, 2}},
    {33, 40, "0", "", "2", "where currency is equal to \"0\" OR  \"2\"", {2, 3}},
    {8, 44, "3", "", "", "where the unique ID is less than \"3\"", {1, 2}},
    {20, 11, "o", "", "", "where first name contains \"o\"", {2, 3, 4}},
};

class FilterRowsTest : public EditorTest
{
protected:
    // Builds the campaign's whole filter against the People table and returns the selected IDs as
    // a set, so the order the query yields does not matter. Failures are EXPECTs, so the query
    // still runs and the test goes on with whatever IDs were read.
    std::set<qint64> recipients(qint64 id)
    {
        const FilterResult filter = CreateFilterStatement(master(), lists(), id, "People");
        EXPECT_FALSE(filter.failed()) << filter.error().toStdString();
        std::set<qint64> ids;
        // The filter rows live in the master database, but the recipient query runs on the lists
        // database that holds People.
        db::Statement rows(lists(), RecipientSelect("People", filter, "ID"));
        while (rows.next())
            ids.insert(rows.integer(0));
        EXPECT_FALSE(rows.hasError()) << rows.error().toStdString();
        return ids;
    }

    // CreateNamedFilter leaves the filter's text null (see
    // namedFilterNamesAreUniqueWithoutLetterCase), so the helper writes the text straight into
    // tblGlobalFilters.
    qint64 namedFilter(const QString& name, const QString& text)
    {
        const NewNamedFilter created = CreateNamedFilter(master(), name);
        EXPECT_EQ(created.outcome, NewNamedFilter::Outcome::Created);
        masterSql("UPDATE tblGlobalFilters SET GlobalFilter = ? WHERE GlobalFilterID = ?", {text, created.id});
        return created.id;
    }
};

} // namespace

TEST_F(FilterRowsTest, eachSelectionBecomesItsLineAndSelectsItsRows)
{
    for (const LineCase& c : lineCases) {
        SCOPED_TRACE(c.line);
        // A fresh campaign for each case, so FilterLines returns exactly the one line just saved.
        const qint64 id = addCampaign("Case", "People");
        FilterRow row;
        row.selection = c.selection;
        // A criterion of 0 leaves the optional unset, as the days-elapsed selections 6 and 7 need
        // no criterion.
        if (c.criterion)
            row.criterion = c.criterion;
        row.value1 = QString::fromUtf8(c.value1);
        row.value2 = QString::fromUtf8(c.value2);
        row.value3 = QString::fromUtf8(c.value3);
        // An empty optional means CheckFilter accepted the row.
        ASSERT_FALSE(CheckFilter(lists(), row, {}));
        QString error;
        // A filter ID of -1 adds a new row; on failure the optional is empty and the error text
        // says why.
        const std::optional<qint64> filterId = SaveFilterRow(master(), -1, id, row, {}, &error);
        ASSERT_TRUE(filterId) << error.toStdString();
        const std::vector<FilterLine> lines = FilterLines(master(), id);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].filterId, *filterId);
        EXPECT_EQ(lines[0].text, QString::fromUtf8(c.line));
        EXPECT_EQ(recipients(id), c.selected);
    }
}

TEST_F(FilterRowsTest, rowsJoinWithAndAndANamedFilterIsItsOwnCondition)
{
    // The named filter alone selects rows 1 and 2, where Numeric1 is above 0.
    const qint64 positive = namedFilter("Positive", "Numeric1 > 0");
    FilterRow named;
    named.selection = namedFilterSelection;
    named.globalFilterId = positive;
    ASSERT_FALSE(CheckFilter(lists(), named, "Numeric1 > 0"));
    ASSERT_TRUE(SaveFilterRow(master(), -1, campaign, named, "Numeric1 > 0"));
    EXPECT_EQ(recipients(campaign), (std::set<qint64>{1, 2}));

    FilterRow smith;
    smith.selection = 2;
    smith.criterion = 13;
    smith.value1 = "smith";
    ASSERT_TRUE(SaveFilterRow(master(), -1, campaign, smith, {}));
    // Adding last name "smith" leaves only row 1, so the two rows are joined with AND, not OR.
    EXPECT_EQ(recipients(campaign), (std::set<qint64>{1}));

    const std::vector<FilterLine> lines = FilterLines(master(), campaign);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "use Global SQL Filter Positive");

    // Editing the named row saves its new text for every campaign that uses it.
    ASSERT_TRUE(SaveFilterRow(master(), lines[0].filterId, campaign, named, "Numeric1 > 10"));
    EXPECT_EQ(NamedFilterText(master(), positive), QString("Numeric1 > 10"));
    // With the edited text "Numeric1 > 10" ANDed with the smith row, no one is selected.
    EXPECT_TRUE(recipients(campaign).empty());
}

TEST_F(FilterRowsTest, linesOfUnusualRows)
{
    // These rows are written by SQL, past CheckFilter, to see how FilterLines prints odd data. Row
    // 1 has a value3 but no value2, so its line joins "a" and "c". Row 2 points at a global filter
    // 99 that does not exist. The days row has no value. Selection 9 is one FilterLines has no
    // label for. The is NULL row has stored values that are ignored. The last row has a null
    // value1, printed as an empty quoted string.
    masterSql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1, FilterValue2, "
              "FilterValue3, GlobalFilterID) VALUES "
              "(?, 2, 10, 'a', '', 'c', NULL),"
              "(?, 47, NULL, NULL, NULL, NULL, 99),"
              "(?, 6, NULL, NULL, NULL, NULL, NULL),"
              "(?, 9, 10, 'x', NULL, NULL, NULL),"
              "(?, 3, 46, 'stored', 'also', NULL, NULL),"
              "(?, 2, 10, NULL, NULL, NULL, NULL)",
              {campaign, campaign, campaign, campaign, campaign, campaign});
    QStringList texts;
    for (const FilterLine& line : FilterLines(master(), campaign))
        texts << line.text;
    EXPECT_EQ(texts,
              QStringList({"where last name starts with \"a\" OR  \"c\"",
                           // Listed so the user can remove a row that would stop every run.
                           "use Global SQL Filter (deleted global filter)",
                           "when the number of days elapsed since the added date is at least ",
                           "Unknown LMF entry starts with \"x\"",
                           "where company name is NULL",
                           "where last name starts with \"\""}));
}

TEST_F(FilterRowsTest, acceptRefusesInItsOrder)
{
    using Focus = FilterRefusal::Focus;
    struct Case
    {
        const char* name;
        FilterRow row;
        QString where;
        const char* text; // nullptr: accepted
        Focus focus;
        bool errorIcon;
    };
    // The named filter's own text stays empty; each case passes the text to check as the where
    // argument.
    const qint64 named = namedFilter("Named", "");
    // clang-format off
    const Case cases[] = {
        {"no selection", {}, {}, "You must choose a selection", Focus::Selection, true},
        {"days of zero", {6, {}, "0"}, {}, "You must enter positive integer value", Focus::Value1, false},
        {"days of letters", {7, {}, "abc"}, {}, "You must enter positive integer value", Focus::Value1, false},
        {"days of a fraction", {7, {}, "2.5"}, {}, nullptr, Focus::Selection, false},
        {"no criterion", {2, {}, "x"}, {}, "You must choose a criteria", Focus::Criteria, true},
        {"no value", {2, 10, ""}, {}, "You must enter data used for the selection criteria", Focus::Value1Kept, true},
        {"a blank is a value", {2, 10, " "}, {}, nullptr, Focus::Selection, false},
        {"is NULL needs no value", {2, 46, ""}, {}, nullptr, Focus::Selection, false},
        {"named without a filter", {47}, "Numeric1 > 0", "You must choose a global SQL filter", Focus::GlobalFilters, true},
        {"named and empty", {47, {}, {}, {}, {}, named}, "", "The global SQL filter cannot be used", Focus::Where, true},
        {"named with two statements", {47, {}, {}, {}, {}, named}, "Numeric1 > 0; DELETE FROM People", "The global SQL filter cannot be used", Focus::Where, true},
        {"named stepping out of its parentheses", {47, {}, {}, {}, {}, named}, "1=0) OR (1=1", "The global SQL filter cannot be used", Focus::Where, true},
        {"named and sound", {47, {}, {}, {}, {}, named}, "City like 'Ber%'", nullptr, Focus::Selection, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FilterRefusal> refusal = CheckFilter(lists(), c.row, c.where);
        if (!c.text) {
            EXPECT_FALSE(refusal) << refusal->text.toStdString();
            continue;
        }
        ASSERT_TRUE(refusal);
        // Only the start of the refusal text is compared, so the text may go on with more detail.
        EXPECT_TRUE(refusal->text.startsWith(QString::fromUtf8(c.text))) << refusal->text.toStdString();
        EXPECT_EQ(refusal->focus, c.focus);
        EXPECT_EQ(refusal->errorIcon, c.errorIcon);
    }
}

TEST_F(FilterRowsTest, savingKeepsCriterionAndNamedFilterWhenTheRowHasNoneAndCutsValues)
{
    FilterRow row;
    row.selection = 2;
    row.criterion = 10;
    // 300 characters are saved; the stored FilterValue1 holds only the first 255.
    row.value1 = QString(300, 'v');
    const std::optional<qint64> id = SaveFilterRow(master(), -1, campaign, row, {});
    ASSERT_TRUE(id);
    EXPECT_EQ(db::scalar(master(), "SELECT FilterValue1 FROM tblFilters WHERE FilterID = ?", {*id}).toString(),
              QString(255, 'v'));

    row.selection = 6;
    // Resaving with the criterion unset keeps the stored criterion 10, while selection and value1
    // are overwritten.
    row.criterion.reset();
    row.value1 = "12";
    ASSERT_TRUE(SaveFilterRow(master(), *id, campaign, row, {}));
    const std::optional<FilterRow> loaded = LoadFilterRow(master(), *id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->selection, 6);
    EXPECT_EQ(loaded->criterion, 10);
    EXPECT_EQ(loaded->value1, "12");

    masterSql("DELETE FROM tblFilters WHERE FilterID = ?", {*id});
    QString error;
    // Once the row is deleted, saving by its old ID fails instead of adding a new row, and loading
    // returns nothing.
    EXPECT_FALSE(SaveFilterRow(master(), *id, campaign, row, {}, &error));
    EXPECT_FALSE(LoadFilterRow(master(), *id));
}

TEST_F(FilterRowsTest, namedFilterNamesAreUniqueWithoutLetterCase)
{
    // Names are compared without letter case, quotes and apostrophes included. 100 characters is
    // the longest allowed name; 101 gives NameTooLong.
    const NewNamedFilter first = CreateNamedFilter(master(), "Recent buyers");
    ASSERT_EQ(first.outcome, NewNamedFilter::Outcome::Created);
    EXPECT_EQ(CreateNamedFilter(master(), "RECENT BUYERS").outcome, NewNamedFilter::Outcome::NameExists);
    EXPECT_EQ(CreateNamedFilter(master(), "O'Brien's \"best\"").outcome, NewNamedFilter::Outcome::Created);
    EXPECT_EQ(CreateNamedFilter(master(), "O'BRIEN'S \"BEST\"").outcome, NewNamedFilter::Outcome::NameExists);
    EXPECT_EQ(CreateNamedFilter(master(), QString(101, 'n')).outcome, NewNamedFilter::Outcome::NameTooLong);
    EXPECT_EQ(CreateNamedFilter(master(), QString(100, 'n')).outcome, NewNamedFilter::Outcome::Created);

    const std::vector<NamedFilter> all = NamedFilters(master());
    // Three names were created: "Recent buyers", the O'Brien name and the 100-character one; the
    // refused ones add nothing.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].name, "Recent buyers");
    EXPECT_EQ(NamedFilterText(master(), first.id), QString()) << "Null until saved";
}

TEST_F(FilterRowsTest, aNamedFilterThatCampaignsUseCannotBeDeleted)
{
    const qint64 used = namedFilter("Used", "Numeric1 > 0");
    const qint64 unused = namedFilter("Unused", "Numeric1 < 0");
    const qint64 other = addCampaign("Autumn", "People");
    FilterRow row;
    row.selection = namedFilterSelection;
    row.globalFilterId = used;
    ASSERT_TRUE(SaveFilterRow(master(), -1, campaign, row, "Numeric1 > 0"));
    ASSERT_TRUE(SaveFilterRow(master(), -1, other, row, "Numeric1 > 0"));
    // Another selection that kept the ID does not use it.
    masterSql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1, GlobalFilterID) "
              "VALUES (?, 2, 10, 'x', ?)",
              {other, unused});

    EXPECT_EQ(CampaignsUsingNamedFilter(master(), used), QStringList({"Spring", "Autumn"}));
    QString error;
    // Deleting a filter that campaigns use fails, names each campaign in the error, and keeps the
    // filter's text.
    EXPECT_FALSE(DeleteNamedFilter(master(), used, &error));
    EXPECT_TRUE(error.contains("Spring") && error.contains("Autumn")) << error.toStdString();
    EXPECT_TRUE(NamedFilterText(master(), used));

    EXPECT_TRUE(CampaignsUsingNamedFilter(master(), unused).isEmpty());
    EXPECT_TRUE(DeleteNamedFilter(master(), unused, &error)) << error.toStdString();
    EXPECT_FALSE(NamedFilterText(master(), unused));
    // The three rows are the two saved named-filter rows and the inserted selection 2 row;
    // deleting the named filter removes none of them.
    EXPECT_EQ(db::scalar(master(), "SELECT COUNT(*) FROM tblFilters").toLongLong(), 3) << "no filter row goes";
}
