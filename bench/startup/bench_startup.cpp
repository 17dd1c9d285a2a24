// bench_startup [rows] [runs]: builds a data folder whose lists database holds a list of that
// many rows (default 1,000,000), then starts the real postvane and a Qt Widgets hello-world
// (bench_startup_hello) one after the other, several times (default 7 each). Both print the
// steady clock at their first idle moment (postvane when POSTVANE_REPORT_IDLE is set, with how
// long its splash was up); start to idle = that moment - the moment before the process was
// started - the splash. Prints the medians, the ratio (target: postvane within 3 times the
// hello-world), the same for starts after the lists database changed (its backup is copied in
// the background), what the copy of both databases costs when made on the spot, and the load average.
#include "bench/BenchFigures.h"
#include "common/core/Configuration.h"
#include "common/core/Schema.h"
#include "platform/db/Statement.h"
#include "postvane/Startup.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

const QString programDir = QStringLiteral(PV_PROGRAM_DIR);

int fail(const QString& what)
{
    std::fprintf(stderr, "bench_startup: %s\n", qPrintable(what));
    return 1;
}

bool generate(const QString& listsFile, int rows, QString* error)
{
    db::Connection lists;
    if (!lists.open(listsFile, error) || !schema::createListTable(lists, QStringLiteral("Million"), error) ||
        !lists.exec(QStringLiteral("BEGIN"), error))
        return false;
    db::Statement insert(lists,
                         QStringLiteral("INSERT INTO Million (EmailAddress, FirstName, LastName, City, Company, "
                                        "AddedDate) VALUES (?, ?, ?, ?, ?, ?)"));
    for (int i = 1; i <= rows; ++i) {
        insert.reset();
        insert.bind(1, QStringLiteral("subscriber%1@example%2.org").arg(i).arg(i % 97))
            .bind(2, QStringLiteral("First%1").arg(i % 1000))
            .bind(3, QStringLiteral("Last%1").arg(i % 7919))
            .bind(4, QStringLiteral("City%1").arg(i % 50))
            .bind(5, QStringLiteral("Company %1").arg(i % 5000))
            .bind(6, QStringLiteral("2026-%1-10 10:00:00").arg(1 + i % 12, 2, 10, QLatin1Char('0')));
        if (!insert.run(error))
            return false;
    }
    return lists.exec(QStringLiteral("COMMIT"), error);
}

qint64 steadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Start to idle in ms, less the splash; negative on failure.
double startToIdle(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment)
{
    // What an earlier run wrote (a backup copy) reaches the disk first, not during this start.
    ::sync();
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardErrorFile(QProcess::nullDevice());
    const qint64 started = steadyNow();
    process.start(program, arguments);
    if (!process.waitForFinished(300000) || process.exitCode() != 0)
        return -1;
    long long idle = 0;
    long long splash = 0;
    const QByteArray out = process.readAllStandardOutput();
    if (std::sscanf(out.constData(), "idle %lld splash %lld", &idle, &splash) != 2)
        return -1;
    return double(idle - started - splash) / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Options
{
    int rows = 1000000;
    int runs = 7;
};

std::optional<Options> readOptions(int argc, char** argv)
{
    Options options;
    if (argc > 1)
        options.rows = QString::fromLocal8Bit(argv[1]).toInt();
    if (argc > 2)
        options.runs = QString::fromLocal8Bit(argv[2]).toInt();
    if (options.rows <= 0 || options.runs <= 0)
        return std::nullopt;
    return options;
}

// The data folder the programs find under the bench's own home.
struct BenchFolder
{
    QTemporaryDir home;
    QString data = home.path() + QStringLiteral("/share/Postvane");
    QString master = data + QStringLiteral("/velmoran.sto");
    QString listsFile = data + QStringLiteral("/velmoranlists.sto");
};

// The seeded databases with the big list in them.
bool prepareDataFolder(const BenchFolder& folder, int rows, QString* error)
{
    QDir().mkpath(folder.data);
    if (!startup::seedDatabase(folder.master, programDir + QStringLiteral("/velmoran.tem"), error) ||
        !startup::seedDatabase(folder.listsFile, programDir + QStringLiteral("/velmoranlists.tem"), error))
        return false;
    {
        // The Getting Started window shows once per database; the bench times the usual start.
        db::Connection conn;
        if (!conn.open(folder.master, error) ||
            !core::writeConfiguration(conn, {{QStringLiteral("DontShowGetStarted"), qint64(-1)}}, error))
            return false;
    }
    std::printf("Generating a list of %d rows...\n", rows);
    std::fflush(stdout);
    if (!generate(folder.listsFile, rows, error))
        return false;
    std::printf("lists database: %.1f MB\n", double(QFileInfo(folder.listsFile).size()) / 1e6);
    return true;
}

QProcessEnvironment benchEnvironment(const QString& home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));
    environment.insert(QStringLiteral("POSTVANE_REPORT_IDLE"), QStringLiteral("1"));
    return environment;
}

