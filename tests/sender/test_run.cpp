#include "SenderFixture.h"
#include "common/core/Base64.h"
#include "common/core/Phrases.h"
#include "fixtures/AiosmtpdServer.h"
#include "fixtures/LoopbackListener.h"
#include "fixtures/SmtpSink.h"
#include "fixtures/TestCa.h"
#include "platform/db/Statement.h"
#include "platform/dbase/Table.h"
#include "platform/mail/CurlSmtpClient.h"
#include "sender/CampaignFiles.h"
#include "sender/MailSmtpPort.h"
#include "sender/SendRun.h"
#include "sender/SenderTrace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QtTest/QTest>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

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
    std::atomic<qint64> m_tick{0}; // a server thread may read it
};

// Records the messages; answers as told per recipient.
class FakeSmtp final : public SmtpPort
{
public:
    SendOutcome send(const SmtpSettings&, const OutgoingMail& mail) override
    {
        sent.append(mail);
        if (clock)
            sentAt.append(clock->tickMs());
        if (onSend)
            onSend(mail);
        if (unreachable || unreachableFor.contains(mail.to))
            return {SendStatus::Unreachable, 0, "Connection refused"};
        if (busyFor.value(mail.to) > 0) {
            --busyFor[mail.to];
            return {SendStatus::Deferred, 421, "Service not available"};
        }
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
    QList<qint64> sentAt; // the clock's tick at each send, when a clock is given
    Clock* clock = nullptr;
    QStringList reject;
    QStringList unreachableFor;
    QMap<QString, int> busyFor; // answered 421 this many more times
    std::function<void(const OutgoingMail&)> onSend;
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

    // How many messages each address received.
    static QMap<QString, int> receivedBy(const SmtpSink& sink)
    {
        QMap<QString, int> received;
        for (const SmtpSink::Message& message : sink.messages())
            for (const QString& to : message.recipients)
                ++received[to];
        return received;
    }

    // Sends to the sink, with no completion mail to count among its messages.
    void useServer(const SmtpSink& sink)
    {
        setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(sink.port())}});
        exec(master, "update tblCampaigns set CompletionStatusEmailAddress='' where CampaignID=?", {campaign});
    }

    // Runs the campaign against a sink of these options as the user "mailer" with `password`; the
    // sink stays for its counts.
    std::unique_ptr<SmtpSink> runLoggingIn(SmtpSink::Options options, const char* password)
    {
        auto sink = std::make_unique<SmtpSink>(std::move(options));
        EXPECT_TRUE(sink->start());
        useServer(*sink);
        setConfiguration({{"SMTPUsername", "mailer"}, {"SMTPPassword", password}});
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        EXPECT_EQ(run(smtp), RunEnd::Returned);
        return sink;
    }

    FakeClock clock;
    RunView defaultView;
    bool stop = false;
    qint64 campaign = 0;
    std::unique_ptr<SendRun> current;
};

// Only picture files go into a message: a file:/// reference to a text file is left out, as
// written, and named in the trace; the picture beside it is embedded and its place rewritten.
TEST_F(SendRunTest, embedsOnlyPictureFiles)
{
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}, {"FirstName", "Ann"}});
    addRecipient("Customers", {{"EmailAddress", "bob@example.org"}, {"FirstName", "Bob"}});
    const QString secret = home.file("secret.txt");
    const QString picture = home.file("pic.png");
    for (const auto& [path, bytes] : {std::pair{secret, QByteArray("root:x:0:0:root:/root:/bin/bash\n")},
                                      std::pair{picture, QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    QFile html(dataPath + QString("/content/%1.html").arg(campaign));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write(QString("<html><body><img src=\"file://%1\"><img src=\"file://%2\">Hi</body></html>")
                   .arg(secret, picture)
                   .toUtf8());
    html.close();
    QDir().mkpath(home.file("smtp"));
    AiosmtpdServer server(home.file("smtp"), {});
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())}});
    exec(master, "update tblCampaigns set CompletionStatusEmailAddress='' where CampaignID=?", {campaign});

    class LogView final : public RunView
    {
    public:
        void logged(const QString& line) override { lines.append(line); }
        QStringList lines;
    } view;
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp, &view), RunEnd::Returned);

    // The campaign log names the file left out, once for the run.
    EXPECT_EQ(view.lines.filter("not a picture, left out of the message: " + secret).size(), 1)
        << view.lines.join('\n').toStdString();
    const QList<AiosmtpdServer::Message> messages = server.messages();
    ASSERT_EQ(messages.size(), 2);
    const QString data = QString::fromUtf8(messages[0].data);
    EXPECT_FALSE(data.contains(QString::fromLatin1(QByteArray("root:x:0:0").toBase64().left(8)))) << data.toStdString();
    EXPECT_TRUE(data.contains("src=\"file://" + secret + "\"")) << data.toStdString();
    EXPECT_EQ(data.count("Content-ID:", Qt::CaseInsensitive), 1) << data.toStdString();
    EXPECT_TRUE(data.contains("Content-Type: image/png")) << data.toStdString();
    EXPECT_FALSE(data.contains("src=\"file://" + picture + "\"")) << data.toStdString();
    EXPECT_TRUE(data.contains("src=\"cid:")) << data.toStdString();
    QFile trace(dataPath + "/debug/tracesmtp.log");
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(trace.readAll()).contains("not a picture, left out of the message: " + secret));
}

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
        EXPECT_TRUE(ResumeFile::remove(dataPath, campaign));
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
    addRecipients(205);
    FakeSmtp smtp;
    for (int i = 1; i <= 205; i += 2)
        smtp.unreachableFor << QString("user%1@example.org").arg(i); // never five in a row
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 100);
    EXPECT_EQ(campaignValue(campaign, "MessageCount").toInt(), 199);
    EXPECT_TRUE(resumeExists());
    const QStringList log = logLines(current->logFileName());
    EXPECT_TRUE(log.contains(phrase(31) + " (Connection refused-10060-0): user1@example.org"));
}

// A server that stopped answering is not tried for every recipient: five in a row end the run,
// which keeps its resume file and says why.
TEST_F(SendRunTest, fiveConnectionFailuresInARowEndTheRun)
{
    addRecipients(20);
    FakeSmtp smtp;
    smtp.unreachable = true;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(smtp.sent.size(), 5);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 5);
    EXPECT_TRUE(resumeExists());
    const QStringList log = logLines(current->logFileName());
    EXPECT_TRUE(log.contains("The SMTP server could not be reached for 5 messages in a row; the run ends."))
        << log.join('\n').toStdString();
}

// Messages that failed for a connection reason are not lost: the run keeps its resume file and says
// so, and the next run sends to them only.
TEST_F(SendRunTest, connectionFailuresKeepTheResumeFile)
{
    addRecipients(4);
    FakeSmtp first;
    first.unreachableFor = {"user2@example.org"};
    ASSERT_EQ(run(first), RunEnd::Returned);
    EXPECT_EQ(first.sent.size(), 4);
    EXPECT_FALSE(current->completed());
    EXPECT_TRUE(resumeExists());
    EXPECT_TRUE(logLines(current->logFileName())
                    .contains("1 message(s) failed for a connection reason. The resume file is kept, so the next run "
                              "sends only to those not yet sent."));

    FakeSmtp second;
    ASSERT_EQ(run(second), RunEnd::Returned);
    ASSERT_EQ(second.sent.size(), 1);
    EXPECT_EQ(second.sent.first().to, "user2@example.org");
    EXPECT_TRUE(current->completed());
    EXPECT_FALSE(resumeExists());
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
    smtp.clock = &clock;
    const qint64 start = clock.tickMs();
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(smtp.sentAt, QList<qint64>({start + 36000, start + 72000, start + 108000, start + 144000}));
    EXPECT_LE(*std::max_element(clock.sleeps.begin(), clock.sleeps.end()), SendRun::pacingSliceMs);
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
    EXPECT_TRUE(resumeExists()); // nobody was sent: the next run must still send to both
}

