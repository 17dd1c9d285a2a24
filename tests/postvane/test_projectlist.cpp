/*
 * Drives the campaign list window inside the main window over a seeded data folder, through its
 * buttons, keys, grid and two one-minute timers. The fixture seeds three campaigns, two mailing
 * lists and one content file, then start() builds the main window with the app's clock tied to a
 * fixture field that tests can move. Prompts are answered from queues filled before each command.
 * Launched programs are recorded by the fixture's launcher, not run. Most tests end by checking
 * that both timers run again, since commands pause them while their boxes or dialogs are open.
 */
#include "PostvaneFixture.h"
#include "common/core/RunProgress.h"
#include "common/core/Schema.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "platform/db/Statement.h"
#include "platform/proc/LockFile.h"
#include "postvane/IntervalTimer.h"
#include "postvane/campaigns/CampaignCommands.h"
#include "postvane/campaigns/ScheduleTime.h"
#include "postvane/campaigns/frmSchedule.h"
#include "postvane/campaigns/frmScheduleCheckAtStartup.h"
#include "postvane/ui/frmMainForm.h"
#include "postvane/ui/frmProjectList.h"
#include "support/ModalDialog.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace {

// A TestPrompt that also notes, at every box, whether either timer of the window was running.
class TimerWatchingPrompt : public TestPrompt
{
public:
    // Notes whether either timer was active when the box came up, then answers from the base
    // queue; a recorded false means both timers were stopped.
    PromptAnswer answer(QWidget* parent, const PromptRequest& request) override
    {
        // With no list attached nothing is recorded, and the answer is the same as a plain
        // TestPrompt's.
        if (list)
            runningAtPrompt.push_back(list->scheduleTimer()->isActive() || list->responseTimer()->isActive());
        return TestPrompt::answer(parent, request);
    }
    // Set by the test after start(), because the window does not exist before then.
    frmProjectList* list = nullptr;
    // One entry per box, in the order the boxes appeared.
    std::vector<bool> runningAtPrompt;
};

} // namespace

// A data folder with three campaigns (Spring can run: From address, a list of three sendable
// rows, a content file, an SMTP server), a fixed clock and the main window started over it.
class ProjectListTest : public PostvaneTest
{
protected:
    // Spring stays unscheduled because addCampaign leaves its start date and time empty; Summer
    // gets a repeating schedule (RepeatEvery set) and Autumn a one-time schedule at the same
    // moment.
    void SetUp() override
    {
        PostvaneTest::SetUp();
        seedDataFolder();
        // The SMTP server set here is one of the things Spring needs in order to run.
        masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1, SMTPServer='smtp.example.org'"));
        spring = addCampaign(QStringLiteral("Spring"));
        summer = addCampaign(QStringLiteral("Summer"));
        autumn = addCampaign(QStringLiteral("Autumn"));
        // Every campaign gets the same sender and the Customers list, but only Spring gets a
        // content file below.
        masterSql(QStringLiteral("update tblCampaigns set FromAddress='me@example.org', ListName='Customers'"));
        masterSql(QStringLiteral("update tblCampaigns set StartDate='5/14/2030', StartTime='08:30 AM', RepeatEvery=2 "
                                 "where CampaignID=?"),
                  {summer});
        masterSql(QStringLiteral("update tblCampaigns set StartDate='5/14/2030', StartTime='08:30 AM' "
                                 "where CampaignID=?"),
                  {autumn});

        // The lists file holds one table per list; Alpha is created after Customers so that the
        // list box's sorting can be seen.
        db::Connection lists;
        QString error;
        ASSERT_TRUE(lists.open(dataFile(QStringLiteral("velmoranlists.sto")), &error)) << error.toStdString();
        for (const char* name : {"Customers", "Alpha"})
            ASSERT_TRUE(schema::createListTable(lists, QString::fromLatin1(name), &error)) << error.toStdString();
        // These three rows are what the run confirmation counts as 3 emails.
        for (const char* address : {"a@x.org", "b@x.org", "c@x.org"})
            ASSERT_TRUE(db::execute(lists,
                                    QStringLiteral("insert into \"Customers\" (EmailAddress) values (?)"),
                                    {QString::fromLatin1(address)},
                                    &error))
                << error.toStdString();
        // The content folder has to exist before a file inside it can be opened for writing.
        ASSERT_TRUE(QDir().mkpath(dataFile(QStringLiteral("content"))));
        QFile content(campaigns::contentFilePath(dataPath(), spring));
        ASSERT_TRUE(content.open(QIODevice::WriteOnly));
        // The QFile is closed when it goes out of scope at the end of SetUp, so the content is on
        // disk before any test starts.
        content.write("<p>Hello</p>");
    }

