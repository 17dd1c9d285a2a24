// Builds a list of 1,000,000 rows (100,000 of them bounced or unsubscribed) and times the list
// export, copy, merge and purge, each beside the sqlite3 shell doing the same on the same file
// (.mode csv + .output, INSERT ... SELECT, DELETE); the ratio is our time over the shell's.
// Run: bench_lists [rows]  (the sqlite3 shell must be on the PATH).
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

QString g_database;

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
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), g_database});
    if (!process.waitForStarted()) {
        fail(QStringLiteral("the sqlite3 shell cannot be started"));
        return -1;
    }
    process.write(script.toUtf8());
    process.closeWriteChannel();
    process.waitForFinished(-1);
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (process.exitCode() != 0) {
        fail(QStringLiteral("sqlite3: ") + QString::fromUtf8(process.readAllStandardError()));
        return -1;
    }
    return seconds;
}

double timed(const std::function<bool()>& work)
{
    QElapsedTimer timer;
    timer.start();
    if (!work())
        return -1;
    return timer.nsecsElapsed() / 1e9;
}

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

QString columnList(bool withId)
{
    QStringList columns;
    for (const QString& column : schema::listColumnNames()) {
        if (withId || column != QLatin1String("ID"))
            columns << db::quoteIdent(column);
    }
    return columns.join(QLatin1Char(','));
}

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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QString::fromLatin1(argv[1]).toLongLong() : 1000000;
    if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
        return fail(QStringLiteral("the sqlite3 shell is not on the PATH")) ? 0 : 1;
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    SetDataPath(dir.path());
    g_database = dir.filePath(QStringLiteral("velmoranlists.sto"));
    db::Connection lists;
    db::Connection master;
    QString error;
    if (!lists.open(g_database, &error, db::Connection::OpenMode::Create) ||
        !master.open(dir.filePath(QStringLiteral("velmoran.sto")), &error, db::Connection::OpenMode::Create) ||
        !schema::createListsSchema(lists, &error) || !schema::createMasterSchema(master, &error))
        return fail(error) ? 0 : 1;
    std::printf("Filling a list of %lld rows...\n", rows);
    if (!fill(lists, rows))
        return 1;

    // Export: all 28 columns of the list window.
    const QString ourFile = dir.filePath(QStringLiteral("ours.csv"));
    const double exportOurs = timed([&] {
        return lists::exportList(lists, QStringLiteral("Big"), {}, ourFile, lists::ExportFormat::Comma, {}, &error)
            .has_value();
    });
    QStringList windowColumns;
    for (const QString& column : lists::listWindowColumns())
        windowColumns << db::quoteIdent(column);
    const double exportShell = shell(QStringLiteral(".headers on\n.mode csv\n.output %1\nSELECT %2 FROM Big;\n")
                                         .arg(dir.filePath(QStringLiteral("shell.csv")), windowColumns.join(',')));
    if (exportOurs < 0 || exportShell < 0)
        return fail(error) ? 0 : 1;
    print("export", rows, exportOurs, exportShell);

    // Copy: a new list with the list layout, the rows with their IDs, the index.
    const double copyOurs =
        timed([&] { return lists::copyList(lists, QStringLiteral("Big"), QStringLiteral("Copy"), {}, &error); });
    const QStringList create = schema::createListTableSql(QStringLiteral("ShellCopy"));
    const double copyShell = shell(QStringLiteral("BEGIN;\n%1;\nINSERT INTO ShellCopy (%3) SELECT %3 FROM Big;\n%2;\n"
                                                  "COMMIT;\n")
                                       .arg(create.at(0), create.at(1), columnList(true)));
    if (copyOurs < 0 || copyShell < 0)
        return fail(error) ? 0 : 1;
    print("copy", rows, copyOurs, copyShell);

    // Merge: every row appended to an empty list with new IDs, then the duplicate removal.
    if (!schema::createListTable(lists, QStringLiteral("Target"), &error) ||
        !schema::createListTable(lists, QStringLiteral("ShellTarget"), &error))
        return fail(error) ? 0 : 1;
    lists::MergeResult merged;
    const double mergeOurs = timed([&] {
        merged = lists::mergeLists(
            lists, master, dir.path(), QStringLiteral("Big"), QStringLiteral("Target"), false, {}, {});
        return merged.ok;
    });
    const double mergeShell = shell(
        QStringLiteral("BEGIN;\nINSERT INTO ShellTarget (%1) SELECT %1 FROM Big;\nCOMMIT;\n").arg(columnList(false)));
    if (mergeOurs < 0 || mergeShell < 0)
        return fail(merged.error) ? 0 : 1;
    print("merge", rows, mergeOurs, mergeShell);
    std::printf("         (ours includes the duplicate removal over the target; the shell's is the copy alone)\n");

    // Purge: the marked rows of the copies, one transaction each.
    const qint64 marked =
        db::scalar(
            lists,
            QStringLiteral("SELECT COUNT(*) FROM Copy WHERE %1").arg(lists::purgeCondition(lists::PurgeKind::Both, {})))
            .toLongLong();
    const double purgeOurs = timed([&] {
        return lists::purgeAll(lists, QStringLiteral("Copy"), lists::PurgeKind::Both, {}, {}, {}, {}, &error)
            .has_value();
    });
    const double purgeShell = shell(
        QStringLiteral("DELETE FROM ShellCopy WHERE %1;\n").arg(lists::purgeCondition(lists::PurgeKind::Both, {})));
    if (purgeOurs < 0 || purgeShell < 0)
        return fail(error) ? 0 : 1;
    print("purge", marked, purgeOurs, purgeShell);

    // Purge with the export of the rows first (the shell: .output of the rows, then the DELETE).
    const double purgeExportOurs = timed([&] {
        return lists::purgeAll(lists,
                               QStringLiteral("Target"),
                               lists::PurgeKind::Both,
                               {},
                               {dir.filePath(QStringLiteral("purge.txt")), lists::ExportFormat::Tab},
                               {},
                               {},
                               &error)
            .has_value();
    });
    const QString where = lists::purgeCondition(lists::PurgeKind::Both, {});
    const double purgeExportShell =
        shell(QStringLiteral(".headers on\n.mode tabs\n.output %1\nBEGIN;\nSELECT %2 FROM ShellTarget WHERE %3;\n"
                             "DELETE FROM ShellTarget WHERE %3;\nCOMMIT;\n")
                  .arg(dir.filePath(QStringLiteral("shellpurge.txt")), windowColumns.join(','), where));
    if (purgeExportOurs < 0 || purgeExportShell < 0)
        return fail(error) ? 0 : 1;
    print("purge+x", marked, purgeExportOurs, purgeExportShell);
    return 0;
}
