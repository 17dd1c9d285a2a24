#include "SenderFixture.h"
#include "common/core/Phrases.h"
#include "common/core/RunProgress.h"
#include "fixtures/SmtpSink.h"
#include "platform/proc/LockFile.h"
#include "platform/protect/Protect.h"
#include "sender/CampaignFiles.h"
#include "sender/Chain.h"
#include "sender/CommandLine.h"
#include "sender/SendRun.h"
#include "sender/WindowRun.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTimer>
#include <QtTest/QTest>

#include <csignal>
#include <functional>
#include <mutex>
#include <optional>

using namespace sender;

namespace {

TEST(SenderCommandLine, readsIdDebugAndChain)
{
    struct Case
    {
        const char* text;
        qint64 id;
        bool debug;
        QList<qint64> chain;
    };
    const Case cases[] = {{"0000121", 12, true, {}},
                          {"0000120", 12, false, {}},
                          {"00001210", 12, true, {}},
                          {"000012", 12, false, {}},
                          {"", 0, false, {}},
                          {"abc1231", 0, true, {}},
                          {"00000700,12,5", 7, false, {12, 5}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const CommandLine line = parseCommandLine(c.text);
        EXPECT_EQ(line.campaignId, c.id);
        EXPECT_EQ(line.debugMode, c.debug);
        EXPECT_EQ(line.chain, c.chain);
    }
    EXPECT_EQ(chainedArgument(7, false, parseCommandLine("0000120")), "00000700,12");
    EXPECT_EQ(chainedArgument(7, true, parseCommandLine("00000310,12")), "00000710,12,3");
}

class SenderStart : public SenderData
{
protected:
    qint64 campaign(const QString& name, qint64 chainTo = 0)
    {
        return addCampaign({{"CampaignName", name},
                            {"ListName", "Customers"},
                            {"FromAddress", "news@example.org"},
                            {"Subject", name},
                            {"PlainTextMessage", "Hello"},
                            {"ChainToCampaignID", chainTo}});
    }
    QProcess* startSender(const QString& argument, bool clearDisplay = false)
    {
        auto* process = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (clearDisplay) {
            for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
                env.remove(name);
        }
        process->setProcessEnvironment(env);
        process->start(QString(PV_PROGRAM_DIR) + "/sender", {argument});
        processes.emplace_back(process);
        return process;
    }
    void useProgramDataFolder()
    {
        makeDataFolder(home.file(".local/share/Postvane"));
        addList("Customers");
        ASSERT_TRUE(sink.start());
        setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(sink.port())}});
    }
    ~SenderStart() override
    {
        for (auto& process : processes) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished();
            }
        }
    }
    SmtpSink sink;
    std::vector<std::unique_ptr<QProcess>> processes;
};

TEST_F(SenderStart, chainDecisions)
{
    addList("Customers");
    const qint64 a = campaign("A");
    const qint64 b = campaign("B", a);
    exec(master, "update tblCampaigns set ChainToCampaignID=? where CampaignID=?", {b, a});
    const qint64 self = campaign("Self");
    exec(master, "update tblCampaigns set ChainToCampaignID=? where CampaignID=?", {self, self});
    const qint64 gone = campaign("Gone", 999);
    QString error;

    EXPECT_EQ(decideChain(master, dataPath, parseCommandLine(fullCampaignIdText(self) + "0"), &error).kind,
              ChainStep::Kind::None);
    EXPECT_EQ(decideChain(master, dataPath, parseCommandLine(fullCampaignIdText(gone) + "0"), &error).kind,
              ChainStep::Kind::EndProgram);
    const ChainStep start = decideChain(master, dataPath, parseCommandLine(fullCampaignIdText(a) + "1"), &error);
    EXPECT_EQ(start.kind, ChainStep::Kind::Start);
    EXPECT_EQ(start.argument, fullCampaignIdText(b) + "10," + QString::number(a));
    // B chains back to A, which began this chain: no start.
    EXPECT_EQ(decideChain(master, dataPath, parseCommandLine(start.argument), &error).kind, ChainStep::Kind::None);
    {
        // B running already (any letter case of its title).
        const auto lock = proc::holdTitle(dataPath, "VELMORAN SENDER " + QString::number(b));
        ASSERT_TRUE(lock);
        EXPECT_EQ(decideChain(master, dataPath, parseCommandLine(fullCampaignIdText(a) + "0"), &error).kind,
                  ChainStep::Kind::None);
    }
    EXPECT_TRUE(error.isEmpty());
}

