/*
 * Checks the delimited list export and the purge of bounced and unsubscribed rows against the list
 * database the ListsTest fixture provides. The helpers build the exact bytes of a header line and
 * of a line with one value set, so export output is compared byte for byte. The export tests first
 * check quoteField alone, then each kind of value under both separators, the filter, and failures
 * that must leave an older file as it was. PurgeTest rebuilds a fixed five-row list before each
 * case so the IDs are known, then checks that purgeCounts, the grid SQL and purgeAll agree, that
 * the optional export is written in grid or selection order, and that a file that cannot be
 * written stops any delete.
 */
#include "ListsFixture.h"
#include "common/core/LocaleText.h"
#include "postvane/lists/DelimitedExport.h"
#include "postvane/lists/PurgeList.h"

using namespace lists;

namespace {

// Joins the names with the separator and ends with CR LF, as each exported line does; the names
// are not passed through quoteField, so this matches only headers whose captions need no quoting.
QByteArray headerLine(char separator, const QStringList& names)
{
    return names.join(QLatin1Char(separator)).toUtf8() + "\r\n";
}

// A line of the 28 list-window columns with one value set.
QByteArray lineWith(char separator, const QString& column, const QByteArray& text, qint64 id)
{
    QList<QByteArray> fields;
    // Walks the columns in window order so the line has as many fields as the header; ID always
    // gets the row's number, the tested column gets the given text and every other field stays
    // empty.
    for (const QString& name : listWindowColumns()) {
        if (name == QLatin1String("ID"))
            fields << QByteArray::number(id);
        else
            fields << (name == column ? text : QByteArray());
    }
    // The text is inserted as given, so callers pass it already quoted for this separator, as the
    // cases in the export test do.
    return fields.join(separator) + "\r\n";
}

// A number as the user's locale writes its decimals.
QString number(const QString& plain)
{
    QString text = plain;
    // Only '.' is replaced and no group separators are added, so with a comma decimal point
    // "1234.5" becomes "1234,5", which a comma export must then quote.
    text.replace(QLatin1Char('.'), FormatLocale().decimalPoint());
    return text;
}

// Text whose form follows the locale: quoted should the locale put the separator into it (a
// decimal comma).
QByteArray local(const QString& text, char separator)
{
    // Builds on quoteField, which the first test checks on its own, so a locale with a comma
    // decimal point yields a quoted field only in the comma format.
    return quoteField(text.toUtf8(), separator);
}

} // namespace

