#include "CampaignFixture.h"
#include "common/core/Processes.h"
#include "fixtures/SmtpSink.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/RunCampaign.h"
#include "support/WindowManager.h"
#include "support/XDisplay.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QSettings>
#include <QTcpServer>
#include <QTest>

#include <csignal>

namespace {

// The real launcher, with the started process's id kept so the test can look at it and stop it.
class RecordingSystemLauncher : public proc::Launcher
{
public:
    proc::LaunchResult launch(const proc::LaunchRequest& request) override
    {
        result = proc::systemLauncher().launch(request);
        return result;
    }
    proc::LaunchResult result;
};

// Stops the started sender by its own id, whatever the test's outcome.
struct KillOnExit
{
    qint64 pid = 0;
    ~KillOnExit()
    {
        if (pid > 0)
            ::kill(pid_t(pid), SIGKILL);
    }
};

QByteArray readProc(qint64 pid, const char* name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// A data folder where sender finds it, with a campaign of two recipients paced at one message an
// hour, so a run started goes on until it is stopped.
class RunProjectEndToEnd : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        if (!QFileInfo(programFolder + "/sender").isExecutable())
            GTEST_SKIP() << "sender is not built in " << programFolder.toStdString();

        // sender finds its own data folder: ~/.local/share/Postvane when the program folder has no database.
        ASSERT_TRUE(QDir().mkpath(dataPath));
        CreateDataSubFolders(dataPath);
        SetDataPath(dataPath);
        QString error;
        ASSERT_TRUE(master.open(dataPath + "/velmoran.sto", &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createMasterSchema(master, &error)) << error.toStdString();
        ASSERT_TRUE(schema::insertConfigurationRow(master, &error)) << error.toStdString();
        ASSERT_TRUE(lists.open(dataPath + "/velmoranlists.sto", &error, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createListsSchema(lists, &error)) << error.toStdString();
        ASSERT_TRUE(schema::createListTable(lists, "Customers", &error)) << error.toStdString();
        ASSERT_TRUE(db::execute(lists,
                                "INSERT INTO \"Customers\" (EmailAddress) VALUES ('a@example.org'), "
                                "('b@example.org')"));

        // Nobody listens on the server's port, and one message an hour keeps the run going meanwhile.
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        const quint16 port = probe.serverPort();
        probe.close();
        ASSERT_TRUE(db::execute(master,
                                "UPDATE tblConfiguration SET SMTPServer = ?, EnableBouncedEmail = 0",
                                {QStringLiteral("127.0.0.1:%1").arg(port)}));
        ASSERT_TRUE(
            db::execute(master,
                        "INSERT INTO tblCampaigns (CampaignName, ListName, FromAddress, Subject, PlainTextOnly, "
                        "PlainTextMessage, MessagesPerHour, StartTime, StartDate) VALUES ('Slow', 'Customers', "
                        "'news@example.org', 'Hi', -1, 'Hello', 1, '', '')"));
        id = master.lastInsertId();
    }

    void TearDown() override { SetDataPath(QString()); }

    const QString programFolder = QStringLiteral(PV_PROGRAM_DIR);
    const QString dataPath = GetCommonAppDataFolder() + "/Postvane";
    db::Connection master;
    db::Connection lists;
    qint64 id = 0;
};

// RunProject with the real launcher starts the real sender: with its window, at nice 19, in the
// data folder, and a second start of the same campaign is refused while it runs.
TEST_F(RunProjectEndToEnd, startsTheRealSenderShownAtIdlePriorityInTheDataFolder)
{
    RecordingSystemLauncher launcher;
    campaigns::CampaignContext context{
        master, lists, dataPath, programFolder, false, campaigns::DateOrder::MonthFirst, launcher};
    ScriptedPrompts prompts;
    ASSERT_TRUE(campaigns::RunProject(id, context, prompts));
    KillOnExit guard{launcher.result.pid};
    ASSERT_GT(guard.pid, 0);

    const QString title = QStringLiteral("Velmoran Sender %1").arg(id);
    ASSERT_TRUE(QTest::qWaitFor([&] { return proc::isTitleHeld(dataPath, title); }, 60000))
        << "the sender never took its title";

    EXPECT_EQ(QFileInfo(QStringLiteral("/proc/%1/cwd").arg(guard.pid)).canonicalFilePath(),
              QFileInfo(dataPath).canonicalFilePath());
    const QByteArray stat = readProc(guard.pid, "stat");
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    ASSERT_GT(fields.size(), 16);
    EXPECT_EQ(fields[16].toInt(), 19) << "nice";
    EXPECT_FALSE(readProc(guard.pid, "environ").contains("POSTVANE_SHOW"));
    EXPECT_EQ(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(guard.pid)),
              QFileInfo(programFolder + "/sender").canonicalFilePath());
    EXPECT_EQ(readProc(guard.pid, "cmdline").split('\0').value(1),
              QStringLiteral("%1").arg(id, 6, 10, QLatin1Char('0')).toLatin1() + "0");
    EXPECT_EQ(IsEXEInTaskList(dataPath), 1);

    prompts.answer(campaigns::MessageAnswer::Ok);
    EXPECT_FALSE(campaigns::RunProject(id, context, prompts));
    EXPECT_EQ(prompts.texts(), QStringList{"A campaign is already running"});

    // The campaign list sees the run and what it has done so far.
    campaigns::RunWatch watch(dataPath, master);
    ASSERT_TRUE(QTest::qWaitFor([&] { return watch.poll().running.size() == 1; }, 30000));
    const RunProgress progress = watch.poll().running.at(0);
    EXPECT_EQ(progress.campaignId, id);
    EXPECT_EQ(progress.campaignName, "Slow");
    EXPECT_EQ(progress.total, 2);
    EXPECT_EQ(progress.sent, 0); // the first message waits for its turn at one an hour

    // SIGTERM, which the Stop button also does, ends the run at once; the list sees it end.
    QElapsedTimer took;
    took.start();
    ::kill(pid_t(guard.pid), SIGTERM);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !proc::isTitleHeld(dataPath, title); }, 30000));
    EXPECT_LT(took.elapsed(), 2000);
    if (QTest::qWaitFor([&] { return ::kill(pid_t(guard.pid), 0) != 0; }, 30000))
        guard.pid = 0;
    EXPECT_TRUE(QTest::qWaitFor([&] { return watch.poll().runEnded; }, 30000));
    EXPECT_TRUE(watch.poll().running.empty());
}