    void TearDown() override
    {
        window.reset();
        PostvaneTest::TearDown();
    }

    // Builds the main window over a fresh state. The clock lambda captures this and returns the
    // clock field on every call, so a test that moves clock afterwards also moves the app's time,
    // as the response-check test does.
    void start()
    {
        AppState& s = newState();
        s.services.now = [this] { return clock; };
        window = std::make_unique<frmMainForm>(s);
        // A load that reports ended means the app stopped during startup and left no campaign list
        // to test.
        ASSERT_FALSE(window->load().ended);
        list = window->projectList();
        ASSERT_NE(list, nullptr);
    }

    // Inserts with an empty StartDate and StartTime so the campaign starts unscheduled, then reads
    // the id back by name, which relies on the seeded names being distinct.
    qint64 addCampaign(const QString& name)
    {
        masterSql(QStringLiteral("insert into tblCampaigns (CampaignName, StartDate, StartTime) values (?, '', '')"),
                  {name});
        return masterValue(QStringLiteral("select CampaignID from tblCampaigns where CampaignName=?"), {name})
            .toLongLong();
    }
    // Opens a new connection to the master file on each call, so the value read includes whatever
    // the window has written by then.
    QVariant masterValue(const QString& sql, const QVariantList& params = {})
    {
        db::Connection conn;
        EXPECT_TRUE(conn.open(dataFile(QStringLiteral("velmoran.sto"))));
        return db::scalar(conn, sql, params);
    }
    QString column(qint64 id, const char* name)
    {
        // The column name is pasted into the SQL text rather than bound, because a column cannot
        // be a query parameter.
        return masterValue(QStringLiteral("select %1 from tblCampaigns where CampaignID=?").arg(QLatin1String(name)),
                           {id})
            .toString();
    }

    Grid* grid() const { return list->grid(); }
    // The grid row (from 1) that shows the campaign; 0 when none.
    int rowOf(qint64 id) const
    {
        // Grid rows are counted from 1 here, so the loop runs to rowCount inclusive.
        for (int row = 1; row <= grid()->rowCount(); ++row) {
            if (grid()->value(row, QStringLiteral("CampaignID")).toLongLong() == id)
                return row;
        }
        return 0;
    }
    QString gridValue(qint64 id, const char* field) const
    {
        return grid()->value(rowOf(id), QString::fromLatin1(field)).toString();
    }
    QStringList names() const
    {
        QStringList all;
        for (int row = 1; row <= grid()->rowCount(); ++row)
            all << grid()->value(row, QStringLiteral("CampaignName")).toString();
        return all;
    }
    void select(qint64 id)
    {
        const int row = rowOf(id);
        ASSERT_GT(row, 0);
        // rowOf counts from 1 but selectRow takes a 0-based index; the campaign on grid row 2 is
        // selected as index 1.
        grid()->selectRow(row - 1);
    }
    // Gives the id of the first selected row, scanning from the top, or nothing when no row is
    // selected.
    std::optional<qint64> selectedId() const
    {
        for (int row = 1; row <= grid()->rowCount(); ++row) {
            if (grid()->isRowSelected(row))
                return grid()->value(row, QStringLiteral("CampaignID")).toLongLong();
        }
        return std::nullopt;
    }
    void click(const char* button)
    {
        auto* b = list->findChild<CustomButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        // Clicks 5 pixels in from the button's top-left corner, which lands inside the button.
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    }
    // True only when both timers are active; a single paused timer makes it false.
    bool timersRunning() const { return list->scheduleTimer()->isActive() && list->responseTimer()->isActive(); }
    // Formats a date in the state's date order, so the expected schedule text matches what the
    // window writes.
    QString dateText(const QDate& date) const { return campaigns::scheduleDateText(date, state->dateOrder); }

