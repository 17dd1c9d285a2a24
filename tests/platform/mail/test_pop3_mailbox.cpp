/*
 * Runs the POP3 mailbox client against a local server fixture whose certificates come from a test
 * CA, over both implicit TLS and plain POP3 upgraded with STARTTLS. Each test first calls
 * startServer, which builds the CA, trusts it for the test and starts the server; account() then
 * builds login settings from that running server's ports and credentials. The tests check that
 * messages are fetched with dot-stuffing undone and deleted only at QUIT, that a wrong password is
 * a login failure, and that an untrusted certificate or a stopped server is a connect failure that
 * leaves the mailbox untouched.
 */
#include "fixtures/DovecotServer.h"
#include "fixtures/TestCa.h"
#include "platform/mail/Mailbox.h"
#include "support/TestHome.h"

#include <QStringList>

#include <memory>

namespace {

// Builds a CRLF message whose addresses, subject and body carry n; for n = 2 the subject is
// "Message 2". The body line that starts with a dot goes out dot-stuffed, so fetch must undo the
// stuffing.
QByteArray message(int n)
{
    return QStringLiteral("From: sender%1@example.org\r\nTo: box@example.org\r\nSubject: Message %1\r\n\r\n"
                          "Body of message %1.\r\n.leading dot line\r\n")
        .arg(n)
        .toUtf8();
}

class Pop3Mailbox : public HomeTest
{
protected:
    // The CA must exist before its file is trusted and before the server is given its certificate.
    // With untrusted set, the server gets the certificate and key of a CA that is not trusted, so
    // verification fails. ASSERT only returns from this void helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test.
    void startServer(bool untrusted = false)
    {
        ca = std::make_unique<TestCa>(home.path());
        ASSERT_TRUE(ca->isValid()) << ca->errorString().toStdString();
        trust = std::make_unique<ScopedTrust>(ca->caFile());
        DovecotServer::Options options;
        options.certFile = untrusted ? ca->untrustedCertFile() : ca->certFile();
        options.keyFile = untrusted ? ca->untrustedKeyFile() : ca->keyFile();
        server = std::make_unique<DovecotServer>(options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    // The SSL flag picks the implicit-TLS port; otherwise the plain port is used, where the client
    // is expected to upgrade with STARTTLS.
    mail::MailboxAccount account(bool ssl) const
    {
        mail::MailboxAccount result;
        result.host = QStringLiteral("127.0.0.1");
        result.port = ssl ? server->pop3sPort() : server->pop3Port();
        result.user = server->user();
        result.password = server->password();
        result.useSsl = ssl;
        result.connectTimeoutSeconds = 10;
        result.idleTimeoutSeconds = 20;
        return result;
    }

    // The members are destroyed in reverse order, so the server stops before the trust scope and
    // the CA go away.
    std::unique_ptr<TestCa> ca;
    std::unique_ptr<ScopedTrust> trust;
    std::unique_ptr<DovecotServer> server;
};

TEST_F(Pop3Mailbox, fetchesAndDeletesEveryMessageAtQuit)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    // Each pass adds three messages. The previous pass's close deleted all of them, so every pass
    // starts from an empty mailbox and expects exactly three.
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "pop3s" : "pop3 with STARTTLS");
        for (int n = 1; n <= 3; ++n)
            ASSERT_TRUE(server->addMessage(message(n)));
        QStringList transcript;
        auto box = mail::makePop3Mailbox(account(ssl), [&](const QString& line) { transcript << line; });
        mail::MailboxError error;
        ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
        // POP3 has a single mailbox, so the folder name is left empty.
        ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
        ASSERT_EQ(box->messageCount(), 3);
        for (int n = 1; n <= 3; ++n) {
            const std::optional<QByteArray> text = box->fetch(n, &error);
            ASSERT_TRUE(text) << error.text.toStdString();
            EXPECT_TRUE(text->contains("Subject: Message " + QByteArray::number(n)));
            EXPECT_TRUE(text->contains("\r\n.leading dot line\r\n")); // dot-stuffing undone
            ASSERT_TRUE(box->remove(n, &error)) << error.text.toStdString();
        }
        // Deletions are made only when the session ends with QUIT.
        EXPECT_EQ(server->messageCount(), 3);
        ASSERT_TRUE(box->close(&error)) << error.text.toStdString();
        EXPECT_EQ(server->messageCount(), 0);

        // The whole transcript must never hold the password. RSET must be absent because in POP3
        // it would undo the deletions, and QUIT must be present because it commits them.
        const QString all = transcript.join('\n');
        EXPECT_FALSE(all.contains(server->password()));
        EXPECT_FALSE(all.contains(QStringLiteral("RSET")));
        EXPECT_TRUE(all.contains(QStringLiteral("> QUIT")));
        if (!ssl) {
            EXPECT_TRUE(all.contains(QStringLiteral("> STLS"))); // STARTTLS whenever offered
        }
    }
}

TEST_F(Pop3Mailbox, wrongPasswordIsALoginFailure)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(server->addMessage(message(1)));
    // Implicit TLS is used, so the login is refused by the server rather than failing at TLS. The
    // unchanged count shows that nothing was deleted.
    mail::MailboxAccount wrong = account(true);
    wrong.password = QStringLiteral("not-the-password");
    auto box = mail::makePop3Mailbox(wrong);
    mail::MailboxError error;
    EXPECT_FALSE(box->login(&error));
    EXPECT_EQ(error.failure, mail::MailboxFailure::Login);
    EXPECT_FALSE(error.text.isEmpty());
    EXPECT_EQ(server->messageCount(), 1);
}

TEST_F(Pop3Mailbox, untrustedCertificateReadsNothing)
{
    // Both ports present the untrusted certificate, so login stops at the connect stage.
    // openFolder must then fail as well, and the message stays on the server.
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_TRUE(server->addMessage(message(1)));
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "pop3s" : "pop3 with STARTTLS");
        auto box = mail::makePop3Mailbox(account(ssl));
        mail::MailboxError error;
        EXPECT_FALSE(box->login(&error));
        EXPECT_EQ(error.failure, mail::MailboxFailure::Connect);
        EXPECT_FALSE(box->openFolder({}, &error));
    }
    EXPECT_EQ(server->messageCount(), 1);
}

TEST_F(Pop3Mailbox, unreachableServerIsAConnectFailure)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    // The account is built while the server runs so that its port is known; after stop nothing
    // listens on that port.
    mail::MailboxAccount closed = account(false);
    server->stop();
    auto box = mail::makePop3Mailbox(closed);
    mail::MailboxError error;
    EXPECT_FALSE(box->login(&error));
    EXPECT_EQ(error.failure, mail::MailboxFailure::Connect);
}

} // namespace
