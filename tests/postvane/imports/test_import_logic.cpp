/*
 * Tests the import path: the readers for numbers and dates, the header check, and ImportRun
 * storing a CSV file into a list by the record and the bulk method. ImportLogic wraps each run so
 * it starts, waits on the finished or failed signal with the event loop turning, and hands back
 * the error text and tally. job() builds the ImportJob with header names read when it is made.
 * Further tests cover clean-ups and their summary, rollback on failure, odd header names,
 * byte-order marks, and a gigabyte line watched for memory use and event-loop stalls.
 */
#include "ImportFixture.h"
#include "common/core/Schema.h"
#include "platform/db/Statement.h"
#include "postvane/imports/ImportRun.h"
#include "postvane/imports/ImportValues.h"
#include "postvane/imports/ListImport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QStringEncoder>
#include <QTest>
#include <QTimeZone>
#include <QTimer>

#include <cmath>

using namespace imports;

namespace {

// Text and the number fieldNumber must read from it: spaces, tabs and line breaks inside are
// dropped ("\t3\n4" is 34), reading stops at the first unusable character ("1,234.50" gives 1,
// "$12" gives 0, "12e" gives 12), &H and &O read hex and octal (1F is 31, 17 is 15), and empty
// text reads as 0.
constexpr std::pair<const char*, double> numberCases[] = {
    {"1 234.5", 1234.5},
    {"1,234.50", 1},
    {"$12", 0},
    {"1.5E3", 1500},
    {"", 0},
    {"  -7.25abc", -7.25},
    {"+.5", 0.5},
    {"&H1F", 31},
    {"&O17", 15},
    {"12e", 12},
    {"\t3\n4", 34},
};

// Builds a FieldMap from list column names: importColumnIndex turns each name into its slot, and
// the slot holds the 1-based position of the file field that feeds it; slots not named keep the
// zero of value initialisation.
FieldMap fieldsFor(std::initializer_list<std::pair<const char*, int>> mapping)
{
    FieldMap fields{};
    for (const auto& [column, field] : mapping)
        fields[size_t(importColumnIndex(QString::fromLatin1(column)))] = field;
    return fields;
}

} // namespace

// Every listed text must give a value; 1E400 is past the range of a double, so fieldNumber returns
// nothing and writes "Overflow" as its error.
TEST(ImportValues, fieldNumberReadsEachCase)
{
    for (const auto& [text, expected] : numberCases) {
        SCOPED_TRACE(text);
        const std::optional<double> value = fieldNumber(QString::fromLatin1(text));
        ASSERT_TRUE(value);
        EXPECT_DOUBLE_EQ(*value, expected);
    }
    QString error;
    EXPECT_FALSE(fieldNumber(QStringLiteral("1E400"), &error));
    EXPECT_EQ(error, "Overflow");
}

// The same slashed text reads with day and month swapped by order; a first part of 13 is no month
// when month comes first, a day past the month's end yields nothing, ISO text reads the same in
// either order, and the two-digit year 99 lands in 1999.
TEST(ImportValues, datesFollowTheUsersOrder)
{
    using campaigns::DateOrder;
    struct Case
    {
        const char* text;
        DateOrder order;
        const char* expected; // empty: no date
    };
    const Case cases[] = {
        {"12/5/2026", DateOrder::MonthFirst, "2026-12-05 00:00:00"},
        {"12/5/2026", DateOrder::DayFirst, "2026-05-12 00:00:00"},
        {"13/5/2026", DateOrder::MonthFirst, ""},
        {"5.12.26", DateOrder::DayFirst, "2026-12-05 00:00:00"},
        {"1/2/99 3:04 PM", DateOrder::MonthFirst, "1999-01-02 15:04:00"},
        {"2026-01-02 10:00:07", DateOrder::DayFirst, "2026-01-02 10:00:07"},
        {"2026-02-30", DateOrder::MonthFirst, ""},
        {"tomorrow", DateOrder::MonthFirst, ""},
        {"", DateOrder::MonthFirst, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<QDateTime> when = parseImportDate(QString::fromLatin1(c.text), c.order);
        // A missing result compares as empty text, so an expected "" means no date at all.
        EXPECT_EQ(when ? when->toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) : QString(), QLatin1String(c.expected));
    }
}

