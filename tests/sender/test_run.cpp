#include "SenderFixture.h"
#include "common/core/Base64.h"
#include "common/core/Phrases.h"
#include "fixtures/AiosmtpdServer.h"
#include "fixtures/SmtpSink.h"
#include "fixtures/TestCa.h"
#include "platform/mail/CurlSmtpClient.h"
#include "sender/CampaignFiles.h"
#include "sender/MailSmtpPort.h"
#include "sender/SendRun.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QtTest/QTest>

#include <csignal>

using namespace sender;

namespace {

class FakeClock final : public Clock
{
public:
    qint64 tickMs() override { return m_tick; }
    void sleepMs(qint64 ms) override
    {
        sleeps.append(ms);
        m_tick += ms;
    }
    QDateTime now() override { return QDateTime(QDate(2012, 7, 25), QTime(15, 4, 53)).addMSecs(m_tick); }
    QList<qint64> sleeps;
    qint64 m_tick = 0;
};

// Records the messages; answers as told per recipient.
class FakeSmtp final : public SmtpPort
{
public:
    SendOutcome send(const SmtpSettings&, const OutgoingMail& mail) override
    {
        sent.append(mail);
        if (unreachable)
            return {SendStatus::Unreachable, 0, "Connection refused"};
        if (reject.contains(mail.to))
            return {SendStatus::Rejected, 550, "rejected"};
        return {SendStatus::Accepted, 0, {}};
    }
    bool closeConnection() override
    {
        ++closes;
        return true;
    }
    SendOutcome
    sendSimple(const SmtpSettings&, const QString&, const QString& to, const QString&, const QString&) override
    {
        completion.append(to);
        return {SendStatus::Accepted, 0, {}};
    }
    QString lastErrorText() const override { return {}; }
    QList<OutgoingMail> sent;
    QStringList reject;
    QStringList completion;
    bool unreachable = false;
    int closes = 0;
};

class StoppingView final : public RunView
{
public:
    void processEvents() override
    {
        if (++calls == stopAtCall && stop)
            *stop = true;
    }
    int calls = 0;
    int stopAtCall = -1;
    bool* stop = nullptr;
};

QString phrase(int n)
{
    return GetLMF(n, "sender.lmf");
}

class SendRunTest : public SenderData
{
protected:
    void SetUp() override
    {
        SenderData::SetUp();
        addList("Customers");
        setConfiguration({{"SMTPServer", "127.0.0.1:2525"},
                          {"ReturnPathAddress", "bounces@example.org"},
                          {"EnableBouncedEmail", -1}});
        campaign = addCampaign({{"CampaignName", "Spring"},
                                {"ListName", "Customers"},
                                {"FromAddress", "news@example.org"},
                                {"FromName", "News"},
                                {"Subject", "Hello {FirstName}"},
                                {"PlainTextMessage", "Dear {FirstName}, {UNSUBSCRIBE}"},
                                {"EnableLogFiles", -1},
                                {"CompletionStatusEmailAddress", "boss@example.org,ops@example.org"}});
        QFile html(dataPath + QString("/content/%1.html").arg(campaign));
        ASSERT_TRUE(html.open(QIODevice::WriteOnly));
        html.write(
            "<html><body><img src=\"images/logo.gif\">Hi {FirstName} {UNSUBSCRIBE \"unsubscribe\"}</body></html>");
        html.close();
        QFile logo(dataPath + "/www/images/logo.gif");
        ASSERT_TRUE(logo.open(QIODevice::WriteOnly));
        logo.write(QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 14));
        logo.close();
    }

    void addRecipients(int count, int from = 1)
    {
        for (int i = from; i < from + count; ++i)
            addRecipient(
                "Customers",
                {{"EmailAddress", QString("user%1@example.org").arg(i)}, {"FirstName", QString("U%1").arg(i)}});
    }

    RunEnd run(SmtpPort& smtp, RunView* view = nullptr, std::function<FilterResult(qint64, const QString&)> filter = {})
    {
        RunEnvironment env;
        env.master = &master;
        env.lists = &lists;
        env.dataPath = dataPath;
        env.clock = &clock;
        env.smtp = &smtp;
        env.view = view ? view : &defaultView;
        env.stopRequested = &stop;
        env.phrase = phrase;
        env.filter = std::move(filter);
        current = std::make_unique<SendRun>(env);
        const RunEnd end = current->ExecuteProcess(campaign, false, true);
        clock.m_tick += 3600 * 1000; // each run its own log file names
        return end;
    }

    bool resumeExists() const { return QFile::exists(resumeTablePath(dataPath, campaign)); }

    FakeClock clock;
    RunView defaultView;
    bool stop = false;
    qint64 campaign = 0;
    std::unique_ptr<SendRun> current;
};

