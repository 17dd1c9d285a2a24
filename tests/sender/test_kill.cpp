#include "SenderFixture.h"
#include "fixtures/AiosmtpdServer.h"
#include "platform/db/Statement.h"
#include "sender/CampaignFiles.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest/QTest>

#include <csignal>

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
        return int(QDir(folder + "/mail").entryList({"*.json"}, QDir::Files).size());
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
    AiosmtpdServer server(folder, {});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())}, {"EnableBouncedEmail", 0}});

    const QString program = QString(PV_PROGRAM_DIR) + "/sender";
    for (int kill = 1; kill <= kills; ++kill) {
        SCOPED_TRACE(kill);
        const int before = received(folder);
        QProcess sender;
        sender.start(program, {argument()});
        ASSERT_TRUE(sender.waitForStarted());
        // Killed with a few hundred messages sent and marks waiting, at no chosen moment of a batch.
        ASSERT_TRUE(QTest::qWaitFor([&] { return received(folder) >= before + total / (kills + 2); }, 120000));
        ::kill(pid_t(sender.processId()), SIGKILL);
        ASSERT_TRUE(sender.waitForFinished());
        ASSERT_TRUE(QFile::exists(resumeTablePath(dataPath, campaign)));
    }
    QProcess last;
    last.start(program, {argument()});
    ASSERT_TRUE(last.waitForFinished(300000));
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

} // namespace
