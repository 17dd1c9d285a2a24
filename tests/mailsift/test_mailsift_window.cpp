/*
 * Drives the reader's window, frmMailsift, through whole checks against a fake mailbox and a fake
 * examiner, and checks what the user and the calling process see. The fixture makes a fresh data
 * folder for each test and configures a server. It then builds windows whose mailbox factory lends
 * out the fixture's box, so every window in one test works on the same messages. The window's quit
 * and endProcess hooks are replaced by counters, which lets a test tell an ordinary unload (quit)
 * from an immediate end of the process. Each test calls startRun, then reads the visibility,
 * status list, timer, data-folder files, trace and exitStatus.
 */
#include "FakeMailbox.h"
#include "MailsiftData.h"
#include "common/core/DataFolder.h"
#include "mailsift/frmMailsift.h"
#include "support/TestHome.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace mailsift;

namespace {

class MailsiftWindow : public HomeTest
{
protected:
    void SetUp() override
    {
        // The base setup runs first, because the data folder below is made under home.path().
        HomeTest::SetUp();
        data = std::make_unique<MailsiftData>(home.path() + "/data");
        // An ASSERT in SetUp stops the test before any window is built when the database cannot be
        // opened, and prints its error.
        ASSERT_TRUE(data->isValid()) << data->errorString().toStdString();
        MailsiftData::Mailbox settings;
        settings.server = QStringLiteral("mail.postvane.test");
        // Only the server is set; every other mailbox setting keeps the Mailbox defaults.
        data->configure(settings);
    }

    // Builds a new form on each call, so one test can run a debug window and then a hidden one
    // against the same data and box.
    std::unique_ptr<frmMailsift> window(bool debugMode)
    {
        ReaderEnvironment environment;
        environment.dataPath = data->dataPath();
        environment.debugMode = debugMode;
        environment.examiner = &examiner;
        // The factory ignores the server, account and trace it is given and always lends the
        // fixture's box, so the test can inspect that box after the run.
        environment.mailboxFactory = [this](const QString&, const mail::MailboxAccount&, mail::TraceFunction) {
            return std::make_unique<BorrowedMailbox>(box);
        };
        auto result = std::make_unique<frmMailsift>(environment);
        // Counted instead of run, so a quit leaves the form alive for the checks that follow.
        result->quit = [this] { ++quits; };
        result->endProcess = [this] { ++ends; };
        return result;
    }

