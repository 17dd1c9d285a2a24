#include "SenderFixture.h"
#include "fixtures/AiosmtpdServer.h"
#include "fixtures/SmtpSink.h"
#include "platform/db/Statement.h"
#include "platform/dbase/Table.h"
#include "sender/CampaignFiles.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest/QTest>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>

using namespace sender;

namespace {

// The real program, killed again and again while it sends as fast as a real server takes the
// messages, and started again each time, as a crash-prone machine would.
class KilledSender : public SenderData
{
protected:
    void SetUp() override
    {
        SenderData::SetUp();
        // The program's own data folder: no velmoran.sto beside it, so ~/.local/share/Postvane.
        makeDataFolder(home.file(".local/share/Postvane"));
        addList("Customers");
        exec(lists,
             "INSERT INTO Customers (EmailAddress, FirstName) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL "
             "SELECT i + 1 FROM n WHERE i < ?) SELECT 'user' || i || '@example.org', 'U' || i FROM n",
             {total});
        campaign = addCampaign({{"CampaignName", "Kill"},
                                {"ListName", "Customers"},
                                {"FromAddress", "news@example.org"},
                                {"Subject", "Hi {FirstName}"},
                                {"PlainTextMessage", "Hello"}});
    }

    // Messages the server has taken so far.
    int received(const QString& folder) const
    {
        return int(QDir(folder + "/mail").entryList({"*.json"}, QDir::Files, QDir::Unsorted).size());
    }

    QString argument() const { return fullCampaignIdText(campaign) + "0"; }

    static constexpr int total = 2000;
    static constexpr int kills = 5;
    qint64 campaign = 0;
};

// Marks written in batches are lost with the process; the resume file that outlives it is the
// record of what was sent, so every delivered row ends up with its LastEmailDate, and nobody gets a
// message twice beyond the one a kill may cost.
TEST_F(KilledSender, everyDeliveredRowIsMarkedAfterKills)
{
    const QString folder = home.file("smtp");
    ASSERT_TRUE(QDir().mkpath(folder));
    AiosmtpdServer::Options options;
    options.lifetimeSeconds = 1900; // CTest's limit for this test (tests/sender/CMakeLists.txt)
    AiosmtpdServer server(folder, options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())}, {"EnableBouncedEmail", 0}});

    // Each run is waited for as long as the server keeps taking its messages: a starved core makes
    // a run slow, a run that sends nothing for two minutes is stuck. The whole test stays within
    // CTest's limit (tests/sender/CMakeLists.txt).
    const QDeadlineTimer deadline(std::chrono::seconds(1500));
    constexpr int silenceMs = 120000;
    QString why;
    // True once `taken` says so (the number of messages the server has taken), false with `why` when
    // the run ends, stops sending or runs out of time first.
    const auto whileSending = [&](QProcess& run, const std::function<bool(int taken)>& done) {
        int taken = received(folder);
        QDeadlineTimer silence(silenceMs);
        while (!done(taken)) {
            if (run.state() == QProcess::NotRunning) {
                why = QStringLiteral("the run ended with %1 messages taken, exit code %2: %3")
                          .arg(taken)
                          .arg(run.exitCode())
                          .arg(QString::fromLocal8Bit(run.readAllStandardError()));
                return false;
            }
            if (silence.hasExpired() || deadline.hasExpired()) {
                why = QStringLiteral("the server has taken %1 messages, %2")
                          .arg(taken)
                          .arg(silence.hasExpired() ? QStringLiteral("none in the last 120 s")
                                                    : QStringLiteral("and the test's 1,500 s are over"));
                return false;
            }
            // Looked at ten times a second: often enough to kill a fast run near its share, seldom
            // enough that listing the server's folder leaves a starved core to the run.
            QTest::qWait(100);
            if (const int now = received(folder); now != taken) {
                taken = now;
                silence.setRemainingTime(silenceMs);
            }
        }
        return true;
    };

    const QString program = QString(PV_PROGRAM_DIR) + "/sender";
    for (int kill = 1; kill <= kills; ++kill) {
        SCOPED_TRACE(kill);
        const int before = received(folder);
        QProcess sender;
        sender.start(program, {argument()});
        ASSERT_TRUE(sender.waitForStarted());
        // Killed with a few hundred messages sent and marks waiting, at no chosen moment of a batch.
        ASSERT_TRUE(whileSending(sender, [&](int taken) { return taken >= before + total / (kills + 2); }))
            << why.toStdString();
        ::kill(pid_t(sender.processId()), SIGKILL);
        ASSERT_TRUE(sender.waitForFinished());
        ASSERT_TRUE(QFile::exists(resumeTablePath(dataPath, campaign)));
    }
    QProcess last;
    last.start(program, {argument()});
    ASSERT_TRUE(last.waitForStarted());
    ASSERT_TRUE(whileSending(last, [&](int) { return last.state() == QProcess::NotRunning; }))
        << "the last run did not end: " << why.toStdString();
    EXPECT_EQ(last.exitCode(), 0) << last.readAllStandardError().toStdString();

    QMap<QString, int> delivered;
    for (const AiosmtpdServer::Message& message : server.messages()) {
        for (const QString& to : message.recipients)
            ++delivered[to.toLower()];
    }
    int twice = 0;
    for (int i = 1; i <= total; ++i) {
        const QString address = QString("user%1@example.org").arg(i);
        EXPECT_GE(delivered.value(address), 1) << address.toStdString();
        twice += std::max(0, delivered.value(address) - 1);
    }
    EXPECT_EQ(delivered.size(), total);
    EXPECT_LE(twice, kills);
    EXPECT_EQ(db::scalar(lists, "SELECT COUNT(*) FROM Customers WHERE LastEmailDate IS NULL").toInt(), 0);
    EXPECT_FALSE(QFile::exists(resumeTablePath(dataPath, campaign)));
}

