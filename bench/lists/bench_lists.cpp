// Builds a list of 1,000,000 rows (100,000 of them bounced or unsubscribed) and times the list
// export, copy, merge and purge, each beside the sqlite3 shell doing the same on the same file
// (.mode csv + .output, INSERT ... SELECT, DELETE); the ratio is our time over the shell's.
// Run: bench_lists [rows]  (the sqlite3 shell must be on the PATH).
#include "bench/BenchFigures.h"
#include "common/core/DataFolder.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "postvane/lists/DelimitedExport.h"
#include "postvane/lists/ListOperations.h"
#include "postvane/lists/MergeLists.h"
#include "postvane/lists/PurgeList.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Path of the list database, set by openDatabases; shell() opens this file, so openDatabases must
// run before any shell step.
QString g_database;

// Returns false so a caller can end with `return done || fail(error)`; in main, `fail(...) ? 0 :
// 1` therefore always gives 1.
bool fail(const QString& text)
{
    std::fprintf(stderr, "bench_lists: %s\n", qPrintable(text));
    return false;
}

// Seconds the sqlite3 shell takes for the script on the database; negative on failure.
double shell(const QString& script)
{
    QProcess process;
    QElapsedTimer timer;
    timer.start();
    // With -bail the shell stops at the first failing statement and exits nonzero, which the
    // exit-code check below turns into -1. The timer starts before the process, so the shell's
    // start and database open count in its time, as the opening of our connection does not.
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), g_database});
    if (!process.waitForStarted()) {
        fail(QStringLiteral("the sqlite3 shell cannot be started"));
        return -1;
    }
    process.write(script.toUtf8());
    process.closeWriteChannel();
    // No time limit: a full export or copy of a large list may take long. The time is taken before
    // the exit code is read, so a failure still returns -1 rather than a time.
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitCode() != 0) {
        fail(QStringLiteral("sqlite3: ") + QString::fromUtf8(process.readAllStandardError()));
        return -1;
    }
    return seconds;
}

