// mailsift against Debian's dovecot: real POP3/IMAP sessions, the real bounce component, real
// SQLite files in a temporary data folder.
#include "MailsiftData.h"
#include "fixtures/DovecotServer.h"
#include "fixtures/TestCa.h"
#include "mailsift/ReaderRun.h"
#include "support/TestHome.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>

using namespace mailsift;

namespace {

class MailsiftDovecot : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        ca = std::make_unique<TestCa>(home.path());
        ASSERT_TRUE(ca->isValid()) << ca->errorString().toStdString();
        trust = std::make_unique<ScopedTrust>(ca->caFile());
        data = std::make_unique<MailsiftData>(home.path() + "/.local/share/Postvane");
        ASSERT_TRUE(data->isValid()) << data->errorString().toStdString();
    }

    void startServer(bool untrusted = false)
    {
        DovecotServer::Options options;
        options.certFile = untrusted ? ca->untrustedCertFile() : ca->certFile();
        options.keyFile = untrusted ? ca->untrustedKeyFile() : ca->keyFile();
        server = std::make_unique<DovecotServer>(options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    MailsiftData::Mailbox mailbox(const QString& type, bool ssl) const
    {
        MailsiftData::Mailbox settings;
        settings.serverType = type;
        settings.ssl = ssl;
        const quint16 port = type == "POP3" ? (ssl ? server->pop3sPort() : server->pop3Port())
                                            : (ssl ? server->imapsPort() : server->imapPort());
        settings.server = QStringLiteral("localhost:%1").arg(port);
        settings.user = server->user();
        settings.password = server->password();
        return settings;
    }

    RunEnd run(RunCounters* counters = nullptr)
    {
        ReaderEnvironment environment;
        environment.dataPath = data->dataPath();
        environment.debugMode = true;
        environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
        ReaderRun reader(environment);
        const RunEnd end = reader.execute();
        if (counters)
            *counters = reader.counters();
        reader.unload();
        return end;
    }

    std::unique_ptr<TestCa> ca;
    std::unique_ptr<ScopedTrust> trust;
    std::unique_ptr<DovecotServer> server;
    std::unique_ptr<MailsiftData> data;
};

TEST_F(MailsiftDovecot, eachProtocolHandlesAndDeletesEveryMessage)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    struct Case
    {
        const char* type;
        bool ssl;
    };
    constexpr Case cases[] = {{"POP3", false}, {"POP3", true}, {"IMAP4", false}, {"IMAP4", true}};
    int round = 0;
    for (const auto& [type, ssl] : cases) {
        SCOPED_TRACE(QStringLiteral("%1 ssl=%2").arg(type).arg(ssl).toStdString());
        ++round;
        const QString list = QStringLiteral("List%1").arg(round);
        const QList<qint64> ids = data->addList(list, {"ann@example.org", "bob@example.org", "cy@example.org"});
        const qint64 campaign = data->addCampaign(list, {list});
        data->configure(mailbox(type, ssl));
        ASSERT_TRUE(server->addMessage(DeliveryReport("bob@example.org", "5.1.1")));
        ASSERT_TRUE(server->addMessage(UnsubscribeReply("cy@example.org", UnsubscribeSubject(campaign, ids[2]))));
        ASSERT_TRUE(server->addMessage(DeliveryReport("ann@example.org", "4.4.1")));
        ASSERT_TRUE(server->addMessage(OtherMail(round)));

        RunCounters counters;
        ASSERT_EQ(run(&counters), RunEnd::Finished) << data->traceText().toStdString();
        EXPECT_EQ(server->messageCount(), 0) << server->logText().toStdString();
        EXPECT_FALSE(data->bounceDate(list, ids[1]).isEmpty());
        EXPECT_TRUE(data->bounceDate(list, ids[0]).isEmpty());
        EXPECT_FALSE(data->unsubscribeDate(list, ids[2]).isEmpty());
        EXPECT_EQ(data->globalBounceCount("bob@example.org"), 1);
        EXPECT_EQ(data->unsubscribeCount(campaign), 1);
        EXPECT_EQ(counters.hardBounces, 1);
        EXPECT_EQ(counters.softBounces, 1);
        EXPECT_EQ(counters.unsubscribed, 1);
        EXPECT_EQ(counters.unprocessed, 1);
        EXPECT_TRUE(data->statusText().endsWith(" - POP account check complete\r\n"));
        EXPECT_FALSE(data->traceText().contains(server->password()));
    }
}

TEST_F(MailsiftDovecot, recordsBouncesOfLongAddressesTheSenderMails)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QString local64(64, u'l');
    const QStringList addresses = {
        local64 + u'@' + QString(63, u'b') + u'.' + QString(18, u'c') + ".org",
        local64 + u'@' + QString(63, u'b') + u'.' + QString(63, u'c') + u'.' + QString(61, u'd'),
    };
    ASSERT_EQ(addresses[0].size(), 151);
    ASSERT_EQ(addresses[1].size(), 254);
    const QList<qint64> ids = data->addList("News", addresses);
    data->configure(mailbox("IMAP4", false));
    for (const QString& address : addresses)
        ASSERT_TRUE(server->addMessage(DeliveryReport(address, "5.1.1")));

    RunCounters counters;
    ASSERT_EQ(run(&counters), RunEnd::Finished) << data->traceText().toStdString();
    EXPECT_EQ(server->messageCount(), 0);
    EXPECT_EQ(counters.hardBounces, 2);
    for (qsizetype i = 0; i < addresses.size(); ++i) {
        SCOPED_TRACE(addresses[i].size());
        EXPECT_FALSE(data->bounceDate("News", ids[i]).isEmpty());
        EXPECT_EQ(data->globalBounceCount(addresses[i]), 1);
        EXPECT_TRUE(data->statusText().contains("Hard bounce recorded for: " + addresses[i]));
    }
}