// A server that takes one recipient a transaction (exim's recipients_max = 1) answers 452 to each
// copy; the copies wait for their turn after the list. The program killed or stopped during that
// wait leaves them written down beside the resume file, and the next run sends each copy once,
// alone, and no To address again.
TEST_F(SenderData, copiesWaitingForTheirRetryOutliveTheRun)
{
    makeDataFolder(home.file(".local/share/Postvane"));
    addList("Customers");
    const QStringList to = {"ann@example.org", "bob@example.org", "cy@example.org"};
    const QStringList cc = {"ann.cc@example.org", "bob.cc@example.org", "cy.cc@example.org"};
    for (int i = 0; i < to.size(); ++i)
        addRecipient("Customers", {{"EmailAddress", to[i]}, {"CCEmailAddress", cc[i]}});
    const qint64 campaign = addCampaign({{"CampaignName", "Copies"},
                                         {"ListName", "Customers"},
                                         {"FromAddress", "news@example.org"},
                                         {"Subject", "Hi"},
                                         {"PlainTextMessage", "Hello"}});
    const QString program = QString(PV_PROGRAM_DIR) + "/sender";
    const QString argument = fullCampaignIdText(campaign) + "0";
    const QString copiesFile = dataPath + QString("/temporary/camp%1-copies.dbf").arg(campaign, 4, 10, QChar('0'));
    // The last run's part of the newest log: two runs started in the same second write one file, each
    // from its heading's line of stars on.
    const auto lastLog = [&] {
        const QStringList logs = QDir(dataPath + "/logs").entryList({"*-LogFile-*"}, QDir::Files, QDir::Name);
        if (logs.isEmpty())
            return QStringList();
        const QStringList lines = logLines(dataPath + "/logs/" + logs.last());
        return lines.mid(std::max(qsizetype(0), lines.lastIndexOf(QString(47, u'*'))));
    };
    const auto unmarked = [&] {
        return db::scalar(lists, "SELECT COUNT(*) FROM Customers WHERE LastEmailDate IS NULL").toInt();
    };

    struct Case
    {
        const char* name;
        int signal;
        int exitCode; // of the run killed or stopped
    };
    const Case cases[] = {{"SIGKILL", SIGKILL, -1}, {"SIGTERM", SIGTERM, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec(lists, "UPDATE Customers SET LastEmailDate = NULL");
        SmtpSink::Options options;
        for (const QString& address : cc)
            options.recipientReplies[address] = {"452 4.5.3 Too many recipients"};
        SmtpSink sink(options);
        ASSERT_TRUE(sink.start());
        setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(sink.port())}, {"EnableBouncedEmail", 0}});

        QProcess first;
        first.start(program, {argument});
        ASSERT_TRUE(first.waitForStarted());
        // The rows are marked just before the wait for the copies' retry, a minute long.
        ASSERT_TRUE(QTest::qWaitFor([&] { return sink.messageCount() == 3 && unmarked() == 0; }, 60000));
        ::kill(pid_t(first.processId()), c.signal);
        ASSERT_TRUE(first.waitForFinished(30000));
        if (c.exitCode >= 0) {
            EXPECT_EQ(first.exitCode(), c.exitCode);
            const QStringList log = lastLog();
            EXPECT_EQ(log.filter(QRegularExpression("^CC copy not sent yet, .* kept for the next run: .*\\.cc@example"
                                                    "\\.org - sent to "))
                          .size(),
                      3)
                << log.join('\n').toStdString();
        }
        EXPECT_EQ(sink.messageCount(), 3);
        EXPECT_TRUE(QFile::exists(resumeTablePath(dataPath, campaign)));
        EXPECT_TRUE(QFile::exists(copiesFile));
        EXPECT_EQ(QFile::permissions(copiesFile) & ~(QFile::ReadUser | QFile::WriteUser),
                  QFile::ReadOwner | QFile::WriteOwner);

        QProcess second;
        second.start(program, {argument});
        ASSERT_TRUE(second.waitForFinished(120000));
        EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
        const QList<SmtpSink::Message> messages = sink.messages();
        ASSERT_EQ(messages.size(), 6);
        for (int i = 0; i < to.size(); ++i) {
            EXPECT_EQ(messages[i].recipients, QStringList{to[i]});
            EXPECT_EQ(messages[3 + i].recipients, QStringList{cc[i]});
            EXPECT_TRUE(messages[3 + i].data.contains("To: " + to[i].toUtf8())) << messages[3 + i].data.toStdString();
        }
        const QStringList log = lastLog();
        EXPECT_EQ(log.filter(QRegularExpression("^CC copy sent: .*\\.cc@example\\.org - sent to ")).size(), 3)
            << log.join('\n').toStdString();
        EXPECT_FALSE(QFile::exists(resumeTablePath(dataPath, campaign)));
        EXPECT_FALSE(QFile::exists(copiesFile));
        EXPECT_FALSE(QFile::exists(dbase::Table::indexPath(copiesFile)));
    }
}

} // namespace