    // The time the app treats as now; the seeded schedules for Summer and Autumn lie after it.
    QDateTime clock{QDate(2026, 3, 10), QTime(14, 30, 0)};
    qint64 spring = 0;
    qint64 summer = 0;
    qint64 autumn = 0;
    std::unique_ptr<frmMainForm> window;
    frmProjectList* list = nullptr;
};

// Spring's Schedule is empty because it has no start date, and only Summer's text ends in
// Repeatable because only Summer has RepeatEvery set.
TEST_F(ProjectListTest, listsTheCampaignsWithTheirSchedulesButtonsListsAndRunningTimers)
{
    TestPrompt prompt;
    start();
    EXPECT_EQ(list->windowTitle(), QStringLiteral("Postvane"));
    auto* frame = qobject_cast<QMdiSubWindow*>(list->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_FALSE(frame->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_EQ(grid()->objectName(), QStringLiteral("GridEX1"));
    EXPECT_EQ(grid()->rowCount(), 3);
    QStringList captions;
    for (int c = 0; c < 5; ++c)
        captions << grid()->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(captions, (QStringList{"ID", "Campaign Name", "List", "Last Run", "Schedule"}));
    EXPECT_EQ(gridValue(spring, "Schedule"), QString());
    EXPECT_EQ(gridValue(summer, "Schedule"), QStringLiteral("5/14/2030 08:30 AM Repeatable"));
    EXPECT_EQ(gridValue(autumn, "Schedule"), QStringLiteral("5/14/2030 08:30 AM"));
    EXPECT_EQ(gridValue(spring, "ListName"), QStringLiteral("Customers"));

    // Each command button with its expected tooltip; every one of them is also expected to be in
    // mode 1.
    constexpr std::pair<const char*, const char*> buttons[] = {
        {"cmdNew", "Create new campaign"},
        {"cmdEdit", "Edit selected campaign"},
        {"cmdDelete", "Delete selected campaign"},
        {"cmdCopy", "Copy selected campaign"},
        {"cmdRename", "Rename selected campaign"},
        {"cmdSchedule", "Schedule selected campaign"},
        {"cmdReports", "View report for selected campaign"},
        {"cmdRun", "Run selected campaign"},
    };
    for (const auto& [name, tip] : buttons) {
        SCOPED_TRACE(name);
        auto* b = list->findChild<CustomButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->toolTip(), QString::fromLatin1(tip));
        EXPECT_EQ(b->buttonMode(), 1);
    }

    // The list box sorts, and its first list is selected at load.
    auto* lists = list->findChild<QListWidget*>(QStringLiteral("lbLists"));
    ASSERT_NE(lists, nullptr);
    // Alpha comes first although Customers was created first, which shows that the list box sorts
    // by name.
    ASSERT_EQ(lists->count(), 2);
    EXPECT_EQ(lists->item(0)->text(), QStringLiteral("Alpha"));
    EXPECT_EQ(lists->currentRow(), 0);

    // An interval of 60000 milliseconds is one minute, for both timers.
    for (IntervalTimer* timer : {list->scheduleTimer(), list->responseTimer()}) {
        EXPECT_TRUE(timer->isActive());
        EXPECT_EQ(timer->interval(), 60000);
    }
    EXPECT_EQ(list->scheduleTimer()->objectName(), QStringLiteral("ScheduleCheck"));
    EXPECT_EQ(list->responseTimer()->objectName(), QStringLiteral("timerCheckBounced"));
    // A normal load shows no box at all.
    EXPECT_TRUE(prompt.prompts().empty());
}

// Runs the selected campaign and checks the confirmation, the launch request and the key shortcut.
TEST_F(ProjectListTest, runStartsSenderForTheSelectedRowAfterItsChecks)
{
    TimerWatchingPrompt prompt;
    start();
    prompt.list = list;
    select(spring);
    // Yes to the single confirmation lets the sender launch.
    prompt.queue(QMessageBox::Yes);
    click("cmdRun");
    ASSERT_EQ(prompt.prompts().size(), 1u);
    // The figure 3 comes from the three rows seeded into Customers.
    EXPECT_EQ(prompt.prompts()[0].text, QStringLiteral("You are about to send 3 email(s). Do you want to continue?"));
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Run Campaign Confirmation"));
    // The single false shows that both timers were stopped while the confirmation was open.
    EXPECT_EQ(prompt.runningAtPrompt, std::vector<bool>{false});
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].program, programFolder + QStringLiteral("/sender"));
    // The argument is the campaign id padded with zeros to six digits plus a trailing 0; an id of
    // 42 gives 0000420.
    EXPECT_EQ(launcher.requests[0].arguments,
              QStringList{QStringLiteral("%1").arg(spring, 6, 10, QLatin1Char('0')) + "0"});
    EXPECT_EQ(launcher.requests[0].workingFolder, dataPath());
    EXPECT_EQ(state->currentCampaignId, spring);
    EXPECT_EQ(selectedId(), std::optional<qint64>(spring));
    EXPECT_TRUE(timersRunning());

    // Alt+U runs the same command, Ctrl held as well or not; U alone does nothing.
    QTest::keyClick(grid(), Qt::Key_U);
    // No is queued for the Alt+Ctrl+U press: its box appears, but nothing launches, so the launch
    // count stays at one.
    prompt.queue(QMessageBox::No);
    QTest::keyClick(grid(), Qt::Key_U, Qt::AltModifier | Qt::ControlModifier);
    // Two boxes in all show that the bare U press asked nothing, while Alt+Ctrl+U asked again.
    EXPECT_EQ(prompt.prompts().size(), 2u);
    EXPECT_EQ(launcher.requests.size(), 1u);
    EXPECT_TRUE(timersRunning());
}

