/*
 * Tests the reports window and the report pipeline behind it on a seeded Customers list. It covers
 * building a report from a definition and a data source, exporting it in four formats, finding
 * campaign log files, previewing, choosing among several lists, exporting from the preview and
 * loading rows asynchronously. The ReportsTest fixture copies the report definitions into the
 * program folder, opens both connections and makes four campaigns whose IDs the tests pass to
 * openWindow() or openReport(). Windows live as subwindows of the fixture's MDI area. Message
 * boxes are answered through the fixture's TestPrompt, and modal dialogs are handled by onModal
 * callbacks set before the click that opens them.
 */
#include "PostvaneFixture.h"
#include "common/core/Schema.h"
#include "common/widgets/CustomButton.h"
#include "platform/db/Statement.h"
#include "platform/report/ExportReaders.h"
#include "platform/report/Report.h"
#include "platform/report/ReportDefinition.h"
#include "platform/report/ReportExport.h"
#include "platform/report/ReportView.h"
#include "postvane/reports/LogFiles.h"
#include "postvane/reports/ReportLoad.h"
#include "postvane/reports/ReportSources.h"
#include "postvane/reports/frmReportExport.h"
#include "postvane/reports/frmReportPreview.h"
#include "postvane/reports/frmReportSelectList.h"
#include "postvane/reports/frmReports.h"
#include "support/ModalDialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

using reports::LogKind;
using reports::ReportKind;

namespace {

std::string text(const QString& s)
{
    return s.toStdString();
}

// Emits Click directly instead of simulating a mouse press, so handlers connected in this thread
// run before it returns.
void click(CustomButton* button)
{
    emit button->Click();
}

// Exactly one item must carry that exact text; none or several fails the test and returns before
// anything is selected.
void select(QListWidget* list, const QString& text)
{
    const QList<QListWidgetItem*> items = list->findItems(text, Qt::MatchExactly);
    ASSERT_EQ(items.size(), 1) << text.toStdString();
    list->setCurrentItem(items.first());
}

QStringList labels(const QListWidget* list)
{
    QStringList result;
    for (int i = 0; i < list->count(); ++i)
        result << list->item(i)->text();
    return result;
}

// Creates or truncates the file; the result is true only when it opened and every byte was
// written, and the default content is one CRLF-ended line.
bool touch(const QString& path, const QByteArray& bytes = "line\r\n")
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A row of the test list: address (null for Null), bounced, unsubscribed.
struct Row
{
    const char* address;
    bool bounced;
    bool unsubscribed;
};

// Ten rows cover edge cases: domains in mixed letter case, an address without '@', an empty
// string, a null, and addresses wrapped in HTML-like and RTF-like text that exports must show
// literally. Rows 1, 4 and 9 are bounced and rows 2, 4 and 10 unsubscribed, so each group has
// three.
constexpr Row customerRows[] = {
    {"ann@Example.org", true, false},
    {"bob@example.ORG", false, true},
    {"cy@example.org", false, false},
    {"dee@other.net", true, true},
    {"eve@Other.NET", false, false},
    {"nodomain", false, false},
    {"", false, false},
    {nullptr, false, false},
    {"<b>bold@markup.test", true, false},
    {"{\\rtf1 curly@markup.test}", false, true},
};

} // namespace