// A recipient the server refuses: logged with the reply code, the connection begun anew.
TEST_F(SendRunTest, rejectedRecipientThroughARealServer)
{
    addRecipients(3);
    SmtpSink::Options options;
    options.rejectRecipients = {"user2@example.org"};
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    useServer(sink);
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 1);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 2);
    EXPECT_TRUE(logLines(current->logFileName()).contains("Error sending: user2@example.org code: 550"));
    EXPECT_EQ(sink.messageCount(), 2);
    EXPECT_EQ(sink.sessionCount(), 2);
    EXPECT_EQ(logLines(current->successFileName()), QStringList({"user1@example.org", "user3@example.org"}));
}

// The noncharacters a run marks a page with for its own use are sent as written where the page or a
// list value holds them: next to a picture's place, in text and attributes, and in each merged
// value. The picture places and the charset declaration are filled all the same.
TEST_F(SendRunTest, marksCharactersArePassedThroughAsWritten)
{
    const QString page = QString::fromUtf8(
        "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></head>\r\n"
        "<body><img src=\"images/logo.gif\">\r\n"
        "<p>mark[\uFDD2] \uFDD00\uFDD1 \uFDD3 \uFDD31 [{FirstName}]</p>\r\n"
        "<img alt=\"\uFDD00\uFDD1\" src=\"images/logo.gif\"></body></html>\r\n");
    QFile html(dataPath + QString("/content/%1.html").arg(campaign));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write(page.toUtf8());
    html.close();
    exec(master, "update tblCampaigns set CharacterSet='UTF-8' where CampaignID=?", {campaign});
    const QString values[] = {
        QString::fromUtf8("x\uFDD2y"),
        QString::fromUtf8("\uFDD00\uFDD1"),
        QString::fromUtf8("\uFDD3"),
        QString::fromUtf8("\uFDD31\uFDD2"),
        QStringLiteral("Ann"),
    };
    for (qsizetype i = 0; i < qsizetype(std::size(values)); ++i)
        addRecipient("Customers", {{"EmailAddress", QString("user%1@example.org").arg(i)}, {"FirstName", values[i]}});
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    useServer(sink);
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    const QList<SmtpSink::Message> messages = sink.messages();
    ASSERT_EQ(messages.size(), qsizetype(std::size(values)));
    for (const SmtpSink::Message& message : messages) {
        const qsizetype i = message.recipients.value(0).mid(4).section(u'@', 0, 0).toInt();
        SCOPED_TRACE(values[i].toStdString());
        const QString data = QString::fromUtf8(message.data);
        const QString sentPage = data.section(QStringLiteral("<html>"), 1).section(QStringLiteral("</html>"), 0, 0);
        const QString cid = QStringLiteral("src=\"cid:");
        EXPECT_TRUE(sentPage.startsWith(
            QStringLiteral(
                "<head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=UTF-8\"></head>\r\n<body><img ") +
            cid))
            << sentPage.toStdString();
        EXPECT_TRUE(sentPage.contains(QString::fromUtf8("<p>mark[\uFDD2] \uFDD00\uFDD1 \uFDD3 \uFDD31 [") + values[i] +
                                      QStringLiteral("]</p>\r\n<img alt=\"") + QString::fromUtf8("\uFDD00\uFDD1\" ") +
                                      cid))
            << sentPage.toStdString();
        EXPECT_EQ(sentPage.count(cid), 2) << sentPage.toStdString();
    }
}

// EnableSMTPSSL: TLS from the first byte, the server's certificate checked against the trust store. A
// certificate that does not verify (an unknown CA, another name, expired), from the first byte or
// after STARTTLS, ends the run before any login or message, in this side's words: no recipient is
// to blame.
TEST_F(SendRunTest, sendsOverVerifiedTls)
{
    addRecipients(1);
    QDir().mkpath(home.file("ca"));
    TestCa ca(home.file("ca"));
    ASSERT_TRUE(ca.isValid()) << ca.errorString().toStdString();
    ScopedTrust trust(ca.caFile());
    setConfiguration({{"SMTPUsername", "mailer"}, {"SMTPPassword", "secret"}});
    struct Case
    {
        const char* name;
        AiosmtpdServer::Mode mode;
        QString certFile;
        QString keyFile;
    };
    const Case cases[] = {
        {"unknown CA, TLS", AiosmtpdServer::Mode::ImplicitTls, ca.untrustedCertFile(), ca.untrustedKeyFile()},
        {"wrong name, TLS", AiosmtpdServer::Mode::ImplicitTls, ca.wrongNameCertFile(), ca.keyFile()},
        {"wrong name, STARTTLS", AiosmtpdServer::Mode::StartTls, ca.wrongNameCertFile(), ca.keyFile()},
        {"expired, TLS", AiosmtpdServer::Mode::ImplicitTls, ca.expiredCertFile(), ca.keyFile()},
        {"expired, STARTTLS", AiosmtpdServer::Mode::StartTls, ca.expiredCertFile(), ca.keyFile()},
    };
    int servers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = home.file(QString("smtp-untrusted%1").arg(++servers));
        QDir().mkpath(folder);
        AiosmtpdServer::Options options;
        options.mode = c.mode;
        options.certFile = c.certFile;
        options.keyFile = c.keyFile;
        options.user = "mailer";
        options.password = "secret";
        AiosmtpdServer untrusted(folder, options);
        ASSERT_TRUE(untrusted.start());
        setConfiguration({{"SMTPServer", QString("localhost:%1").arg(untrusted.port())},
                          {"EnableSMTPSSL", c.mode == AiosmtpdServer::Mode::ImplicitTls ? -1 : 0}});
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
        EXPECT_TRUE(untrusted.messages().isEmpty());
        EXPECT_TRUE(untrusted.authMechanisms().isEmpty());
        EXPECT_TRUE(resumeExists());
        const QStringList log = logLines(current->logFileName());
        EXPECT_EQ(log.filter("The server's certificate could not be verified, so the run ends: ").size(), 1)
            << log.join('\n').toStdString();
        EXPECT_TRUE(log.filter("refused the session").isEmpty());
    }
    QDir().mkpath(home.file("smtp"));
    AiosmtpdServer::Options options;
    options.mode = AiosmtpdServer::Mode::ImplicitTls;
    options.certFile = ca.certFile();
    options.keyFile = ca.keyFile();
    options.user = "mailer";
    options.password = "secret";
    AiosmtpdServer server(home.file("smtp"), options);
    ASSERT_TRUE(server.start());
    setConfiguration({{"SMTPServer", QString("localhost:%1").arg(server.port())}, {"EnableSMTPSSL", -1}});
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 1);
    const QList<AiosmtpdServer::Message> messages = server.messages();
    ASSERT_FALSE(messages.isEmpty());
    EXPECT_TRUE(messages.first().tls);
    EXPECT_TRUE(messages.first().authenticated);
}

// The resume file's disk as tests make it fail: full beyond `room` bytes, or a sync or a write
// failing from a given call on. Each record is synced before the next send meanwhile, so a fault
// is met at the message it belongs to. Restored when the guard goes.
class DiskFault
{
public:
    DiskFault()
    {
        m_before = dbase::setFileCalls({&faultyWrite, &faultySync, &faultyAllocate});
        ResumeFile::setSyncWindow(0);
    }
    ~DiskFault()
    {
        ResumeFile::setSyncWindow(100);
        dbase::setFileCalls(m_before);
        room = -1;
        syncsLeft = -1;
        writesLeft = -1;
    }
    DiskFault(const DiskFault&) = delete;
    DiskFault& operator=(const DiskFault&) = delete;