TEST(DelimitedExport, quotesOnlyWhatMustBeQuoted)
{
    // A field is quoted only when it holds the separator in use, a double quote, CR or LF; a tab
    // is plain under ',' and a comma is plain under tab. Inner quotes are doubled, so say "hi"
    // becomes "say ""hi""" in quotes, and an empty value stays empty rather than becoming "".
    const std::tuple<const char*, char, const char*> cases[] = {
        {"plain", ',', "plain"},
        {"", ',', ""},
        {"a,b", ',', "\"a,b\""},
        {"a,b", '\t', "a,b"},
        {"a\tb", ',', "a\tb"},
        {"a\tb", '\t', "\"a\tb\""},
        {"say \"hi\"", ',', "\"say \"\"hi\"\"\""},
        {"one\r\ntwo", ',', "\"one\r\ntwo\""},
        {"cr\ronly", '\t', "\"cr\ronly\""},
        {"lf\nonly", ',', "\"lf\nonly\""},
    };
    for (const auto& [value, separator, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(quoteField(QByteArray(value), separator), QByteArray(expected));
    }
}

TEST_F(ListsTest, exportWritesEachKindOfValueAsTheExactBytesOfTheFile)
{
    // One value stored in one column, with the exact bytes expected for that field in the comma
    // file and in the tab file.
    struct Case
    {
        const char* column;
        QVariant stored;
        QByteArray comma;
        QByteArray tab;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"FirstName", QStringLiteral("Ann"), "Ann", "Ann"},
        {"FirstName", QStringLiteral("Zoë"), "Zo\xc3\xab", "Zo\xc3\xab"},
        {"FirstName", QString(), "", ""},
        {"FirstName", QVariant(), "", ""},
        {"Company", QStringLiteral("Smith, Jones"), "\"Smith, Jones\"", "Smith, Jones"},
        {"Company", QStringLiteral("Tab\there"), "Tab\there", "\"Tab\there\""},
        {"Company", QStringLiteral("The \"Best\""), "\"The \"\"Best\"\"\"", "\"The \"\"Best\"\"\""},
        {"AddressLine1", QStringLiteral("Line 1\r\nLine 2"), "\"Line 1\r\nLine 2\"", "\"Line 1\r\nLine 2\""},
        {"AddressLine1", QStringLiteral("only\nLF"), "\"only\nLF\"", "\"only\nLF\""},
        {"AddedDate", QStringLiteral("2026-03-10 00:00:00"), local(ShortDateText(QDate(2026, 3, 10)), ','), local(ShortDateText(QDate(2026, 3, 10)), '\t')},
        {"BounceDate", QStringLiteral("2026-03-10 14:05:09"), local(GeneralDateText(QDateTime(QDate(2026, 3, 10), QTime(14, 5, 9))), ','), local(GeneralDateText(QDateTime(QDate(2026, 3, 10), QTime(14, 5, 9))), '\t')},
        {"Numeric1", 1234.5, local(number("1234.5"), ','), local(number("1234.5"), '\t')},
        {"Numeric2", 5.0, "5", "5"},
        {"Numeric3", -0.25, local(number("-0.25"), ','), local(number("-0.25"), '\t')},
        {"Currency", 12.5, local(number("12.5"), ','), local(number("12.5"), '\t')},
    };
    // clang-format on
    for (const Case& c : cases) {
        // Labels each failure with the column and the stored value, so a failing case among the
        // fifteen can be told apart.
        SCOPED_TRACE(c.column + (": " + c.stored.toString().toStdString()));
        // The list is made anew for each case so that the export holds only this case's row and
        // exportList must report exactly 1.
        ASSERT_TRUE(db::execute(lists, QStringLiteral("DROP TABLE IF EXISTS L")));
        makeList(QStringLiteral("L"));
        QVariantMap values{{QString::fromLatin1(c.column), c.stored}};
        // Every column except the tested one must be empty for lineWith to match, so AddedDate is
        // stored as NULL unless it is the value being checked.
        if (QLatin1String(c.column) != QLatin1String("AddedDate"))
            values.insert(QStringLiteral("AddedDate"), QVariant()); // no default date in the line
        const qint64 id = addRow(QStringLiteral("L"), values);
        // The same row is exported once per format to the same path; the second write replaces the
        // first, and the expected line takes the comma or the tab bytes to match.
        for (const ExportFormat format : {ExportFormat::Comma, ExportFormat::Tab}) {
            const char separator = separatorOf(format);
            const QString path = home.file(QStringLiteral("export.txt"));
            QString error;
            // Empty filter and no progress callback; the returned count is the number of rows
            // written, and the error text is printed if it fails.
            ASSERT_EQ(exportList(lists, QStringLiteral("L"), {}, path, format, {}, &error), std::optional<qint64>(1))
                << error.toStdString();
            EXPECT_EQ(
                readFile(path),
                headerLine(separator, listWindowColumns()) +
                    lineWith(
                        separator, QString::fromLatin1(c.column), format == ExportFormat::Comma ? c.comma : c.tab, id));
        }
    }
}