class ImportLogic : public ImportTest
{
protected:
    // Runs an import to its end; the error text, empty when it finished.
    QString runImport(ImportJob job, ImportRun::CleanUp cleanUp = {}, ImportTally* tally = nullptr)
    {
        ImportRun run(state->listConnection, std::move(job), cleanUp, [] { return fixedNow; }, {});
        run.setSliceMilliseconds(1);
        QSignalSpy finished(&run, &ImportRun::finished);
        QSignalSpy failed(&run, &ImportRun::failed);
        QString error;
        // A start that fails gives its error at once, without waiting for any signal.
        if (!run.start(&error))
            return error;
        // Waits up to 60 s, with the event loop running, until either signal has arrived.
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished.count() + failed.count() > 0; }, 60000));
        if (tally)
            *tally = run.tally();
        // The first argument of the first failed signal is the error text; with no failed signal
        // the result is an empty string.
        return failed.isEmpty() ? QString() : failed.first().first().toString();
    }

    ImportJob job(const QString& table, const QString& file, FieldMap fields, ImportMethod method)
    {
        ImportJob j;
        j.table = table;
        j.filePath = file;
        j.fields = fields;
        // Header names come from the file as it is when the job is built, not when it runs; the
        // by-name test below rewrites the file between the two.
        j.headerNames = checkHeaderLine(file).fields;
        j.method = method;
        return j;
    }
};

// A normal first line gives its field names; a first line holding an @ is HasAt, a path with no
// file is Missing, and an empty file is Unreadable.
TEST_F(ImportLogic, headerLineIsCheckedForAtAndExistence)
{
    EXPECT_EQ(checkHeaderLine(writeFile("ok.csv", "Email,First,Last\nx@y.org,a,b\n")).fields,
              (QStringList{"Email", "First", "Last"}));
    EXPECT_EQ(checkHeaderLine(writeFile("at.csv", "x@y.org,a\n")).result, HeaderLine::Result::HasAt);
    EXPECT_EQ(checkHeaderLine(home.file("none.csv")).result, HeaderLine::Result::Missing);
    EXPECT_EQ(checkHeaderLine(writeFile("empty.csv", "")).result, HeaderLine::Result::Unreadable);
}