    static inline std::atomic<off_t> room{-1}; // -1: no limit
    static inline std::atomic<int> syncsLeft{-1}; // syncs that still succeed; -1: all
    static inline std::atomic<int> writesLeft{-1};

private:
    static bool takeOne(std::atomic<int>& left)
    {
        int now = left.load();
        while (now > 0 && !left.compare_exchange_weak(now, now - 1)) {
        }
        return now != 0;
    }
    static ssize_t faultyWrite(int fd, const void* data, size_t size, off_t offset)
    {
        if (room >= 0 && offset + off_t(size) > room) {
            errno = ENOSPC;
            return -1;
        }
        if (!takeOne(writesLeft)) {
            errno = EIO;
            return -1;
        }
        return ::pwrite(fd, data, size, offset);
    }
    static int faultySync(int fd)
    {
        if (!takeOne(syncsLeft)) {
            errno = EIO;
            return -1;
        }
        return ::fdatasync(fd);
    }
    static int faultyAllocate(int fd, int mode, off_t offset, off_t length)
    {
        if (room >= 0 && offset + length > room) {
            errno = ENOSPC;
            return -1;
        }
        return ::fallocate(fd, mode, offset, length);
    }
    dbase::FileCalls m_before;
};

// 1 + 50 + 254 bytes a record after a header of 97.
constexpr off_t resumeHeader = 97;
constexpr off_t resumeRecord = 305;

int resumeRecords(const QString& dataPath, qint64 campaign)
{
    auto table = dbase::Table::open(resumeTablePath(dataPath, campaign));
    return table ? table->recordCount() : -1;
}

// A resume record that cannot be written or synced ends the run before the next message.
TEST_F(SendRunTest, resumeWriteFailureEndsTheRunBeforeTheNextMessage)
{
    addRecipients(6);
    exec(master, "update tblCampaigns set CompletionStatusEmailAddress='' where CampaignID=?", {campaign});
    struct Case
    {
        const char* name;
        off_t room;
        int syncs;
        int writes;
        int sent; // by the run that meets the fault
        int recorded;
    };
    const Case cases[] = {
        {"disk full after three records", resumeHeader + 3 * resumeRecord + 1, -1, -1, 3, 3},
        {"the second record's sync fails", -1, 1, -1, 2, 2}, // the first record's, which syncs the new header too
        {"the second record cannot be written", -1, -1, 3, 2, 1}, // the header, then the first record and its count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ResumeFile::remove(dataPath, campaign));
        exec(lists, "update Customers set LastEmailDate=NULL");
        FakeSmtp smtp;
        {
            DiskFault fault;
            DiskFault::room = c.room;
            DiskFault::syncsLeft = c.syncs;
            DiskFault::writesLeft = c.writes;
            ASSERT_EQ(run(smtp), RunEnd::Returned);
        }
        EXPECT_EQ(smtp.sent.size(), c.sent);
        EXPECT_EQ(current->counters().sent, c.sent);
        EXPECT_TRUE(resumeExists());
        EXPECT_EQ(resumeRecords(dataPath, campaign), c.recorded);
        const QStringList log = logLines(current->logFileName());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) {
            return line.startsWith("The resume file cannot be written, so the run ends: ");
        })) << log.join('\n').toStdString();
    }
}

// A full disk at the start of a run leaves no table that would block the runs after it.
TEST_F(SendRunTest, fullDiskAtCreationBlocksNoLaterRun)
{
    addRecipients(2);
    FakeSmtp smtp;
    {
        DiskFault fault;
        DiskFault::room = 10;
        ASSERT_EQ(run(smtp), RunEnd::Returned);
    }
    EXPECT_TRUE(smtp.sent.isEmpty());
    EXPECT_FALSE(resumeExists());
    EXPECT_TRUE(QDir(dataPath + "/temporary").entryList(QDir::Files).isEmpty());

    FakeSmtp later;
    ASSERT_EQ(run(later), RunEnd::Returned);
    EXPECT_EQ(later.sent.size(), 2);
}

// The resume record holds the whole address: two long addresses alike in their first hundred
// characters are two people.
TEST_F(SendRunTest, resumeKeysOnTheWholeAddress)
{
    const QString common = "a@" + QString(60, 'b') + '.' + QString(38, 'c');
    addRecipient("Customers", {{"EmailAddress", common + "1.example.org"}});
    addRecipient("Customers", {{"EmailAddress", common + "2.example.org"}});
    FakeSmtp smtp;
    smtp.unreachableFor = {common + "2.example.org"};
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    FakeSmtp second;
    ASSERT_EQ(run(second), RunEnd::Returned);
    ASSERT_EQ(second.sent.size(), 1);
    EXPECT_EQ(second.sent.first().to, common + "2.example.org");
}

// The address mailed, checked and recorded in the resume file is one string, through the one address
// check: a value with brackets the list window refuses is marked bounced, never mailed under another
// form and then mailed again from a row that holds that form.
TEST_F(SendRunTest, malformedBracketsAreNeverMailed)
{
    enum class Fate
    {
        Sent,
        Skipped, // the same address was sent from an earlier row
        Bounced,
    };
    const struct
    {
        const char* value;
        Fate fate;
    } rows[] = {
        {"<<a@example.com>>", Fate::Bounced},
        {"a@example.com", Fate::Sent},
        {"<a@example.com>", Fate::Skipped},
        {"Ann <A@example.com>", Fate::Skipped},
        {"<<b@example.com>", Fate::Bounced},
        {"<b@example.com>>", Fate::Bounced},
        {"Bob <<b@example.com>>", Fate::Bounced},
        {"<b@example.com>", Fate::Sent},
        {"b@example.com", Fate::Skipped},
    };
    QList<qint64> ids;
    for (const auto& row : rows)
        ids << addRecipient("Customers", {{"EmailAddress", row.value}});
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    QStringList mailed;
    for (const OutgoingMail& mail : smtp.sent)
        mailed << mail.to;
    EXPECT_EQ(mailed, QStringList({"a@example.com", "b@example.com"}));
    for (qsizetype i = 0; i < ids.size(); ++i) {
        SCOPED_TRACE(rows[i].value);
        EXPECT_EQ(!recipientValue("Customers", ids[i], "BounceDate").isNull(), rows[i].fate == Fate::Bounced);
        EXPECT_EQ(!recipientValue("Customers", ids[i], "LastEmailDate").isNull(), rows[i].fate != Fate::Bounced);
    }
    EXPECT_EQ(campaignValue(campaign, "BounceCount").toInt(), 4);
    EXPECT_TRUE(logLines(current->logFileName()).contains("Duplicate/skipped     : 3"));
}

// A run killed before its batch of marks was written leaves those rows without LastEmailDate; the
// resume file holds them, so the next run marks them as it skips them, before the file goes.
TEST_F(SendRunTest, rowsTheResumeFileHoldsGetTheirMark)
{
    addRecipients(4);
    exec(lists, "update Customers set LastEmailDate='2011-01-02 03:04:05' where EmailAddress='user2@example.org'");
    {
        ResumeFile resume;
        QString error;
        ASSERT_TRUE(resume.openOrCreate(dataPath, campaign, &error)) << error.toStdString();
        for (const char* address : {"user1@example.org", "USER2@example.org", "user3@example.org"})
            ASSERT_TRUE(resume.add("0", address, &error)) << error.toStdString();
    }
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    ASSERT_EQ(smtp.sent.size(), 1);
    EXPECT_EQ(smtp.sent[0].to, "user4@example.org");
    EXPECT_EQ(db::scalar(lists, "select count(*) from Customers where LastEmailDate is null").toInt(), 0);
    // A row that has its date keeps it.
    EXPECT_EQ(db::scalar(lists, "select LastEmailDate from Customers where EmailAddress='user2@example.org'"),
              QVariant("2011-01-02 03:04:05"));
    EXPECT_TRUE(current->completed());
    EXPECT_FALSE(resumeExists());
}

