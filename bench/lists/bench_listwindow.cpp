// bench_listwindow [rows]: generates a list of that many rows (default 1,000,000) below TMPDIR,
// then times the list window on it: open until the first rows show, sort by a text column, jump
// to the last row, find a value near the end, group by a column and open the last group. A sort
// or group is timed twice: until its first rows are on screen, and until its full order (built in
// the background) is in place, with the longest time the window waited for its events meanwhile.
// Prints each time, the process's peak memory and the load average. Targets: each action (for a
// sort or group: its first rows) under 0.5 s, peak memory under 300 MB.
#include "bench/BenchFigures.h"
#include "common/core/DataFolder.h"
#include "common/core/Schema.h"
#include "common/widgets/Grid.h"
#include "common/widgets/GridModel.h"
#include "platform/db/Statement.h"
#include "postvane/AppState.h"
#include "postvane/lists/frmListDetail.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <sys/resource.h>

namespace {

constexpr const char* listName = "Million";

long peakMegabytes()
{
    rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

int fail(const QString& what)
{
    std::fprintf(stderr, "bench_listwindow: %s\n", qPrintable(what));
    return 1;
}

bool generate(db::Connection& lists, int rows, QString* error)
{
    if (!schema::createListTable(lists, QString::fromLatin1(listName), error))
        return false;
    const char* cities[] = {"Oslo", "Bergen", "Trondheim", "Stavanger", "Tromso", "Bodo", "Alta", "Molde"};
    const char* syllables[] = {"an", "be", "co", "da", "el", "fo", "gu", "ha", "in", "jo", "ka", "lu", "mi", "no"};
    if (!lists.exec(QStringLiteral("BEGIN"), error))
        return false;
    db::Statement insert(lists,
                         QStringLiteral("INSERT INTO %1 (EmailAddress, FirstName, LastName, City, Company, Numeric1, "
                                        "AddedDate, BounceDate) VALUES (?, ?, ?, ?, ?, ?, ?, ?)")
                             .arg(QString::fromLatin1(listName)));
    quint32 seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xffffff;
    };
    for (int i = 1; i <= rows; ++i) {
        QString last;
        for (int s = 0; s < 3; ++s)
            last += QString::fromLatin1(syllables[next() % 14]);
        last[0] = last[0].toUpper();
        insert.reset();
        insert.bind(1, QStringLiteral("subscriber%1@example%2.org").arg(i).arg(i % 97))
            .bind(2, QString::fromLatin1(syllables[next() % 14]) + QString::fromLatin1(syllables[next() % 14]))
            .bind(3, last)
            .bind(4, QString::fromLatin1(cities[next() % 8]))
            .bind(5, QStringLiteral("Company %1").arg(next() % 5000))
            .bind(6, double(next() % 1000))
            .bind(7,
                  QStringLiteral("2026-%1-%2 10:00:00")
                      .arg(1 + i % 12, 2, 10, QLatin1Char('0'))
                      .arg(1 + i % 28, 2, 10, QLatin1Char('0')))
            .bind(8, i % 50 == 0 ? QVariant(QStringLiteral("2026-06-01 00:00:00")) : QVariant());
        if (!insert.run(error))
            return false;
    }
    return lists.exec(QStringLiteral("COMMIT"), error);
}

// Reads the rows the view shows, as painting would.
void touchVisibleRows(Grid& grid)
{
    QCoreApplication::processEvents();
    const int first = qMax(0, grid.rowAt(0));
    const int last = grid.rowAt(grid.viewport()->height() - 1) < 0 ? grid.gridModel()->rowCount() - 1
                                                                   : grid.rowAt(grid.viewport()->height() - 1);
    for (int r = first; r <= last && r < grid.gridModel()->rowCount(); ++r)
        for (int c = 0; c < grid.gridModel()->columnCount(); ++c)
            (void)grid.gridModel()->data(grid.gridModel()->index(r, c));
}

double timed(const std::function<void()>& action)
{
    QElapsedTimer timer;
    timer.start();
    action();
    return double(timer.nsecsElapsed()) / 1e9;
}

// Waits for the order built in the background; the longest time the window's event loop was kept
// from a 5 ms timer meanwhile goes to `longestPause`.
void waitForOrder(Grid& grid, double* longestPause)
{
    GridModel* model = grid.gridModel();
    *longestPause = 0;
    if (!model->isOrdering())
        return;
    QEventLoop loop;
    QObject::connect(model, &GridModel::orderCompleted, &loop, &QEventLoop::quit);
    QTimer tick;
    QElapsedTimer since;
    since.start();
    QObject::connect(&tick, &QTimer::timeout, [&] {
        *longestPause = qMax(*longestPause, double(since.nsecsElapsed()) / 1e9);
        since.restart();
    });
    tick.start(5);
    loop.exec();
}

void report(const char* what, double seconds)
{
    std::printf("%-44s %8.3f s%s\n", what, seconds, seconds > 0.5 ? "   (over 0.5 s)" : "");
}

// A sort or group: its first rows on screen, then the full order built behind them.
void ordered(Grid& grid, const char* first, const char* full, const std::function<void()>& action)
{
    QElapsedTimer timer;
    timer.start();
    action();
    touchVisibleRows(grid);
    report(first, double(timer.nsecsElapsed()) / 1e9);
    double pause = 0;
    waitForOrder(grid, &pause);
    touchVisibleRows(grid);
    const double total = double(timer.nsecsElapsed()) / 1e9;
    std::printf("%-44s %8.3f s   (window kept from its events at most %.3f s)\n", full, total, pause);
}

// The databases with the generated list.
bool setUp(AppState& state, const QString& data, int rows, QString* error)
{
    if (!state.masterConnection.open(data + QStringLiteral("/velmoran.sto"), error, db::Connection::OpenMode::Create) ||
        !schema::createMasterSchema(state.masterConnection, error) ||
        !schema::insertConfigurationRow(state.masterConnection, error) ||
        !state.listConnection.open(
            data + QStringLiteral("/velmoranlists.sto"), error, db::Connection::OpenMode::Create) ||
        !schema::createListsSchema(state.listConnection, error))
        return false;
    std::printf("Generating a list of %d rows...\n", rows);
    std::fflush(stdout);
    const double generated = timed([&] {
        if (!generate(state.listConnection, rows, error))
            std::fprintf(stderr, "%s\n", qPrintable(*error));
    });
    if (!error->isEmpty())
        return false;
    std::printf("generated in %.1f s; peak memory so far %ld MB\n\n", generated, peakMegabytes());
    return true;
}

// Sorts, jumps, finds and groups in the window's grid, timing each.
void timeActions(Grid& grid, int rows)
{
    const int lastName = grid.columnNumber(QStringLiteral("LastName"));
    const int city = grid.columnNumber(QStringLiteral("City"));
    ordered(grid, "sort by LastName: first rows on screen", "sort by LastName: full order in place", [&] {
        (void)grid.setKeys(lastName, Qt::AscendingOrder, 0, Qt::AscendingOrder);
    });
    report("jump to the last row", timed([&] {
               grid.setRow(grid.rowCount());
               touchVisibleRows(grid);
           }));
    const QString target = QStringLiteral("subscriber%1@").arg(rows - 10);
    report("find a value near the end (from row 1)", timed([&] {
               int start = 0;
               (void)grid.find(1, target, start, 1);
               touchVisibleRows(grid);
           }));
    report("find again (the key index stands)", timed([&] {
               int start = 0;
               (void)grid.find(1, QStringLiteral("subscriber%1@").arg(rows - 20), start, 1);
               touchVisibleRows(grid);
           }));
    ordered(grid, "group by City: first groups on screen", "group by City: full order in place", [&] {
        (void)grid.setKeys(lastName, Qt::AscendingOrder, city, Qt::AscendingOrder);
    });
    report("open the last group and jump to its end", timed([&] {
               grid.setGroupOpen(grid.rowCount(), true);
               grid.setRow(grid.rowCount());
               touchVisibleRows(grid);
           }));
    report("remove the group and the sort", timed([&] {
               (void)grid.setKeys(0, Qt::AscendingOrder, 0, Qt::AscendingOrder);
               touchVisibleRows(grid);
           }));
    std::printf("pages read: %d (of %d rows each)\n", grid.gridModel()->pagesRead(), GridModel::pageSize);
    std::printf("peak memory: %ld MB (target under 300 MB)\n\n", peakMegabytes());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rows = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1000000;
    if (rows <= 0)
        return fail(QStringLiteral("the row count must be a positive number"));

    QTemporaryDir home;
    const QString data = home.path() + QStringLiteral("/data");
    const QString program = home.path() + QStringLiteral("/program");
    QDir().mkpath(data);
    QDir().mkpath(program);
    AppServices services;
    services.programFolder = program;
    AppState state(services);
    state.setDataPath(data);
    bench::printLoad("at the start");
    QString error;
    if (!setUp(state, data, rows, &error))
        return fail(error);

    std::unique_ptr<frmListDetail> window;
    report("open the window until the first rows show", timed([&] {
               window = std::make_unique<frmListDetail>(state, QString::fromLatin1(listName), QString());
               window->resize(1000, 700);
               window->show();
               touchVisibleRows(*window->ui.GridEX1);
           }));
    Grid& grid = *window->ui.GridEX1;
    if (grid.recordCount() != rows)
        return fail(QStringLiteral("the grid shows %1 rows").arg(grid.recordCount()));
    timeActions(grid, rows);
    window->close();
    window.reset();
    state.listConnection.close();
    bench::printLoad("at the end");
    return 0;
}