// A data folder with the list "Customers" above, campaigns on it, on several lists, on a list
// that is gone and on none, the report definitions in the program folder, and a state whose
// connections are open.
class ReportsTest : public PostvaneTest
{
protected:
    void SetUp() override
    {
        PostvaneTest::SetUp();
        seedDataFolder();
        const QString definitions = programFolder + QStringLiteral("/reports");
        ASSERT_TRUE(QDir().mkpath(definitions));
        // The definitions named in reportTable() are copied from PV_PROGRAM_DIR into
        // programFolder/reports before anything opens a report, and the logs folder is made for
        // the log tests.
        for (const reports::ReportEntry& entry : reports::reportTable())
            ASSERT_TRUE(QFile::copy(QStringLiteral(PV_PROGRAM_DIR "/reports/") + QLatin1String(entry.file),
                                    definitions + QLatin1Char('/') + QLatin1String(entry.file)))
                << entry.file;
        ASSERT_TRUE(QDir().mkpath(dataFile(QStringLiteral("logs"))));
        newState();
        state->setDataPath(dataPath());
        QString error;
        ASSERT_TRUE(state->masterConnection.open(dataFile(QStringLiteral("velmoran.sto")), &error)) << text(error);
        ASSERT_TRUE(state->listConnection.open(dataFile(QStringLiteral("velmoranlists.sto")), &error)) << text(error);
        // Customers and Partners are the only list tables, which is why the chooser later offers
        // exactly those two.
        for (const char* list : {"Customers", "Partners"})
            ASSERT_TRUE(schema::createListTable(state->listConnection, QLatin1String(list), &error)) << text(error);
        for (const Row& row : customerRows) {
            // A null address is bound as an invalid QVariant so it stays apart from the
            // empty-string row; each flag becomes a fixed stamp or stays empty.
            ASSERT_TRUE(db::execute(state->listConnection,
                                    QStringLiteral("insert into Customers (EmailAddress, BounceDate, UnsubscribeDate) "
                                                   "values (?, ?, ?)"),
                                    {row.address ? QVariant(QString::fromUtf8(row.address)) : QVariant(),
                                     row.bounced ? QVariant(QStringLiteral("2026-03-05 14:07:33")) : QVariant(),
                                     row.unsubscribed ? QVariant(QStringLiteral("2026-04-01 09:00:00")) : QVariant()},
                                    &error))
                << text(error);
        }
        // Spring uses Customers, Several has no single list but sets the multiple-lists flag as
        // -1, Gone names a list that was never created, and None has no list.
        spring = addCampaign(QStringLiteral("Spring"), QStringLiteral("Customers"));
        several = addCampaign(QStringLiteral("Several"), QString(), true);
        gone = addCampaign(QStringLiteral("Gone"), QStringLiteral("Vanished"));
        none = addCampaign(QStringLiteral("None"), QString());
        // Only Spring gets counts, 10 sent with 9 succeeded and 1 failed, which the summary report
        // must show.
        masterSql(QStringLiteral("update tblCampaigns set MessageCount=10, SuccessCount=9, FailedCount=1 "
                                 "where CampaignID=?"),
                  {spring});
    }

    void TearDown() override
    {
        for (QMdiSubWindow* sub : area.subWindowList())
            delete sub;
        PostvaneTest::TearDown();
    }

    qint64 addCampaign(const QString& name, const QString& list, bool multiple = false)
    {
        masterSql(
            QStringLiteral("insert into tblCampaigns (CampaignName, ListName, UseMultipleLists) values (?, ?, ?)"),
            {name, list.isEmpty() ? QVariant() : QVariant(list), multiple ? -1 : 0});
        // The ID is read back by name, so campaign names must differ within a test; an empty list
        // name is stored as NULL.
        return db::scalar(state->masterConnection,
                          QStringLiteral("select CampaignID from tblCampaigns where CampaignName=?"),
                          {name})
            .toLongLong();
    }

    // The report of that kind on Customers, as the reports window opens it.
    std::unique_ptr<report::Report> openReport(ReportKind kind, qint64 campaign)
    {
        // reportTable() is indexed by the enum's value, so its order must follow ReportKind.
        // Failures are recorded with EXPECT and give nullptr, which leaves the assertion to the
        // caller.
        const reports::ReportEntry& entry = reports::reportTable()[size_t(kind)];
        QString error;
        std::optional<report::ReportDefinition> def = report::loadDefinition(
            reports::definitionPath(programFolder, entry), QLatin1String(entry.reportName), &error);
        EXPECT_TRUE(def) << text(error);
        const std::optional<reports::ReportSource> source = reports::reportSource(
            kind, state->masterConnection, state->listConnection, campaign, QStringLiteral("Customers"), &error);
        EXPECT_TRUE(source) << text(error);
        if (!def || !source)
            return nullptr;
        std::unique_ptr<report::Report> report = report::Report::open(
            *def, reports::databasePath(dataPath(), entry), source->recordSource, source->fields, {}, &error);
        EXPECT_TRUE(report) << text(error);
        return report;
    }