// A running campaign's figures show under the commands; when its run ends, the grid shows its new
// Last Run without the window being activated again.
TEST_F(ProjectListTest, showsARunningCampaignAndItsNewLastRunWhenItEnds)
{
    TestPrompt prompt;
    start();
    auto* running = list->findChild<QLabel*>(QStringLiteral("lblRunning"));
    ASSERT_NE(running, nullptr);
    // The figures are written into the data folder, and refreshRuns reads them back from there.
    RunProgress progress;
    progress.campaignId = spring;
    progress.campaignName = QStringLiteral("Spring");
    progress.sent = 1;
    progress.left = 2;
    progress.perHour = 3600;
    // 120 seconds is shown as about 2 minutes, and 3600 an hour as 3,600 an hour.
    progress.secondsLeft = 120;
    EXPECT_EQ(gridValue(spring, "LastRunOn"), QString());
    ASSERT_TRUE(writeRunProgress(dataPath(), progress));
    // The figures exist, but no sender holds the campaign's title, so the label stays empty.
    list->refreshRuns();
    EXPECT_EQ(running->text(), QString()) << "no sender holds the campaign's title";
    {
        // The title is held only inside this block; leaving the block drops the hold, and the next
        // refresh treats that as the run having ended.
        const auto title = proc::holdTitle(dataPath(), QStringLiteral("Velmoran Sender %1").arg(spring));
        ASSERT_TRUE(title);
        list->refreshRuns();
        EXPECT_EQ(running->text(),
                  QStringLiteral("Sending \u201cSpring\u201d: 1 sent, 0 failed, 2 left (3,600 an hour, about 2 "
                                 "minutes left)"));
        // The run's times are written while the run is still shown, so only a reload after the run
        // ends can put them into the grid.
        masterSql(QStringLiteral("update tblCampaigns set LastRunOn='2026-03-10 14:31:00', "
                                 "LastRunEndDateTime='2026-03-10 14:32:00' where CampaignID=?"),
                  {spring});
    }
    list->refreshRuns();
    EXPECT_EQ(running->text(), QString());
    EXPECT_FALSE(gridValue(spring, "LastRunOn").isEmpty());
    EXPECT_TRUE(prompt.prompts().empty());
}

