/*
 * Tests the main window's startup, command-line runs, shutdown questions, menus and background
 * backups, each against a temporary data folder made by the PostvaneTest fixture. Most tests seed
 * the folder, adjust the master database with masterSql, build a frmMainForm on a fresh state and
 * call load(), whose ended flag tells whether the program would stop at that point. Answers queued
 * on a TestPrompt meet each message box in turn, and the recorded prompts are then checked for
 * text, title, icon and buttons. Program launches, opened addresses and quit requests are recorded
 * by the fixture in launcher, opened and quits. MenuTest keeps one loaded window per test and
 * clears the web-address setting afterwards.
 */
#include "FileTimes.h"
#include "PostvaneFixture.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "platform/db/Statement.h"
#include "platform/proc/LockFile.h"
#include "postvane/IntervalTimer.h"
#include "postvane/Program.h"
#include "postvane/Startup.h"
#include "postvane/config/frmConfiguration.h"
#include "postvane/lists/frmListDetail.h"
#include "postvane/ui/Splash.h"
#include "postvane/ui/frmGettingStarted.h"
#include "postvane/ui/frmMainForm.h"
#include "postvane/ui/frmProjectList.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Returns the names that exist inside the folder, in the order they were given, so comparing the
// result with the input checks that all of them exist.
QStringList existing(const QString& folder, const QStringList& names)
{
    QStringList found;
    for (const QString& name : names) {
        if (QFileInfo::exists(folder + QLatin1Char('/') + name))
            found << name;
    }
    return found;
}

// Returns nullopt when the database cannot be opened or the column holds NULL. Otherwise it
// returns the value db::scalar reads, as a 64-bit integer.
std::optional<qint64> dontShowGetStarted(const QString& master)
{
    db::Connection conn;
    if (!conn.open(master))
        return std::nullopt;
    const QVariant v = db::scalar(conn, QStringLiteral("select DontShowGetStarted from tblConfiguration"));
    return v.isNull() ? std::nullopt : std::optional<qint64>(v.toLongLong());
}

// Only visible guide windows are counted, so a guide that was closed or hidden does not count.
int gettingStartedWindows()
{
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += qobject_cast<frmGettingStarted*>(w) && w->isVisible() ? 1 : 0;
    return count;
}

} // namespace

TEST_F(PostvaneTest, startOnAnEmptyDataFolderSeedsBacksUpAndShowsGettingStartedOnce)
{
    TestPrompt prompt;
    {
        // The window lives in its own scope, so the count after the block shows that destroying it
        // also took the guide away.
        frmMainForm window(newState());
        const frmMainForm::LoadOutcome outcome = window.load();
        EXPECT_FALSE(outcome.ended);
        EXPECT_TRUE(window.isVisible());
        // The maximised campaign list adds its own caption in brackets, as MDI windows do.
        EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Postvane - Version 5.2.207")));
        EXPECT_EQ(state->dataPath(), dataPath());

        const QStringList folders{"templates", "temporary", "debug", "content", "backup", "logs"};
        // Both the data files and the folders listed here are created by the first start on an
        // empty folder.
        EXPECT_EQ(existing(dataPath(), folders), folders);
        EXPECT_EQ(existing(dataPath(), {"velmoran.sto", "velmoranlists.sto"}).size(), 2);
        // The copies run once the window is up, off the UI thread.
        state->backups.wait();
        EXPECT_EQ(existing(dataPath() + QStringLiteral("/backup"), {"velmoran.sto", "velmoranlists.sto"}).size(), 2);
        EXPECT_TRUE(state->masterConnection.isOpen());
        EXPECT_TRUE(state->listConnection.isOpen());

        ASSERT_NE(window.projectList(), nullptr);
        EXPECT_TRUE(window.projectList()->scheduleTimer()->isActive());
        EXPECT_EQ(window.projectList()->grid()->gridModel()->caption(1), QStringLiteral("Campaign Name"));
        // The guide shows once on this first start, and load stores -1 in the flag so that later
        // starts skip it.
        EXPECT_EQ(gettingStartedWindows(), 1);
        EXPECT_EQ(dontShowGetStarted(dataFile(QStringLiteral("velmoran.sto"))), std::optional<qint64>(-1));
    }
    EXPECT_EQ(gettingStartedWindows(), 0);

    // The next start with the same database shows it no more.
    frmMainForm again(newState());
    EXPECT_FALSE(again.load().ended);
    EXPECT_EQ(gettingStartedWindows(), 0);
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(PostvaneTest, secondInstanceIsRefused)
{
    // The folder must exist before the lock can be held inside it.
    QDir().mkpath(dataPath());
    // Holding the lock stands for a copy of the program that is already running.
    std::optional<proc::LockFile> first = proc::holdTitle(dataPath(), QStringLiteral("Postvane"));
    ASSERT_TRUE(first);
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    // The claim fails and the user gets the critical Previous Instance message, which the queued
    // Ok answers.
    EXPECT_FALSE(claimSingleInstance(dataPath()).has_value());
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].text, QStringLiteral("Another instance of Postvane is running"));
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Previous Instance"));
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::Critical);

    // Once the first lock is released, the claim succeeds, and both the outer result and the value
    // it holds are set.
    first.reset();
    auto claimed = claimSingleInstance(dataPath());
    ASSERT_TRUE(claimed.has_value());
    EXPECT_TRUE(claimed->has_value());
}