TEST_F(ImportLogic, eachMethodStoresTheLinesAsItsRulesSay)
{
    // The data lines test each rule: a 25-letter State cut to its first 20, "$5" read as 0, an
    // unreadable date, doubled quotes inside a quoted field, and a line break kept inside quotes.
    const QString file =
        writeFile("people.csv",
                  "Email,First Name,Zip,State,Amount,Unsub,Notes,Money\r\n"
                  "a@x.org,Ann,12345,ABCDEFGHIJKLMNOPQRSTUVWXY,1 234.5,12/5/2026,\"x,y\",$5\r\n"
                  "b@x.org,,,,,notadate,,\r\n"
                  "\"c@x.org\",\"Bob \"\"B\"\"\",,,1.5E3,2026-01-02 10:00:00,\"line1\nline2\",7.25\r\n");
    const FieldMap fields = fieldsFor({{"EmailAddress", 1},
                                       {"FirstName", 2},
                                       {"ZipCode", 3},
                                       {"State", 4},
                                       {"Numeric1", 5},
                                       {"UnsubscribeDate", 6},
                                       {"Text1", 7},
                                       {"Currency", 8}});
    const QStringList columns = {"EmailAddress",
                                 "FirstName",
                                 "ZipCode",
                                 "State",
                                 "Numeric1",
                                 "UnsubscribeDate",
                                 "Text1",
                                 "Currency",
                                 "AddedDate",
                                 "LastName"};
    // A default QVariant is null, matching a NULL column read back.
    const QVariant null;
    // Record method: empty fields are stored as empty text or 0, and the unreadable date becomes
    // the fixed import time, the same as AddedDate.
    const std::vector<QVariantList> record = {
        {"a@x.org",
         "Ann",
         "12345",
         "ABCDEFGHIJKLMNOPQRST",
         1234.5,
         "2026-12-05 00:00:00",
         "x,y",
         0.0,
         fixedNowText,
         null},
        {"b@x.org", "", "", "", 0.0, fixedNowText, "", 0.0, fixedNowText, null},
        {"c@x.org", "Bob \"B\"", "", "", 1500.0, "2026-01-02 10:00:00", "line1\nline2", 7.25, fixedNowText, null},
    };
    // Bulk differs only where a field is empty: line b stores NULL for most of them, though
    // ZipCode stays empty text, and line c stores NULL for State.
    std::vector<QVariantList> bulk = record;
    bulk[1] = {"b@x.org", null, "", null, null, fixedNowText, null, null, fixedNowText, null};
    bulk[2][3] = null; // an empty State field

    for (const ImportMethod method : {ImportMethod::Record, ImportMethod::Bulk}) {
        const QString list = method == ImportMethod::Record ? "Record" : "Bulk";
        SCOPED_TRACE(list.toStdString());
        // Each method gets its own list, so the rows read back belong to that run alone.
        makeList(list);
        EXPECT_EQ(runImport(job(list, file, fields, method)), QString());
        const std::vector<QVariantList> stored = rows(list, columns);
        const std::vector<QVariantList>& expected = method == ImportMethod::Record ? record : bulk;
        ASSERT_EQ(stored.size(), expected.size());
        for (size_t i = 0; i < stored.size(); ++i) {
            SCOPED_TRACE(i);
            for (qsizetype c = 0; c < columns.size(); ++c) {
                SCOPED_TRACE(columns[c].toStdString());
                // Null-ness is compared first, because a NULL and an empty string both convert to
                // empty text.
                EXPECT_EQ(stored[i][c].isNull(), expected[i][c].isNull());
                // Values are compared as doubles only where the expected value is a double;
                // everything else is compared as text.
                if (expected[i][c].typeId() == QMetaType::Double)
                    EXPECT_DOUBLE_EQ(stored[i][c].toDouble(), expected[i][c].toDouble());
                else
                    EXPECT_EQ(stored[i][c].toString(), expected[i][c].toString());
            }
        }
        // IDs follow the file.
        const std::vector<QVariantList> ids = rows(list, {"ID"});
        // Each ID must be greater than the one before it, so the rows keep the file's line order.
        for (size_t i = 1; i < ids.size(); ++i)
            EXPECT_LT(ids[i - 1][0].toLongLong(), ids[i][0].toLongLong());
    }
}

TEST_F(ImportLogic, bulkIsAllOrNoneWhileRecordsKeepTheLinesBeforeAnError)
{
    // The overflow is on the third data line: bulk must leave the list as it was, while the record
    // method keeps the two lines before it.
    const QString file = writeFile("bad.csv", "Email,N\na@x.org,1\nb@x.org,2\nc@x.org,1E400\nd@x.org,4\n");
    const FieldMap fields = fieldsFor({{"EmailAddress", 1}, {"Numeric1", 2}});
    makeList("Kept");
    // A row that exists before the import shows what bulk leaves behind when it fails.
    listSql("INSERT INTO Kept (EmailAddress) VALUES ('old@x.org')");
    EXPECT_EQ(runImport(job("Kept", file, fields, ImportMethod::Bulk)), "Overflow");
    EXPECT_EQ(rows("Kept", {"EmailAddress"}).size(), 1u);
    EXPECT_EQ(runImport(job("Kept", file, fields, ImportMethod::Record)), "Overflow");
    EXPECT_EQ(rows("Kept", {"EmailAddress"}), (std::vector<QVariantList>{{"old@x.org"}, {"a@x.org"}, {"b@x.org"}}));
}