TEST_F(SendRunTest, deliversThroughAiosmtpd)
{
    const qint64 ann = addRecipient(
        "Customers",
        {{"EmailAddress", "Ann@Example.org"}, {"FirstName", "Ann"}, {"CCEmailAddress", "copy@example.org"}});
    const qint64 bad = addRecipient("Customers", {{"EmailAddress", "not-an-address"}, {"FirstName", "Bad"}});
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}, {"FirstName", "Again"}});
    QDir().mkpath(home.file("smtp"));
    AiosmtpdServer server(home.file("smtp"), {});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())}});

    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);

    const QList<AiosmtpdServer::Message> messages = server.messages();
    ASSERT_EQ(messages.size(), 3); // Ann (to and cc in one) and the two completion mails
    const AiosmtpdServer::Message& mail = messages[0];
    EXPECT_EQ(mail.from, "bounces@example.org");
    EXPECT_EQ(mail.recipients, QStringList({"Ann@Example.org", "copy@example.org"}));
    const QString data = QString::fromUtf8(mail.data);
    EXPECT_TRUE(data.contains("Subject: Hello Ann")) << data.toStdString();
    EXPECT_TRUE(data.contains("multipart/related"));
    const qsizetype cid = data.indexOf("src=\"cid:");
    ASSERT_GE(cid, 0) << data.toStdString();
    const QString contentId = data.mid(cid + 9, data.indexOf('"', cid + 9) - cid - 9);
    EXPECT_TRUE(data.contains("Content-ID: <" + contentId + ">", Qt::CaseInsensitive)) << data.toStdString();
    const QString id = QString::number(ann);
    const QString subject = "Unsubscribe-" + fullCampaignIdText(campaign) + Base64_encode(id, "A");
    EXPECT_TRUE(data.contains("<a href=\"mailto:bounces@example.org?subject=" + subject + "\">unsubscribe</a>"))
        << data.toStdString();
    EXPECT_TRUE(data.contains("Unsubscribe mailto:bounces@example.org?subject=" + subject));
    EXPECT_EQ(messages[1].recipients, QStringList({"boss@example.org"}));
    EXPECT_TRUE(QString::fromUtf8(messages[1].data).contains("Velmoran Project Log - Spring"));

    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 1);
    EXPECT_EQ(campaignValue(campaign, "MessageCount").toInt(), 3);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
    EXPECT_EQ(campaignValue(campaign, "BounceCount").toInt(), 1);
    EXPECT_FALSE(recipientValue("Customers", ann, "LastEmailDate").isNull());
    EXPECT_FALSE(recipientValue("Customers", bad, "BounceDate").isNull());
    EXPECT_FALSE(resumeExists());

    EXPECT_EQ(logLines(current->successFileName()), QStringList({"Ann@Example.org"}));
    const QStringList log = logLines(current->logFileName());
    const QStringList expected = {QString(47, '*'),
                                  phrase(5) + " : " + QString::number(campaign),
                                  phrase(6) + " : Spring",
                                  phrase(7) + " : 7/25/2012 3:04:53 PM",
                                  "",
                                  phrase(18),
                                  "List Name : Customers",
                                  phrase(22) + " 3",
                                  phrase(23) + " 0",
                                  phrase(24) + " 0",
                                  "Duplicate/skipped     : 1",
                                  phrase(25) + " 1",
                                  phrase(26) + " 7/25/2012 3:04:53 PM",
                                  phrase(27),
                                  "      " + current->successFileName()};
    EXPECT_EQ(log.join("|").toStdString(), expected.join("|").toStdString());
}