// Renames Summer through the button and checks the stored name, the grid and the selection.
TEST_F(ProjectListTest, renameThroughTheButtonStoresTheNameAndSelectsTheRow)
{
    TestPrompt prompt;
    start();
    select(summer);
    // The apostrophe checks that the name is stored exactly as typed.
    prompt.queueText(QStringLiteral("O'Brien Offer"));
    click("cmdRename");
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Rename Campaign"));
    // The rename box is filled in with the current name.
    EXPECT_EQ(prompt.prompts()[0].defaultText, QStringLiteral("Summer"));
    EXPECT_EQ(column(summer, "CampaignName"), QStringLiteral("O'Brien Offer"));
    EXPECT_EQ(gridValue(summer, "CampaignName"), QStringLiteral("O'Brien Offer"));
    // After the reload, the renamed row is selected again.
    EXPECT_EQ(selectedId(), std::optional<qint64>(summer));
    EXPECT_TRUE(timersRunning());
}

TEST_F(ProjectListTest, copyThroughTheButtonAddsTheCopyAsTheCurrentRow)
{
    TestPrompt prompt;
    start();
    select(spring);
    // A taken name is refused and asked again.
    prompt.queueText(QStringLiteral("summer")).queue(QMessageBox::Ok).queueText(QStringLiteral("Spring again"));
    // Lowercase summer is refused although the stored name is Summer, so the check ignores case;
    // Ok answers the refusal, and the third answer is accepted.
    click("cmdCopy");
    EXPECT_EQ(
        prompt.texts(),
        (QStringList{"Copy 'Spring' to:", "The new campaign name you specificed already exists", "Copy 'Spring' to:"}));
    ASSERT_EQ(grid()->rowCount(), 4);
    const qint64 copy =
        masterValue(QStringLiteral("select CampaignID from tblCampaigns where CampaignName='Spring again'"))
            .toLongLong();
    // value without a row reads the current row, which must be the new copy.
    EXPECT_EQ(grid()->value(QStringLiteral("CampaignID")).toLongLong(), copy);
    // A content file exists under the copy's own id.
    EXPECT_TRUE(QFileInfo::exists(campaigns::contentFilePath(dataPath(), copy)));
    EXPECT_TRUE(timersRunning());
}

TEST_F(ProjectListTest, deleteThroughTheButtonAsksFirst)
{
    TimerWatchingPrompt prompt;
    start();
    prompt.list = list;
    select(autumn);
    // The first click is answered No and leaves three rows; the second is answered Yes.
    prompt.queue(QMessageBox::No).queue(QMessageBox::Yes);
    click("cmdDelete");
    EXPECT_EQ(grid()->rowCount(), 3);
    click("cmdDelete");
    EXPECT_EQ(names(), (QStringList{"Spring", "Summer"}));
    // The campaign is gone from the master data, not just from the grid.
    EXPECT_EQ(masterValue(QStringLiteral("select count(*) from tblCampaigns where CampaignID=?"), {autumn}).toInt(), 0);
    ASSERT_EQ(prompt.prompts().size(), 2u);
    EXPECT_EQ(prompt.prompts()[0].text, QStringLiteral("Are you sure you want to delete this Campaign?"));
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Delete Verification"));
    // Both timers were off while each question was open, and run again after the commands.
    EXPECT_EQ(prompt.runningAtPrompt, (std::vector<bool>{false, false}));
    EXPECT_TRUE(timersRunning());

    // Without a selected row the command says so.
    grid()->clearSelection();
    // Only an Ok is queued, so this click is expected to show just the error box.
    prompt.queue(QMessageBox::Ok);
    click("cmdDelete");
    EXPECT_EQ(prompt.prompts().back().text, QStringLiteral("You must select a campaign to delete"));
    EXPECT_EQ(prompt.prompts().back().icon, QMessageBox::Critical);
    EXPECT_TRUE(timersRunning());
}