// Starting the chained sender never blocks the window: the wait ends as soon as the started
// sender holds its run's title, or at once on a stop.
TEST_F(SenderStart, startingTheChainedSenderWaitsOnlyUntilItTakesOver)
{
    addList("Customers");
    const qint64 b = campaign("B");
    const qint64 a = campaign("A", b);
    struct RecordingLauncher : proc::Launcher
    {
        proc::LaunchResult launch(const proc::LaunchRequest& request) override
        {
            requests.push_back(request);
            return {true, 4242, 0, {}};
        }
        std::vector<proc::LaunchRequest> requests;
    };
    const CommandLine line = parseCommandLine(fullCampaignIdText(a) + "0");
    {
        SCOPED_TRACE("stopped");
        RecordingLauncher launcher;
        const bool stop = true;
        startChained(master, dataPath, line, stop, launcher);
        ASSERT_EQ(launcher.requests.size(), 1u);
        EXPECT_EQ(launcher.requests[0].arguments, QStringList{fullCampaignIdText(b) + "00," + QString::number(a)});
        EXPECT_FALSE(launcher.requests[0].idlePriority);
    }
    {
        SCOPED_TRACE("taken over");
        RecordingLauncher launcher;
        const bool stop = false;
        // The started sender holds its title at once: the window's events run, nothing sleeps.
        std::optional<proc::LockFile> title;
        QTimer::singleShot(0, [&] { title = proc::holdTitle(dataPath, SendRun::titleKey(b)); });
        startChained(master, dataPath, line, stop, launcher);
        EXPECT_TRUE(title.has_value());
        EXPECT_EQ(launcher.requests.size(), 1u);
    }
}

// A chain A -> B -> A sends each campaign once and ends.
TEST_F(SenderStart, chainNeverReturnsToACampaignItRan)
{
    useProgramDataFolder();
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}});
    const qint64 a = campaign("A");
    const qint64 b = campaign("B", a);
    exec(master, "update tblCampaigns set ChainToCampaignID=? where CampaignID=?", {b, a});
    QProcess* first = startSender(fullCampaignIdText(a) + "0");
    ASSERT_TRUE(first->waitForFinished(60000));
    EXPECT_EQ(first->exitCode(), 0) << first->readAllStandardError().toStdString();
    // The chained sender runs on its own; wait until no sender holds its lock.
    ASSERT_TRUE(QTest::qWaitFor([&] { return proc::runningSenderCount(dataPath) == 0; }, 60000));
    QStringList subjects;
    for (const SmtpSink::Message& message : sink.messages()) {
        const QByteArray data = message.data;
        const qsizetype at = data.indexOf("Subject: ");
        subjects << QString::fromUtf8(data.mid(at + 9, data.indexOf('\r', at) - at - 9));
    }
    EXPECT_EQ(subjects, QStringList({"A", "B"}));
}

