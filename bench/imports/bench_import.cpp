// bench_import [rows]: writes a quoted CSV of `rows` lines (default 1,000,000) below TMPDIR, then
// imports it into a new list by the bulk and the record method and, for comparison, with the sqlite3
// shell's .import; prints rows per second, each method beside the shell as a ratio, and the peak
// memory of this process. Progress shows on stderr while it runs.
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

#include <cstdio>
#include <sys/resource.h>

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

double runImport(db::Connection& lists, const QString& table, const QString& csv, ImportMethod method, qint64 rows)
{
    if (!data::CreateNewList(lists, table))
        return -1;
    ImportJob job;
    job.table = table;
    job.filePath = csv;
    job.method = method;
    job.headerNames = checkHeaderLine(csv).fields;
    const char* mapped[] = {"EmailAddress", "FirstName", "LastName", "Company", "City", "ZipCode", "Numeric1", "Text1"};
    for (int i = 0; i < 8; ++i)
        job.fields[size_t(importColumnIndex(QString::fromLatin1(mapped[i])))] = i + 1;

    ImportRun run(lists, job, {}, [] { return QDateTime::currentDateTime(); }, {});
    QEventLoop loop;
    QString error;
    int lastShown = -1;
    QObject::connect(&run, &ImportRun::progress, [&](int percent) {
        if (percent / 10 != lastShown) {
            lastShown = percent / 10;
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

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 rows = argc > 1 ? QByteArray(argv[1]).toLongLong() : 1000000;
    QTemporaryDir folder;
    if (!folder.isValid())
        return fail("no temporary folder");
    const QString csv = folder.filePath("people.csv");
    std::fprintf(stderr, "writing %lld rows...\n", static_cast<long long>(rows));
    if (!writeCsv(csv, rows))
        return fail("cannot write " + csv);
    std::printf("file: %lld rows, %.1f MB\n", static_cast<long long>(rows), QFile(csv).size() / 1048576.0);

    db::Connection lists;
    QString error;
    if (!lists.open(folder.filePath("velmoranlists.sto"), &error, db::Connection::OpenMode::Create) ||
        !imports::prepareImportConnection(lists, &error) || !schema::createListsSchema(lists, &error))
        return fail(error);

    const double bulk = runImport(lists, "Bulk", csv, ImportMethod::Bulk, rows);
    const double record = runImport(lists, "Record", csv, ImportMethod::Record, rows);
    if (bulk < 0 || record < 0)
        return 1;
    lists.close();

    // The shell's own CSV import of the same file into a table of its making, in one transaction.
    QElapsedTimer clock;
    clock.start();
    QProcess shell;
    shell.start("sqlite3", {folder.filePath("shell.db"), ".mode csv", ".import " + csv + " people"});
    if (!shell.waitForFinished(-1) || shell.exitCode() != 0)
        return fail("sqlite3 failed: " + QString::fromUtf8(shell.readAllStandardError()));
    const double shellRate = rows / (clock.nsecsElapsed() / 1e9);

    std::printf("bulk import:   %10.0f rows/s  (%.2f x sqlite3 .import)\n", bulk, bulk / shellRate);
    std::printf("record import: %10.0f rows/s  (%.2f x sqlite3 .import)\n", record, record / shellRate);
    std::printf("sqlite3 .import: %8.0f rows/s\n", shellRate);
    std::printf("peak memory:   %ld MB\n", peakMegabytes());
    return 0;
}
