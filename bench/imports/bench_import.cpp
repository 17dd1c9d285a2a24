// bench_import [rows] [rounds]: writes a quoted CSV of `rows` lines (default 1,000,000) below
// TMPDIR, then, in each of `rounds` rounds (default 3), imports it into a new list by the bulk and
// the record method and with the sqlite3 shell's .import into a table of the same database with
// the mapped columns of a list, declared as the list declares them, its address index built
// afterwards as ours is. The three take their turns in an order that rotates from round to round.
// Prints each round with its ratios, the median rows per second of each, the median of the
// per-round ratios of each method to the shell, the peak memory of this process and the load
// average. Progress shows on stderr.
#include "bench/BenchFigures.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "postvane/data/ListServices.h"
#include "postvane/imports/ImportRun.h"
#include "postvane/imports/ListImport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <sys/resource.h>
#include <vector>

using namespace imports;

namespace {

long peakMegabytes()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int fail(const QString& what)
{
    std::fprintf(stderr, "bench_import: %s\n", qPrintable(what));
    return 1;
}

double failed(const QString& what)
{
    fail(what);
    return -1;
}

// Written a block at a time: the file is never whole in memory.
bool writeCsv(const QString& path, qint64 rows)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write("Email,First Name,Last Name,Company,City,Zip,Amount,Notes\r\n");
    QByteArray block;
    for (qint64 i = 0; i < rows; ++i) {
        const QByteArray n = QByteArray::number(i);
        block += "\"user" + n + "@example" + QByteArray::number(i % 97) + ".org\",\"Ann " + n +
                 "\",\"O\"\"Neil\",\"Smith, Jones & Co\",\"Springfield\",\"0" + QByteArray::number(10000 + i % 90000) +
                 "\"," + QByteArray::number(i % 1000) + ".25,\"line one\r\nline two, with comma\"\r\n";
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    return file.error() == QFileDevice::NoError;
}

const char* const mapped[] = {
    "EmailAddress", "FirstName", "LastName", "Company", "City", "ZipCode", "Numeric1", "Text1"};

double runImport(db::Connection& lists, const QString& table, const QString& csv, ImportMethod method, qint64 rows)
{
    if (!data::CreateNewList(lists, table))
        return -1;
    ImportJob job;
    job.table = table;
    job.filePath = csv;
    job.method = method;
    job.headerNames = checkHeaderLine(csv).fields;
    for (int i = 0; i < 8; ++i)
        job.fields[size_t(importColumnIndex(QString::fromLatin1(mapped[i])))] = i + 1;

    ImportRun run(lists, job, {}, [] { return QDateTime::currentDateTime(); }, {});
    QEventLoop loop;
    QString error;
    int lastShown = -1;
    QObject::connect(&run, &ImportRun::progress, [&](int percent) {
        if (percent / 25 != lastShown) {
            lastShown = percent / 25;
            std::fprintf(stderr, "  %s: %d%% completed\n", qPrintable(table), percent);
        }
    });
    QObject::connect(&run, &ImportRun::finished, &loop, &QEventLoop::quit);
    QObject::connect(&run, &ImportRun::failed, &loop, [&](const QString& why) {
        error = why;
        loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    if (!run.start(&error))
        return failed(error);
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (!error.isEmpty())
        return failed(error);
    const qint64 stored = db::scalar(lists, QStringLiteral("SELECT COUNT(*) FROM \"%1\"").arg(table)).toLongLong();
    if (stored != rows)
        return failed(QStringLiteral("%1 holds %2 rows, not %3").arg(table).arg(stored).arg(rows));
    return rows / seconds;
}

// The shell's own CSV import of the same file into the same database, with the connection
// settings of ours, in one transaction, then the address index.
double runShell(const QString& database, const QString& table, const QString& csv, qint64 rows)
{
    QStringList columns;
    for (const char* name : mapped) {
        for (const schema::Column& column : schema::listColumns()) {
            if (qstrcmp(column.name, name) == 0)
                columns << QStringLiteral("%1 %2").arg(QLatin1String(column.name), QLatin1String(column.type));
        }
    }
    const QString script = QStringLiteral("PRAGMA journal_mode = WAL;\n"
                                          "PRAGMA cache_size = -32768;\n"
                                          "PRAGMA synchronous = NORMAL;\n"
                                          "CREATE TABLE \"%1\" (%2);\n"
                                          ".mode csv\n"
                                          ".import --skip 1 '%3' \"%1\"\n"
                                          "CREATE INDEX \"IX_%1\" ON \"%1\" (EmailAddress);\n"
                                          "SELECT COUNT(*) FROM \"%1\";\n")
                               .arg(table, columns.join(QStringLiteral(", ")), csv);
    QProcess shell;
    QElapsedTimer clock;
    clock.start();
    shell.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), database});
    shell.write(script.toUtf8());
    shell.closeWriteChannel();
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        return failed("sqlite3 failed: " + QString::fromUtf8(shell.readAllStandardError()));
    const double seconds = clock.nsecsElapsed() / 1e9;
    const QList<QByteArray> out = shell.readAllStandardOutput().trimmed().split('\n');
    if (out.isEmpty() || out.last().trimmed().toLongLong() != rows)
        return failed(QStringLiteral("the shell stored %1 rows, not %2").arg(QString::fromUtf8(out.last())).arg(rows));
    return rows / seconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 3;
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail("no temporary folder");
    const QString csv = folder.filePath("people.csv");
    std::fprintf(stderr, "writing %lld rows...\n", static_cast<long long>(rows));
    if (!writeCsv(csv, rows))
        return fail("cannot write " + csv);
    std::printf("file: %lld rows, %.1f MB\n", static_cast<long long>(rows), QFile(csv).size() / 1048576.0);