TEST_F(PostvaneTest, commandLineRunsEndTheProgramWithTheirMessages)
{
    seedDataFolder();
    // The campaign name contains an apostrophe, so it is bound as a parameter instead of being
    // written into the SQL.
    masterSql(QStringLiteral("insert into tblCampaigns (CampaignID, CampaignName) values (42, ?)"),
              {QStringLiteral("Spring's Sale")});
    const QString own = dataFile(QStringLiteral("velmoran.sto"));
    struct Case
    {
        QString commandLine;
        QString message; // empty: sender is started
        bool debug = false; // the run is in debug mode
    };
    // clang-format off
    const Case cases[] = {
        {QStringLiteral("oneword"), QString::fromLatin1(startup::needTwoParametersText)},
        {home.file(QStringLiteral("missing.sto")) + QStringLiteral(" Spring's Sale"), QString::fromLatin1(startup::databaseNotFoundText)},
        {own + QStringLiteral(" Autumn"), QString::fromLatin1(startup::campaignNotFoundText)},
        {QStringLiteral("/d ") + own, QString::fromLatin1(startup::needTwoParametersText)},
        {QStringLiteral("\"") + own + QStringLiteral("\" \"Spring's Sale\""), {}},
        {own + QStringLiteral(" Spring's Sale /d"), {}, true},
        {own + QStringLiteral(" Spring's Sale"), {}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The cases, in order: a single word is too few parameters; a missing database and an
        // unknown campaign each have their own message; /d does not count as a parameter; quoted
        // path and name are accepted; a trailing /d starts sender in debug mode; and an unquoted
        // name with a space is taken whole after the path.
        SCOPED_TRACE(c.commandLine.toStdString());
        // The recorded launches are cleared so that each case counts only its own.
        launcher.requests.clear();
        TestPrompt prompt;
        // An Ok is queued only for the failing cases, because only those show a message.
        if (!c.message.isEmpty())
            prompt.queue(QMessageBox::Ok);
        frmMainForm window(newState(c.commandLine));
        const frmMainForm::LoadOutcome outcome = window.load();
        // Every command-line run ends the program, whether it launched sender or failed, and no
        // window or panel is ever shown.
        EXPECT_TRUE(outcome.ended);
        EXPECT_FALSE(window.isVisible());
        EXPECT_EQ(window.projectList(), nullptr);
        if (c.message.isEmpty()) {
            EXPECT_TRUE(prompt.prompts().empty());
            ASSERT_EQ(launcher.requests.size(), 1u);
            EXPECT_EQ(launcher.requests[0].program, programFolder + QStringLiteral("/sender"));
            EXPECT_EQ(launcher.requests[0].arguments,
                      QStringList{QStringLiteral("000042") + (c.debug ? QLatin1Char('1') : QLatin1Char('0'))});
            EXPECT_EQ(launcher.requests[0].workingFolder, dataPath());
            EXPECT_EQ(state->currentCampaignId, 42);
        } else {
            EXPECT_TRUE(launcher.requests.empty());
            ASSERT_EQ(prompt.prompts().size(), 1u);
            EXPECT_EQ(prompt.prompts()[0].text, c.message);
            EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Error"));
            EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::Critical);
        }
    }
}

TEST_F(PostvaneTest, commandLineRunThatCannotReadTheDatabaseShowsTheErrorAndKeepsTheWindow)
{
    seedDataFolder();
    // Without its campaigns table the lookup fails with a database error. Unlike a campaign that
    // is not found, this leaves the program running with its window and no panel.
    masterSql(QStringLiteral("drop table tblCampaigns"));
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    frmMainForm window(newState(dataFile(QStringLiteral("velmoran.sto")) + QStringLiteral(" Spring")));
    const frmMainForm::LoadOutcome outcome = window.load();
    EXPECT_FALSE(outcome.ended);
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.projectList(), nullptr);
    EXPECT_TRUE(launcher.requests.empty());
    ASSERT_EQ(prompt.prompts().size(), 1u);
    // The database error is passed on, so the text names the missing table.
    EXPECT_TRUE(prompt.prompts()[0].text.contains(QStringLiteral("tblCampaigns")));
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Postvane"));
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
}