TEST_F(SendRunTest, waysARunEnds)
{
    addRecipients(5);
    {
        SCOPED_TRACE("every list done");
        FakeSmtp smtp;
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(smtp.sent.size(), 5);
        EXPECT_TRUE(current->completed());
        EXPECT_FALSE(resumeExists());
        EXPECT_EQ(smtp.completion, QStringList({"boss@example.org", "ops@example.org"}));
    }
    {
        SCOPED_TRACE("stop at the start of row 3");
        exec(lists, "update Customers set LastEmailDate=NULL");
        FakeSmtp smtp;
        StoppingView view;
        view.stop = &stop;
        view.stopAtCall = 5; // two before the first row, then one as each row begins
        ASSERT_EQ(run(smtp, &view), RunEnd::Returned);
        EXPECT_EQ(smtp.sent.size(), 2);
        EXPECT_TRUE(resumeExists());
        EXPECT_EQ(campaignValue(campaign, "MessageCount").toInt(), 3);
        const QStringList log = logLines(current->logFileName());
        EXPECT_TRUE(log.contains(phrase(41) + " 2"));
        EXPECT_TRUE(log.contains(phrase(42)));
    }
    {
        SCOPED_TRACE("resumed run skips the two already sent, also without its index file");
        ASSERT_TRUE(QFile::remove(resumeIndexPath(dataPath, campaign)));
        FakeSmtp smtp;
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(smtp.sent.size(), 3);
        EXPECT_EQ(current->counters().skipped, 2);
        EXPECT_FALSE(resumeExists());
    }
    {
        SCOPED_TRACE("unreachable server counts as failed");
        FakeSmtp smtp;
        smtp.unreachable = true;
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 5);
        EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 0);
    }
    {
        SCOPED_TRACE("550 rejection");
        FakeSmtp smtp;
        smtp.reject = {"user2@example.org"};
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(current->counters().failures, 1);
        EXPECT_TRUE(logLines(current->logFileName()).contains("Error sending: user2@example.org code: 550"));
    }
    {
        SCOPED_TRACE("missing merge file ends the program");
        exec(master, "update tblCampaigns set Subject='{FILE:/no/such/file}' where CampaignID=?", {campaign});
        FakeSmtp smtp;
        EXPECT_EQ(run(smtp), RunEnd::ProgramEnds);
        EXPECT_TRUE(smtp.sent.isEmpty());
        EXPECT_TRUE(resumeExists());
        exec(master, "update tblCampaigns set Subject='Hi' where CampaignID=?", {campaign});
        ResumeFile::remove(dataPath, campaign);
    }
    {
        SCOPED_TRACE("no From address");
        exec(master, "update tblCampaigns set FromAddress='' where CampaignID=?", {campaign});
        FakeSmtp smtp;
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_TRUE(smtp.sent.isEmpty());
        EXPECT_TRUE(logLines(current->logFileName()).contains(phrase(10)));
        EXPECT_FALSE(QFile::exists(current->successFileName()));
        EXPECT_EQ(smtp.completion.size(), 2);
        exec(master, "update tblCampaigns set FromAddress='news@example.org' where CampaignID=?", {campaign});
    }
    {
        SCOPED_TRACE("no return path while bounce handling is on");
        setConfiguration({{"ReturnPathAddress", ""}});
        FakeSmtp smtp;
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(logLines(current->logFileName()).first(), phrase(9));
        EXPECT_TRUE(smtp.completion.isEmpty());
    }
}

TEST_F(SendRunTest, listWithoutRecipientsEndsOnlyThatList)
{
    addList("Empty");
    addList("Second");
    addRecipients(2);
    addRecipient("Second", {{"EmailAddress", "second@example.org"}});
    exec(master, "update tblCampaigns set UseMultipleLists=-1 where CampaignID=?", {campaign});
    for (const char* list : {"Customers", "Empty", "Second"})
        exec(master, "insert into tblMultipleLists (CampaignID, ListName) values (?, ?)", {campaign, list});
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(smtp.sent.size(), 3);
    EXPECT_TRUE(logLines(current->logFileName()).contains(phrase(39)));
    EXPECT_FALSE(resumeExists());
}

TEST_F(SendRunTest, failureLimitEndsTheRun)
{
    addRecipients(105);
    FakeSmtp smtp;
    smtp.unreachable = true;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 100);
    EXPECT_EQ(campaignValue(campaign, "MessageCount").toInt(), 100);
    EXPECT_TRUE(resumeExists());
    const QStringList log = logLines(current->logFileName());
    EXPECT_TRUE(log.contains(phrase(31) + " (Connection refused-10060-0): user1@example.org"));
}

// A filter that cannot be built never means the whole list.
TEST_F(SendRunTest, failedFilterSendsNothingFromTheList)
{
    addRecipients(3);
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp, nullptr, [](qint64, const QString&) { return FilterResult::failure("bad filter"); }),
              RunEnd::Returned);
    EXPECT_TRUE(smtp.sent.isEmpty());
    EXPECT_TRUE(resumeExists());
    EXPECT_TRUE(
        logLines(current->logFileName()).contains("The recipient filter could not be built; list not sent: Customers"));

    FakeSmtp filtered;
    ASSERT_EQ(run(filtered,
                  nullptr,
                  [](qint64, const QString&) { return FilterResult::condition("(EmailAddress LIKE 'user2%')"); }),
              RunEnd::Returned);
    ASSERT_EQ(filtered.sent.size(), 1);
    EXPECT_EQ(filtered.sent.first().to, "user2@example.org");
}

TEST_F(SendRunTest, pacesFromTheStartAndCyclesTheConnection)
{
    addRecipients(4);
    exec(master, "update tblCampaigns set MessagesPerHour=-100 where CampaignID=?", {campaign});
    setConfiguration({{"SMTPConnectionCycle", 2}});
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(clock.sleeps, QList<qint64>({36000, 36000, 36000, 36000}));
    EXPECT_EQ(smtp.closes, 3); // after rows 2 and 4, and at the finish
}