// SIGTERM acts as the Stop button: the run ends at the next recipient with the stop entries, the
// resume file stays. The program runs without any display. Every message the server took is
// recorded once, but for one that the stop cut off while the server was confirming it: the
// log names that one, and the next run may send it again.
TEST_F(SenderStart, terminationStopsTheRun)
{
    useProgramDataFolder();
    for (int i = 1; i <= 200; ++i)
        addRecipient("Customers", {{"EmailAddress", QString("user%1@example.org").arg(i)}});
    const qint64 id = campaign("Paced");
    exec(master, "update tblCampaigns set MessagesPerHour=36000 where CampaignID=?", {id});
    QProcess* sender = startSender(fullCampaignIdText(id) + "0", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.messageCount() >= 3; }, 60000));
    ::kill(pid_t(sender->processId()), SIGTERM);
    ASSERT_TRUE(sender->waitForFinished(30000));
    EXPECT_EQ(sender->exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(sender->exitCode(), int(RunOutcome::Stopped)) << sender->readAllStandardError().toStdString();

    EXPECT_TRUE(QFile::exists(resumeTablePath(dataPath, id)));
    const qint64 sent = campaignValue(id, "SuccessCount").toLongLong();
    EXPECT_LT(sent, 200);
    const QStringList logs = QDir(dataPath + "/logs").entryList({"*-LogFile-*"});
    ASSERT_EQ(logs.size(), 1);
    const QStringList log = logLines(dataPath + "/logs/" + logs.first());
    EXPECT_TRUE(log.contains(GetLMF(41, "sender.lmf") + " " + QString::number(sent))) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(GetLMF(42, "sender.lmf")));

    // The sink counts a message at its final "." before it answers.
    const QString next = QString("user%1@example.org").arg(sent + 1);
    const bool cutOff = log.contains("Stopped while the server was confirming the message to " + next +
                                     "; it may have arrived and may be sent again by the next run.");
    QStringList received;
    for (const SmtpSink::Message& message : sink.messages())
        received << message.recipients.join(',');
    QStringList expected;
    for (qint64 i = 1; i <= sent; ++i)
        expected << QString("user%1@example.org").arg(i);
    if (cutOff && received.size() == expected.size() + 1)
        expected << next;
    EXPECT_EQ(received, expected) << log.join('\n').toStdString();
}

// SIGTERM while the server has taken the connection and says nothing: the run ends within
// moments, not at the server's timeout, with the stop entries and its resume file.
TEST_F(SenderStart, terminationEndsAStalledCommand)
{
    useProgramDataFolder();
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(silent.serverPort())}});
    for (int i = 1; i <= 3; ++i)
        addRecipient("Customers", {{"EmailAddress", QString("user%1@example.org").arg(i)}});
    const qint64 id = campaign("Stalled");
    QProcess* sender = startSender(fullCampaignIdText(id) + "0", true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return silent.hasPendingConnections(); }, 30000));
    QElapsedTimer took;
    took.start();
    ::kill(pid_t(sender->processId()), SIGTERM);
    ASSERT_TRUE(sender->waitForFinished(30000));
    EXPECT_LT(took.elapsed(), 5000); // the server's silence would hold it for a minute
    EXPECT_EQ(sender->exitCode(), int(RunOutcome::Stopped)) << sender->readAllStandardError().toStdString();
    EXPECT_TRUE(QFile::exists(resumeTablePath(dataPath, id)));
    const QStringList logs = QDir(dataPath + "/logs").entryList({"*-LogFile-*"});
    ASSERT_EQ(logs.size(), 1);
    const QStringList log = logLines(dataPath + "/logs/" + logs.first());
    EXPECT_TRUE(log.contains(GetLMF(41, "sender.lmf") + " 0")) << log.join('\n').toStdString();
    EXPECT_EQ(campaignValue(id, "FailedCount").toInt(), 0);
}

// A sender that can write neither its trace nor its campaign log says why on standard error.
TEST_F(SenderStart, unwritableTraceAndLogAreToldOnStandardError)
{
    useProgramDataFolder();
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}});
    const qint64 id = campaign("Blind");
    for (const char* folder : {"debug", "logs"}) {
        ASSERT_TRUE(QDir(dataPath + '/' + folder).removeRecursively());
        QFile blocker(dataPath + '/' + folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    }
    QProcess* sender = startSender(fullCampaignIdText(id) + "0");
    // The run cannot write its success file either: it ends on that error, by itself.
    ASSERT_TRUE(sender->waitForFinished(60000));
    EXPECT_EQ(sender->exitCode(), int(RunOutcome::Error));
    const QString errors = QString::fromLocal8Bit(sender->readAllStandardError());
    EXPECT_TRUE(errors.contains("sender: Cannot write " + dataPath + "/debug/tracesmtp.log: ")) << errors.toStdString();
    EXPECT_TRUE(
        errors.contains("sender: Cannot write " + dataPath + "/logs/CampaignID" + fullCampaignIdText(id) + "-LogFile-"))
        << errors.toStdString();
    EXPECT_EQ(errors.count("/debug/tracesmtp.log: "), 1); // told once, not for every line
}