TEST_F(PostvaneTest, commandLineRefusesAnotherDatabase)
{
    seedDataFolder();
    masterSql(QStringLiteral("insert into tblCampaigns (CampaignName) values ('Spring')"));
    // A copy of the same database at another path is refused even though it holds the campaign,
    // and nothing is launched.
    const QString other = home.file(QStringLiteral("other.sto"));
    ASSERT_TRUE(QFile::copy(dataFile(QStringLiteral("velmoran.sto")), other));
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    frmMainForm window(newState(other + QStringLiteral(" Spring /D")));
    EXPECT_TRUE(window.load().ended);
    EXPECT_TRUE(launcher.requests.empty());
    ASSERT_EQ(prompt.prompts().size(), 1u);
    // Only the start of the text is fixed; more follows it.
    EXPECT_TRUE(prompt.prompts()[0].text.startsWith(QString::fromLatin1(startup::otherDatabaseText)));
    // The switch is written as /D in upper case here and still turns debug mode on.
    EXPECT_TRUE(state->debugMode());
}

TEST_F(PostvaneTest, closingWithAScheduledCampaignAsksAndNoKeepsTheProgramOpen)
{
    seedDataFolder();
    masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
    masterSql(QStringLiteral("insert into tblCampaigns (CampaignName, StartDate, StartTime) values "
                             "('Spring', '5/14/2030', '08:30 AM')"));
    TestPrompt prompt;
    frmMainForm window(newState());
    ASSERT_FALSE(window.load().ended);

    prompt.queue(QMessageBox::No);
    // Answering No makes close() refuse, so the window, its panel and the shutdown flag all stay
    // as they were.
    EXPECT_FALSE(window.close());
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(window.projectList(), nullptr);
    EXPECT_FALSE(state->shutdownAllowed);
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Warning"));
    EXPECT_EQ(prompt.prompts()[0].text, QString::fromLatin1(startup::shutdownQuestion));
    EXPECT_EQ(prompt.prompts()[0].buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);

    // The campaign list window refuses its own close box while the program runs.
    EXPECT_FALSE(window.projectList()->close());

    // Exit asks the same; No leaves everything, Yes saves the grid layout and ends at once.
    prompt.queue(QMessageBox::No).queue(QMessageBox::Yes);
    window.action(QStringLiteral("Exit"))->trigger();
    EXPECT_TRUE(quits.empty());
    // pl.dat is the saved grid layout: it is absent after No and written only when Yes is given.
    EXPECT_FALSE(QFileInfo::exists(programFolder + QStringLiteral("/pl.dat")));
    window.action(QStringLiteral("Exit"))->trigger();
    // Yes asks to quit once, with exit code 0.
    EXPECT_EQ(quits, std::vector<int>{0});
    EXPECT_TRUE(QFileInfo::exists(programFolder + QStringLiteral("/pl.dat")));

    // A final close answered Yes allows shutdown, closes the master connection and empties the MDI
    // area.
    prompt.queue(QMessageBox::Yes);
    EXPECT_TRUE(window.close());
    EXPECT_TRUE(state->shutdownAllowed);
    EXPECT_FALSE(state->masterConnection.isOpen());
    EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
}

TEST_F(PostvaneTest, aShutdownCheckThatFailsSaysWhyAndOffersToQuitAnyway)
{
    seedDataFolder();
    masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
    TestPrompt prompt;
    frmMainForm window(newState());
    ASSERT_FALSE(window.load().ended);
    // The check cannot read the database.
    state->masterConnection.close();

    // No keeps the window and Yes closes it. Both times the text starts with why the check failed
    // and ends with the quit-anyway question.
    for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
        prompt.queue(answer);
        const bool closed = window.close();
        EXPECT_EQ(closed, answer == QMessageBox::Yes);
        ASSERT_FALSE(prompt.prompts().empty());
        const PromptRequest& asked = prompt.prompts().back();
        EXPECT_TRUE(asked.text.startsWith(QString::fromLatin1(startup::shutdownCheckFailedText)))
            << asked.text.toStdString();
        EXPECT_TRUE(asked.text.endsWith(QString::fromLatin1(startup::quitAnywayQuestion)));
        EXPECT_EQ(asked.buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(asked.icon, QMessageBox::Warning);
    }
    // Exactly one prompt is raised per close attempt, and the window was fully shut after the Yes.
    EXPECT_EQ(prompt.prompts().size(), 2u);
    EXPECT_TRUE(state->shutdownAllowed);
    EXPECT_TRUE(window.mdiArea()->subWindowList().isEmpty());
}