// Sets Spring's schedule through the dialog and checks that the timers are paused only while it is
// open.
TEST_F(ProjectListTest, scheduleOpensTheDialogWithTheTimersPausedAndShowsTheNewSchedule)
{
    TestPrompt prompt;
    start();
    select(spring);
    bool seen = false;
    bool pausedMeanwhile = false;
    onModal<frmSchedule>(
        [&](frmSchedule* dialog) {
            // Runs while the modal dialog is open, so it sees the timers in their state during the
            // dialog.
            pausedMeanwhile = !list->scheduleTimer()->isActive() && !list->responseTimer()->isActive();
            EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Schedule - Spring"));
            // A 24-hour entry; the stored time is expected to be 02:05 PM.
            dialog->controls().txtStartTime->setText(QStringLiteral("14:05"));
            dialog->controls().MonthView1->setSelectedDate(QDate(2026, 3, 12));
            QTest::mouseClick(dialog->controls().cmdOK, Qt::LeftButton, {}, QPoint(5, 5));
        },
        &seen);
    // The handler is registered before the click that opens the dialog; seen turns true once the
    // handler has run.
    click("cmdSchedule");
    EXPECT_TRUE(seen);
    EXPECT_TRUE(pausedMeanwhile);
    EXPECT_EQ(column(spring, "StartTime"), QStringLiteral("02:05 PM"));
    // The Schedule text joins the date, in the state's order, with the 12-hour time.
    EXPECT_EQ(gridValue(spring, "Schedule"), dateText(QDate(2026, 3, 12)) + QStringLiteral(" 02:05 PM"));
    EXPECT_EQ(selectedId(), std::optional<qint64>(spring));
    EXPECT_TRUE(timersRunning());
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(ProjectListTest, aCommandThatFailsStillResumesTheTimers)
{
    TestPrompt prompt;
    start();
    select(summer);
    // The campaign vanished behind the grid's back: Rename cannot read it.
    masterSql(QStringLiteral("delete from tblCampaigns where CampaignID=?"), {summer});
    // Ok answers the error box that Rename shows.
    prompt.queue(QMessageBox::Ok);
    click("cmdRename");
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_TRUE(prompt.prompts()[0].text.contains(QStringLiteral("Campaign %1 does not exist").arg(summer)));
    EXPECT_TRUE(timersRunning());
    // The same message is expected in the trace log under the data folder's debug folder.
    QFile trace(dataFile(QStringLiteral("debug/trace.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains(QStringLiteral("Campaign %1 does not exist").arg(summer).toUtf8()));
}

TEST_F(ProjectListTest, reloadsAndLayoutsThatFailSayWhyOncePerFault)
{
    TestPrompt prompt;
    start();
    // With the table renamed away, every reload fails with the same fault.
    masterSql(QStringLiteral("alter table tblCampaigns rename to tblCampaignsAway"));
    prompt.queue(QMessageBox::Ok);
    list->LoadProjectList();
    list->LoadProjectList(); // the same fault again: no second box
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_TRUE(prompt.prompts()[0].text.startsWith(QStringLiteral("The campaigns could not be read:")));
    // The message carries the database error text, which names the missing table.
    EXPECT_TRUE(prompt.prompts()[0].text.contains(QStringLiteral("tblCampaigns")));
    // The table is put back so that the layout step below runs against a working database.
    masterSql(QStringLiteral("alter table tblCampaignsAway rename to tblCampaigns"));

    // A folder where the layout file belongs: the layout cannot be written.
    ASSERT_TRUE(QDir().mkpath(programFolder + QStringLiteral("/pl.dat")));
    // The layout failure is a new fault, so its box shows even though the reload fault already
    // showed one.
    prompt.queue(QMessageBox::Ok);
    list->saveLayout();
    ASSERT_EQ(prompt.prompts().size(), 2u);
    EXPECT_TRUE(prompt.prompts()[1].text.startsWith(QStringLiteral("The campaign list's layout could not be saved:")));
}

TEST_F(ProjectListTest, editAndReportsOpenTheirWindowsAndComingBackReloads)
{
    TestPrompt prompt;
    start();
    select(summer);
    // Row activation (Enter on a row, or a double click) is the Edit command.
    QTest::keyClick(grid(), Qt::Key_Return);
    // Activating a row sets the current campaign before the editor opens.
    EXPECT_EQ(state->currentCampaignId, summer);
    QMdiSubWindow* editor = nullptr;
    // The editor is found among the MDI sub-windows by its widget's object name.
    for (QMdiSubWindow* sub : window->mdiArea()->subWindowList()) {
        if (sub->widget()->objectName() == QLatin1String("frmProjectDetail"))
            editor = sub;
    }
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(window->mdiArea()->activeSubWindow(), editor);
    // The timers keep running while the editor window is open.
    EXPECT_TRUE(timersRunning());

    // Changed meanwhile; activating the campaign list shows it with Summer selected again.
    masterSql(QStringLiteral("update tblCampaigns set CampaignName='Summer Sale' where CampaignID=?"), {summer});
    // With the selection cleared, a selected Summer afterwards can only come from the reload.
    grid()->clearSelection();
    // Making the list's sub-window active is what reloads it; no reload is called directly.
    window->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(list->parentWidget()));
    EXPECT_EQ(gridValue(summer, "CampaignName"), QStringLiteral("Summer Sale"));
    EXPECT_EQ(selectedId(), std::optional<qint64>(summer));

    click("cmdReports");
    ASSERT_NE(window->mdiArea()->activeSubWindow(), nullptr);
    // The reports title carries the changed name, so the reports window used the reloaded row.
    EXPECT_EQ(window->mdiArea()->activeSubWindow()->widget()->windowTitle(), QStringLiteral("Reports - Summer Sale"));
    EXPECT_TRUE(prompt.prompts().empty());
}

// A button with the keyboard focus is pressed by Space and by Return, as in every dialog.
TEST_F(ProjectListTest, focusedButtonsTakeSpaceAndReturn)
{
    TestPrompt prompt;
    start();
    select(summer);
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return}) {
        SCOPED_TRACE(key);
        // The list is made active on each pass, because the previous pass left the reports window
        // active.
        window->mdiArea()->setActiveSubWindow(qobject_cast<QMdiSubWindow*>(list->parentWidget()));
        auto* reports = list->findChild<CustomButton*>(QStringLiteral("cmdReports"));
        ASSERT_NE(reports, nullptr);
        reports->setFocus();
        QTest::keyClick(reports, key);
        ASSERT_NE(window->mdiArea()->activeSubWindow(), nullptr);
        EXPECT_EQ(window->mdiArea()->activeSubWindow()->widget()->windowTitle(), QStringLiteral("Reports - Summer"));
        // The reports window is closed so that the next key has to open a new one.
        window->mdiArea()->activeSubWindow()->close();
    }
}

TEST_F(ProjectListTest, newByItsShortcutWithCtrlAlsoHeld)
{
    TestPrompt prompt;
    start();
    // N without modifiers asks nothing.
    QTest::keyClick(grid(), Qt::Key_N);
    EXPECT_TRUE(prompt.prompts().empty());
    // A cancelled name box creates no campaign, so the grid keeps three rows.
    prompt.queue(PromptAnswer::cancelled());
    QTest::keyClick(grid(), Qt::Key_N, Qt::AltModifier | Qt::ControlModifier);
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].text, QStringLiteral("Please enter the name of the new Campaign"));
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("New Campaign"));
    EXPECT_EQ(grid()->rowCount(), 3);
    EXPECT_TRUE(timersRunning());
}