TEST_F(MailsiftDovecot, mailboxThatCannotBeOpenedIsReportedAndKeepsItsMail)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(server->addMessage(DeliveryReport("bob@example.org", "5.1.1")));
    data->addList("News", {"bob@example.org"});
    struct Case
    {
        const char* name;
        const char* type;
        const char* password; // nullptr: the right one
        const char* folder;
        const char* line;
    };
    constexpr Case cases[] = {
        {"POP3 wrong password", "POP3", "wrong", "", "POP login failed: "},
        {"IMAP wrong password", "IMAP4", "wrong", "", "IMAP login failed: "},
        {"unknown IMAP folder", "IMAP4", nullptr, "Nowhere", "IMAP select mailbox failed: "},
    };
    for (const auto& [name, type, password, folder, line] : cases) {
        SCOPED_TRACE(name);
        MailsiftData::Mailbox settings = mailbox(type, true);
        if (password)
            settings.password = password;
        settings.folder = folder;
        data->configure(settings);
        EXPECT_EQ(run(), RunEnd::MailboxFailed);
        EXPECT_TRUE(data->traceText().contains(QString("-") + line)) << data->traceText().toStdString();
        EXPECT_TRUE(data->statusText().contains(QString(" - ") + line));
        EXPECT_FALSE(data->statusText().contains("Email check completed"));
        EXPECT_EQ(server->messageCount(), 1);
        EXPECT_EQ(data->countWhereSet("News", "BounceDate"), 0);
    }
}

TEST_F(MailsiftDovecot, untrustedCertificateReadsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_TRUE(server->addMessage(DeliveryReport("bob@example.org", "5.1.1")));
    for (const char* type : {"POP3", "IMAP4"}) {
        for (const bool ssl : {false, true}) {
            SCOPED_TRACE(QStringLiteral("%1 ssl=%2").arg(type).arg(ssl).toStdString());
            data->configure(mailbox(type, ssl));
            EXPECT_EQ(run(), RunEnd::MailboxFailed);
            EXPECT_TRUE(data->statusText().contains(" connect failed: "));
            EXPECT_EQ(server->messageCount(), 1);
        }
    }
}

TEST_F(MailsiftDovecot, moreThanAThousandMessagesLeaveTheRestForTheNextRun)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    for (int n = 0; n < 1010; ++n)
        ASSERT_TRUE(server->addMessage(OtherMail(n)));
    data->configure(mailbox("IMAP4", false));
    RunCounters counters;
    ASSERT_EQ(run(&counters), RunEnd::Finished);
    EXPECT_EQ(counters.unprocessed, 1000);
    EXPECT_EQ(server->messageCount(), 10);
    data->configure(mailbox("POP3", false));
    ASSERT_EQ(run(&counters), RunEnd::Finished);
    EXPECT_EQ(counters.unprocessed, 10);
    EXPECT_EQ(server->messageCount(), 0);
}

// The program itself: a hidden run ends by itself, holds no window, and leaves its files.
TEST_F(MailsiftDovecot, hiddenProgramRunEndsItself)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    const QList<qint64> ids = data->addList("News", {"bob@example.org"});
    ASSERT_TRUE(server->addMessage(DeliveryReport("bob@example.org", "5.1.1")));
    struct Case
    {
        const char* name;
        const char* password;
        const char* arguments;
        const char* lastStatus;
        int exitStatus; // 1: the check could not run
    };
    constexpr Case cases[] = {
        {"wrong password", "wrong", "d", "POP account check complete", 1},
        {"hard bounce", nullptr, "", "POP account check complete", 0},
    };
    for (const auto& [name, password, arguments, lastStatus, exitStatus] : cases) {
        SCOPED_TRACE(name);
        MailsiftData::Mailbox settings = mailbox("POP3", true);
        if (password)
            settings.password = password;
        data->configure(settings);
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        program.start(QStringLiteral(PV_PROGRAM_DIR) + "/mailsift",
                      QString(arguments).isEmpty() ? QStringList() : QStringList{arguments});
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), exitStatus);
        EXPECT_TRUE(QFile::exists(data->dataPath() + "/mailsift.txt"));
        EXPECT_TRUE(data->statusText().endsWith(QString(" - ") + lastStatus + "\r\n"));
    }
    // The failed log-in is traced even without debug mode; the second run did the work.
    EXPECT_TRUE(data->traceText().contains("-POP login failed: "));
    EXPECT_FALSE(data->bounceDate("News", ids[0]).isEmpty());
    EXPECT_EQ(server->messageCount(), 0);
}

} // namespace