class MenuTest : public PostvaneTest
{
protected:
    void SetUp() override
    {
        PostvaneTest::SetUp();
        seedDataFolder();
        // The flag is set so the guide window stays closed and the menu tests start from the main
        // window alone.
        masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
        window = std::make_unique<frmMainForm>(newState());
        ASSERT_FALSE(window->load().ended);
    }
    void TearDown() override
    {
        window.reset();
        // The settings store outlives the test's home folder within the process.
        QSettings(QStringLiteral("Postvane"), QStringLiteral("Postvane")).remove(QStringLiteral("WebSites"));
        PostvaneTest::TearDown();
    }
    void trigger(const char* name) { window->action(QString::fromLatin1(name))->trigger(); }
    // The maker's web address, which Help and Getting Started lead to once set.
    static void setWebAddress()
    {
        // The value is stored under WebSites/MainHost in the program's settings; TearDown removes
        // the whole WebSites group.
        QSettings(QStringLiteral("Postvane"), QStringLiteral("Postvane"))
            .setValue(QStringLiteral("WebSites/MainHost"), QStringLiteral("www.orvexsoftware.example"));
    }
    // Returns the last visible guide window among the top-level widgets, or null if none is shown.
    static frmGettingStarted* shownGuide()
    {
        frmGettingStarted* shown = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (auto* g = qobject_cast<frmGettingStarted*>(w); g && g->isVisible())
                shown = g;
        }
        return shown;
    }
    std::unique_ptr<frmMainForm> window;
};

TEST_F(MenuTest, menusCarryTheirCaptionsInOrder)
{
    // The captions keep their & mnemonic markers and are compared in menu-bar order.
    const QStringList menus{"&File", "Settin&gs", "E&xecute", "Window F&rame", "De&bug", "&Help"};
    QStringList shown;
    for (QAction* a : window->menuBar()->actions())
        shown << a->text();
    EXPECT_EQ(shown, menus);

    // Each action's object name is paired with its caption, and every one of these items must be
    // enabled after load.
    constexpr std::pair<const char*, const char*> items[] = {
        {"Exit", "E&xit Program"},
        {"menuConfiguration", "&Configuration"},
        {"menuEmailTemplates", "&Manage Templates"},
        {"menuManageGlobalSupressionList", "Manage Global &Supression List"},
        {"menuCheckPOPs", "Check &Bounce/Unsubscribe POP Account"},
        {"FileDebugMode", "Enable &Debug Mode"},
        {"menuTraceLog", "View Trace.log"},
        {"menuTracepopLog", "View Tracepop.log"},
        {"menuTraceSMTPLog", "View Tracesmtp.log"},
        {"OnlineHelp", "&Help Files"},
        {"menuGettingStarted", "&Getting Started"},
        {"menuForums", "&Forums at Orvex Software"},
        {"menuLiveChat", "&Live Chat"},
        {"menuCheckForUpdates", "Check For &Updates"},
        {"About", "&About"},
    };
    for (const auto& [name, caption] : items) {
        SCOPED_TRACE(name);
        QAction* a = window->action(QString::fromLatin1(name));
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(), QString::fromUtf8(caption));
        EXPECT_TRUE(a->isEnabled());
    }
    // After an ordinary start, the debug item is not marked.
    EXPECT_FALSE(window->action(QStringLiteral("FileDebugMode"))->isChecked());
}