// Started by the Run command, the sender's window lies wholly on the screen's free area once the
// window manager has framed it, wherever the user last left it, also once it has grown to show a
// wait line too long for one line. Looked at on X11 (on virtual screens of 800x600 and 1024x768
// under openbox, tests/postvane/campaigns/CMakeLists.txt), by what the X server says of the window
// and its frame.
TEST_F(RunProjectEndToEnd, theSenderStartedByRunLiesOnTheScreenOnceFramed)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looked at on an X display only";
    XDisplay display;
    ASSERT_TRUE(display.isOpen());
    const WindowManager manager;
    const QString managing = manager.waitUntilManaging();
    ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
    const QRect area = display.workArea();

    // The first recipient's address, 64 characters, is refused for now: the window says when it is
    // tried again, on more than one line. The second is sent at once.
    const QString waiting = QStringLiteral("waiting.for.its.turn.at.a.server.that.refuses.it.now@example.com");
    ASSERT_EQ(waiting.size(), 64);
    SmtpSink::Options options;
    options.recipientReplies[waiting] = QList<QByteArray>(20, "452 4.5.3 Try again later");
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    ASSERT_TRUE(db::execute(lists, "DELETE FROM \"Customers\""));
    ASSERT_TRUE(
        db::execute(lists, "INSERT INTO \"Customers\" (EmailAddress) VALUES (?), ('sent@example.org')", {waiting}));
    ASSERT_TRUE(db::execute(
        master, "UPDATE tblConfiguration SET SMTPServer = ?", {QStringLiteral("127.0.0.1:%1").arg(sink.port())}));
    ASSERT_TRUE(db::execute(master, "UPDATE tblCampaigns SET MessagesPerHour = 0 WHERE CampaignID = ?", {id}));

    const struct
    {
        const char* name;
        std::optional<QPoint> stored; // the corner the user left it at, in pixels
    } cases[] = {
        {"none stored", std::nullopt},
        {"far right and down", QPoint(2000, 2000)},
        {"negative", QPoint(-500, -300)},
        {"at the bottom left", QPoint(0, area.bottom() - 60)},
        {"half off the right edge", QPoint(area.right() - 230, area.top() + 100)},
    };
    const QString title = QStringLiteral("Velmoran Sender %1").arg(id);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written where sender reads it (this process keeps its own settings file).
        QSettings settings(home.file(".config/Postvane/Postvane.conf"), QSettings::IniFormat);
        settings.remove(QStringLiteral("ProcessStatus"));
        if (c.stored) {
            settings.setValue(QStringLiteral("ProcessStatus/Left"), c.stored->x() * 15);
            settings.setValue(QStringLiteral("ProcessStatus/Top"), c.stored->y() * 15);
        }
        settings.sync();
        // Each run starts over: no question on the stopped run before.
        QFile::remove(campaigns::resumeFilePath(dataPath, id, QStringLiteral("dbf")));
        QFile::remove(campaigns::resumeFilePath(dataPath, id, QStringLiteral("mdx")));

        RecordingSystemLauncher launcher;
        campaigns::CampaignContext context{
            master, lists, dataPath, programFolder, false, campaigns::DateOrder::MonthFirst, launcher};
        ScriptedPrompts prompts;
        FakeWindows windows;
        prompts.answer(campaigns::MessageAnswer::Yes);
        const int sentBefore = sink.messageCount();
        campaigns::RunCommand(context, windows, prompts).run(id);
        EXPECT_EQ(prompts.texts().join('\n').toStdString(),
                  "You are about to send 2 email(s). Do you want to continue?");
        KillOnExit guard{launcher.result.pid};
        ASSERT_GT(guard.pid, 0);

        // The second recipient sent: the first waits for its next try, its line shown.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sink.messageCount() > sentBefore; }, 60000));
        // Where it comes to rest on the work area: framed there, in the same place at five looks in a
        // row a tenth of a second apart. A window set off it meanwhile is given the time a starved
        // core takes the sender (at nice 19) to bring it back.
        const XDisplay::Rest rest = display.restOf(title, area, manager.wanted(), 60000);
        ASSERT_TRUE(rest.rested) << "the window never came to rest framed on the work area: "
                                 << (rest.last ? frameText(*rest.last) : std::string("not shown"));
        const XDisplay::Frame& frame = *rest.last;
        if (!c.stored) {
            EXPECT_EQ(frame.outer.topLeft(), display.screen().topLeft() + QPoint(134, 133)) << frameText(frame);
        }

        // Stopped as the Stop button stops it; its lock goes with it.
        ::kill(pid_t(guard.pid), SIGTERM);
        EXPECT_TRUE(QTest::qWaitFor([&] { return IsEXEInTaskList(dataPath) == 0; }, 30000));
    }
}