// The resume file is the durable record: the run's commits (marks, counters) do not wait for the
// disk, and a completed run's marks are in the list for every other connection before the file goes.
TEST_F(SendRunTest, commitsDoNotWaitForTheDisk)
{
    addRecipients(3);
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    ASSERT_TRUE(current->completed());
    EXPECT_FALSE(resumeExists());
    for (db::Connection* conn : {&master, &lists})
        EXPECT_EQ(db::scalar(*conn, "PRAGMA synchronous").toInt(), 1); // NORMAL
    db::Connection other;
    QString error;
    ASSERT_TRUE(other.open(dataPath + "/velmoranlists.sto", &error)) << error.toStdString();
    EXPECT_EQ(db::scalar(other, "select count(*) from Customers where LastEmailDate is not null").toInt(), 3);
}

// The lists' write-ahead log is begun on a thread of its own by a commit that changes nothing.
TEST_F(SendRunTest, listsLogBegunAheadChangesNothing)
{
    addRecipients(2);
    exec(lists, "PRAGMA user_version=7");
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    ASSERT_TRUE(current->completed());
    db::Connection other;
    QString error;
    ASSERT_TRUE(other.open(dataPath + "/velmoranlists.sto", &error)) << error.toStdString();
    EXPECT_EQ(db::scalar(other, "PRAGMA user_version").toInt(), 7);
    EXPECT_EQ(db::scalar(other, "select count(*) from Customers where LastEmailDate is not null").toInt(), 2);
}

// A copy address that fails the address check is left out; the recipient still gets the message.
TEST_F(SendRunTest, invalidCopyAddressIsLeftOut)
{
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}, {"CCEmailAddress", "not an address"}});
    addRecipient("Customers", {{"EmailAddress", "bob@example.org"}, {"CCEmailAddress", "copy@example.org"}});
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    ASSERT_EQ(smtp.sent.size(), 2);
    EXPECT_EQ(smtp.sent[0].to, "ann@example.org");
    EXPECT_TRUE(smtp.sent[0].cc.isEmpty());
    EXPECT_EQ(smtp.sent[1].cc, "copy@example.org");
    QFile trace(dataPath + "/debug/tracesmtp.log");
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(trace.readAll())
                    .contains("CC address left out, it is not valid: not an address (to ann@example.org)"));
}

// A copy address the server refuses costs the recipient nothing; the log names it.
TEST_F(SendRunTest, refusedCopyAddressThroughARealServer)
{
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}, {"CCEmailAddress", "gone@example.org"}});
    addRecipient("Customers", {{"EmailAddress", "bob@example.org"}, {"CCEmailAddress", "copy@example.org"}});
    SmtpSink::Options options;
    options.rejectRecipients = {"gone@example.org"};
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    useServer(sink);
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 2);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
    const QList<SmtpSink::Message> messages = sink.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].recipients, QStringList({"ann@example.org"}));
    EXPECT_EQ(messages[1].recipients, QStringList({"bob@example.org", "copy@example.org"}));
    const QStringList log = logLines(current->logFileName());
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const QString& line) {
        return line.startsWith("CC address refused by the server: gone@example.org (550") &&
               line.endsWith(" - sent to ann@example.org");
    })) << log.join('\n').toStdString();
}

// A session the server refuses for good (its greeting, the login) is no recipient's failure: one
// connection, QUIT, nobody counted failed, everyone still due and the resume file kept.
TEST_F(SendRunTest, refusedSessionEndsTheRunWithEveryoneDue)
{
    addRecipients(105);
    struct Case
    {
        const char* name;
        QByteArray greeting;
        const char* password;
    };
    const Case cases[] = {
        {"554 greeting", "554 5.7.1 No SMTP service here", ""},
        {"535 to the login", "", "wrong"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmtpSink::Options options;
        options.greeting = c.greeting;
        options.user = "mailer";
        options.password = "right";
        const std::unique_ptr<SmtpSink> sink = runLoggingIn(options, c.password);
        EXPECT_FALSE(current->completed());
        EXPECT_FALSE(current->leftRecipients());
        EXPECT_EQ(sink->sessionCount(), 1);
        EXPECT_EQ(sink->quitCount(), 1);
        EXPECT_EQ(sink->messageCount(), 0);
        EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
        EXPECT_TRUE(resumeExists());
        const QStringList log = logLines(current->logFileName());
        EXPECT_EQ(log.filter("The SMTP server refused the session, so the run ends: ").size(), 1)
            << log.join('\n').toStdString();
        EXPECT_TRUE(log.filter("Error sending").isEmpty());
    }
}

// A login line sent without TLS is said once in the log, before any word of the login's outcome,
// whatever the server answered, naming what went: a CRAM-MD5 login sends the user name, not the
// password. A user name for a server that offers no login is said once too.
TEST_F(SendRunTest, loginInClearIsSaidBeforeItsOutcome)
{
    addRecipients(2);
    const QString inClear(
        "Warning: the server offers no encryption; the user name and password are sent as plain text");
    const QString userNameInClear("Warning: the server offers no encryption; the user name is sent as plain text "
                                  "(the password is not: the login uses CRAM-MD5)");
    const QString noLogin("Warning: the server offers no login, so no login was made");
    struct Case
    {
        const char* name;
        const char* serverUser; // empty: the server offers no AUTH
        QByteArray authReply;
        const char* password;
        QString warning;
        QString outcome; // the start of the log line that tells how the login went; empty: none
        int received;
        bool cramMd5 = false; // the server offers CRAM-MD5 alone
    };
    const Case cases[] = {
        {"535", "mailer", "", "wrong", inClear, "The SMTP server refused the session, so the run ends: ", 0},
        {"454", "mailer", "454 4.7.0 Temporary authentication failure", "right", inClear, "Refused for now (454 ", 0},
        {"235", "mailer", "", "right", inClear, "", 2},
        {"no AUTH offered", "", "", "right", noLogin, "", 2},
        {"CRAM-MD5 in clear", "mailer", "", "right", userNameInClear, "", 2, true},
        {"CRAM-MD5 in clear, 535",
         "mailer",
         "",
         "wrong",
         userNameInClear,
         "The SMTP server refused the session",
         0,
         true},
    };
    int servers = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.cramMd5) {
            const QString folder = home.file(QString("smtp-cram%1").arg(++servers));
            QDir().mkpath(folder);
            AiosmtpdServer::Options options;
            options.user = c.serverUser;
            options.password = "right";
            options.mechanisms = "CRAM-MD5";
            AiosmtpdServer server(folder, options);
            ASSERT_TRUE(server.start());
            setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())},
                              {"SMTPUsername", "mailer"},
                              {"SMTPPassword", c.password}});
            exec(master, "update tblCampaigns set CompletionStatusEmailAddress='' where CampaignID=?", {campaign});
            MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
            EXPECT_EQ(run(smtp), RunEnd::Returned);
            EXPECT_EQ(server.messages().size(), c.received);
            EXPECT_EQ(server.authMechanisms(), QStringList{"CRAM-MD5"});
        } else {
            SmtpSink::Options options;
            options.user = c.serverUser;
            options.password = "right";
            options.authReply = c.authReply;
            EXPECT_EQ(runLoggingIn(options, c.password)->messageCount(), c.received);
        }
        const QStringList log = logLines(current->logFileName());
        for (const QString& warning : {inClear, userNameInClear, noLogin})
            EXPECT_EQ(log.count(warning), warning == c.warning ? 1 : 0) << log.join('\n').toStdString();
        if (!c.outcome.isEmpty()) {
            const auto told =
                std::find_if(log.begin(), log.end(), [&](const QString& line) { return line.startsWith(c.outcome); });
            ASSERT_NE(told, log.end()) << log.join('\n').toStdString();
            EXPECT_LT(log.indexOf(c.warning), told - log.begin());
        }
    }
}