TEST_F(MenuTest, debugSwitchTurnsOnAndOffByTheMark)
{
    // Debug mode already on (Ctrl or /d at start): the item is unmarked, so the switch says ON.
    state->setDebugMode(true);
    TestPrompt prompt;
    // One Ok is queued for each information message: one for turning debug mode on and one for
    // turning it off.
    prompt.queue(QMessageBox::Ok).queue(QMessageBox::Ok);
    // The item was unmarked, so this trigger turns debug mode on and marks the item.
    trigger("FileDebugMode");
    EXPECT_TRUE(state->debugMode());
    EXPECT_TRUE(window->action(QStringLiteral("FileDebugMode"))->isChecked());
    // The item is now marked, so this trigger turns debug mode off and clears the mark.
    trigger("FileDebugMode");
    EXPECT_FALSE(state->debugMode());
    EXPECT_FALSE(window->action(QStringLiteral("FileDebugMode"))->isChecked());

    ASSERT_EQ(prompt.prompts().size(), 2u);
    // The message names the absolute debug folder of the data path, written with the platform's
    // native separators.
    const QString folder =
        QDir::toNativeSeparators(QFileInfo(dataPath()).absoluteFilePath() + QStringLiteral("/debug"));
    EXPECT_EQ(
        prompt.prompts()[0].text,
        QStringLiteral("Debug mode has been turned ON.  Communications will be stored in the log files trace.log, "
                       "tracepop.log, and tracesmtp.log in the following directory: ") +
            folder);
    EXPECT_EQ(prompt.prompts()[1].text, QStringLiteral("Debug mode has been turned OFF"));
    for (const PromptRequest& r : prompt.prompts()) {
        EXPECT_EQ(r.title, QStringLiteral("Postvane"));
        EXPECT_EQ(r.icon, QMessageBox::Information);
    }
    // The trace line of the switch was written, since debug mode was on then.
    QFile trace(dataFile(QStringLiteral("debug/trace.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(trace.readAll().contains("Debug has been turned on"));
    // The timers run again after the command.
    EXPECT_TRUE(window->projectList()->scheduleTimer()->isActive());
}

TEST_F(MenuTest, traceViewersOpenTheFileOrSayItDoesNotExistYet)
{
    constexpr std::pair<const char*, const char*> viewers[] = {
        {"menuTraceLog", "trace.log"},
        {"menuTracepopLog", "tracepop.log"},
        {"menuTraceSMTPLog", "tracesmtp.log"},
    };
    // trace.log is removed so that the first viewer reports a missing file rather than opening a
    // leftover one.
    QFile::remove(dataFile(QStringLiteral("debug/trace.log")));
    for (const auto& [item, file] : viewers) {
        SCOPED_TRACE(item);
        TestPrompt prompt;
        prompt.queue(QMessageBox::Ok);
        trigger(item);
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_EQ(prompt.prompts()[0].text, QStringLiteral("No %1 file exists yet").arg(QLatin1String(file)));
        EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::Information);
        EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Postvane"));

        // Once an empty log exists, the same item opens it as a local-file URL without raising
        // another prompt.
        QFile log(dataFile(QStringLiteral("debug/") + QLatin1String(file)));
        ASSERT_TRUE(log.open(QIODevice::WriteOnly));
        log.close();
        // opened is cleared so that only this trigger's address is checked.
        opened.clear();
        trigger(item);
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(opened[0], QUrl::fromLocalFile(log.fileName()));
        EXPECT_EQ(prompt.prompts().size(), 1u);
    }
}

TEST_F(MenuTest, webPagesOpenTheirAddresses)
{
    setWebAddress();
    trigger("OnlineHelp");
    trigger("menuLiveChat");
    trigger("menuCheckForUpdates");
    // The three addresses are recorded in trigger order.
    ASSERT_EQ(opened.size(), 3u);
    EXPECT_TRUE(opened[0].toString().endsWith(QStringLiteral("/HelpFilesPV5/Postvane.htm#Welcome_to_Postvane.htm")));
    EXPECT_TRUE(opened[1].toString().endsWith(QStringLiteral("/livechat.htm")));
    // The update check puts the product name and the version numbers into the query string.
    EXPECT_TRUE(opened[2].toString().endsWith(
        QStringLiteral("/PVrevisionhistory.htm?product=Postvane&major=5&minor=2&revision=207")));
    for (const QUrl& url : opened)
        EXPECT_EQ(url.scheme(), QStringLiteral("http"));
}

TEST_F(MenuTest, pagesAndFilesThatNothingOpensSaySoOnScreen)
{
    setWebAddress();
    // Every open now fails, so each item has to report the failure on screen.
    state->services.openUrl = [](const QUrl&) { return false; };
    QFile log(dataFile(QStringLiteral("debug/tracepop.log")));
    // An empty tracepop.log is created so its viewer tries to open the file instead of saying it
    // does not exist yet.
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.close();
    for (const char* item : {"OnlineHelp", "menuForums", "menuLiveChat", "menuCheckForUpdates", "menuTracepopLog"}) {
        SCOPED_TRACE(item);
        TestPrompt prompt;
        prompt.queue(QMessageBox::Ok);
        trigger(item);
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_TRUE(prompt.prompts()[0].text.contains(QStringLiteral(" could not be opened: no ")))
            << prompt.prompts()[0].text.toStdString();
        EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::Warning);
    }
    QFile trace(dataFile(QStringLiteral("debug/trace.log")));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    // The failed opens are also written to trace.log.
    EXPECT_TRUE(QString::fromUtf8(trace.readAll()).contains(QStringLiteral("Login: Error http")));
}

TEST_F(MenuTest, globalSuppressionListOpensTheListWindowWithImportOnly)
{
    trigger("menuManageGlobalSupressionList");
    frmListDetail* list = window->listDetail();
    ASSERT_NE(list, nullptr);
    // The suppression list opens in the ordinary list window under its own table name, with purge
    // and dedupe hidden and import shown.
    EXPECT_EQ(list->windowTitle(), QStringLiteral("List - Global Bounces"));
    EXPECT_EQ(list->ui.lblListName->text(), QStringLiteral("Global Suppression List"));
    EXPECT_TRUE(list->ui.cmdPurgeRecords->isHidden());
    EXPECT_TRUE(list->ui.cmdDeDupe->isHidden());
    EXPECT_FALSE(list->ui.cmdImport->isHidden());
    EXPECT_EQ(list->listName(), QStringLiteral("Global Bounces"));
    EXPECT_TRUE(window->projectList()->scheduleTimer()->isActive());

    // Its Import button opens the suppression-list import.
    emit list->ui.cmdImport->Click();
    QWidget* import = list->findChild<QWidget*>(QStringLiteral("frmSuppressionListImport"));
    ASSERT_NE(import, nullptr);
    EXPECT_TRUE(import->isVisible());
    import->close();
}

TEST_F(MenuTest, manageTemplatesShowsCloseInsteadOfSelectAndCancel)
{
    bool checked = false;
    // The templates dialog is modal and trigger does not return until it closes, so this
    // zero-delay shot runs inside the dialog's event loop, checks it and closes it.
    QTimer::singleShot(0, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        ASSERT_NE(modal, nullptr);
        EXPECT_EQ(modal->windowTitle(), QStringLiteral("Templates"));
        EXPECT_TRUE(modal->findChild<CustomButton*>(QStringLiteral("cmdSelect"))->isHidden());
        EXPECT_TRUE(modal->findChild<CustomButton*>(QStringLiteral("cmdCancel"))->isHidden());
        EXPECT_FALSE(modal->findChild<CustomButton*>(QStringLiteral("cmdClose"))->isHidden());
        checked = true;
        modal->close();
    });
    trigger("menuEmailTemplates");
    // checked stays false if the dialog never opened.
    EXPECT_TRUE(checked);
}