    // Clicks Preview and waits for the report to be ready (it is prepared off the window's thread).
    static void previewAndWait(frmReports* window)
    {
        click(window->ui.cmdPreview);
        // isBusy stays true while the report is prepared; the wait gives up after 20 seconds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->isBusy(); }, 20000));
    }

    frmReports* openWindow(qint64 campaign, const QString& caption)
    {
        // The campaign is set on the state before the window is built, because the window reads it
        // from there. Window and subwindow both delete themselves on close, so tests that close
        // them keep only QPointer copies.
        state->currentCampaignId = campaign;
        auto* window = new frmReports(*state, caption);
        window->setAttribute(Qt::WA_DeleteOnClose);
        QMdiSubWindow* sub = area.addSubWindow(window);
        sub->setAttribute(Qt::WA_DeleteOnClose);
        sub->show();
        area.setActiveSubWindow(sub);
        return window;
    }

    QMdiArea area;
    TestPrompt prompts;
    qint64 spring = 0;
    qint64 several = 0;
    qint64 gone = 0;
    qint64 none = 0;
};

TEST_F(ReportsTest, eachReportsFiguresReachEveryExportFormat)
{
    area.show();
    // Rows of each report as "value|value", and texts every export must show (a pattern: the
    // readers lay cells out differently, so only white space may lie between caption and value).
    const struct
    {
        // Summary: 3 bounced and 3 unsubscribed come from customerRows, and 9 and 1 from Spring's
        // counts. Bounce and Unsubscribe list their rows' addresses in insertion order, with
        // letters as stored. Domain distribution lower-cases domains: rows 1 to 3 make 3 and rows
        // 4 and 5 make 2. Row 9 counts under its plain domain, row 10 keeps the closing brace as a
        // domain of its own, row 6 counts under its whole text, and the empty and null rows are
        // left out.
        ReportKind kind;
        QStringList rows;
        QStringList shown;
        QStringList absent;
    } cases[] = {
        {ReportKind::Summary,
         {},
         {"Spring",
          "Customers",
          R"(Bounced addresses in the list\s+3)",
          R"(Unsubscribed addresses in the list\s+3)",
          R"(Sent successfully\s+9)",
          R"(Failed\s+1)"},
         {}},
        {ReportKind::Bounce,
         {"ann@Example.org", "dee@other.net", "<b>bold@markup.test"},
         {"ann@Example\\.org", "dee@other\\.net", "<b>bold@markup\\.test"},
         {"bob@example", "cy@example"}},
        {ReportKind::Unsubscribe,
         {"bob@example.ORG", "dee@other.net", "{\\rtf1 curly@markup.test}"},
         {"bob@example\\.ORG", "dee@other\\.net", "\\{\\\\rtf1 curly@markup\\.test\\}"},
         {"ann@Example", "eve@Other"}},
        {ReportKind::DomainDistribution,
         {"example.org|3", "other.net|2", "markup.test|1", "markup.test}|1", "nodomain|1"},
         {R"(example\.org\s+3\b)", R"(other\.net\s+2\b)", R"(markup\.test\s+1\b)", R"(nodomain\s+1\b)"},
         {"Example\\.org", "Other\\.NET"}},
    };
    for (const auto& c : cases) {
        const reports::ReportEntry& entry = reports::reportTable()[size_t(c.kind)];
        SCOPED_TRACE(entry.item);
        const std::unique_ptr<report::Report> report = openReport(c.kind, spring);
        ASSERT_TRUE(report);
        // The summary has no rows to compare. For the others readRows is asked for the whole
        // range; the callback returns true to go on, joins every cell for domains and takes the
        // first cell otherwise.
        if (!c.rows.isEmpty()) {
            QStringList rows;
            ASSERT_TRUE(report->readRows(
                0,
                report->rowCount(),
                [&](const QStringList& row) {
                    rows << (c.kind == ReportKind::DomainDistribution ? row.join(QLatin1Char('|')) : row.first());
                    return true;
                },
                nullptr));
            EXPECT_EQ(rows, c.rows);
        }
        // Text output is read raw as UTF-8; each of the other formats goes through a reader that
        // gives back its plain text.
        const struct
        {
            report::ExportFormat format;
            const char* extension;
            std::optional<QString> (*read)(const QString&);
        } formats[] = {
            {report::ExportFormat::Pdf, ".pdf", pdfText},
            {report::ExportFormat::Rtf, ".rtf", rtfText},
            {report::ExportFormat::Html, ".html", htmlText},
            {report::ExportFormat::Text, ".txt", nullptr},
        };
        for (const auto& [format, extension, read] : formats) {
            SCOPED_TRACE(extension);
            const QString path = home.file(QLatin1String(entry.render) + QLatin1String(extension));
            QString error;
            ASSERT_TRUE(report::exportReport(*report, format, path, {}, &error)) << text(error);
            std::optional<QString> content;
            if (read) {
                content = read(path);
            } else {
                QFile file(path);
                if (file.open(QIODevice::ReadOnly))
                    content = QString::fromUtf8(file.readAll());
            }
            ASSERT_TRUE(content);
            // The heading check accepts either the entry's report name or the summary's title.
            EXPECT_TRUE(content->contains(QLatin1String(entry.reportName)) ||
                        content->contains(QLatin1String("Campaign Summary Report")));
            // Each pattern is tried as is and again with tabs removed, so a tab that a reader puts
            // inside a caption or value does not break the match.
            for (const QString& pattern : c.shown)
                EXPECT_TRUE(content->contains(QRegularExpression(pattern)) ||
                            QString(*content).remove(QLatin1Char('\t')).contains(QRegularExpression(pattern)))
                    << text(pattern) << "\n"
                    << text(*content);
            for (const QString& pattern : c.absent)
                EXPECT_FALSE(content->contains(QRegularExpression(pattern))) << text(pattern);
        }
    }
}