    std::unique_ptr<MailsiftData> data;
    FakeMailbox box;
    FakeExaminer examiner;
    // Both counters keep counting across every window made in one test.
    int quits = 0;
    int ends = 0;
};

// A fixed border with a close box: no minimise or maximise button, a size nobody can change.
TEST_F(MailsiftWindow, hasAFixedBorderWithOnlyACloseBox)
{
    auto form = window(false);
    const Qt::WindowFlags flags = form->windowFlags();
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
    // Equal minimum and maximum sizes are what keep the border from being resized.
    EXPECT_EQ(form->minimumSize(), QSize(654, 185));
    EXPECT_EQ(form->maximumSize(), QSize(654, 185));
}

TEST_F(MailsiftWindow, statusListKeepsTheNewest1001Lines)
{
    auto form = window(false);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Mailsift"));
    EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
    // Writes lines "0" to "1002": 1003 lines, so the two oldest ("0" and "1") must have been
    // dropped to keep 1001.
    for (int n = 0; n < 1003; ++n)
        form->addStatusLine(QString::number(n));
    ASSERT_EQ(form->ui.lbStatus->count(), 1001);
    EXPECT_EQ(form->ui.lbStatus->item(0)->text(), QStringLiteral("2"));
    // The newest line, at row 1000, is current so the list shows it, yet no row is selected.
    EXPECT_EQ(form->ui.lbStatus->currentRow(), 1000);
    EXPECT_TRUE(form->ui.lbStatus->selectedItems().isEmpty());
}

TEST_F(MailsiftWindow, hiddenRunUnloadsAndEnds)
{
    // One ordinary message gives the run something to fetch and remove.
    box.messages << OtherMail(1);
    auto form = window(false);
    form->startRun();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(ends, 0);
    // After the unload steps the status log has its final .txt name.
    EXPECT_TRUE(QFile::exists(data->dataPath() + "/mailsift.txt"));
    // section(" - ", 1) drops the stamp before the first separator, leaving only the message text.
    EXPECT_EQ(form->ui.lbStatus->item(form->ui.lbStatus->count() - 1)->text().section(" - ", 1),
              QStringLiteral("POP account check complete"));
}

TEST_F(MailsiftWindow, debugRunStaysWithCloseAndTheTimer)
{
    auto form = window(true);
    form->startRun();
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(form->ui.cmdCancel->text(), QStringLiteral("Close"));
    EXPECT_TRUE(form->ui.Timer1->isActive());
    // The timer stays armed at 30000 ms, that is 30 seconds, while the debug window waits.
    EXPECT_EQ(form->ui.Timer1->interval(), 30000);
    // Close ends the process at once, without the unload steps.
    QTest::mouseClick(form->ui.cmdCancel, Qt::LeftButton);
    EXPECT_EQ(ends, 1);
    // So do Return on the focused button and Esc anywhere in the window.
    form->activateWindow();
    // Key clicks only reach a window that is active, so the test stops here when the platform does
    // not grant activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->ui.cmdCancel->setFocus();
    QTest::keyClick(form->ui.cmdCancel, Qt::Key_Return);
    EXPECT_EQ(ends, 2);
    form->ui.lbStatus->setFocus();
    QTest::keyClick(form->ui.lbStatus, Qt::Key_Escape);
    EXPECT_EQ(ends, 3);
    // Ending the process skips the unload steps, so the log keeps its working .tmp name.
    EXPECT_TRUE(QFile::exists(data->dataPath() + "/mailsift.tmp"));
    // The owner's read and write bits are masked out, and the other permission bits are compared
    // with ownerOnlyFile.
    EXPECT_EQ(QFile::permissions(data->dataPath() + "/mailsift.tmp") & ~(QFile::ReadUser | QFile::WriteUser),
              ownerOnlyFile)
        << "the status log is for its owner only";
    // The close box does the unload steps.
    form->close();
    EXPECT_TRUE(QFile::exists(data->dataPath() + "/mailsift.txt"));
}

TEST_F(MailsiftWindow, failedMailboxStaysOnScreenOnlyInDebugMode)
{
    // The connect failure holds for both windows below, since box is shared.
    box.loginError = {mail::MailboxFailure::Connect, QStringLiteral("Couldn't connect to server")};
    {
        auto form = window(true);
        form->startRun();
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(quits, 0);
        // The check has ended: nothing is left to cancel.
        EXPECT_EQ(form->ui.cmdCancel->text(), QStringLiteral("Close"));
        // The timer is stopped because the failed check has nothing left to wait for.
        EXPECT_FALSE(form->ui.Timer1->isActive());
        QTest::mouseClick(form->ui.cmdCancel, Qt::LeftButton);
        EXPECT_EQ(ends, 1);
    }
    // The debug form was destroyed at the end of the block above, so only this hidden window is
    // alive.
    auto hidden = window(false);
    hidden->startRun();
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(quits, 1);
    // The trace line ends with the configured server name.
    EXPECT_TRUE(data->traceText().contains("-POP connect failed: Couldn't connect to server mail.postvane.test"));
}

TEST_F(MailsiftWindow, checkThatCannotStartSaysWhyOnScreenInDebugMode)
{
    // A NULL server in the configuration is enough to make startup fail.
    ASSERT_TRUE(data->master.exec("update tblConfiguration set ReturnPathPOPServer = NULL"));
    {
        auto form = window(true);
        form->startRun();
        EXPECT_TRUE(form->isVisible());
        EXPECT_EQ(quits, 0);
        QStringList lines;
        for (int row = 0; row < form->ui.lbStatus->count(); ++row)
            lines << form->ui.lbStatus->item(row)->text().section(" - ", 1);
        EXPECT_TRUE(lines.contains(QStringLiteral("The mailbox check cannot run: Invalid use of Null")))
            << lines.join('\n').toStdString();
        EXPECT_EQ(form->ui.cmdCancel->text(), QStringLiteral("Close"));
    }
    auto hidden = window(false);
    hidden->startRun();
    EXPECT_FALSE(hidden->isVisible());
    EXPECT_EQ(quits, 1);
}

// The exit status says how the check ended: 0 when it ran, 1 when it could not run or ended on an
// error (a message that stays in the mailbox for the next check counts as one).
TEST_F(MailsiftWindow, exitStatusSaysHowTheCheckEnded)
{
    // Each case names itself for SCOPED_TRACE, prepares the box or data, and gives the exit status
    // both modes must report.
    const struct
    {
        const char* name;
        std::function<void()> prepare;
        int status;
    } cases[] = {
        {"the check ran", [] {}, 0},
        {"a message cannot be read", [this] { box.failFetch << 1; }, 1},
        {"the login is refused",
         [this] {
             box.loginError = {mail::MailboxFailure::Login, QStringLiteral("-ERR [AUTH] Authentication failed.")};
         },
         1},
        {"the settings cannot be read",
         [this] { ASSERT_TRUE(data->master.exec("update tblConfiguration set ReturnPathPOPServer = NULL")); },
         1},
    };
    box.messages << OtherMail(1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Preparations add up: nothing resets box or data between cases, so the login case still
        // has the failing fetch, and the settings case also has the refused login.
        c.prepare();
        // Both modes are run for each case, so the status cannot depend on whether the window
        // stays on screen.
        for (const bool debugMode : {false, true}) {
            auto form = window(debugMode);
            form->startRun();
            EXPECT_EQ(form->exitStatus(), c.status);
        }
    }
    // Cancelled before its end, a check did not run.
    auto form = window(true);
    // No startRun was called, so the status is read from a check that never reached its end.
    EXPECT_EQ(form->exitStatus(), 1);
}

TEST_F(MailsiftWindow, progressIsTracedOnlyInDebugMode)
{
    box.messages << OtherMail(1);
    // The temporary form is destroyed at the end of this statement, before the debug run starts.
    window(false)->startRun();
    EXPECT_FALSE(data->traceText().contains("Retrieve message begin"));
    window(true)->startRun();
    const QString trace = data->traceText();
    // Trace lines begin with "-" and end with CR LF.
    EXPECT_TRUE(trace.contains("-Retrieve message begin\r\n"));
    // A status line in the trace carries both date stamps.
    EXPECT_TRUE(trace.contains(QRegularExpression(" 5\\.2\\.207-[^\r\n]+ - POP account check start\r\n")));
}

} // namespace