TEST_F(ProjectListTest, timerTicksStartADueCampaignAndMailsift)
{
    TestPrompt prompt;
    start();
    // Spring is now due today at 02:00 PM, earlier than the clock's 14:30, so one tick finds it
    // due.
    masterSql(QStringLiteral("update tblCampaigns set StartDate=?, StartTime='02:00 PM' where CampaignID=?"),
              {dateText(clock.date()), spring});
    // fire() runs the tick directly instead of waiting out the one-minute interval.
    list->scheduleTimer()->fire();
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].program, programFolder + QStringLiteral("/sender"));
    EXPECT_EQ(launcher.requests[0].arguments,
              QStringList{QStringLiteral("%1").arg(spring, 6, 10, QLatin1Char('0')) + "0"});
    // A one-time schedule is cleared, and the grid shows it at once.
    EXPECT_EQ(column(spring, "StartTime"), QString());
    EXPECT_EQ(gridValue(spring, "Schedule"), QString());
    // The schedule timer is still active after starting a campaign.
    EXPECT_TRUE(list->scheduleTimer()->isActive());

    // Nothing else is due.
    list->scheduleTimer()->fire();
    // Summer and Autumn are scheduled after the clock and Spring's time was cleared, so this tick
    // launches nothing.
    EXPECT_EQ(launcher.requests.size(), 1u);

    // The response check: the first tick only notes the time, a tick past the cycle starts mailsift.
    masterSql(QStringLiteral("update tblConfiguration set EnableBouncedEmail=-1, POPCycleMinutes=5"));
    // With the check enabled and a 5-minute cycle, this first tick only records the clock as the
    // last check.
    list->responseTimer()->fire();
    EXPECT_EQ(list->responseCheck().lastResponseCheck(), std::optional<QDateTime>(clock));
    // Six minutes is past the five-minute cycle, so the next tick launches mailsift.
    clock = clock.addSecs(6 * 60);
    list->responseTimer()->fire();
    ASSERT_EQ(launcher.requests.size(), 2u);
    EXPECT_EQ(launcher.requests[1].program, programFolder + QStringLiteral("/mailsift"));
    EXPECT_TRUE(list->responseTimer()->isActive());

    // Paused timers do not tick.
    list->ControlTimers(false);
    // A second pause followed by one resume still leaves both timers running, so pauses are not
    // counted.
    list->ControlTimers(false);
    masterSql(QStringLiteral("update tblCampaigns set StartDate=?, StartTime='02:00 PM' where CampaignID=?"),
              {dateText(clock.date()), summer});
    // Summer is due by now, but a tick from the paused timer launches nothing.
    list->scheduleTimer()->fire();
    EXPECT_EQ(launcher.requests.size(), 2u);
    list->ControlTimers(true);
    EXPECT_TRUE(timersRunning());
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(ProjectListTest, startUpWithAMissedScheduleShowsTheDialogBeforeTheCampaignList)
{
    // Spring's one-time schedule lies well before the clock, so it counts as missed at startup.
    masterSql(QStringLiteral("update tblCampaigns set StartDate='1/1/2020', StartTime='08:00 AM' where CampaignID=?"),
              {spring});
    TestPrompt prompt;
    bool seen = false;
    // Starts true, so the check below fails unless the handler runs and finds no campaign list
    // yet.
    bool listShown = true;
    onModal<frmScheduleCheckAtStartup>(
        [&](frmScheduleCheckAtStartup* dialog) {
            listShown = window->projectList() != nullptr;
            ASSERT_EQ(dialog->lbList()->count(), 1);
            EXPECT_EQ(dialog->lbList()->item(0)->text(), QStringLiteral("Spring"));
            // Each missed campaign is offered unticked.
            EXPECT_EQ(dialog->lbList()->item(0)->checkState(), Qt::Unchecked);
            QTest::mouseClick(dialog->cmdContinue(), Qt::LeftButton, {}, QPoint(5, 5));
        },
        &seen);
    // The dialog comes up during the window's load, and the handler above answers it.
    start();
    EXPECT_TRUE(seen);
    EXPECT_FALSE(listShown);
    // Left unticked, the one-time schedule is cleared and the scheduler has nothing to start.
    EXPECT_EQ(column(spring, "StartTime"), QString());
    EXPECT_EQ(gridValue(spring, "Schedule"), QString());
    // With the schedule cleared, nothing is due, so this tick launches nothing.
    list->scheduleTimer()->fire();
    EXPECT_TRUE(launcher.requests.empty());
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(ProjectListTest, theCloseBoxIsRefusedAndTheUsersSortSurvivesReloads)
{
    TestPrompt prompt;
    start();
    auto* frame = qobject_cast<QMdiSubWindow*>(list->parentWidget());
    ASSERT_NE(frame, nullptr);
    // The close is refused: the frame stays visible and the main window keeps the same list.
    frame->close();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_EQ(window->projectList(), list);
    EXPECT_TRUE(timersRunning());

    // Campaign Name descending, chosen by a header click, holds across the reload after Rename.
    grid()->sortByField(QStringLiteral("CampaignName"), Qt::DescendingOrder);
    // Descending by name puts Summer first and Autumn last.
    EXPECT_EQ(names(), (QStringList{"Summer", "Spring", "Autumn"}));
    select(autumn);
    prompt.queueText(QStringLiteral("Zephyr"));
    // Rename reloads the grid; Zephyr sorts to the top under the kept descending order, and
    // Autumn's row stays selected.
    click("cmdRename");
    EXPECT_EQ(names(), (QStringList{"Zephyr", "Summer", "Spring"}));
    EXPECT_EQ(selectedId(), std::optional<qint64>(autumn));
}