// Debug mode traces the run, never the password; the stored password is turned back for login.
TEST_F(SenderStart, debugTraceHidesThePassword)
{
    makeDataFolder(home.file(".local/share/Postvane"));
    addList("Customers");
    SmtpSink::Options options;
    options.user = "mailer";
    options.password = "s3cret-Pw";
    SmtpSink authSink(options);
    ASSERT_TRUE(authSink.start());
    const std::optional<QString> stored = protect::protect("s3cret-Pw");
    ASSERT_TRUE(stored);
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(authSink.port())},
                      {"SMTPUsername", "mailer"},
                      {"SMTPPassword", *stored}});
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}});
    const qint64 id = campaign("Traced");
    QProcess* sender = startSender(fullCampaignIdText(id) + "1");
    ASSERT_TRUE(sender->waitForFinished(60000));
    EXPECT_EQ(sender->exitCode(), 0) << sender->readAllStandardError().toStdString();
    EXPECT_EQ(authSink.messageCount(), 1);

    QFile trace(dataPath + "/debug/tracesmtp.log");
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(trace.readAll());
    EXPECT_TRUE(text.contains("5.2.207 SMTP log file opened on: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("5.2.207 Create maildesk object"));
    EXPECT_TRUE(text.endsWith("5.2.207 Done\r\n")) << text.toStdString();
    EXPECT_FALSE(text.contains("s3cret-Pw"));
    EXPECT_FALSE(text.contains(QByteArray("\0mailer\0s3cret-Pw", 17).toBase64()));
    EXPECT_FALSE(text.contains(QByteArray("s3cret-Pw").toBase64()));
}

// The old trace file is deleted before the run; when it cannot be, no run takes place, and the
// program says why and ends.
TEST_F(SenderStart, undeletableOldTraceFileMeansNoRun)
{
    useProgramDataFolder();
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}});
    const qint64 id = campaign("Blocked");
    ASSERT_TRUE(QDir().mkpath(dataPath + "/tracesmtp.txt/inside")); // a folder: removing it fails
    QProcess* sender = startSender(fullCampaignIdText(id) + "0");
    ASSERT_TRUE(sender->waitForFinished(60000));
    EXPECT_EQ(sender->exitCode(), int(RunOutcome::Error));
    EXPECT_TRUE(QString::fromLocal8Bit(sender->readAllStandardError()).contains("tracesmtp.txt cannot be deleted"));
    QFile trace(dataPath + "/debug/tracesmtp.log");
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(trace.readAll()).contains("ProcessStatus/SendBatch: "));
    EXPECT_EQ(proc::runningSenderCount(dataPath), 0);
    EXPECT_EQ(sink.messageCount(), 0);
    EXPECT_TRUE(campaignValue(id, "LastRunOn").isNull());
}

