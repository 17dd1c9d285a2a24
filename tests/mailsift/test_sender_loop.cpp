// The loop from sending to suppression with the real programs: sender mails a campaign through a
// local SMTP sink, a bounce and an unsubscribe reply land in dovecot, mailsift reads them, and the
// next sender run mails neither recipient.
#include "MailsiftData.h"
#include "fixtures/DovecotServer.h"
#include "fixtures/SmtpSink.h"
#include "fixtures/TestCa.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>

namespace {

// Runs the built programs with the test's home as their environment and reads back what the SMTP
// sink received.
class SenderLoop : public HomeTest
{
protected:
    // Passes the current environment on, so the data folder setting of the test home reaches the
    // program. It waits up to two minutes, and on a timeout it kills the process and waits for it
    // before reporting failure. A normal exit counts as success whatever its exit code is.
    bool runProgram(const QString& program, const QStringList& arguments)
    {
        QProcess process;
        process.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        process.start(QStringLiteral(PV_PROGRAM_DIR "/") + program, arguments);
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        return process.exitStatus() == QProcess::NormalExit;
    }

    // Takes only the messages from index first onward, so a caller that saves the message count
    // before a run sees just that run's mail. Sorting without case makes the result independent of
    // sending order.
    QStringList recipientsSince(const SmtpSink& sink, qsizetype first) const
    {
        QStringList result;
        const QList<SmtpSink::Message> messages = sink.messages();
        for (qsizetype i = first; i < messages.size(); ++i)
            result += messages[i].recipients;
        result.sort(Qt::CaseInsensitive);
        return result;
    }
};

TEST_F(SenderLoop, bouncedAndUnsubscribedRecipientsAreNotMailedAgain)
{
    if (!QFile::exists(QStringLiteral(PV_PROGRAM_DIR "/sender")))
        GTEST_SKIP() << "sender is not built";
    TestCa ca(home.path());
    ASSERT_TRUE(ca.isValid()) << ca.errorString().toStdString();
    ScopedTrust trust(ca.caFile());
    DovecotServer dovecot({ca.certFile(), ca.keyFile()});
    QString error;
    ASSERT_TRUE(dovecot.start(&error)) << error.toStdString();
    SmtpSink sink;
    ASSERT_TRUE(sink.start(&error)) << error.toStdString();

    // The data folder both programs find for themselves (XDG_DATA_HOME points into the test's home).
    MailsiftData data(home.path() + "/.local/share/Postvane");
    ASSERT_TRUE(data.isValid()) << data.errorString().toStdString();
    for (const char* sub : {"temporary", "content", "logs", "backup", "templates"})
        QDir().mkpath(data.dataPath() + "/" + sub);
    // The ids come back in list order, so ids[1] is bob's row and ids[2] cy's, as the checks after
    // mailsift use them.
    const QList<qint64> ids = data.addList("Customers", {"ann@example.org", "bob@example.org", "cy@example.org"});
    const qint64 campaign = data.addCampaign("Spring", {"Customers"});
    // In this database true is stored as -1 (the db tests read a bound true back as -1). The
    // {UNSUBSCRIBE} placeholder in the message becomes, in each sent mail, the subject a reply
    // must carry.
    ASSERT_TRUE(db::execute(data.master,
                            "update tblCampaigns set Subject = 'Spring news', PlainTextOnly = -1, "
                            "PlainTextMessage = 'Hello. {UNSUBSCRIBE}' where CampaignID = ?",
                            {campaign}));
    MailsiftData::Mailbox mailbox;
    mailbox.server = QStringLiteral("localhost:%1").arg(dovecot.pop3sPort());
    mailbox.ssl = true;
    mailbox.user = dovecot.user();
    mailbox.password = dovecot.password();
    data.configure(mailbox);
    ASSERT_TRUE(db::execute(
        data.master, "update tblConfiguration set SMTPServer = ?", {QStringLiteral("127.0.0.1:%1").arg(sink.port())}));

    // The campaign id is padded to six digits and a 0 follows, so campaign 42 gives the argument
    // "0000420". Both sender runs use the same argument.
    const QString argument = QStringLiteral("%1").arg(campaign, 6, 10, QChar('0')) + "0";
    ASSERT_TRUE(runProgram("sender", {argument}));
    ASSERT_EQ(recipientsSince(sink, 0), QStringList({"ann@example.org", "bob@example.org", "cy@example.org"}));

    // cy answers through the unsubscribe link of the mail cy got; bob's mail bounces.
    QString unsubscribeSubject;
    // Only the mail sent to cy is searched. The pattern takes "Unsubscribe-", six digits and the
    // encoded tail, the form the unsubscribe subject parser reads.
    for (const SmtpSink::Message& message : sink.messages()) {
        if (message.recipients.contains("cy@example.org")) {
            const QRegularExpressionMatch match = QRegularExpression("subject=(Unsubscribe-[0-9]{6}[A-Za-z0-9+/]+)")
                                                      .match(QString::fromUtf8(message.data));
            unsubscribeSubject = match.captured(1);
        }
    }
    ASSERT_FALSE(unsubscribeSubject.isEmpty());
    // Both messages must be in the mailbox before mailsift runs: a delivery report for bob with
    // status 5.1.1, and cy's reply under the captured subject.
    ASSERT_TRUE(dovecot.addMessage(DeliveryReport("bob@example.org", "5.1.1")));
    ASSERT_TRUE(dovecot.addMessage(UnsubscribeReply("cy@example.org", unsubscribeSubject)));

    ASSERT_TRUE(runProgram("mailsift", {}));
    // mailsift leaves the mailbox empty once it has handled both messages.
    EXPECT_EQ(dovecot.messageCount(), 0);
    EXPECT_FALSE(data.bounceDate("Customers", ids[1]).isEmpty());
    EXPECT_FALSE(data.unsubscribeDate("Customers", ids[2]).isEmpty());
    EXPECT_EQ(data.unsubscribeCount(campaign), 1);

    // Counting before the second run lets recipientsSince see only that run's mail. Bob bounced
    // and cy unsubscribed, so only ann is left.
    const qsizetype before = sink.messages().size();
    ASSERT_TRUE(runProgram("sender", {argument}));
    EXPECT_EQ(recipientsSince(sink, before), QStringList({"ann@example.org"}));
}

} // namespace