// Files written a moment ago count as changed; these were written long ago.
void age(const BenchFolder& folder)
{
    for (const QString& file : {folder.master, folder.listsFile}) {
        QFile f(file);
        if (f.open(QIODevice::ReadWrite))
            f.setFileTime(QDateTime::currentDateTime().addSecs(-600), QFileDevice::FileModificationTime);
    }
}

// The first start makes the backups (the program waits for them as it ends); the second is the
// first whose backups are current.
bool warmUp(const QString& postvane, const QProcessEnvironment& environment, const BenchFolder& folder)
{
    if (startToIdle(postvane, {}, environment) < 0)
        return false;
    age(folder);
    (void)startToIdle(postvane, {}, environment);
    return true;
}

struct Timings
{
    std::vector<double> hello;
    std::vector<double> unchanged;
    std::vector<double> changed;
};

// Each run: the hello-world, postvane on unchanged databases, postvane after a change to the list.
bool timeStarts(const QString& postvane,
                const QString& hello,
                const QProcessEnvironment& environment,
                const BenchFolder& folder,
                int runs,
                Timings& timings,
                QString* error)
{
    for (int run = 0; run < runs; ++run) {
        timings.hello.push_back(startToIdle(hello, {}, environment));
        timings.unchanged.push_back(startToIdle(postvane, {}, environment));
        {
            db::Connection lists;
            if (!lists.open(folder.listsFile, error) ||
                !lists.exec(QStringLiteral("update Million set FirstName = 'Changed' where ID = %1").arg(run + 1),
                            error))
                return false;
        }
        age(folder);
        timings.changed.push_back(startToIdle(postvane, {}, environment));
    }
    for (const auto* times : {&timings.hello, &timings.unchanged, &timings.changed}) {
        if (std::any_of(times->begin(), times->end(), [](double t) { return t < 0; })) {
            *error = QStringLiteral("a program did not report its idle moment");
            return false;
        }
    }
    return true;
}

// What both backups cost when made on the spot, in ms; negative on failure.
double timeBackupCopies(const QString& data, QString* error)
{
    QElapsedTimer copy;
    copy.start();
    for (const char* file : {startup::masterFile, startup::listsFile}) {
        if (startup::copyDatabase(data, QString::fromLatin1(file), {}, error) != startup::BackupResult::Done)
            return -1;
    }
    return double(copy.nsecsElapsed()) / 1e6;
}

void printResults(const Timings& timings, int runs, double copyMs)
{
    std::printf("\nrun  hello-world  postvane unchanged  postvane changed (ms)\n");
    for (int run = 0; run < runs; ++run)
        std::printf(
            "%3d  %11.1f  %18.1f  %16.1f\n", run + 1, timings.hello[run], timings.unchanged[run], timings.changed[run]);
    const double baseline = median(timings.hello);
    std::printf("\nstart to idle, median of %d (ms, less the splash):\n", runs);
    std::printf("  Qt Widgets hello-world (baseline)        %8.1f\n", baseline);
    std::printf("  postvane, databases unchanged            %8.1f   ratio %.2f (target at most 3)\n",
                median(timings.unchanged),
                median(timings.unchanged) / baseline);
    std::printf("  postvane, lists changed (copy after up)  %8.1f   ratio %.2f (target at most 3)\n",
                median(timings.changed),
                median(timings.changed) / baseline);
    std::printf("  both backups made on the spot (as a start did before)  %8.1f ms\n", copyMs);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const std::optional<Options> options = readOptions(argc, argv);
    if (!options)
        return fail(QStringLiteral("rows and runs must be positive numbers"));

    BenchFolder folder;
    QString error;
    if (!prepareDataFolder(folder, options->rows, &error))
        return fail(error);

    const QProcessEnvironment environment = benchEnvironment(folder.home.path());
    const QString postvane = programDir + QStringLiteral("/postvane");
    const QString hello = programDir + QStringLiteral("/bench_startup_hello");
    if (!warmUp(postvane, environment, folder))
        return fail(QStringLiteral("postvane did not report its idle moment"));

    bench::printLoad("at the start");
    Timings timings;
    if (!timeStarts(postvane, hello, environment, folder, options->runs, timings, &error))
        return fail(error);
    const double copyMs = timeBackupCopies(folder.data, &error);
    if (copyMs < 0)
        return fail(error);
    printResults(timings, options->runs, copyMs);
    bench::printLoad("at the end");
    return 0;
}