    const QString database = folder.filePath("velmoranlists.sto");
    db::Connection lists;
    QString error;
    if (!lists.open(database, &error, db::Connection::OpenMode::Create) ||
        !imports::prepareImportConnection(lists, &error) || !schema::createListsSchema(lists, &error))
        return fail(error);

    bench::printLoad("at the start");
    std::vector<double> bulk, record, shell, bulkRatios, recordRatios;
    for (int round = 0; round < rounds; ++round) {
        const QString n = QString::number(round);
        for (int turn = 0; turn < 3; ++turn) {
            switch (bench::sideAt(round, turn, 3)) {
            case 0:
                bulk.push_back(runImport(lists, "Bulk" + n, csv, ImportMethod::Bulk, rows));
                break;
            case 1:
                shell.push_back(runShell(database, "Shell" + n, csv, rows));
                break;
            default:
                record.push_back(runImport(lists, "Record" + n, csv, ImportMethod::Record, rows));
            }
        }
        if (bulk.back() < 0 || shell.back() < 0 || record.back() < 0)
            return 1;
        bulkRatios.push_back(bulk.back() / shell.back());
        recordRatios.push_back(record.back() / shell.back());
        std::printf("round %d: bulk %.0f, sqlite3 %.0f, record %.0f rows/s; bulk %.2f x, record %.2f x sqlite3\n",
                    round + 1,
                    bulk.back(),
                    shell.back(),
                    record.back(),
                    bulkRatios.back(),
                    recordRatios.back());
        std::fflush(stdout);
    }
    lists.close();
    std::printf("%d rounds in rotating order: medians, and the median of the per-round ratios to sqlite3\n", rounds);
    std::printf(
        "bulk import:     %10.0f rows/s  (%.2f x sqlite3 .import)\n", bench::median(bulk), bench::median(bulkRatios));
    std::printf("record import:   %10.0f rows/s  (%.2f x sqlite3 .import)\n",
                bench::median(record),
                bench::median(recordRatios));
    std::printf("sqlite3 .import: %10.0f rows/s  (same table columns and types, index afterwards)\n",
                bench::median(shell));
    std::printf("peak memory:     %ld MB\n", peakMegabytes());
    bench::printLoad("at the end");
    return 0;
}
