// Builds a list of 1,000,000 rows (10% bounced, 5% unsubscribed, 5,000 domains), then for each of
// the four reports opens it as the reports window does and draws its first page as the preview
// shows it, exports the whole bounce report to PDF (and the other formats), and prints the times,
// the peak memory of the report work and the load average.
#include "bench/BenchFigures.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/report/Report.h"
#include "platform/report/ReportDefinition.h"
#include "platform/report/ReportExport.h"
#include "postvane/reports/ReportSources.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>

namespace {

// Rows are numbered 0 to 999,999, and buildData derives the bounced, unsubscribed and domain
// shares from this index.
constexpr int listRows = 1000000;
// Each address takes the domain i % domains, so each domain gets 200 rows: person7 and person5007
// both land on Domain7.
constexpr int domains = 5000;

// Peak resident memory in MB since the last reset.
double peakMegabytes()
{
    // Returns -1 when the status file cannot be opened or has no VmHWM line, and main prints that
    // value as it is.
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // VmHWM is the peak resident set in kB: for "VmHWM:   204800 kB" the text after the label is
    // trimmed, its first word taken and divided by 1024, giving 200 MB.
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return -1;
}

// Resets the peak that peakMegabytes reads, so a later reading covers only what follows; if the
// file cannot be opened, the peak stays counted from the process start.
void resetPeak()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Prints the step and the reason to stderr and always returns false, so in main the expression
// fail(...) ? 0 : 1 always yields 1.
bool fail(const char* what, const QString& why)
{
    std::fprintf(stderr, "%s: %s\n", what, qPrintable(why));
    return false;
}

// Creates both databases in folder. The master one gets one campaign row, whose id goes to
// *campaign, and the lists one gets a Customers table with listRows rows. Returns false after
// printing at the first failing step.
bool buildData(const QString& folder, qint64* campaign)
{
    QString error;
    db::Connection master;
    if (!master.open(folder + QStringLiteral("/velmoran.sto"), &error, db::Connection::OpenMode::Create) ||
        !schema::createMasterSchema(master, &error) || !schema::insertConfigurationRow(master, &error) ||
        !db::execute(master,
                     QStringLiteral("insert into tblCampaigns (CampaignName, ListName, MessageCount, SuccessCount) "
                                    "values ('Benchmark', 'Customers', 1000000, 999000)"),
                     {},
                     &error))
        return fail("master database", error);
    *campaign = master.lastInsertId();

    db::Connection lists;
    if (!lists.open(folder + QStringLiteral("/velmoranlists.sto"), &error, db::Connection::OpenMode::Create) ||
        !schema::createListsSchema(lists, &error) ||
        !schema::createListTable(lists, QStringLiteral("Customers"), &error))
        return fail("lists database", error);
    // All million inserts share one transaction and one prepared statement, which are committed
    // once at the end.
    db::Transaction txn(lists);
    db::Statement insert(lists,
                         QStringLiteral("insert into Customers (EmailAddress, FirstName, BounceDate, UnsubscribeDate) "
                                        "values (?, ?, ?, ?)"));
    for (int i = 0; i < listRows; ++i) {
        // Reset before each row so the statement can run again with new bindings.
        insert.reset();
        insert.bind(1, QStringLiteral("person%1@Domain%2.example").arg(i).arg(i % domains))
            .bind(2, QStringLiteral("Person %1").arg(i));
        // Every tenth row (0, 10, 20, ...) gets a bounce date, which gives 100,000 rows.
        if (i % 10 == 0)
            insert.bind(3, QStringLiteral("2026-03-05 14:07:33"));
        else
            insert.bindNull(3);
        // Rows with i % 20 == 1 (1, 21, 41, ...) are all odd, so none of these 50,000 unsubscribed
        // rows is also bounced.
        if (i % 20 == 1)
            insert.bind(4, QStringLiteral("2026-04-01 09:00:00"));
        else
            insert.bindNull(4);
        if (!insert.run(&error))
            return fail("rows", error);
    }
    if (!txn.commit(&error))
        return fail("rows", error);
    return true;
}

// Opens one report from three parts: the definition from the program directory, the record source
// for its kind over the campaign's Customers list, and the entry's database path. Returns null
// after printing the entry's item and the error at the first failure.
std::unique_ptr<report::Report> openReport(const reports::ReportEntry& entry,
                                           const QString& folder,
                                           db::Connection& master,
                                           db::Connection& lists,
                                           qint64 campaign)
{
    QString error;
    std::optional<report::ReportDefinition> def = report::loadDefinition(
        reports::definitionPath(QStringLiteral(PV_PROGRAM_DIR), entry), QLatin1String(entry.reportName), &error);
    if (!def) {
        fail(entry.item, error);
        return nullptr;
    }
    const std::optional<reports::ReportSource> source =
        reports::reportSource(entry.kind, master, lists, campaign, QStringLiteral("Customers"), &error);
    if (!source) {
        fail(entry.item, error);
        return nullptr;
    }
    std::unique_ptr<report::Report> report = report::Report::open(
        *def, reports::databasePath(folder, entry), source->recordSource, source->fields, {}, &error);
    if (!report)
        fail(entry.item, error);
    return report;
}

} // namespace