TEST_F(ListsTest, exportFollowsTheFilterAndAnEmptyResultIsTheHeaderAlone)
{
    makeList(QStringLiteral("L"));
    addAddress(QStringLiteral("L"), QStringLiteral("a@x.org"), {{"City", "Oslo"}, {"AddedDate", QVariant()}});
    addAddress(QStringLiteral("L"), QStringLiteral("b@x.org"), {{"City", "Rome"}, {"AddedDate", QVariant()}});
    const QString path = home.file(QStringLiteral("export.txt"));
    QString error;
    ASSERT_EQ(
        exportList(lists, QStringLiteral("L"), QStringLiteral("City = 'Rome'"), path, ExportFormat::Comma, {}, &error),
        std::optional<qint64>(1))
        << error.toStdString();
    const QList<QByteArray> lines = readFile(path).split('\n');
    ASSERT_EQ(lines.size(), 3); // header, one row, the empty rest after the last CR LF
    EXPECT_TRUE(lines.at(1).startsWith("b@x.org,")) << lines.at(1).toStdString();

    // No row matches Paris, so the count is 0 and the file, rewritten with tabs over the earlier
    // comma export, holds only the header and its CR LF.
    ASSERT_EQ(
        exportList(lists, QStringLiteral("L"), QStringLiteral("City = 'Paris'"), path, ExportFormat::Tab, {}, &error),
        std::optional<qint64>(0));
    EXPECT_EQ(readFile(path), headerLine('\t', listWindowColumns()));
}

TEST_F(ListsTest, aFailedOrStoppedExportLeavesTheOldFileUntouched)
{
    makeList(QStringLiteral("L"));
    for (int i = 0; i < 3; ++i)
        addAddress(QStringLiteral("L"), QStringLiteral("r%1@x.org").arg(i));
    const QString path = home.file(QStringLiteral("export.txt"));
    // Seeding the file lets each failing call below be checked for not having changed or truncated
    // it.
    writeFile(path, "old content");
    QString error;
    // A filter that writes is refused before anything is written.
    EXPECT_FALSE(exportList(lists,
                            QStringLiteral("L"),
                            QStringLiteral("1); DELETE FROM L; SELECT (1"),
                            path,
                            ExportFormat::Comma,
                            {},
                            &error));
    // All three rows are still there, so the DELETE inside the filter never ran.
    EXPECT_EQ(count(QStringLiteral("L")), 3);
    // Stopped by the user half-way.
    EXPECT_FALSE(exportList(
        lists, QStringLiteral("L"), {}, path, ExportFormat::Comma, [](qint64, qint64) { return false; }, &error));
    // The progress callback answers false at its first report; the stopped export must leave the
    // seeded content in place.
    EXPECT_EQ(readFile(path), QByteArray("old content"));
    // A folder that does not exist.
    EXPECT_FALSE(exportList(lists,
                            QStringLiteral("L"),
                            {},
                            home.file(QStringLiteral("missing/export.txt")),
                            ExportFormat::Comma,
                            {},
                            &error));
    EXPECT_FALSE(error.isEmpty());
    // A failed export must not create the missing folder on its way.
    EXPECT_FALSE(QFileInfo::exists(home.file(QStringLiteral("missing"))));
}

class PurgeTest : public ListsTest
{
protected:
    void SetUp() override
    {
        ListsTest::SetUp();
        // Every purge test starts from the five rows that fill() adds.
        fill();
    }
    // The list anew: IDs start at 1 again.
    void fill()
    {
        ASSERT_TRUE(db::execute(lists, QStringLiteral("DROP TABLE IF EXISTS L")));
        makeList(QStringLiteral("L"));
        // One date shared by all dated rows; only whether BounceDate or UnsubscribeDate is set
        // matters to the purge kinds.
        const QVariant day = QStringLiteral("2026-01-01 00:00:00");
        // Three rows have BounceDate (bounced, both, bouncedInOslo) and two have UnsubscribeDate
        // (unsubscribed, both); clean has neither.
        bounced = addAddress(QStringLiteral("L"), QStringLiteral("bounced@x.org"), {{"BounceDate", day}});
        unsubscribed = addAddress(QStringLiteral("L"), QStringLiteral("unsub@x.org"), {{"UnsubscribeDate", day}});
        both = addAddress(
            QStringLiteral("L"), QStringLiteral("both@x.org"), {{"BounceDate", day}, {"UnsubscribeDate", day}});
        clean = addAddress(QStringLiteral("L"), QStringLiteral("clean@x.org"));
        bouncedInOslo =
            addAddress(QStringLiteral("L"), QStringLiteral("oslo@x.org"), {{"BounceDate", day}, {"City", "Oslo"}});
    }
    // IDs come back in ascending order, so a case's stay list must name the rows in the order
    // fill() added them.
    std::vector<qint64> remaining()
    {
        std::vector<qint64> ids;
        db::Statement query(lists, QStringLiteral("SELECT ID FROM L ORDER BY ID"));
        while (query.next())
            ids.push_back(query.integer(0));
        return ids;
    }