TEST_F(SendRunTest, unreachableServerIsAFailure)
{
    addRecipients(2);
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const int port = probe.serverPort();
    probe.close(); // nobody listens there now
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(port)}});
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 2);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 0);
    EXPECT_TRUE(resumeExists() == false);
}

// A recipient the server refuses: logged with the reply code, the connection begun anew.
TEST_F(SendRunTest, rejectedRecipientThroughARealServer)
{
    addRecipients(3);
    SmtpSink::Options options;
    options.rejectRecipients = {"user2@example.org"};
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(sink.port())}});
    exec(master, "update tblCampaigns set CompletionStatusEmailAddress='' where CampaignID=?", {campaign});
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 1);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 2);
    EXPECT_TRUE(logLines(current->logFileName()).contains("Error sending: user2@example.org code: 550"));
    EXPECT_EQ(sink.messageCount(), 2);
    EXPECT_EQ(sink.sessionCount(), 2);
    EXPECT_EQ(logLines(current->successFileName()), QStringList({"user1@example.org", "user3@example.org"}));
}

// EnableSMTPSSL: TLS from the first byte, the server's certificate checked against the trust store.
TEST_F(SendRunTest, sendsOverVerifiedTls)
{
    addRecipients(1);
    QDir().mkpath(home.file("ca"));
    QDir().mkpath(home.file("smtp"));
    TestCa ca(home.file("ca"));
    ASSERT_TRUE(ca.isValid()) << ca.errorString().toStdString();
    AiosmtpdServer::Options options;
    options.mode = AiosmtpdServer::Mode::ImplicitTls;
    options.certFile = ca.untrustedCertFile();
    options.keyFile = ca.untrustedKeyFile();
    {
        AiosmtpdServer untrusted(home.file("smtp"), options);
        ASSERT_TRUE(untrusted.start());
        setConfiguration({{"SMTPServer", QString("localhost:%1").arg(untrusted.port())}, {"EnableSMTPSSL", -1}});
        ScopedTrust trust(ca.caFile());
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 1);
        EXPECT_TRUE(untrusted.messages().isEmpty());
    }
    QDir().mkpath(home.file("smtp2"));
    options.certFile = ca.certFile();
    options.keyFile = ca.keyFile();
    AiosmtpdServer server(home.file("smtp2"), options);
    ASSERT_TRUE(server.start());
    setConfiguration({{"SMTPServer", QString("localhost:%1").arg(server.port())}});
    ScopedTrust trust(ca.caFile());
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 1);
    const QList<AiosmtpdServer::Message> messages = server.messages();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.first().tls);
}

// The real program killed mid-run and started again: nobody is sent twice (one duplicate at most,
// when the kill fell between acceptance and the resume append), nobody is missed.
TEST_F(SendRunTest, killedSenderResumesWithoutDuplicates)
{
    // The program's own data folder: no velmoran.sto beside it, so ~/.local/share/Postvane.
    makeDataFolder(home.file(".local/share/Postvane"));
    addList("Customers");
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(sink.port())}, {"EnableBouncedEmail", 0}});
    campaign = addCampaign({{"CampaignName", "Kill"},
                            {"ListName", "Customers"},
                            {"FromAddress", "news@example.org"},
                            {"Subject", "Hi"},
                            {"PlainTextMessage", "Hello"},
                            {"MessagesPerHour", 72000}});
    constexpr int total = 40;
    addRecipients(total);
    const QString argument = fullCampaignIdText(campaign) + "0";

    QProcess first;
    first.setProgram(QString(PV_PROGRAM_DIR) + "/sender");
    first.setArguments({argument});
    first.start();
    ASSERT_TRUE(first.waitForStarted());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sink.messageCount() >= 10; }, 60000));
    ::kill(pid_t(first.processId()), SIGKILL);
    first.waitForFinished();
    EXPECT_TRUE(resumeExists());

    exec(master, "update tblCampaigns set MessagesPerHour=0 where CampaignID=?", {campaign});
    QProcess second;
    second.start(QString(PV_PROGRAM_DIR) + "/sender", {argument});
    ASSERT_TRUE(second.waitForFinished(120000));
    EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();

    QMap<QString, int> received;
    for (const SmtpSink::Message& message : sink.messages()) {
        for (const QString& to : message.recipients)
            ++received[to.toLower()];
    }
    int duplicates = 0;
    for (int i = 1; i <= total; ++i) {
        const QString address = QString("user%1@example.org").arg(i);
        EXPECT_GE(received.value(address), 1) << address.toStdString();
        duplicates += std::max(0, received.value(address) - 1);
    }
    EXPECT_LE(duplicates, 1);
    EXPECT_FALSE(resumeExists());
    EXPECT_FALSE(QFile::exists(resumeIndexPath(dataPath, campaign)));
}

} // namespace