int main(int argc, char** argv)
{
    // With no X or Wayland display, the offscreen platform lets QGuiApplication start without a
    // screen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The databases and exported files live in a temporary folder that is removed when dir goes
    // out of scope.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const QString folder = dir.path();

    QElapsedTimer clock;
    clock.start();
    qint64 campaign = 0;
    if (!buildData(folder, &campaign))
        return 1;
    std::printf("list of %d rows (10%% bounced, 5%% unsubscribed, %d domains) built in %.1f s\n",
                listRows,
                domains,
                clock.elapsed() / 1000.0);

    // buildData's connections closed when it returned, so the databases are reopened here without
    // the create mode.
    db::Connection master;
    db::Connection lists;
    QString error;
    if (!master.open(folder + QStringLiteral("/velmoran.sto"), &error) ||
        !lists.open(folder + QStringLiteral("/velmoranlists.sto"), &error))
        return fail("open", error) ? 0 : 1;

    bench::printLoad("at the start");
    // Reset after the million-row build, so the printed peak covers only opening, painting and
    // exporting the reports.
    resetPeak();
    std::printf("\n%-28s %10s %8s %12s\n", "report", "rows", "pages", "first page");
    std::unique_ptr<report::Report> bounces;
    for (const reports::ReportEntry& entry : reports::reportTable()) {
        // Each printed time covers opening the report and painting its first page.
        clock.restart();
        std::unique_ptr<report::Report> report = openReport(entry, folder, master, lists, campaign);
        if (!report)
            return 1;
        // The preview's first page at 100 percent on a 96 dpi screen.
        QImage page(report->pageLayout().fullRectPixels(96).size(), QImage::Format_RGB32);
        // 96 dots per inch is 96 / 0.0254 ≈ 3779.5 dots per meter, rounded to 3780, which matches
        // the image's resolution to the 96 dpi page size.
        page.setDotsPerMeterX(qRound(96 / 0.0254));
        page.setDotsPerMeterY(qRound(96 / 0.0254));
        page.fill(Qt::white);
        QPainter painter(&page);
        if (!report::paintPage(painter, *report, 0, page, &error))
            return fail(entry.item, error) ? 0 : 1;
        painter.end();
        std::printf("%-28s %10lld %8d %10.2f s\n",
                    entry.item,
                    static_cast<long long>(report->rowCount()),
                    report->pageCount(),
                    clock.elapsed() / 1000.0);
        // Only the bounce report is kept for the export below; each other report is destroyed at
        // the end of its iteration.
        if (entry.kind == reports::ReportKind::Bounce)
            bounces = std::move(report);
    }

    std::printf("\nwhole bounce report exported:\n");
    const struct
    {
        report::ExportFormat format;
        const char* name;
    } formats[] = {
        {report::ExportFormat::Pdf, "PDF"},
        {report::ExportFormat::Rtf, "RTF"},
        {report::ExportFormat::Html, "HTML"},
        {report::ExportFormat::Text, "TXT"},
    };
    for (const auto& [format, name] : formats) {
        // Each format writes folder/bounces.pdf, .rtf, .html or .txt, and the size is printed in
        // decimal megabytes (bytes / 1e6).
        const QString path = folder + QStringLiteral("/bounces.") + QString::fromLatin1(name).toLower();
        clock.restart();
        if (!report::exportReport(*bounces, format, path, {}, &error))
            return fail(name, error) ? 0 : 1;
        std::printf("  %-5s %8.2f s  %8.1f MB\n", name, clock.elapsed() / 1000.0, QFileInfo(path).size() / 1e6);
    }
    // The peak since resetPeak, which includes the exports.
    std::printf("\npeak memory of the report work: %.0f MB\n", peakMegabytes());
    bench::printLoad("at the end");
    return 0;
}