TEST_F(MenuTest, configurationOpensOnceMaximised)
{
    trigger("menuConfiguration");
    // The second trigger must bring back the window that is already open rather than add another.
    trigger("menuConfiguration");
    int count = 0;
    for (QMdiSubWindow* sub : window->mdiArea()->subWindowList())
        count += sub->widget()->objectName() == QLatin1String("frmConfiguration") ? 1 : 0;
    EXPECT_EQ(count, 1);
    ASSERT_NE(window->configuration(), nullptr);
    EXPECT_EQ(window->configuration()->windowTitle(), QStringLiteral("Configuration"));
    // The configuration widget's parent is the MDI frame, which carries the maximised state and
    // the button flags.
    const QMdiSubWindow* frame = qobject_cast<QMdiSubWindow*>(window->configuration()->parentWidget());
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isMaximized());
    EXPECT_FALSE(frame->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
}

TEST_F(PostvaneTest, configurationWithoutRowIsReportedWhenGettingStartedIsChecked)
{
    seedDataFolder();
    // With its only row deleted, the configuration cannot be read when load checks whether to show
    // the guide.
    masterSql(QStringLiteral("delete from tblConfiguration"));
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    frmMainForm window(newState());
    // The missing row is reported once, while load still finishes with its panel and shows no
    // guide.
    EXPECT_FALSE(window.load().ended);
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(window.projectList(), nullptr);
    EXPECT_EQ(gettingStartedWindows(), 0);
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].text, QStringLiteral("tblConfiguration has no row."));
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Postvane"));
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
}

TEST_F(PostvaneTest, ctrlAtStartSwitchesDebugModeOn)
{
    seedDataFolder();
    masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
    // ctrlDown stands for the Ctrl key being held down while the program starts.
    ctrlDown = true;
    frmMainForm window(newState());
    ASSERT_FALSE(window.load().ended);
    EXPECT_TRUE(state->debugMode());
    // As with /d, debug mode comes on without marking the menu item.
    EXPECT_FALSE(window.action(QStringLiteral("FileDebugMode"))->isChecked());
}

TEST_F(PostvaneTest, badDataFolderOrDatabaseIsReportedAndTheWindowStaysWithItsMenus)
{
    // A master database that is no database: reported, the file left as it was.
    seedDataFolder();
    const QString master = dataFile(QStringLiteral("velmoran.sto"));
    QFile::remove(master);
    {
        QFile f(master);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2048 bytes of 'z' make a file that opens as no database at all.
        f.write(QByteArray(2048, 'z'));
    }
    {
        TestPrompt prompt;
        prompt.queue(QMessageBox::Ok);
        frmMainForm window(newState());
        const frmMainForm::LoadOutcome outcome = window.load();
        EXPECT_FALSE(outcome.ended);
        EXPECT_TRUE(window.isVisible());
        // Load reports the file by name and keeps the window with its menus, but shows no panel.
        EXPECT_EQ(window.projectList(), nullptr);
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_TRUE(prompt.prompts()[0].text.contains(QStringLiteral("velmoran.sto")));
        EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Postvane"));
        EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
        // Closing still works: nothing can be read, so nothing is asked.
        EXPECT_TRUE(window.close());
    }
    QFile f(master);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The damaged file is neither overwritten nor seeded again.
    EXPECT_EQ(f.readAll(), QByteArray(2048, 'z'));
}