    // Set by fill(); since the table is recreated each time, the same names hold the same IDs, 1
    // to 5, after every refill.
    qint64 bounced = 0, unsubscribed = 0, both = 0, clean = 0, bouncedInOslo = 0;
};

TEST_F(PurgeTest, countsGridAndPurgeAllCoverTheSameRowsWithinTheFilter)
{
    auto counts = purgeCounts(lists, QStringLiteral("L"), {});
    ASSERT_TRUE(counts.has_value());
    // Three bounced rows and two unsubscribed ones, with "both" counted in each.
    EXPECT_EQ(counts->bounces, 3);
    EXPECT_EQ(counts->unsubscribes, 2);
    // The filter matches clean and bouncedInOslo; only the Oslo row bounced and neither
    // unsubscribed, giving 1 and 0.
    counts = purgeCounts(lists, QStringLiteral("L"), QStringLiteral("EmailAddress = 'clean@x.org' OR City = 'Oslo'"));
    ASSERT_TRUE(counts.has_value());
    EXPECT_EQ(counts->bounces, 1);
    EXPECT_EQ(counts->unsubscribes, 0);

    struct Case
    {
        PurgeKind kind;
        const char* filter;
        std::vector<qint64> stay;
    };
    // Each case lists the rows left after the purge. With the Oslo filter only bouncedInOslo goes:
    // clean matches the filter but has no date, and the other dated rows fall outside the filter.
    const Case cases[] = {
        {PurgeKind::Both, "", {clean}},
        {PurgeKind::Unsubscribes, "", {bounced, clean, bouncedInOslo}},
        {PurgeKind::Bounces, "", {unsubscribed, clean}},
        // The filter's OR stays inside its parentheses.
        {PurgeKind::Both, "EmailAddress = 'clean@x.org' OR City = 'Oslo'", {bounced, unsubscribed, both, clean}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        SCOPED_TRACE(c.filter);
        QString error;
        // The previous case deleted rows, so the list is rebuilt before each purge.
        fill();
        const QString filter = QString::fromLatin1(c.filter);
        // Counts the rows the purge window's grid would show for this kind and filter, so purgeAll
        // can be checked to delete exactly that many.
        db::Statement grid(lists, purgeGridSql(QStringLiteral("L"), c.kind, filter));
        qint64 shown = 0;
        while (grid.next())
            ++shown;
        // No export file, no order and no progress callback; only the kind and the filter choose
        // the rows.
        const auto deleted = purgeAll(lists, QStringLiteral("L"), c.kind, filter, {}, {}, {}, &error);
        ASSERT_TRUE(deleted.has_value()) << error.toStdString();
        EXPECT_EQ(*deleted, shown);
        EXPECT_EQ(remaining(), c.stay);
    }
}

TEST_F(PurgeTest, theExportIsWrittenInTheGridsOrderBeforeExactlyThoseRowsGo)
{
    const QString path = home.file(QStringLiteral("purge.txt"));
    // purgeAll must overwrite an existing export file without refusing or appending.
    writeFile(path, "replaced without a question");
    QString error;
    // Ordered by EmailAddress with true, the three bounced rows come out as oslo, bounced, both,
    // which is descending by address.
    const auto deleted = purgeAll(lists,
                                  QStringLiteral("L"),
                                  PurgeKind::Bounces,
                                  {},
                                  {path, ExportFormat::Tab},
                                  {QStringLiteral("EmailAddress"), true},
                                  {},
                                  &error);
    ASSERT_EQ(deleted, std::optional<qint64>(3)) << error.toStdString();
    const QList<QByteArray> lines = readFile(path).split('\n');
    // The header, three rows and the empty piece after the last CR LF.
    ASSERT_EQ(lines.size(), 5);
    // split('\n') removed the LF, so the expected header is chopped by one byte and keeps only its
    // CR.
    EXPECT_EQ(lines.at(0), headerLine('\t', purgeExportHeader()).chopped(1));
    EXPECT_TRUE(lines.at(0).endsWith("UnsubscribeDate\t\r")); // the ID column's caption is empty
    EXPECT_TRUE(lines.at(1).startsWith("oslo@x.org\t"));
    EXPECT_TRUE(lines.at(2).startsWith("bounced@x.org\t"));
    EXPECT_TRUE(lines.at(3).startsWith("both@x.org\t"));
    // The last field of each line is the row's ID, here the ID of both.
    EXPECT_TRUE(lines.at(3).endsWith(QByteArray("\t") + QByteArray::number(both) + "\r"));
    // Only the two rows without a BounceDate remain.
    EXPECT_EQ(remaining(), (std::vector<qint64>{unsubscribed, clean}));
}

TEST_F(PurgeTest, aFileThatCannotBeWrittenDeletesNothing)
{
    QString error;
    const PurgeExport nowhere{home.file(QStringLiteral("missing/purge.txt")), ExportFormat::Comma};
    // The export file is written before anything is deleted, so a folder that does not exist makes
    // the whole purge fail.
    EXPECT_FALSE(purgeAll(lists, QStringLiteral("L"), PurgeKind::Both, {}, nowhere, {}, {}, &error));
    EXPECT_FALSE(error.isEmpty());
    const qint64 selected[] = {bounced};
    EXPECT_FALSE(purgeSelected(lists, QStringLiteral("L"), selected, nowhere, {}, &error));
    // Neither failed call deleted a row; the purge after this one then removes the four dated rows
    // and leaves clean.
    EXPECT_EQ(count(QStringLiteral("L")), 5);
    // The connection carries no transaction into later work.
    EXPECT_EQ(purgeAll(lists, QStringLiteral("L"), PurgeKind::Both, {}, {}, {}, {}, &error), std::optional<qint64>(4));
}

TEST_F(PurgeTest, purgeSelectedExportsInTheSelectionsOrderAndSkipsRowsAlreadyGone)
{
    const QString path = home.file(QStringLiteral("purge.csv"));
    // 999 matches no row (fill() adds IDs 1 to 5), so it is skipped and only two rows are deleted
    // and exported.
    const qint64 selected[] = {both, 999, bounced};
    QString error;
    const auto deleted = purgeSelected(lists, QStringLiteral("L"), selected, {path, ExportFormat::Comma}, {}, &error);
    ASSERT_EQ(deleted, std::optional<qint64>(2)) << error.toStdString();
    const QList<QByteArray> lines = readFile(path).split('\n');
    // The header, two rows and the empty piece after the last CR LF.
    ASSERT_EQ(lines.size(), 4);
    // Adds back the LF that split removed, so the whole header line, CR LF included, is compared.
    EXPECT_EQ(lines.at(0) + '\n', headerLine(',', purgeExportHeader()));
    // The rows follow the order of the selection, both before bounced, not their IDs.
    EXPECT_TRUE(lines.at(1).startsWith("both@x.org,"));
    EXPECT_TRUE(lines.at(2).startsWith("bounced@x.org,"));
    EXPECT_EQ(remaining(), (std::vector<qint64>{unsubscribed, clean, bouncedInOslo}));
}