TEST_F(ReportsTest, logListsFindEachCampaignsFilesNewestFirst)
{
    // Each name carries a campaign number, a kind and a stamp. The expectations show the number
    // compared as a value, so 000007 and 7 both match 7 while 77 and 000017 do not. Letter case of
    // .txt does not matter, .log is not listed, a letter after the stamp is allowed, and notes.txt
    // is ignored.
    const char* files[] = {
        "CampaignID000007-LogFile-20090305140733.TXT",
        "CampaignID000007-LogFile-20100101000000.txt",
        "CampaignID000007-LogFile-20090305140733b.TXT",
        "CampaignID000017-LogFile-20110101000000.TXT",
        "CampaignID7-Success-20090305140733.TXT",
        "CampaignID77-Success-20120101000000.TXT",
        "CampaignID7-Failed-.TXT",
        "CampaignID1234567-LogFile-20130101000000.TXT",
        "CampaignID000007-LogFile-20140101000000.log",
        "notes.txt",
    };
    const QString logs = dataFile(QStringLiteral("logs"));
    for (const char* name : files)
        ASSERT_TRUE(touch(logs + QLatin1Char('/') + QLatin1String(name)));

    const auto names = [&](qint64 id, LogKind kind) {
        QStringList result;
        for (const reports::LogEntry& entry : reports::findLogFiles(logs, id, kind))
            result << entry.label + QLatin1Char(' ') + entry.fileName;
        return result;
    };
    // Of the two files with the same stamp, the b-suffixed name is expected first.
    EXPECT_EQ(names(7, LogKind::Campaign),
              QStringList({"2010-01-01 00:00:00 CampaignID000007-LogFile-20100101000000.txt",
                           "2009-03-05 14:07:33 CampaignID000007-LogFile-20090305140733b.TXT",
                           "2009-03-05 14:07:33 CampaignID000007-LogFile-20090305140733.TXT"}));
    EXPECT_EQ(names(7, LogKind::Success), QStringList({"2009-03-05 14:07:33 CampaignID7-Success-20090305140733.TXT"}));
    // The Failed file has no stamp, so its label is empty and the joined string starts with the
    // space.
    EXPECT_EQ(names(7, LogKind::Failed), QStringList({" CampaignID7-Failed-.TXT"}));
    // A seven-digit number needs no padding to match.
    EXPECT_EQ(names(1234567, LogKind::Campaign),
              QStringList({"2013-01-01 00:00:00 CampaignID1234567-LogFile-20130101000000.TXT"}));
    EXPECT_TRUE(names(8, LogKind::Campaign).isEmpty());

    // The window lists the labels, newest first, for the campaign of the moment.
    state->currentCampaignId = 7;
    frmReports window(*state, QStringLiteral("Seven"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Reports - Seven"));
    // The lists show only labels, so the two equal stamps appear as two equal entries.
    EXPECT_EQ(labels(window.ui.lbLogFiles),
              QStringList({"2010-01-01 00:00:00", "2009-03-05 14:07:33", "2009-03-05 14:07:33"}));
    EXPECT_EQ(labels(window.ui.lbSuccessLogs), QStringList({"2009-03-05 14:07:33"}));
    EXPECT_EQ(labels(window.ui.lbReports),
              QStringList({"Summary Report", "Bounce Report", "Unsubscribe Report", "Email Domain Distribution"}));
    // refresh reads the campaign from the state again and retitles the window; this campaign has
    // no success log, so that list empties.
    state->currentCampaignId = 1234567;
    window.refresh(QStringLiteral("Long"));
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Reports - Long"));
    EXPECT_EQ(labels(window.ui.lbLogFiles), QStringList({"2013-01-01 00:00:00"}));
    EXPECT_TRUE(labels(window.ui.lbSuccessLogs).isEmpty());
}

TEST_F(ReportsTest, previewRendersTheChosenReportAndRefusesWhatCannotBeReported)
{
    area.show();
    frmReports* window = openWindow(spring, QStringLiteral("Spring"));
    // With no report selected, Preview only gives a message and makes no preview.
    prompts.queue(QMessageBox::Ok);
    click(window->ui.cmdPreview);
    EXPECT_EQ(prompts.texts(), QStringList({"You must select a report"}));
    EXPECT_FALSE(window->preview());

    select(window->ui.lbReports, QStringLiteral("Bounce Report"));
    previewAndWait(window);
    ASSERT_TRUE(window->preview());
    // The Bounce report for Spring has three rows, all on one page at 100% zoom.
    EXPECT_EQ(window->preview()->render(), QStringLiteral("BounceDetailedReport"));
    report::ReportView* view = window->preview()->ui.VSPrinter1;
    EXPECT_EQ(view->zoom(), 100);
    EXPECT_EQ(view->pageCount(), 1);
    EXPECT_FALSE(view->pageImage().isNull());
    EXPECT_TRUE(view->pageError().isEmpty()) << text(view->pageError());
    ASSERT_TRUE(window->preview()->report());
    EXPECT_EQ(window->preview()->report()->rowCount(), 3);

    // A list that no longer exists and a campaign without a list are messages; the preview stays empty.
    const struct
    {
        qint64 campaign;
        const char* message;
    } refused[] = {
        {gone, "The list \"Vanished\" no longer exists."},
        {none, "No list was assigned to that campaign"},
    };
    for (const auto& [campaign, message] : refused) {
        SCOPED_TRACE(message);
        // The campaign changes on the state without a refresh; Preview reads it when clicked,
        // which gives these messages.
        state->currentCampaignId = campaign;
        const size_t before = prompts.prompts().size();
        prompts.queue(QMessageBox::Ok);
        // Activating the reports window first closes the preview left by the last step, so the
        // preview checked after the click is a new, empty one.
        area.setActiveSubWindow(qobject_cast<QMdiSubWindow*>(window->parentWidget()));
        click(window->ui.cmdPreview);
        ASSERT_EQ(prompts.prompts().size(), before + 1);
        EXPECT_EQ(prompts.prompts().back().text, QLatin1String(message));
        EXPECT_EQ(prompts.prompts().back().title, QStringLiteral("Error"));
        ASSERT_TRUE(window->preview());
        EXPECT_EQ(window->preview()->ui.VSPrinter1->pageCount(), 0);
    }

    // Activating the reports window closes the preview.
    QPointer<frmReportPreview> preview = window->preview();
    area.setActiveSubWindow(qobject_cast<QMdiSubWindow*>(window->parentWidget()));
    // The preview is deleted rather than hidden, so the QPointer becomes null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return preview.isNull(); }, 2000));
}

TEST_F(ReportsTest, severalListsAskWhichListTheReportCovers)
{
    area.show();
    frmReports* window = openWindow(several, QStringLiteral("Several"));
    select(window->ui.lbReports, QStringLiteral("Email Domain Distribution"));

    bool seen = false;
    // The sentinel means an empty listName after Cancel shows that the handler ran and that the
    // chooser gave no list.
    QString chosen = QStringLiteral("(not closed)");
    onModal<frmReportSelectList>(
        [&](frmReportSelectList* chooser) {
            click(chooser->ui.cmdCancel);
            chosen = chooser->listName();
        },
        &seen);
    // The handler registered above runs on the chooser this click opens, and seen records that it
    // did.
    click(window->ui.cmdPreview);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(chosen.isEmpty());
    ASSERT_TRUE(window->preview());
    // A cancelled choice still leaves a preview, but one with no pages.
    EXPECT_EQ(window->preview()->ui.VSPrinter1->pageCount(), 0);

    seen = false;
    QStringList offered;
    // The Ok answers the box from the first Select, made with nothing chosen; the chooser stays
    // open until the second Select with Customers chosen.
    prompts.queue(QMessageBox::Ok);
    onModal<frmReportSelectList>(
        [&](frmReportSelectList* chooser) {
            for (int i = 0; i < chooser->ui.clbList->count(); ++i)
                offered << chooser->ui.clbList->itemText(i);
            click(chooser->ui.cmdSelect); // nothing chosen yet: a message, the chooser stays
            chooser->ui.clbList->setCurrentIndex(chooser->ui.clbList->findText(QStringLiteral("Customers")));
            click(chooser->ui.cmdSelect);
            chosen = chooser->listName();
        },
        &seen);
    previewAndWait(window);
    EXPECT_TRUE(seen);
    EXPECT_EQ(prompts.texts(), QStringList({"You must make select a list"}));
    EXPECT_EQ(offered, QStringList({"Customers", "Partners"}));
    EXPECT_EQ(chosen, QStringLiteral("Customers"));
    ASSERT_TRUE(window->preview()->report());
    // Domain distribution over Customers gives the same five rows as in the direct export case.
    EXPECT_EQ(window->preview()->report()->rowCount(), 5);
}

TEST_F(ReportsTest, aLogFileIsPrintedAndItsExportOnlySaysWhereItLies)
{
    area.show();
    // The log name carries Spring's ID without padding, and its three lines include an empty one;
    // one page is expected.
    const QString name = QStringLiteral("CampaignID%1-Success-20260305140733.TXT").arg(spring);
    ASSERT_TRUE(touch(dataFile(QStringLiteral("logs/") + name), "first\r\n\r\nthird\r\n"));
    frmReports* window = openWindow(spring, QStringLiteral("Spring"));

    prompts.queue(QMessageBox::Ok);
    click(window->ui.cmdPreviewSuccessLog);
    EXPECT_EQ(prompts.texts(), QStringList({"You must select a log file to view"}));

    window->ui.lbSuccessLogs->setCurrentRow(0);
    click(window->ui.cmdPreviewSuccessLog);
    ASSERT_TRUE(window->preview());
    EXPECT_EQ(window->preview()->render(), QStringLiteral("SuccessLog"));
    EXPECT_EQ(window->preview()->ui.VSPrinter1->pageCount(), 1);

    prompts.queue(QMessageBox::Ok);
    // Exporting a log preview writes nothing and only names the file's path, which arrives as the
    // second box since the fixture's TestPrompt was made.
    click(window->preview()->ui.cmdExport);
    ASSERT_EQ(prompts.texts().size(), 2);
    EXPECT_EQ(prompts.texts().last(),
              QStringLiteral("This is a log file and already exists at:\r\n\r\n") +
                  dataFile(QStringLiteral("logs/") + name));
}

TEST_F(ReportsTest, exportDialogWritesTheReportAndReplacesAFileOnlyWhenTold)
{
    area.show();
    frmReports* window = openWindow(spring, QStringLiteral("Spring"));
    select(window->ui.lbReports, QStringLiteral("Unsubscribe Report"));
    previewAndWait(window);
    ASSERT_TRUE(window->preview());

    const QString target = home.file(QStringLiteral("unsubscribes.html"));
    ASSERT_TRUE(touch(target, "old"));
    // Records the suggested name, then picks format entry 2 and emits activated by hand, since
    // setCurrentIndex alone does not emit it. It then points the dialog at HOME with the existing
    // file's name and presses OK; a dialog still open after that is rejected so that its modal
    // loop ends.
    const auto exportOnce = [&](QMessageBox::StandardButton replace, QString* suggested) {
        bool seen = false;
        onModal<frmReportExport>(
            [&](frmReportExport* dialog) {
                *suggested = dialog->ui.txtFilename->text();
                dialog->ui.clbFileFormat->setCurrentIndex(2);
                emit dialog->ui.clbFileFormat->activated(2);
                dialog->setFolder(home.path());
                dialog->ui.txtFilename->setText(QStringLiteral("unsubscribes.html"));
                click(dialog->ui.cmdOK);
                if (dialog->isVisible())
                    dialog->reject();
            },
            &seen);
        // The first reply answers whether to replace the file; Yes also needs an Ok for the
        // completion box.
        prompts.queue(replace);
        if (replace == QMessageBox::Yes)
            prompts.queue(QMessageBox::Ok);
        click(window->preview()->ui.cmdExport);
        EXPECT_TRUE(seen);
    };

    QString suggested;
    exportOnce(QMessageBox::No, &suggested);
    // The suggestion is the render name, an underscore, 14 digits and .pdf, so PDF is the starting
    // format.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^UnsubscribeDetailedReport_\\d{14}\\.pdf$")).match(suggested).hasMatch())
        << text(suggested);
    EXPECT_TRUE(prompts.texts().last().contains(QLatin1String("already exists")));
    QFile kept(target);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    // Declining the replacement keeps the old bytes.
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
    kept.close();

    exportOnce(QMessageBox::Yes, &suggested);
    EXPECT_EQ(prompts.texts().last(), QStringLiteral("Report export complete"));
    const std::optional<QString> html = htmlText(target);
    ASSERT_TRUE(html);
    // The RTF-like address appears in the HTML as literal text.
    EXPECT_TRUE(html->contains(QLatin1String("{\\rtf1 curly@markup.test}")));
    // Nothing is left queued.
    EXPECT_EQ(prompts.pending(), 0);
}

TEST_F(ReportsTest, exportAfterACancelledListChoiceSaysNothingIsShownAndWritesNothing)
{
    area.show();
    frmReports* window = openWindow(several, QStringLiteral("Several"));
    select(window->ui.lbReports, QStringLiteral("Email Domain Distribution"));
    bool seen = false;
    onModal<frmReportSelectList>(
        [](frmReportSelectList* chooser) {
            chooser->ui.clbList->setCurrentIndex(chooser->ui.clbList->findText(QStringLiteral("Customers")));
            click(chooser->ui.cmdSelect);
        },
        &seen);
    // This first Preview on Customers succeeds, so a report exists before the cancelled choice
    // that must clear it.
    previewAndWait(window);
    ASSERT_TRUE(window->preview());
    ASSERT_TRUE(window->preview()->report());

    // Another report, its list chooser cancelled: the preview is empty, and so is the export.
    select(window->ui.lbReports, QStringLiteral("Bounce Report"));
    seen = false;
    onModal<frmReportSelectList>([](frmReportSelectList* chooser) { click(chooser->ui.cmdCancel); }, &seen);
    click(window->ui.cmdPreview);
    EXPECT_TRUE(seen);
    ASSERT_TRUE(window->preview());
    EXPECT_EQ(window->preview()->ui.VSPrinter1->pageCount(), 0);
    EXPECT_FALSE(window->preview()->report());

    bool exportOpened = false;
    // A 5 ms timer rejects any export dialog that becomes the active modal widget and records that
    // it did, so the test cannot hang if one opens.
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<frmReportExport*>(QApplication::activeModalWidget())) {
            exportOpened = true;
            dialog->reject();
        }
    });
    closer.start(5);
    prompts.queue(QMessageBox::Ok);
    click(window->preview()->ui.cmdExport);
    EXPECT_FALSE(exportOpened);
    ASSERT_FALSE(prompts.texts().isEmpty());
    // With no report, Export only gives the message and opens no dialog.
    EXPECT_TRUE(prompts.texts().last().startsWith("There is no report to export")) << text(prompts.texts().last());
}