TEST_F(PostvaneTest, dataFolderThatCannotBeWrittenIsReported)
{
    // The data folder's place is taken by a file, so nothing can be made inside it.
    ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral(".local/share"))));
    {
        // An empty file is created at the data path.
        QFile f(dataPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    frmMainForm window(newState());
    EXPECT_FALSE(window.load().ended);
    // The failure is reported by naming the master database, and no panel is shown.
    EXPECT_EQ(window.projectList(), nullptr);
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_TRUE(prompt.prompts()[0].text.contains(QStringLiteral("velmoran.sto")));
}

TEST_F(PostvaneTest, lockedDatabaseEndsTheProgramWithTheLockedMessage)
{
    seedDataFolder();
    // Another program holds the lists database exclusively (this waits out the busy timeout).
    db::Connection holder;
    ASSERT_TRUE(holder.open(dataFile(QStringLiteral("velmoranlists.sto"))));
    // In EXCLUSIVE locking mode SQLite keeps the write lock after COMMIT for as long as holder
    // stays open, which keeps the lists database locked while the window loads.
    ASSERT_TRUE(holder.exec(QStringLiteral("PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; "
                                           "CREATE TABLE lockme (x); COMMIT;")));
    TestPrompt prompt;
    // Two prompts are answered; only the second, the locked message, is checked.
    prompt.queue(QMessageBox::Ok).queue(QMessageBox::Ok);
    frmMainForm window(newState());
    const frmMainForm::LoadOutcome outcome = window.load();
    // A locked database ends the program before the window is shown.
    EXPECT_TRUE(outcome.ended);
    EXPECT_FALSE(window.isVisible());
    ASSERT_EQ(prompt.prompts().size(), 2u);
    EXPECT_EQ(prompt.prompts()[1].text, QString::fromLatin1(startup::lockedText));
    EXPECT_EQ(prompt.prompts()[1].icon, QMessageBox::NoIcon);
    EXPECT_EQ(prompt.prompts()[1].title, QStringLiteral("Postvane"));
}

TEST_F(MenuTest, aboutShowsTheSplashWithCloseAndPausesTheTimersMeanwhile)
{
    bool checked = false;
    // About shows the splash modally, so this zero-delay shot runs while the splash is up. It
    // checks that the splash's own timer is idle, that its close button shows and that both panel
    // timers are paused, then clicks the button.
    QTimer::singleShot(0, [&] {
        auto* splash = qobject_cast<Splash*>(QApplication::activeModalWidget());
        ASSERT_NE(splash, nullptr);
        EXPECT_EQ(splash->ui.Label1->text(), QStringLiteral("Version 5.2.207"));
        EXPECT_FALSE(splash->ui.Timer1->isActive());
        EXPECT_FALSE(splash->ui.Button1->isHidden());
        EXPECT_FALSE(window->projectList()->scheduleTimer()->isActive());
        EXPECT_FALSE(window->projectList()->responseTimer()->isActive());
        checked = true;
        splash->ui.Button1->click();
    });
    trigger("About");
    EXPECT_TRUE(checked);
    // Once the splash closes, both panel timers run again.
    EXPECT_TRUE(window->projectList()->scheduleTimer()->isActive());
    EXPECT_TRUE(window->projectList()->responseTimer()->isActive());
}

TEST_F(MenuTest, withoutAWebAddressGettingStartedAndHelpShowTheShippedGuide)
{
    // With no web address set, both items show the shipped guide from a local file and pass
    // nothing to the URL opener.
    for (const char* item : {"menuGettingStarted", "OnlineHelp"}) {
        SCOPED_TRACE(item);
        trigger(item);
        frmGettingStarted* shown = shownGuide();
        ASSERT_NE(shown, nullptr);
        EXPECT_TRUE(shown->page().isLocalFile());
        EXPECT_TRUE(shown->page().toLocalFile().endsWith(QStringLiteral("/guide/guide.htm")));
        shown->close();
        // Pending events from the close are run before the next item looks for a shown guide.
        QApplication::processEvents();
    }
    EXPECT_TRUE(opened.empty());
    // The guide itself ships beside the program.
    EXPECT_TRUE(QFileInfo::exists(QStringLiteral(PV_PROGRAM_DIR "/guide/guide.htm")));
}

TEST_F(MenuTest, gettingStartedFromTheMenuOpensTheReadMePage)
{
    setWebAddress();
    trigger("menuGettingStarted");
    frmGettingStarted* shown = shownGuide();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->windowTitle(), QStringLiteral("Getting Started"));
    EXPECT_TRUE(shown->page().toString().endsWith(QStringLiteral("/postvane_readme.html")));
    // The guide is a top-level window with no parent, which is why it is searched for among the
    // application's top-level widgets.
    EXPECT_EQ(shown->parentWidget(), nullptr);
    // A second use brings the open window to the front instead of opening another.
    trigger("menuGettingStarted");
    int count = 0;
    // Every guide window is counted, visible or not, so a second hidden copy would fail this too.
    for (QWidget* w : QApplication::topLevelWidgets())
        count += qobject_cast<frmGettingStarted*>(w) ? 1 : 0;
    EXPECT_EQ(count, 1);
    shown->close();
}