// Into an empty list the bulk method builds the address index once at the end: it must be there,
// as it was, whether the import finished or failed.
TEST_F(ImportLogic, bulkIntoAnEmptyListLeavesItsAddressIndexAsItWas)
{
    // Reads the stored CREATE INDEX text of the list's address index; it is empty when no such
    // index exists.
    const auto indexSql = [&](const QString& list) {
        return db::scalar(state->listConnection,
                          QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?"),
                          {schema::listIndexName(list)})
            .toString();
    };
    const FieldMap fields = fieldsFor({{"EmailAddress", 1}, {"Numeric1", 2}});
    const QString good = writeFile("good.csv", "Email,N\na@x.org,1\nb@x.org,2\n");
    const QString bad = writeFile("bad.csv", "Email,N\na@x.org,1\nb@x.org,1E400\n");
    // One pass uses a file that imports; the other uses a file that overflows on its second data
    // line.
    for (const auto& [file, error] : {std::pair{good, QString()}, std::pair{bad, QStringLiteral("Overflow")}}) {
        SCOPED_TRACE(file.toStdString());
        listSql("DROP TABLE IF EXISTS Fresh");
        makeList("Fresh");
        const QString before = indexSql("Fresh");
        ASSERT_FALSE(before.isEmpty());
        EXPECT_EQ(runImport(job("Fresh", file, fields, ImportMethod::Bulk)), error);
        // The index text must match after either outcome, and the failed run must leave no rows.
        EXPECT_EQ(indexSql("Fresh"), before);
        EXPECT_EQ(rows("Fresh", {"EmailAddress"}).size(), error.isEmpty() ? 2u : 0u);
    }
}

TEST_F(ImportLogic, headerNamesWithBracketsQuotesAndSemicolonsNeverReachSql)
{
    // The header names hold a closing bracket, an escaped quote, and a semicolon followed by a
    // DROP TABLE of Global Bounces.
    const QString file = writeFile("odd.csv",
                                   "\"Em]ail\",\"Na\"\"me\",x;DROP TABLE \"\"Global Bounces\"\"\n"
                                   "a@x.org,Ann,1\n");
    const FieldMap fields = fieldsFor({{"EmailAddress", 1}, {"FirstName", 2}, {"Text1", 3}});
    const QStringList before = tables();
    for (const ImportMethod method : {ImportMethod::Record, ImportMethod::Bulk}) {
        const QString list = method == ImportMethod::Record ? "Odd1" : "Odd2";
        makeList(list);
        EXPECT_EQ(runImport(job(list, file, fields, method)), QString());
        EXPECT_EQ(rows(list, {"EmailAddress", "FirstName", "Text1"}),
                  (std::vector<QVariantList>{{"a@x.org", "Ann", "1"}}));
    }
    // Only the two new lists were added to the database and Global Bounces is still there, so no
    // header text ran as SQL.
    EXPECT_EQ(tables().size(), before.size() + 2);
    EXPECT_TRUE(tables().contains("Global Bounces"));
}

TEST_F(ImportLogic, bulkFindsFieldsByNameAndFailsWhenOneIsGone)
{
    const QString file = writeFile("named.csv", "Email,First\na@x.org,Ann\n");
    makeList("Named");
    // The job records Email and First as its header names at this point.
    ImportJob j = job("Named", file, fieldsFor({{"EmailAddress", 1}, {"FirstName", 2}}), ImportMethod::Bulk);
    writeFile("named.csv", "First,Email\nAnn,a@x.org\n"); // the columns changed places since the check
    // Bulk looks fields up by those names, so the swapped columns still land in the right list
    // columns.
    EXPECT_EQ(runImport(j), QString());
    EXPECT_EQ(rows("Named", {"EmailAddress", "FirstName"}), (std::vector<QVariantList>{{"a@x.org", "Ann"}}));
    writeFile("named.csv", "Mail,First\na@x.org,Ann\n");
    // With Email renamed, the run fails and its error names the field that is gone.
    EXPECT_EQ(runImport(j), "The field \"Email\" is not in the first line of the file");
}