// A copy address refused for now gets the message later in a transaction of its own, and the To
// address gets it once; one refused for good is named, as before.
TEST_F(SendRunTest, copyRefusedForNowGoesLaterAlone)
{
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}, {"CCEmailAddress", "full@example.org"}});
    addRecipient("Customers", {{"EmailAddress", "bob@example.org"}, {"CCEmailAddress", "grey@example.org"}});
    addRecipient("Customers", {{"EmailAddress", "cy@example.org"}, {"CCEmailAddress", "gone@example.org"}});
    SmtpSink::Options options;
    options.recipientReplies["full@example.org"] = {"452 4.5.3 Too many recipients"};
    options.recipientReplies["grey@example.org"] = {"450 4.7.1 Try again later", "451 4.7.1 Still greylisted"};
    options.rejectRecipients = {"gone@example.org"};
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    useServer(sink);
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_TRUE(current->completed());
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 3);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
    const QMap<QString, int> once{{"ann@example.org", 1},
                                  {"bob@example.org", 1},
                                  {"cy@example.org", 1},
                                  {"full@example.org", 1},
                                  {"grey@example.org", 1}};
    EXPECT_EQ(receivedBy(sink), once);
    const QList<SmtpSink::Message> messages = sink.messages();
    ASSERT_EQ(messages.size(), 5);
    EXPECT_EQ(messages[3].recipients, QStringList{"full@example.org"});
    EXPECT_TRUE(messages[3].data.contains("To: ann@example.org")) << messages[3].data.toStdString();
    const QStringList log = logLines(current->logFileName());
    EXPECT_TRUE(log.contains("CC copy sent: full@example.org - sent to ann@example.org"))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("CC copy sent: grey@example.org - sent to bob@example.org"));
    EXPECT_EQ(log.filter("CC address refused by the server: gone@example.org (550").size(), 1);
}

// A copy refused for now at every try of a run is owed to the next run, which sends it alone and
// not the To again. A run started over (its resume file deleted) owes nothing: the To and its copy
// go again together.
TEST_F(SendRunTest, copyRefusedAtEveryTryIsOwedToTheNextRun)
{
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}, {"CCEmailAddress", "full@example.org"}});
    const QString copies = resumeTablePath(dataPath, campaign).chopped(4) + "-copies.dbf";
    for (const bool startOver : {false, true}) {
        SCOPED_TRACE(startOver ? "started over" : "resumed");
        SmtpSink::Options options;
        options.recipientReplies["full@example.org"] = QList<QByteArray>(SendRun::maxTries, "452 4.2.2 Mailbox full");
        SmtpSink sink(options);
        ASSERT_TRUE(sink.start());
        useServer(sink);
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_TRUE(current->leftRecipients());
        EXPECT_TRUE(resumeExists());
        EXPECT_TRUE(QFile::exists(copies));
        const QStringList log = logLines(current->logFileName());
        EXPECT_TRUE(log.contains("CC address refused for now by the server, code 452; left for the next run: "
                                 "full@example.org - sent to ann@example.org"))
            << log.join('\n').toStdString();
        // A copy is named as a copy, not as a recipient.
        EXPECT_TRUE(log.contains("1 CC copy(ies) refused for now by the server are left for the next run, which sends "
                                 "them alone."));
        EXPECT_TRUE(log.filter("recipient(s) refused for now").isEmpty());
        ASSERT_EQ(sink.messages().size(), 1);

        if (startOver) {
            ASSERT_TRUE(ResumeFile::remove(dataPath, campaign));
        }
        MailSmtpPort again(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(again), RunEnd::Returned);
        EXPECT_TRUE(current->completed());
        const QList<SmtpSink::Message> messages = sink.messages();
        ASSERT_EQ(messages.size(), 2);
        EXPECT_EQ(messages[1].recipients,
                  startOver ? QStringList({"ann@example.org", "full@example.org"}) : QStringList{"full@example.org"});
        EXPECT_FALSE(resumeExists());
        EXPECT_FALSE(QFile::exists(copies));
        // The resumed run sent the copy alone and skipped its To: the copy is the message it sent.
        const QStringList sent = logLines(current->logFileName()).filter(QRegularExpression("^Messages sent +: "));
        ASSERT_FALSE(sent.isEmpty());
        EXPECT_EQ(sent.last(), "Messages sent         : 1");
    }
}

// A server on 127.0.0.1 that speaks as told, one session at a time: EHLO offers `extensions`, a
// reply scripted for a command (by its start) goes once in place of the usual one, and
// `midBody`, when set, is said as soon as a message's body begins to arrive, after which the
// server closes the connection or reads no more.
class UnrulyServer
{
public:
    UnrulyServer(QByteArray extensions,
                 QList<std::pair<QByteArray, QByteArray>> replies,
                 QByteArray midBody,
                 bool close)
        : m_extensions(std::move(extensions))
        , m_replies(std::move(replies))
        , m_midBody(std::move(midBody))
        , m_close(close)
    {}
    int port() const { return m_listener.port(); }

private:
    void serve(int socket)
    {
        const auto say = [socket](const QByteArray& bytes) {
            (void)::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        };
        say("220 unruly\r\n");
        QByteArray input;
        bool inData = false;
        char buffer[65536];
        for (ssize_t got; (got = ::read(socket, buffer, sizeof buffer)) > 0;) {
            input.append(buffer, got);
            for (qsizetype end; (end = input.indexOf("\r\n")) >= 0;) {
                const QByteArray line = input.left(end);
                input.remove(0, end + 2);
                if (inData && !m_midBody.isEmpty()) {
                    say(m_midBody);
                    while (!m_close && !m_listener.stopping())
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    return;
                }
                if (inData) {
                    inData = line != ".";
                    if (!inData)
                        say("250 queued\r\n");
                    continue;
                }
                QByteArray reply = line.startsWith("EHLO") ? "250-unruly\r\n250 " + m_extensions + "\r\n"
                                   : line == "DATA"        ? QByteArray("354 go on\r\n")
                                   : line == "QUIT"        ? QByteArray("221 bye\r\n")
                                                           : QByteArray("250 ok\r\n");
                for (qsizetype i = 0; i < m_replies.size(); ++i) {
                    if (line.startsWith(m_replies[i].first)) {
                        reply = m_replies.takeAt(i).second;
                        break;
                    }
                }
                say(reply);
                if (line == "QUIT")
                    return;
                inData = line == "DATA" && reply.startsWith("354");
            }
        }
    }

    QByteArray m_extensions;
    QList<std::pair<QByteArray, QByteArray>> m_replies;
    QByteArray m_midBody;
    bool m_close = false;
    LoopbackListener m_listener{[this](int socket) { serve(socket); }};
};