// Seconds the work took, or -1 when it reports failure; each step treats any negative value, ours
// or the shell's, as failure.
double timed(const std::function<bool()>& work)
{
    QElapsedTimer timer;
    timer.start();
    if (!work())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

// The ratio is our seconds over the shell's, so above 1 means slower: ours 2.0 s against the
// shell's 1.6 s prints 1.25. The rows/s figure rests on ours alone: 1,000,000 rows in 2.0 s prints
// 500,000, grouped with commas by the English locale.
void print(const char* what, qint64 rows, double ours, double theirs)
{
    const QLocale en(QLocale::English, QLocale::UnitedStates);
    std::printf("%-8s %9s rows  ours %7.3f s = %11s rows/s   sqlite3 shell %7.3f s   ratio %5.2f\n",
                what,
                qPrintable(en.toString(rows)),
                ours,
                qPrintable(en.toString(qint64(rows / ours))),
                theirs,
                ours / theirs);
}

// Without ID the shell's INSERT lets SQLite number the rows afresh, as a merge does; with it the
// copy keeps Big's IDs.
QString columnList(bool withId)
{
    QStringList columns;
    for (const QString& column : schema::listColumnNames()) {
        if (withId || column != QLatin1String("ID"))
            columns << db::quoteIdent(column);
    }
    return columns.join(QLatin1Char(','));
}

// One statement makes every row: the recursive CTE counts i from 1 up to the bound row count.
// Bounced when i % 20 = 0 and unsubscribed when i % 20 = 10, so one row in ten is marked: 100,000
// of 1,000,000. Every third row gets a last-mail date.
bool fill(db::Connection& lists, qint64 rows)
{
    QString error;
    if (!schema::createListTable(lists, QStringLiteral("Big"), &error))
        return fail(error);
    // Every tenth row is marked: half of them bounced, half unsubscribed.
    const bool done = db::execute(
        lists,
        QStringLiteral(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
            "INSERT INTO Big (EmailAddress, FirstName, LastName, Company, City, ZipCode, Country, Numeric1, "
            "Currency, Text1, LastEmailDate, AddedDate, BounceDate, UnsubscribeDate) "
            "SELECT 'person' || i || '@example' || (i % 97) || '.org', 'First' || (i % 1000), 'Last, ' || (i % 5000), "
            "'Company \"' || (i % 300) || '\"', 'City' || (i % 700), printf('%05d', i % 99999), 'Norway', "
            "i * 0.5, (i % 100) + 0.25, 'note ' || i, "
            "CASE WHEN i % 3 = 0 THEN datetime('2026-01-01', '+' || (i % 365) || ' days', '+' || (i % 86400) || "
            "' seconds') END, datetime('2025-01-01', '+' || (i % 365) || ' days'), "
            "CASE WHEN i % 20 = 0 THEN '2026-02-01 10:00:00' END, "
            "CASE WHEN i % 20 = 10 THEN '2026-02-02 11:00:00' END FROM n"),
        {rows},
        &error);
    return done || fail(error);
}

// What every step works on.
struct Bench
{
    QTemporaryDir dir;
    db::Connection lists;
    db::Connection master;
    qint64 rows = 0;
    // Set by benchPurge and reused by benchPurgeExport, so the purge must run first.
    qint64 marked = 0; // rows the purge removes
    QString windowColumns; // the list window's columns as SQL
};

// Export: all 28 columns of the list window.
bool benchExport(Bench& bench)
{
    QString error;
    const QString ourFile = bench.dir.filePath(QStringLiteral("ours.csv"));
    const double ours = timed([&] {
        return lists::exportList(
                   bench.lists, QStringLiteral("Big"), {}, ourFile, lists::ExportFormat::Comma, {}, &error)
            .has_value();
    });
    // The shell writes the same window columns with a header line, to a file of its own so the two
    // outputs do not clash.
    const double theirs = shell(QStringLiteral(".headers on\n.mode csv\n.output %1\nSELECT %2 FROM Big;\n")
                                    .arg(bench.dir.filePath(QStringLiteral("shell.csv")), bench.windowColumns));
    if (ours < 0 || theirs < 0)
        return fail(error);
    print("export", bench.rows, ours, theirs);
    return true;
}

// Copy: a new list with the list layout, the rows with their IDs, the index.
bool benchCopy(Bench& bench)
{
    QString error;
    const double ours =
        timed([&] { return lists::copyList(bench.lists, QStringLiteral("Big"), QStringLiteral("Copy"), {}, &error); });
    // The first statement creates the table before the rows go in and the second runs after them,
    // both inside the shell's one transaction.
    const QStringList create = schema::createListTableSql(QStringLiteral("ShellCopy"));
    const double theirs = shell(QStringLiteral("BEGIN;\n%1;\nINSERT INTO ShellCopy (%3) SELECT %3 FROM Big;\n%2;\n"
                                               "COMMIT;\n")
                                    .arg(create.at(0), create.at(1), columnList(true)));
    if (ours < 0 || theirs < 0)
        return fail(error);
    print("copy", bench.rows, ours, theirs);
    return true;
}

// Merge: every row appended to an empty list with new IDs, then the duplicate removal.
bool benchMerge(Bench& bench)
{
    QString error;
    // Both targets are made empty here, outside either timing, so neither side pays for the table
    // creation.
    if (!schema::createListTable(bench.lists, QStringLiteral("Target"), &error) ||
        !schema::createListTable(bench.lists, QStringLiteral("ShellTarget"), &error))
        return fail(error);
    lists::MergeResult merged;
    const double ours = timed([&] {
        merged = lists::mergeLists(bench.lists,
                                   bench.master,
                                   bench.dir.path(),
                                   QStringLiteral("Big"),
                                   QStringLiteral("Target"),
                                   false,
                                   {},
                                   {});
        return merged.ok;
    });
    const double theirs = shell(
        QStringLiteral("BEGIN;\nINSERT INTO ShellTarget (%1) SELECT %1 FROM Big;\nCOMMIT;\n").arg(columnList(false)));
    if (ours < 0 || theirs < 0)
        return fail(merged.error);
    print("merge", bench.rows, ours, theirs);
    std::printf("         (ours includes the duplicate removal over the target; the shell's is the copy alone)\n");
    return true;
}

// Purge: the marked rows of the copies, one transaction each.
bool benchPurge(Bench& bench)
{
    QString error;
    const QString where = lists::purgeCondition(lists::PurgeKind::Both, {});
    // Counted before our purge removes them; Copy and ShellCopy hold the same rows, so this count
    // is the row figure for both sides, and benchPurgeExport reuses it.
    bench.marked =
        db::scalar(bench.lists, QStringLiteral("SELECT COUNT(*) FROM Copy WHERE %1").arg(where)).toLongLong();
    const double ours = timed([&] {
        return lists::purgeAll(bench.lists, QStringLiteral("Copy"), lists::PurgeKind::Both, {}, {}, {}, {}, &error)
            .has_value();
    });
    const double theirs = shell(QStringLiteral("DELETE FROM ShellCopy WHERE %1;\n").arg(where));
    if (ours < 0 || theirs < 0)
        return fail(error);
    print("purge", bench.marked, ours, theirs);
    return true;
}

// Purge with the export of the rows first (the shell: .output of the rows, then the DELETE).
bool benchPurgeExport(Bench& bench)
{
    QString error;
    const double ours = timed([&] {
        // Given an output file and format, purgeAll also writes the purged rows as tab-separated
        // text, matching the shell's .output below.
        return lists::purgeAll(bench.lists,
                               QStringLiteral("Target"),
                               lists::PurgeKind::Both,
                               {},
                               {bench.dir.filePath(QStringLiteral("purge.txt")), lists::ExportFormat::Tab},
                               {},
                               {},
                               &error)
            .has_value();
    });
    const QString where = lists::purgeCondition(lists::PurgeKind::Both, {});
    // The SELECT goes to the file through .output, and the DELETE with the same condition follows
    // in the same transaction.
    const double theirs =
        shell(QStringLiteral(".headers on\n.mode tabs\n.output %1\nBEGIN;\nSELECT %2 FROM ShellTarget WHERE %3;\n"
                             "DELETE FROM ShellTarget WHERE %3;\nCOMMIT;\n")
                  .arg(bench.dir.filePath(QStringLiteral("shellpurge.txt")), bench.windowColumns, where));
    if (ours < 0 || theirs < 0)
        return fail(error);
    print("purge+x", bench.marked, ours, theirs);
    return true;
}

bool openDatabases(Bench& bench)
{
    if (!bench.dir.isValid())
        return false;
    // The data folder points into the temporary folder, so every file these steps write stays
    // there and is removed with the QTemporaryDir.
    SetDataPath(bench.dir.path());
    g_database = bench.dir.filePath(QStringLiteral("velmoranlists.sto"));
    QString error;
    if (!bench.lists.open(g_database, &error, db::Connection::OpenMode::Create) ||
        !bench.master.open(
            bench.dir.filePath(QStringLiteral("velmoran.sto")), &error, db::Connection::OpenMode::Create) ||
        !schema::createListsSchema(bench.lists, &error) || !schema::createMasterSchema(bench.master, &error))
        return fail(error);
    QStringList columns;
    for (const QString& column : lists::listWindowColumns())
        columns << db::quoteIdent(column);
    // Quoted once here and reused by the export and purge-with-export shell scripts, so the shell
    // selects exactly the list window's columns.
    bench.windowColumns = columns.join(',');
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    Bench bench;
    bench.rows = argc > 1 ? QString::fromLatin1(argv[1]).toLongLong() : 1000000;
    // Checked before any database is made; fail returns false, so this exits with 1.
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        return fail(QStringLiteral("the sqlite3 shell is not on the PATH")) ? 0 : 1;
    if (!openDatabases(bench))
        return 1;
    bench::printLoad("at the start");
    std::printf("Filling a list of %lld rows...\n", bench.rows);
    if (!fill(bench.lists, bench.rows))
        return 1;
    // The order matters: benchCopy makes Copy and ShellCopy, which benchPurge empties of marked
    // rows; benchMerge makes Target and ShellTarget, which benchPurgeExport purges; and benchPurge
    // sets the marked count printed by benchPurgeExport. The first failing step ends the run with
    // 1.
    for (const auto step : {benchExport, benchCopy, benchMerge, benchPurge, benchPurgeExport}) {
        if (!step(bench))
            return 1;
    }
    bench::printLoad("at the end");
    return 0;
}