TEST_F(ImportLogic, cleanUpsRemoveDuplicatesAndSuppressedAddresses)
{
    listSql("INSERT INTO \"Global Bounces\" (EmailAddress) VALUES ('B@X.ORG')");
    const QString file = writeFile("clean.csv", "Email\nA@x.org\nb@x.org\nc@x.org\n\"\"\nC@X.org\n");
    for (const ImportMethod method : {ImportMethod::Record, ImportMethod::Bulk}) {
        const QString list = method == ImportMethod::Record ? "RecordClean" : "BulkClean";
        SCOPED_TRACE(list.toStdString());
        makeList(list);
        listSql("INSERT INTO " + list + " (EmailAddress) VALUES ('a@x.org')");
        std::vector<QString> messages;
        // Built directly rather than through runImport, so both clean-up flags can be set and any
        // message text collected.
        ImportRun run(
            state->listConnection,
            job(list, file, fieldsFor({{"EmailAddress", 1}}), method),
            {true, true},
            [] { return fixedNow; },
            data::Feedback{
                [&](const QString&, const QString& text, data::MessageIcon) { messages.push_back(text); }, {}, {}, {}});
        QSignalSpy finished(&run, &ImportRun::finished);
        QSignalSpy phases(&run, &ImportRun::phase);
        QString error;
        ASSERT_TRUE(run.start(&error)) << error.toStdString();
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished.count() == 1; }, 10000));
        EXPECT_EQ(rows(list, {"EmailAddress"}), (std::vector<QVariantList>{{"a@x.org"}, {"c@x.org"}}));
        EXPECT_TRUE(messages.empty());
        // Two phases are announced, de-duplication before the suppression pass.
        ASSERT_EQ(phases.count(), 2);
        EXPECT_EQ(phases[0][0].toString(), "De-Duping...");
        EXPECT_EQ(phases[1][0].toString(), "Marking bounces from Global Bounce List...");
        // The end names what the clean-up took and what the list gained, not only the rows added.
        EXPECT_EQ(importSummary(run.tally()),
                  "5 rows added, none skipped.\n"
                  "2 rows removed as duplicates.\n"
                  "1 row without an e-mail address removed.\n"
                  "1 row removed as on the global suppression list.\n"
                  "The list gained 1 row.");
    }
}

// Summary lines appear only for counts that are set. With gained at 0 the gain line is absent; a
// positive gain reads "gained" and a negative one "fewer than before". Counts of one take the
// singular.
TEST(ImportSummary, namesWhatTheListGainedOrLost)
{
    ImportTally tally;
    tally.added = 3;
    tally.withoutAddress = 1;
    EXPECT_EQ(importSummary(tally), "3 rows added, none skipped.\n1 row without an e-mail address.");
    tally.gained = 3;
    EXPECT_EQ(importSummary(tally),
              "3 rows added, none skipped.\n1 row without an e-mail address.\nThe list gained 3 rows.");
    // Duplicates the appended list held already go as well.
    tally.deduped = true;
    tally.duplicatesRemoved = 1;
    // Once deduped is set, the line for rows without an address reports withoutAddressRemoved as
    // removed, in place of the plain withoutAddress line.
    tally.withoutAddressRemoved = 5;
    tally.gained = -3;
    EXPECT_EQ(importSummary(tally),
              "3 rows added, none skipped.\n1 row removed as a duplicate.\n"
              "5 rows without an e-mail address removed.\nThe list holds 3 rows fewer than before.");
}

// An unreadable value is quoted as a name in a message is: a long one cut, so the summary stays readable.
TEST(ImportSummary, quotesEachUnreadableValueCutToAReadableLength)
{
    ImportTally tally;
    tally.added = 2;
    tally.unreadDates = 2;
    // A 431-character value, well past the cut: the summary keeps its first 79 characters and adds
    // an ellipsis.
    const QString date = QStringLiteral("2020-03-14 10:00 ").repeated(30).left(431);
    // Each entry gives the file line, the field name from the header, and the raw text.
    tally.firstUnreadDates = {{2, "Unsub", date}, {3, "Unsub", "someday"}};
    const QString summary = importSummary(tally);
    EXPECT_TRUE(summary.contains("2 values could not be read as a date (line 2, Unsub: \"" + date.left(79) +
                                 QChar(0x2026) + "\"; line 3, Unsub: \"someday\");"))
        << summary.toStdString();
    // The 80th character must be gone, so the cut is at exactly 79.
    EXPECT_FALSE(summary.contains(date.left(80)));
}

