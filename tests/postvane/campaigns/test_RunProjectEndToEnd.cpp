#include "CampaignFixture.h"
#include "common/core/Processes.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/RunCampaign.h"

#include <QElapsedTimer>
#include <QFileInfo>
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

using RunProjectEndToEnd = HomeTest;

// RunProject with the real launcher starts the real sender: with its window, at nice 19, in the
// data folder, and a second start of the same campaign is refused while it runs.
TEST_F(RunProjectEndToEnd, startsTheRealSenderShownAtIdlePriorityInTheDataFolder)
{
    const QString programFolder = QStringLiteral(PV_PROGRAM_DIR);
    if (!QFileInfo(programFolder + "/sender").isExecutable())
        GTEST_SKIP() << "sender is not built in " << programFolder.toStdString();

    // sender finds its own data folder: ~/.local/share/Postvane when the program folder has no database.
    const QString dataPath = GetCommonAppDataFolder() + "/Postvane";
    ASSERT_TRUE(QDir().mkpath(dataPath));
    CreateDataSubFolders(dataPath);
    SetDataPath(dataPath);
    QString error;
    db::Connection master;
    db::Connection lists;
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
    ASSERT_TRUE(db::execute(master,
                            "INSERT INTO tblCampaigns (CampaignName, ListName, FromAddress, Subject, PlainTextOnly, "
                            "PlainTextMessage, MessagesPerHour, StartTime, StartDate) VALUES ('Slow', 'Customers', "
                            "'news@example.org', 'Hi', -1, 'Hello', 1, '', '')"));
    const qint64 id = master.lastInsertId();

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
    SetDataPath(QString());
}