// The log says who ended a conversation and what the server said: a line in clear behind the 220
// to STARTTLS is this side's reason to end the session, not the server's refusal; a reply in the
// middle of a message's body (552 for a message too big) is named, whether the server then closes
// the connection or reads no more. It answered nothing sent, so the recipient stays due.
TEST_F(SendRunTest, logNamesWhoEndedTheConversation)
{
    const qint64 ann = addRecipient("Customers", {{"EmailAddress", "ann@example.org"}});
    // Larger than the socket buffers: the reply comes while the body still goes out.
    exec(master,
         "update tblCampaigns set PlainTextMessage=?, CompletionStatusEmailAddress='' where CampaignID=?",
         {QString(QString(990, 'x') + "\r\n").repeated(8000), campaign});
    const QByteArray tooBig = "552 5.3.4 Message size exceeds fixed maximum message size";
    struct Case
    {
        const char* name;
        QByteArray extensions;
        QList<std::pair<QByteArray, QByteArray>> replies;
        QByteArray midBody;
        bool close;
        QString logged; // a whole line of the log
    };
    const Case cases[] = {
        {"plain line behind the 220 to STARTTLS",
         "STARTTLS",
         {{"STARTTLS", "220 go ahead\r\n250 injected\r\n"}},
         {},
         false,
         "The SMTP session was ended by this program, so the run ends: The server sent more than its reply to "
         "STARTTLS, so the connection was dropped."},
        {"552 mid-body, then the connection closed",
         "8BITMIME",
         {},
         tooBig + "\r\n",
         true,
         phrase(31) + " (The server sent more than its reply to DATA before the end of the message (" + tooBig +
             "), so the connection was dropped.-10060-0): ann@example.org"},
        {"552 mid-body, then nothing more read",
         "8BITMIME",
         {},
         tooBig + "\r\n",
         false,
         phrase(31) + " (The server sent more than its reply to DATA before the end of the message (" + tooBig +
             "), so the connection was dropped.-10060-0): ann@example.org"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UnrulyServer server(c.extensions, c.replies, c.midBody, c.close);
        ASSERT_NE(server.port(), 0);
        setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())}});
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        const QStringList log = logLines(current->logFileName());
        EXPECT_TRUE(log.contains(c.logged)) << log.join('\n').toStdString();
        EXPECT_TRUE(log.filter("refused the session").isEmpty());
        EXPECT_FALSE(current->completed());
        EXPECT_TRUE(resumeExists());
        EXPECT_EQ(resumeRecords(dataPath, campaign), 0);
        EXPECT_TRUE(recipientValue("Customers", ann, "LastEmailDate").isNull());
    }
}

// Pictures of an included file are embedded like the campaign's own; a picture that comes with a
// list value is not.
TEST_F(SendRunTest, picturesInsideIncludedFilesAreEmbedded)
{
    QFile include(dataPath + "/header.html");
    ASSERT_TRUE(include.open(QIODevice::WriteOnly));
    include.write("<img src=\"images/logo.gif\"> Welcome");
    include.close();
    QFile secret(dataPath + "/www/images/secret.gif");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    secret.write("GIF89a");
    secret.close();
    QFile html(dataPath + QString("/content/%1.html").arg(campaign));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write(("<html><body>{FILE:" + dataPath + "/header.html} {FirstName}</body></html>").toUtf8());
    html.close();
    addRecipient("Customers", {{"EmailAddress", "ann@example.org"}, {"FirstName", "<img src=\"images/secret.gif\">"}});
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    ASSERT_EQ(smtp.sent.size(), 1);
    const OutgoingMail& mail = smtp.sent.first();
    ASSERT_EQ(mail.related.size(), 1);
    EXPECT_TRUE(mail.related.first().path.endsWith("/www/images/logo.gif"));
    EXPECT_TRUE(mail.htmlBody.contains("<img src=\"cid:" + mail.related.first().contentId + "\"> Welcome"))
        << mail.htmlBody.toStdString();
    EXPECT_TRUE(mail.htmlBody.contains("<img src=\"images/secret.gif\">")) << mail.htmlBody.toStdString();
}

// An included file is read and its pictures found once a run, not once a message; each message
// still gets its own values and the picture's part.
TEST_F(SendRunTest, includedFileIsReadOnceARun)
{
    QFile include(dataPath + "/header.html");
    ASSERT_TRUE(include.open(QIODevice::WriteOnly));
    include.write("<img src=\"images/logo.gif\"> Welcome");
    include.close();
    const QString token = "{FILE:" + dataPath + "/header.html}";
    QFile html(dataPath + QString("/content/%1.html").arg(campaign));
    ASSERT_TRUE(html.open(QIODevice::WriteOnly));
    html.write(("<html><body>" + token + " {FirstName}</body></html>").toUtf8());
    html.close();
    exec(master, "update tblCampaigns set PlainTextMessage=? where CampaignID=?", {token + " {FirstName}", campaign});
    const QStringList names = {"Ann", "Bob", "Cy"};
    for (const QString& name : names)
        addRecipient("Customers", {{"EmailAddress", name.toLower() + "@example.org"}, {"FirstName", name}});
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    ASSERT_EQ(smtp.sent.size(), names.size());
    EXPECT_EQ(current->includedFilesRead(), 1);
    for (qsizetype i = 0; i < names.size(); ++i) {
        const OutgoingMail& mail = smtp.sent[i];
        ASSERT_EQ(mail.related.size(), 1);
        EXPECT_EQ(mail.htmlBody.toStdString(),
                  ("<html><body><img src=\"cid:" + mail.related.first().contentId + "\"> Welcome " + names[i] +
                   "</body></html>\r\n")
                      .toStdString());
        EXPECT_EQ(mail.plainBody.toStdString(), ("<img src=\"images/logo.gif\"> Welcome " + names[i]).toStdString());
    }
}

// A merge that fails never sends its message: the list stops with a log line, the run goes on
// to its end and keeps the resume file.
TEST_F(SendRunTest, failedMergeSendsNothing)
{
    addRecipients(2);
    const QString big = dataPath + "/big.txt";
    {
        QFile file(big);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        const QByteArray block(1024 * 1024, 'x');
        for (int i = 0; i < 9; ++i)
            file.write(block);
    }
    const QString fifo = dataPath + "/pipe";
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    struct Case
    {
        QString subject;
        QString why;
    };
    const Case cases[] = {
        {"{FILE:" + big + "}", "Included files exceed"},
        {"{FILE:" + fifo + "}", "is not a regular file"},
        {"{FILE:" + dataPath + "/www}", "is not a regular file"},
        {"Hi {UNSUBSCRIBE", "Invalid procedure call or argument"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.subject.toStdString());
        EXPECT_TRUE(ResumeFile::remove(dataPath, campaign));
        exec(master, "update tblCampaigns set Subject=? where CampaignID=?", {c.subject, campaign});
        FakeSmtp smtp;
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_TRUE(smtp.sent.isEmpty());
        EXPECT_TRUE(resumeExists());
        const QStringList log = logLines(current->logFileName());
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const QString& line) {
            return line.startsWith("The message could not be merged; list not sent further: Customers (") &&
                   line.contains(c.why);
        })) << log.join('\n').toStdString();
    }
}

// The run tells the window (and standard error) when its log cannot be written.
TEST_F(SendRunTest, unwritableLogIsToldToTheWindow)
{
    addRecipients(1);
    ASSERT_TRUE(QDir(dataPath + "/logs").removeRecursively());
    QFile blocker(dataPath + "/logs");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly)); // a file where the folder should be
    blocker.close();
    QStringList told;
    SetWriteFailureHandler([&](const QString& text) { told << text; });
    FakeSmtp smtp;
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    SetWriteFailureHandler({});
    EXPECT_TRUE(smtp.sent.isEmpty()); // nor can its success file be made: the run ends before sending
    ASSERT_EQ(told.size(), 1) << told.join('\n').toStdString(); // once, not for every entry
    EXPECT_TRUE(told.first().startsWith("Cannot write " + current->logFileName() + ": ")) << told.first().toStdString();
}