// Every common way of writing a date, through both methods; what still cannot be read marks the
// row as unsubscribed as of the import and is named at the end.
TEST_F(ImportLogic, datesInEveryCommonFormAreReadByBothMethods)
{
    // Turns hour:00 of the test day in the given zone into local-time text, because the test
    // expects values that carry a zone to be stored as local time.
    const auto local = [](int hour, const QTimeZone& zone) {
        return QDateTime(QDate(2020, 3, 14), QTime(hour, 0), zone)
            .toLocalTime()
            .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    };
    const QString midnight = "2020-03-14 00:00:00";
    const QString ten = "2020-03-14 10:00:00";
    // 10:00 UTC shown in local time; +02:00 at 12:00 and EST at 05:00 name the same instant.
    const QString tenUtc = local(10, QTimeZone::utc());
    const std::pair<const char*, QVariant> cases[] = {
        {"2020-03-14", midnight},
        {"2020-03-14T10:00:00", ten},
        {"2020-03-14 10:00", ten},
        {"2020-03-14T10:00:00Z", tenUtc},
        {"2020-03-14T12:00:00.250+02:00", tenUtc},
        {"20200314", midnight},
        {"20200314T100000Z", tenUtc},
        {"14 Mar 2020", midnight},
        {"Mar 14, 2020", midnight},
        {"14-Mar-2020", midnight},
        {"March 14, 2020", midnight},
        {"14 march 2020 10:00 AM", ten},
        {"Sat, 14 Mar 2020 10:00:00 +0000", tenUtc},
        {"Sat, 14 Mar 2020 05:00:00 EST", tenUtc},
        {"3/14/2020", midnight},
        {"3/14/20 10:00", ten},
        {"14.03.2020", fixedNowText}, // no month 14 in the configured order
        {"someday", fixedNowText},
        {"", QVariant()},
    };
    // Each value is written in quotes, so the commas in forms such as "Mar 14, 2020" stay inside
    // one field.
    QByteArray bytes = "Email,Unsub\r\n";
    for (const auto& [text, expected] : cases)
        bytes += QByteArray("a@x.org,\"") + text + "\"\r\n";
    const QString file = writeFile("dates.csv", bytes);
    for (const ImportMethod method : {ImportMethod::Record, ImportMethod::Bulk}) {
        const QString list = method == ImportMethod::Record ? "RecordDates" : "BulkDates";
        SCOPED_TRACE(list.toStdString());
        makeList(list);
        ImportTally tally;
        ASSERT_EQ(
            runImport(job(list, file, fieldsFor({{"EmailAddress", 1}, {"UnsubscribeDate", 2}}), method), {}, &tally),
            QString());
        const std::vector<QVariantList> stored = rows(list, {"UnsubscribeDate"});
        // One row per case, in file order, so row i matches case i.
        ASSERT_EQ(stored.size(), std::size(cases));
        for (size_t i = 0; i < stored.size(); ++i) {
            SCOPED_TRACE(cases[i].first);
            EXPECT_EQ(stored[i][0], cases[i].second);
        }
        EXPECT_EQ(tally.unreadDates, 2);
        EXPECT_TRUE(importSummary(tally).contains(
            "2 values could not be read as a date (line 18, Unsub: \"14.03.2020\"; line 19, Unsub: \"someday\")"))
            << importSummary(tally).toStdString();
    }
}

TEST_F(ImportLogic, quoteLeftOpenFailsNamingItsLine)
{
    const QString file = writeFile("open.csv", "Email,Name\na@x.org,Ann\nb@x.org,\"Bob\nc@x.org,Cy\n");
    const FieldMap fields = fieldsFor({{"EmailAddress", 1}, {"FirstName", 2}});
    makeList("Open");
    const QString error = "Line 3 of the file opens a quoted field that is not closed before the end of the file";
    EXPECT_EQ(runImport(job("Open", file, fields, ImportMethod::Bulk)), error);
    EXPECT_TRUE(rows("Open", {"EmailAddress"}).empty());
    EXPECT_EQ(runImport(job("Open", file, fields, ImportMethod::Record)), error);
    EXPECT_EQ(rows("Open", {"EmailAddress"}), (std::vector<QVariantList>{{"a@x.org"}}));
}