// Without a display (cron, a command line) every run ends by itself, at once, with the reason on
// standard error and an exit status that tells how it ended.
TEST_F(SenderStart, withoutADisplayEveryRunEndsWithItsStatus)
{
    useProgramDataFolder();
    for (int i = 1; i <= 6; ++i)
        addRecipient("Customers", {{"EmailAddress", QString("user%1@example.org").arg(i)}});
    int closedPort = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        closedPort = probe.serverPort();
    }
    struct Case
    {
        const char* name;
        std::function<QString()> prepare; // the command line
        RunOutcome outcome;
        const char* reason; // on standard error
    };
    std::optional<proc::LockFile> otherSender;
    qint64 manyPictures = 0;
    qint64 tooDeep = 0;
    qint64 unsafe = 0;
    QList<qint64> unreadable; // pages the HTML library ends on or takes too long on
    const auto htmlCampaign = [&](const char* name, const QByteArray& page) {
        const qint64 id = campaign(name);
        unreadable.append(id);
        QFile html(dataPath + QString("/content/%1.html").arg(id));
        EXPECT_TRUE(html.open(QIODevice::WriteOnly));
        html.write(page);
        return fullCampaignIdText(id) + "0";
    };
    SmtpSink::Options refusing;
    refusing.greeting = "554 5.7.1 No SMTP service here";
    SmtpSink refusingSink(refusing);
    ASSERT_TRUE(refusingSink.start());
    const Case cases[] = {
        {"complete", [&] { return fullCampaignIdText(campaign("Complete")) + "0"; }, RunOutcome::Complete, ""},
        {"campaign missing", [] { return QString("0009900"); }, RunOutcome::Error, "Campaign 990 does not exist."},
        {"campaign already being sent",
         [&] {
             const qint64 id = campaign("Taken");
             otherSender = proc::holdTitle(dataPath, SendRun::titleKey(id));
             return fullCampaignIdText(id) + "0";
         },
         RunOutcome::Error,
         "is being sent by another sender already"},
        {"resume file cannot be created",
         [&] {
             const qint64 id = campaign("No resume");
             QDir().mkpath(QString(resumeTablePath(dataPath, id)).replace(".dbf", ".mdx") + "/inside");
             return fullCampaignIdText(id) + "0";
         },
         RunOutcome::Error,
         "The campaign log: "},
        {"more pictures than a message holds",
         [&] {
             manyPictures = campaign("Many pictures");
             QFile html(dataPath + QString("/content/%1.html").arg(manyPictures));
             EXPECT_TRUE(html.open(QIODevice::WriteOnly));
             for (int i = 0; i <= 100; ++i)
                 html.write(QString("<img src=\"images/p%1.png\">").arg(i).toUtf8());
             return fullCampaignIdText(manyPictures) + "0";
         },
         RunOutcome::Error,
         "More than 100 picture references"},
        {"HTML nested deeper than the reader's bound",
         [&] {
             tooDeep = campaign("Too deep");
             QFile html(dataPath + QString("/content/%1.html").arg(tooDeep));
             EXPECT_TRUE(html.open(QIODevice::WriteOnly));
             html.write(QByteArray("<div>").repeated(10000));
             return fullCampaignIdText(tooDeep) + "0";
         },
         RunOutcome::Error,
         "The HTML message nests its elements deeper than 4096 levels, so nothing is sent."},
        {"HTML the reader cannot read safely",
         [&] {
             unsafe = campaign("Unsafe");
             QFile html(dataPath + QString("/content/%1.html").arg(unsafe));
             EXPECT_TRUE(html.open(QIODevice::WriteOnly));
             html.write("<p>Hi {FirstName}</p><table><svg><td><foreignObject><select></table>");
             return fullCampaignIdText(unsafe) + "0";
         },
         RunOutcome::Error,
         "The HTML message cannot be read by the HTML library: reading it ended the library's process (Aborted), so "
         "nothing is sent."},
        {"an integration point without its namespace, then a raw-text element",
         [&] {
             return htmlCampaign("Math title",
                                 "<p>Hi {FirstName}</p><table><td><math><title><style></td><math><td><mi><select>"
                                 "</table>");
         },
         RunOutcome::Error,
         "reading it ended the library's process (Aborted), so nothing is sent."},
        {"a raw-text start tag in a select",
         [&] {
             return htmlCampaign("Select style",
                                 "<select><style></select><table><svg><td><foreignObject><select></table>");
         },
         RunOutcome::Error,
         "reading it ended the library's process (Aborted), so nothing is sent."},
        {"CDATA after a select in a table's svg",
         [&] {
             return htmlCampaign("Cdata", "<select><iframe><select><table><svg><foreignObject><![CDATA[</svg>]]>&");
         },
         RunOutcome::Error,
         "reading it ended the library's process (Aborted), so nothing is sent."},
        {"HTML the library takes too long on",
         [&] { return htmlCampaign("Slow", "<select><xmp></select>" + QByteArray("<div>").repeated(400000)); },
         RunOutcome::Error,
         "The HTML message takes the HTML library longer than 6 seconds to read, so nothing is sent."},
        {"server unreachable",
         [&] {
             setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(closedPort)}});
             return fullCampaignIdText(campaign("Unreachable")) + "0";
         },
         RunOutcome::Error,
         "could not be reached for 5 messages in a row"},
        {"server refuses the session",
         [&] {
             setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(refusingSink.port())}});
             return fullCampaignIdText(campaign("Refused")) + "0";
         },
         RunOutcome::Error,
         "The SMTP server refused the session, so the run ends: The server refused the session (554 5.7.1 No SMTP "
         "service here)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcess* sender = startSender(c.prepare(), true);
        // Ending by itself is what counts: a run that waited for its window would never end here. The
        // wait is generous, since on a busy core the HTML library's processor bound takes its time.
        ASSERT_TRUE(sender->waitForFinished(180000));
        EXPECT_EQ(sender->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(sender->exitCode(), int(c.outcome));
        const QString errors = QString::fromLocal8Bit(sender->readAllStandardError());
        EXPECT_TRUE(errors.contains(QLatin1String(c.reason))) << errors.toStdString();
    }
    EXPECT_EQ(sink.messageCount(), 6);
    // The campaigns whose HTML names too many pictures, nests too deep or cannot be read safely
    // were refused as a whole: nobody counted failed.
    for (const qint64 refused : QList<qint64>{manyPictures, tooDeep, unsafe} + unreadable) {
        EXPECT_EQ(campaignValue(refused, "FailedCount").toInt(), 0);
        EXPECT_EQ(campaignValue(refused, "SuccessCount").toInt(), 0);
        EXPECT_FALSE(QFileInfo::exists(runProgressPath(dataPath, refused)));
    }
    EXPECT_EQ(refusingSink.sessionCount(), 1);
    EXPECT_EQ(refusingSink.quitCount(), 1);
}