TEST_F(PostvaneTest, backupsRunAfterTheWindowIsUpAndTheirProblemsAreStillShown)
{
    seedDataFolder();
    masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
    // The lists backup cannot be put in place: a folder holds its name.
    const QString listsBackup = dataFile(QStringLiteral("backup/velmoranlists.sto"));
    // A folder with a child takes the backup's name, so the copy cannot replace it.
    ASSERT_TRUE(QDir().mkpath(listsBackup + QStringLiteral("/keep")));
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    frmMainForm window(newState());
    EXPECT_FALSE(window.load().ended);
    EXPECT_TRUE(window.isVisible());
    EXPECT_NE(window.projectList(), nullptr);
    // No prompt is raised during load, because the backups only start after the window is up.
    EXPECT_TRUE(prompt.prompts().empty());

    state->backups.wait();
    // The failure reaches the screen through the event loop, so events must run after the wait
    // before the prompt appears.
    QCoreApplication::processEvents();
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(
        prompt.prompts()[0].text,
        QStringLiteral("The backup of velmoranlists.sto failed: Cannot replace %1: Is a directory").arg(listsBackup));
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Postvane"));
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
    // The failed copy leaves the folder in place and no .part file behind, the master backup still
    // succeeds, and the program does not quit.
    EXPECT_TRUE(QFileInfo(listsBackup).isDir());
    EXPECT_FALSE(QFile::exists(listsBackup + QStringLiteral(".part")));
    EXPECT_TRUE(QFileInfo(dataFile(QStringLiteral("backup/velmoran.sto"))).isFile());
    EXPECT_TRUE(quits.empty());
}

TEST_F(PostvaneTest, aStartCopiesOnlyTheDatabasesThatChangedSinceTheirLastBackup)
{
    seedDataFolder();
    masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
    const QString master = dataFile(QStringLiteral("velmoran.sto"));
    const QString lists = dataFile(QStringLiteral("velmoranlists.sto"));
    const QString masterBackup = dataFile(QStringLiteral("backup/velmoran.sto"));
    const QString listsBackup = dataFile(QStringLiteral("backup/velmoranlists.sto"));
    TestPrompt prompt;
    // Each start loads a window, waits for its backups and then drops the state, so connections
    // are closed before the next start.
    auto start = [&] {
        {
            frmMainForm window(newState());
            EXPECT_FALSE(window.load().ended);
            state->backups.wait();
        }
        state.reset(); // the program ends: connections closed
    };
    // Files written a moment ago always count as changed; these were written a minute ago.
    start();
    // age moves a file's time back by the given number of seconds.
    ASSERT_TRUE(age(master, 120));
    ASSERT_TRUE(age(lists, 120));
    start();
    // A fresh copy replaces the backup file and so gets a new inode; a skipped copy keeps the old
    // one, which is what the comparisons below rely on.
    const ino_t masterCopy = inode(masterBackup);
    const ino_t listsCopy = inode(listsBackup);
    ASSERT_NE(masterCopy, 0u);
    ASSERT_NE(listsCopy, 0u);

    // Nothing changed since the last copy, so both backups stay the same files.
    start();
    EXPECT_EQ(inode(masterBackup), masterCopy) << "an unchanged database is copied again";
    EXPECT_EQ(inode(listsBackup), listsCopy);

    // Only the master changes, and it is aged so that the "written a moment ago" rule cannot be
    // what causes its copy.
    masterSql(QStringLiteral("insert into tblCampaigns (CampaignName) values ('Spring')"));
    ASSERT_TRUE(age(master, 60));
    start();
    EXPECT_NE(inode(masterBackup), masterCopy);
    EXPECT_EQ(inode(listsBackup), listsCopy);
    // The new backup holds the row inserted before this start.
    db::Connection copy;
    ASSERT_TRUE(copy.open(masterBackup));
    EXPECT_EQ(db::scalar(copy, QStringLiteral("select count(*) from tblCampaigns where CampaignName = 'Spring'")),
              QVariant(1));
    EXPECT_TRUE(prompt.prompts().empty());
}