TEST_F(ImportLogic, filesWithAByteOrderMarkForUtf16OrUtf32Import)
{
    // An accented letter, plus a character beyond 16 bits inside a quoted field with a comma, so
    // both decoding and quoting are tested after conversion.
    const QString text = QStringLiteral("Email,Name\r\nann@x.org,Jos\u00E9\r\nbob@x.org,\"\U0001F600, B\"\r\n");
    for (const auto encoding :
         {QStringConverter::Utf16LE, QStringConverter::Utf16BE, QStringConverter::Utf32LE, QStringConverter::Utf32BE}) {
        // The list is named after the encoding with hyphens dropped, for example UTF16LE.
        const QString list = QString::fromLatin1(QStringConverter::nameForEncoding(encoding)).remove('-');
        SCOPED_TRACE(list.toStdString());
        // WriteBom puts the byte-order mark first; it is the only sign of the encoding the file
        // carries.
        QStringEncoder encoder(encoding, QStringConverter::Flag::WriteBom);
        const QString file = writeFile(list + ".csv", encoder(text));
        // The header check must decode the file as well, not only the import.
        EXPECT_EQ(checkHeaderLine(file).fields, (QStringList{"Email", "Name"}));
        makeList(list);
        EXPECT_EQ(runImport(job(list, file, fieldsFor({{"EmailAddress", 1}, {"FirstName", 2}}), ImportMethod::Record)),
                  QString());
        EXPECT_EQ(rows(list, {"EmailAddress", "FirstName"}),
                  (std::vector<QVariantList>{{"ann@x.org", QStringLiteral("Jos\u00E9")},
                                             {"bob@x.org", QStringLiteral("\U0001F600, B")}}));
    }
}

namespace {

// Reads a kB figure from a /proc/self/status line such as "VmRSS:   1234 kB": the text after the
// key, trimmed, up to the first space. Returns -1 when the file cannot be opened or no line starts
// with the key.
qint64 statusKilobytes(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(qstrlen(key)).trimmed().split(' ').first().toLongLong();
    }
    return -1;
}

} // namespace

// A gigabyte without a line break is refused as it is read, away from the window thread: memory
// stays flat, the event loop keeps turning, and the lines around it are imported.
TEST_F(ImportLogic, gigabyteLineIsSkippedWithFlatMemoryOffTheWindowThread)
{
    const QString path = home.file("huge.csv");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Email\na@x.org\n");
        // A hole in a sparse file: a gigabyte of NUL bytes that takes no disk.
        ASSERT_TRUE(file.seek(file.pos() + (qint64(1) << 30)));
        file.write("\nb@x.org\n");
    }
    makeList("Huge");
    ImportJob j = job("Huge", path, fieldsFor({{"EmailAddress", 1}}), ImportMethod::Bulk);

    // On Linux, writing 5 to clear_refs resets the VmHWM peak of the process.
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    ASSERT_TRUE(clear.open(QIODevice::WriteOnly));
    clear.write("5"); // the peak below is this test's own
    clear.close();
    const qint64 before = statusKilobytes("VmRSS:");
    QElapsedTimer beat;
    qint64 longestGap = 0;
    QTimer ticker;
    // Each tick records the time since the tick before; a run that blocks this thread shows up as
    // a long gap.
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGap = std::max(longestGap, beat.restart()); });
    beat.start();
    ticker.start(10);
    ImportTally tally;
    EXPECT_EQ(runImport(j, {}, &tally), QString());
    ticker.stop();
    // The peak may rise by less than 100 * 1024 kB, about a tenth of the long line's size.
    EXPECT_LT(statusKilobytes("VmHWM:") - before, 100 * 1024);
    // No gap between the 10 ms ticks may reach 2 s.
    EXPECT_LT(longestGap, 2000);
    EXPECT_EQ(rows("Huge", {"EmailAddress"}), (std::vector<QVariantList>{{"a@x.org"}, {"b@x.org"}}));
    EXPECT_EQ(tally.added, 2);
    // The long line is counted once, and the summary names its line number together with the 8 MB
    // limit.
    EXPECT_EQ(tally.tooLong, 1);
    EXPECT_EQ(tally.firstTooLong, std::vector<qint64>{3});
    EXPECT_TRUE(importSummary(tally).startsWith("2 rows added, 1 line skipped for being longer than 8 MB (line 3)."));
}