// What a run keeps in temporary/ names subscribers: the resume file and its index, the progress
// file and the lock files are for their owner only, while the run goes and after it.
TEST_F(SenderStart, runFilesAreForTheOwnerOnly)
{
    makeDataFolder(home.file(".local/share/Postvane"));
    addList("Customers");
    for (int i = 1; i <= 4; ++i)
        addRecipient("Customers", {{"EmailAddress", QString("user%1@example.org").arg(i)}});
    const QString temporary = dataPath + "/temporary";
    std::mutex mutex;
    QMap<QString, QFile::Permissions> seen; // path below temporary/ -> its mode
    QSet<QString> folders;
    const auto look = [&] {
        const std::lock_guard lock(mutex);
        QDirIterator it(
            temporary, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QFileInfo info(it.next()); // one look at the file: it may go meanwhile
            if (!info.exists())
                continue;
            const QString name = QDir(temporary).relativeFilePath(info.filePath());
            seen.insert(name, info.permissions());
            if (info.isDir())
                folders.insert(name);
        }
    };
    SmtpSink::Options options;
    options.refuseConnection = [&] {
        look(); // the run is going: its files are there
        return false;
    };
    SmtpSink server(options);
    ASSERT_TRUE(server.start());
    // A connection for each message, half a second apart: the progress file is written meanwhile.
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())}, {"SMTPConnectionCycle", 1}});
    const qint64 id = addCampaign({{"CampaignName", "Modes"},
                                   {"ListName", "Customers"},
                                   {"FromAddress", "news@example.org"},
                                   {"Subject", "Modes"},
                                   {"PlainTextMessage", "Hello"},
                                   {"MessagesPerHour", 7200}});
    QProcess* sender = startSender(fullCampaignIdText(id) + "0", true);
    ASSERT_TRUE(sender->waitForFinished(60000));
    EXPECT_EQ(sender->exitCode(), int(RunOutcome::Complete));
    EXPECT_EQ(server.messageCount(), 4);
    look(); // and what the run left
    const QString resume = QFileInfo(resumeTablePath(dataPath, id)).fileName();
    for (const QString& expected :
         {resume, QString(resume).replace(".dbf", ".mdx"), QString("run%1.progress").arg(id), QString("locks")}) {
        EXPECT_TRUE(seen.contains(expected)) << expected.toStdString();
    }
    EXPECT_FALSE(seen.keys().filter(QRegularExpression("^locks/sender-\\d+\\.lock$")).isEmpty());
    EXPECT_FALSE(seen.keys().filter(QRegularExpression("^locks/velmoran sender .*\\.lock$")).isEmpty());
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner;
    const QFile::Permissions everyone = ownerOnly | QFile::ExeOwner | QFile::ReadGroup | QFile::WriteGroup |
                                        QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        EXPECT_EQ(it.value() & everyone, folders.contains(it.key()) ? (ownerOnly | QFile::ExeOwner) : ownerOnly);
    }
}

} // namespace