// Stop pressed while the server has gone silent: the run ends at once, not at the server's timeout.
TEST_F(SendRunTest, stopEndsAStalledCommand)
{
    addRecipients(3);
    QTcpServer silent; // takes connections, never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(silent.serverPort())}});
    exec(master, "update tblCampaigns set CompletionStatusEmailAddress='' where CampaignID=?", {campaign});
    class PressStopLater final : public RunView
    {
    public:
        void processEvents() override
        {
            if (!timer.isValid())
                timer.start();
            if (timer.elapsed() > 500)
                *stop = true;
        }
        QElapsedTimer timer;
        bool* stop = nullptr;
    } view;
    view.stop = &stop;
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    QElapsedTimer took;
    took.start();
    ASSERT_EQ(run(smtp, &view), RunEnd::Returned);
    EXPECT_LT(took.elapsed(), 5000); // the server's silence would last 60 s
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
    EXPECT_TRUE(resumeExists());
    const QStringList log = logLines(current->logFileName());
    EXPECT_TRUE(log.contains(phrase(41) + " 0")) << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains(phrase(42)));
}

// Replies that refuse a recipient for now (450 at RCPT, 451 after the data, 421 at the greeting or
// a command) are no failures: each is tried again after the others, one still refused is left for
// the next run, and every recipient gets exactly one message.
TEST_F(SendRunTest, recipientsRefusedForNowGetOneMessage)
{
    addRecipients(8);
    QDir().mkpath(home.file("smtp"));
    AiosmtpdServer::Options options;
    options.refuseForNow = {{"450", "user2@example.org", 1},
                            {"451", "user4@example.org", 2},
                            {"421", "user5@example.org", 1},
                            {"450", "user7@example.org", SendRun::maxTries}};
    options.refusedGreetings = {3};
    AiosmtpdServer server(home.file("smtp"), options);
    QString error;
    ASSERT_TRUE(server.start(&error)) << error.toStdString();
    setConfiguration({{"SMTPServer", QString("127.0.0.1:%1").arg(server.port())}});
    exec(master, "update tblCampaigns set CompletionStatusEmailAddress='' where CampaignID=?", {campaign});

    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_EQ(server.messages().size(), 7);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 7);
    EXPECT_FALSE(current->completed());
    EXPECT_TRUE(resumeExists());
    const QStringList log = logLines(current->logFileName());
    for (const char* line :
         {"Refused for now by the server, code 450; tried again later in this run: user2@example.org",
          "Refused for now by the server, code 451; tried again later in this run: user4@example.org",
          "Refused for now by the server, code 421; tried again later in this run: user5@example.org",
          "Refused for now by the server, code 450; left for the next run: user7@example.org"})
        EXPECT_TRUE(log.contains(line)) << line << "\n" << log.join('\n').toStdString();

    ASSERT_EQ(run(smtp), RunEnd::Returned);
    EXPECT_TRUE(current->completed());
    EXPECT_EQ(current->counters().skipped, 7);
    QMap<QString, int> received;
    for (const AiosmtpdServer::Message& message : server.messages())
        for (const QString& to : message.recipients)
            ++received[to];
    for (int i = 1; i <= 8; ++i)
        EXPECT_EQ(received.value(QString("user%1@example.org").arg(i)), 1) << i;
    EXPECT_FALSE(resumeExists());
}

// A 421 closes the connection: the next connection waits the retry pause, doubled at each refusal
// in a row; refusals spanning several minutes end the run, yet nobody failed and the next run
// sends to each of them.
TEST_F(SendRunTest, closingRepliesInARowPauseAndEndTheRunWithoutFailures)
{
    addRecipients(6);
    FakeSmtp busy;
    busy.clock = &clock;
    for (int i = 1; i <= 6; ++i)
        busy.busyFor[QString("user%1@example.org").arg(i)] = 1;
    ASSERT_EQ(run(busy), RunEnd::Returned);
    ASSERT_EQ(busy.sent.size(), 4);
    QList<qint64> after;
    for (const qint64 at : busy.sentAt)
        after.append(at - busy.sentAt.first());
    EXPECT_EQ(after, (QList<qint64>{0, 60000, 180000, 420000}));
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
    EXPECT_TRUE(resumeExists());
    const QStringList log = logLines(current->logFileName());
    EXPECT_TRUE(log.contains("Refused for now (421) by the server; the next connection waits 120 s."))
        << log.join('\n').toStdString();
    EXPECT_TRUE(log.contains("The SMTP server refused connections for now for 7 minutes in a row; the run ends."));
    EXPECT_TRUE(log.contains("Refused for now by the server, code 421; left for the next run: user4@example.org"));

    FakeSmtp later;
    ASSERT_EQ(run(later), RunEnd::Returned);
    EXPECT_EQ(later.sent.size(), 6);
    EXPECT_TRUE(current->completed());
}

// A server that answers every connection with 421 for its first seconds or minutes: the run waits
// before each new connection and, within the span it allows, sends every recipient exactly once
// in that one run.
TEST_F(SendRunTest, serverRefusingConnectionsForAWhileGetsEveryoneOnce)
{
    addRecipients(5);
    for (const qint64 refusingMs : {10'000, 200'000}) {
        SCOPED_TRACE(refusingMs);
        const qint64 start = clock.tickMs();
        SmtpSink::Options options;
        options.refuseConnection = [&] { return clock.tickMs() - start < refusingMs; };
        SmtpSink sink(options);
        ASSERT_TRUE(sink.start());
        useServer(sink);
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_TRUE(current->completed());
        EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
        const QMap<QString, int> received = receivedBy(sink);
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(received.value(QString("user%1@example.org").arg(i)), 1) << i;
        EXPECT_GT(sink.sessionCount(), 1);
        const QStringList log = logLines(current->logFileName());
        EXPECT_TRUE(log.contains("Refused for now (421 4.3.2 Service not available, try again later) by the server; "
                                 "the next connection waits 60 s."))
            << log.join('\n').toStdString();
    }
}

// Another program holds the lists database's write lock for 15 s in the middle of a run: the
// run waits, saying so, marks every sent row and counts no accepted message as failed.
TEST_F(SendRunTest, lockedListsDatabaseMarksEverySentRow)
{
    addRecipients(5);
    class StatusView final : public RunView
    {
    public:
        void setStatus(const QString& text) override { statuses << text; }
        QStringList statuses;
    } view;
    std::atomic<bool> locked{false};
    std::thread holder;
    FakeSmtp smtp;
    smtp.onSend = [&](const OutgoingMail& mail) {
        if (mail.to != "user3@example.org")
            return;
        holder = std::thread([&, path = dataPath + "/velmoranlists.sto"] {
            db::Connection other;
            ASSERT_TRUE(other.open(path));
            ASSERT_TRUE(other.exec("BEGIN IMMEDIATE"));
            locked = true;
            QThread::msleep(15000);
            EXPECT_TRUE(other.exec("COMMIT"));
        });
        ASSERT_TRUE(QTest::qWaitFor([&] { return locked.load(); }, 10000));
    };
    ASSERT_EQ(run(smtp, &view), RunEnd::Returned);
    holder.join();
    EXPECT_EQ(smtp.sent.size(), 5);
    EXPECT_EQ(campaignValue(campaign, "FailedCount").toInt(), 0);
    EXPECT_EQ(campaignValue(campaign, "SuccessCount").toInt(), 5);
    EXPECT_EQ(db::scalar(lists, "select count(*) from Customers where LastEmailDate is not null").toInt(), 5);
    EXPECT_TRUE(std::any_of(view.statuses.begin(), view.statuses.end(), [](const QString& text) {
        return text.startsWith("Waiting for the lists database to record ");
    })) << view.statuses.join('\n').toStdString();
    const QStringList log = logLines(current->logFileName());
    EXPECT_FALSE(std::any_of(log.begin(), log.end(), [](const QString& line) { return line.startsWith(phrase(31)); }))
        << log.join('\n').toStdString();
}