TEST_F(ReportsTest, reportLoadReturnsAtOnceAndSignalsWhenTheRowsAreGathered)
{
    const reports::ReportEntry& entry = reports::reportTable()[size_t(ReportKind::Bounce)];
    QString error;
    std::optional<report::ReportDefinition> def =
        report::loadDefinition(reports::definitionPath(programFolder, entry), QLatin1String(entry.reportName), &error);
    ASSERT_TRUE(def) << text(error);
    const std::optional<reports::ReportSource> source = reports::reportSource(
        entry.kind, state->masterConnection, state->listConnection, spring, QStringLiteral("Customers"), &error);
    ASSERT_TRUE(source) << text(error);

    // The real Bounce source yields 3 rows; the same source with its SQL pointed at a missing
    // table must end in failed, with a reason.
    const struct
    {
        const char* name;
        QString recordSource;
        bool loads;
    } cases[] = {
        {"the list", source->recordSource, true},
        {"a table that is gone", QStringLiteral("SELECT EmailAddress FROM Vanished"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reports::ReportSource from = *source;
        from.recordSource = c.recordSource;
        // Each case has its own ReportLoad and its own connections, so signals from one case never
        // reach the other case's lambdas.
        reports::ReportLoad load(*def, reports::databasePath(dataPath(), entry), from, {});
        std::shared_ptr<report::Report> loaded;
        QString failure;
        bool signalled = false;
        QObject::connect(&load, &reports::ReportLoad::loaded, [&](std::shared_ptr<report::Report> r) {
            loaded = std::move(r);
            signalled = true;
        });
        QObject::connect(&load, &reports::ReportLoad::failed, [&](const QString& why) {
            failure = why;
            signalled = true;
        });
        load.start();
        EXPECT_FALSE(signalled); // the signal comes through the event loop, never inside start()
        ASSERT_TRUE(QTest::qWaitFor([&] { return signalled; }, 20000));
        // In each case exactly one of loaded or failure is set.
        EXPECT_EQ(bool(loaded), c.loads);
        EXPECT_EQ(failure.isEmpty(), c.loads);
        if (loaded) {
            EXPECT_EQ(loaded->rowCount(), 3);
        }
    }
}

TEST_F(ReportsTest, thePreviewFillsTheAreaWithEveryControlInSightAndEscClosesReports)
{
    area.show();
    // Each size opens a fresh window, previews the summary, and expects the preview to cover at
    // least 90% of the viewport's width and 80% of its height.
    for (const QSize size : {QSize(1024, 768), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        area.resize(size);
        frmReports* window = openWindow(spring, QStringLiteral("Spring"));
        select(window->ui.lbReports, QStringLiteral("Summary Report"));
        previewAndWait(window);
        QPointer<frmReportPreview> preview = window->preview();
        ASSERT_TRUE(preview);
        QApplication::processEvents();
        const QWidget* viewport = area.viewport();
        EXPECT_GE(preview->width(), viewport->width() * 9 / 10);
        EXPECT_GE(preview->height(), viewport->height() * 8 / 10);
        for (const QWidget* w : preview->findChildren<QWidget*>()) {
            // The page itself scrolls inside its view.
            if (!w->isVisible() || w->isWindow() || w->objectName() == QLatin1String("pageLabel") ||
                w->parentWidget()->objectName() == QLatin1String("pageLabel"))
                continue;
            // Each visible child is mapped into viewport coordinates and must lie wholly inside
            // it; top-level windows and the page label with its children are skipped.
            const QRect inArea(w->mapTo(viewport, QPoint(0, 0)), w->size());
            EXPECT_TRUE(viewport->rect().contains(inArea))
                << text(w->objectName()) << " " << w->metaObject()->className();
        }
        preview->close();
        // Waiting for the QPointer to go null lets the next step start with no preview open.
        ASSERT_TRUE(QTest::qWaitFor([&] { return preview.isNull(); }));

        QPointer<frmReports> reports = window;
        area.setActiveSubWindow(qobject_cast<QMdiSubWindow*>(window->parentWidget()));
        // Escape closes the reports window, which deletes itself on close, so its QPointer goes
        // null and the next size opens a new one.
        QTest::keyClick(window->ui.lbReports, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reports.isNull(); }));
    }
}