// The disk under the lists database failing: SQLite's own calls on the write-ahead log of the run's
// connection answer once as the system's do on a failing (EIO) or full (ENOSPC) disk, from the
// moment the fault is armed; the engine takes it from there.
class ListsDiskFault
{
public:
    enum Fault
    {
        None,
        WriteFails, // the write of a commit: SQLITE_IOERR_WRITE, what EIO from write() gives
        DiskFull, // SQLITE_FULL, what ENOSPC gives
        SyncFails, // SQLITE_IOERR_FSYNC, what EIO from fsync() gives
    };
    explicit ListsDiskFault(db::Connection& lists)
    {
        EXPECT_EQ(sqlite3_file_control(lists.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &m_log), SQLITE_OK);
        if (!m_log || !m_log->pMethods)
            return;
        s_original = m_log->pMethods;
        m_patched = *s_original;
        m_patched.xWrite = &write;
        m_patched.xSync = &sync;
        m_log->pMethods = &m_patched;
    }
    ~ListsDiskFault()
    {
        if (m_log && m_log->pMethods == &m_patched)
            m_log->pMethods = s_original;
        armed = None;
    }
    ListsDiskFault(const ListsDiskFault&) = delete;
    ListsDiskFault& operator=(const ListsDiskFault&) = delete;

    static inline std::atomic<int> armed{None}; // the next call of its kind fails, once
    static inline std::atomic<int> met{0};

private:
    static bool take(Fault fault)
    {
        int expected = fault;
        if (!armed.compare_exchange_strong(expected, None))
            return false;
        ++met;
        return true;
    }
    static int write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset)
    {
        if (take(WriteFails))
            return SQLITE_IOERR_WRITE;
        if (take(DiskFull))
            return SQLITE_FULL;
        return s_original->xWrite(file, data, amount, offset);
    }
    static int sync(sqlite3_file* file, int flags)
    {
        return take(SyncFails) ? SQLITE_IOERR_FSYNC : s_original->xSync(file, flags);
    }

    static inline const sqlite3_io_methods* s_original = nullptr;
    sqlite3_file* m_log = nullptr;
    sqlite3_io_methods m_patched{};
};

// A write or sync of the lists database that fails with a disk error is not a busy database: the
// run ends at once with the reason, and its resume file stays, though a later write would succeed.
// The next run marks the rows the resume file holds and sends to the rest.
TEST_F(SendRunTest, failingDiskUnderTheListsEndsTheRunAtOnce)
{
    constexpr int total = 8;
    addRecipients(total);
    exec(master,
         "update tblCampaigns set CompletionStatusEmailAddress='', MessagesPerHour=3600 where CampaignID=?",
         {campaign});
    const struct
    {
        const char* name;
        ListsDiskFault::Fault fault;
        int armedAt; // armed as this message goes out
        int sent; // by the run that meets the fault
        const char* logged;
    } cases[] = {
        // Paced, each message's mark is written before the wait for the next one.
        {"a write fails (EIO)", ListsDiskFault::WriteFails, 3, 3, "disk I/O error"},
        {"the disk is full (ENOSPC)", ListsDiskFault::DiskFull, 3, 3, "database or disk is full"},
        {"the last sync fails (EIO)", ListsDiskFault::SyncFails, total, total, "so the resume file is kept"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(ResumeFile::remove(dataPath, campaign));
        exec(lists, "update Customers set LastEmailDate=NULL");
        FakeSmtp smtp;
        smtp.onSend = [&](const OutgoingMail&) {
            if (smtp.sent.size() == c.armedAt)
                ListsDiskFault::armed = c.fault;
        };
        {
            ListsDiskFault fault(lists);
            ListsDiskFault::met = 0;
            ASSERT_EQ(run(smtp), RunEnd::Returned);
            EXPECT_EQ(ListsDiskFault::met.load(), 1);
        }
        // Not one message more after the failure.
        EXPECT_EQ(smtp.sent.size(), c.sent);
        EXPECT_FALSE(current->completed());
        EXPECT_FALSE(current->leftRecipients());
        EXPECT_TRUE(resumeExists());
        EXPECT_EQ(resumeRecords(dataPath, campaign), c.sent);
        const QStringList log = logLines(current->logFileName());
        EXPECT_EQ(log.filter(c.logged).size(), 1) << log.join('\n').toStdString();

        FakeSmtp next;
        ASSERT_EQ(run(next), RunEnd::Returned);
        EXPECT_EQ(next.sent.size(), total - c.sent);
        EXPECT_TRUE(current->completed());
        EXPECT_EQ(db::scalar(lists, "select count(*) from Customers where LastEmailDate is null").toInt(), 0);
    }
}

// Every recipient once, whatever stops the run on the way: each run below meets its fault, a
// second run after it is mended sends the rest, and the server has each address exactly once.
class SendRunFaults : public SendRunTest
{
protected:
    void SetUp() override
    {
        SendRunTest::SetUp();
        addRecipients(total);
    }
    void expectEachOnce(const QList<QList<SmtpSink::Message>>& servers)
    {
        QMap<QString, int> received;
        for (const auto& messages : servers)
            for (const SmtpSink::Message& message : messages)
                for (const QString& to : message.recipients)
                    ++received[to];
        for (int i = 1; i <= total; ++i) {
            const QString address = QString("user%1@example.org").arg(i);
            EXPECT_EQ(received.value(address), 1) << address.toStdString();
        }
        EXPECT_EQ(received.size(), total);
        EXPECT_FALSE(resumeExists());
    }
    static constexpr int total = 30;
};

TEST_F(SendRunFaults, fullDiskSendsNobodyTwice)
{
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    useServer(sink);
    {
        DiskFault fault;
        DiskFault::room = resumeHeader + 12 * resumeRecord + 1;
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(sink.messageCount(), 12);
    }
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    expectEachOnce({sink.messages()});
}

TEST_F(SendRunFaults, failedSyncSendsNobodyTwice)
{
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    useServer(sink);
    {
        DiskFault fault;
        DiskFault::syncsLeft = 7; // seven records', the first with the new header
        MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
        ASSERT_EQ(run(smtp), RunEnd::Returned);
        EXPECT_EQ(sink.messageCount(), 8); // the eighth record's sync failed before the ninth could be accepted
    }
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    expectEachOnce({sink.messages()});
}

// The server goes away in the middle of the run and comes back later on another port.
TEST_F(SendRunFaults, serverOutageLosesNobody)
{
    auto sink = std::make_unique<SmtpSink>();
    ASSERT_TRUE(sink->start());
    useServer(*sink);
    class StopsServer final : public SmtpPort
    {
    public:
        StopsServer(SmtpSink& sink)
            : sink(sink)
        {}
        SendOutcome send(const SmtpSettings& settings, const OutgoingMail& mail) override
        {
            if (++sends == 11)
                sink.stop();
            return inner.send(settings, mail);
        }
        bool closeConnection() override { return inner.closeConnection(); }
        SendOutcome sendSimple(const SmtpSettings& s,
                               const QString& from,
                               const QString& to,
                               const QString& subject,
                               const QString& body) override
        {
            return inner.sendSimple(s, from, to, subject, body);
        }
        QString lastErrorText() const override { return inner.lastErrorText(); }
        bool setMessageEndGate(std::function<bool()> gate) override { return inner.setMessageEndGate(gate); }
        void setInterruptCheck(std::function<bool()> check) override { inner.setInterruptCheck(check); }
        SmtpSink& sink;
        MailSmtpPort inner{std::make_unique<mail::CurlSmtpClient>()};
        int sends = 0;
    } outage(*sink);
    ASSERT_EQ(run(outage), RunEnd::Returned);
    EXPECT_EQ(sink->messageCount(), 10);
    EXPECT_EQ(outage.sends, 15); // five in a row could not reach it
    EXPECT_TRUE(resumeExists());
    const QList<SmtpSink::Message> before = sink->messages();

    SmtpSink back;
    ASSERT_TRUE(back.start());
    useServer(back);
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    ASSERT_EQ(run(smtp), RunEnd::Returned);
    expectEachOnce({before, back.messages()});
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
