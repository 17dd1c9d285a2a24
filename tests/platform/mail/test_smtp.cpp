/*
 * Tests the libcurl-based SMTP client against several peers: a fixture server with TLS modes and
 * login, a sink with configurable refusals, bare sockets that never answer or never reply to the
 * data, and a script-driven server defined here that answers chosen commands and logs what arrived
 * per read. The SmtpTest fixture owns a temporary directory, a CA created on first use and trusted
 * for the test, and a client whose trace lines collect into a transcript; static helpers build
 * matching server options, client settings and messages. The tests cover delivery over each TLS
 * mode, choice of login mechanism and hiding of secrets, certificate refusal, timeouts and
 * interrupts, connection reuse, pipelined reply handling, dot-stuffing, MAIL parameters, and
 * refusals before MAIL.
 */
#include "fixtures/AiosmtpdServer.h"
#include "fixtures/LoopbackListener.h"
#include "fixtures/SmtpSink.h"
#include "fixtures/TestCa.h"
#include "platform/mail/CurlSession.h"
#include "platform/mail/CurlSmtpClient.h"
#include "platform/mail/SmtpChannel.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

using mail::CurlSmtpClient;
using mail::Email;
using mail::FailureKind;
using mail::SmtpSettings;

namespace {

// The same credentials configure both the servers and the client. expectPasswordHidden searches
// the transcript for the password, for its base64 form and for the encoded PLAIN blob built from
// them.
constexpr const char* user = "mailer";
constexpr const char* password = "Pa55-w0rd!secret";

class SmtpTest : public ::testing::Test
{
protected:
    // The trace callback is installed before any send, so every line of every session lands in the
    // transcript. One test clears it with setTrace({}).
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        client.setTrace([this](const QString& line) { transcript << line; });
    }

    // Selects the certificate file that startServer gives a TLS server. Every choice except
    // UnknownCa uses the trusted CA's key.
    enum class Certificate
    {
        Trusted,
        UnknownCa,
        WrongName, // of the trusted CA, for another name
        Expired, // of the trusted CA
    };

    // A server of the given kind with the given certificate.
    std::unique_ptr<AiosmtpdServer> startServer(AiosmtpdServer::Options options,
                                                Certificate certificate = Certificate::Trusted)
    {
        // Plain servers need no certificate, so the CA is created only when a TLS server first
        // needs one.
        if (options.mode != AiosmtpdServer::Mode::Plain) {
            EXPECT_TRUE(ca().isValid()) << ca().errorString().toStdString();
            const bool unknown = certificate == Certificate::UnknownCa;
            options.certFile = unknown                                 ? ca().untrustedCertFile()
                               : certificate == Certificate::WrongName ? ca().wrongNameCertFile()
                               : certificate == Certificate::Expired   ? ca().expiredCertFile()
                                                                       : ca().certFile();
            options.keyFile = unknown ? ca().untrustedKeyFile() : ca().keyFile();
        }
        // Each server gets its own folder, numbered server1, server2 and so on by serverCount, so
        // servers started inside a loop do not share files.
        const QString folder = dir.filePath(QStringLiteral("server%1").arg(++serverCount));
        QDir().mkpath(folder);
        auto server = std::make_unique<AiosmtpdServer>(folder, options);
        QString error;
        EXPECT_TRUE(server->start(&error)) << error.toStdString();
        return server;
    }

    // Creates the CA on first use and installs the trust scope right after it. From then on every
    // certificate this CA signs verifies for the rest of the test, and every server of the test
    // reuses the same CA.
    TestCa& ca()
    {
        if (!testCa) {
            QDir().mkpath(dir.filePath("ca"));
            testCa = std::make_unique<TestCa>(dir.filePath("ca"));
            trust = std::make_unique<ScopedTrust>(testCa->caFile());
        }
        return *testCa;
    }

    // A server that wants the test's user name and password.
    static AiosmtpdServer::Options withLogin(AiosmtpdServer::Mode mode)
    {
        AiosmtpdServer::Options options;
        options.mode = mode;
        options.user = QLatin1String(user);
        options.password = QLatin1String(password);
        return options;
    }

    // Matches withLogin, so a server built with withLogin accepts these credentials.
    static SmtpSettings loggingInTo(int port)
    {
        SmtpSettings settings = settingsFor(port);
        settings.user = QLatin1String(user);
        settings.password = QLatin1String(password);
        return settings;
    }

    // The HELO name is checked in the transcript. The two timeout values fill the timeouts type's
    // fields in declaration order; tests change single fields by name afterwards.
    static SmtpSettings settingsFor(int port)
    {
        SmtpSettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port;
        settings.heloName = QStringLiteral("sender.example.com");
        settings.timeouts = {10, 20};
        return settings;
    }

    // The bounce address, not the From address, must become the envelope sender. The body line
    // starting with a dot checks dot-stuffing end to end.
    static Email message(const QString& to, const QString& subject = QStringLiteral("Spring offers"))
    {
        Email email;
        email.setFromName(QStringLiteral("Shop "));
        email.setFromAddress(QStringLiteral("shop@example.com"));
        email.setBounceAddress(QStringLiteral("bounces@example.com"));
        email.setSubject(subject);
        email.addMultipleTo(to);
        email.setTextBody(QStringLiteral("Hello\r\n.leading dot\r\n"));
        return email;
    }

    QString transcriptText() const { return transcript.join('\n'); }

    // Whether a line of the transcript starts so: a reply code is looked for as a whole reply line,
    // since libcurl's own lines hold the port, which may hold the same digits.
    bool hasLineStarting(const QString& start) const
    {
        return std::any_of(
            transcript.begin(), transcript.end(), [&](const QString& line) { return line.startsWith(start); });
    }

    // A transcript that is empty or has no "> (hidden)" line fails, so the check cannot pass just
    // because nothing was traced. The password is searched for raw, as base64 alone (the form
    // LOGIN sends), and as a PLAIN blob.
    void expectPasswordHidden() const
    {
        const QString text = transcriptText();
        EXPECT_FALSE(text.isEmpty());
        EXPECT_FALSE(text.contains(QLatin1String(password))) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromLatin1(QByteArray(password).toBase64()))) << text.toStdString();
        // A PLAIN response is an empty authorisation identity, NUL, the user, NUL and the
        // password, then base64-encoded.
        const QByteArray plain = QByteArray(1, '\0') + user + QByteArray(1, '\0') + password;
        EXPECT_FALSE(text.contains(QString::fromLatin1(plain.toBase64()))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String("> (hidden)"))) << text.toStdString();
    }

    QTemporaryDir dir;
    int serverCount = 0;
    std::unique_ptr<TestCa> testCa;
    std::unique_ptr<ScopedTrust> trust;
    CurlSmtpClient client;
    QStringList transcript;
};

TEST_F(SmtpTest, deliversOverPlainStartTlsAndImplicitTls)
{
    struct Case
    {
        const char* name;
        AiosmtpdServer::Mode mode;
        bool ssl;
        bool startTls;
        bool expectTls;
    };
    // ssl and startTls are client settings, and expectTls is what the server must see. In the
    // second row neither is set, yet the session must still be TLS because the client upgrades
    // whenever STARTTLS is offered. The third row sets both to require STARTTLS, and the fourth
    // sets only ssl for implicit TLS.
    static constexpr Case cases[] = {
        {"plain", AiosmtpdServer::Mode::Plain, false, false, false},
        {"STARTTLS whenever offered", AiosmtpdServer::Mode::StartTls, false, false, true},
        {"STARTTLS required (port 587 rule)", AiosmtpdServer::Mode::StartTls, true, true, true},
        {"implicit TLS", AiosmtpdServer::Mode::ImplicitTls, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AiosmtpdServer::Options options;
        options.mode = c.mode;
        // A StartTls server refuses mail in clear, so a delivery proves the upgrade took place.
        options.requireStartTls = c.mode == AiosmtpdServer::Mode::StartTls;
        const auto server = startServer(options);
        SmtpSettings settings = settingsFor(server->port());
        settings.ssl = c.ssl;
        settings.startTls = c.startTls;
        client.setSettings(settings);

        Email email = message(QStringLiteral("anna@example.org"));
        email.addMultipleCc(QStringLiteral("carl@example.org"));
        ASSERT_TRUE(client.send(email)) << client.lastErrorText().toStdString();
        EXPECT_EQ(client.lastFailure(), FailureKind::None);
        EXPECT_TRUE(client.closeConnection());

        const QList<AiosmtpdServer::Message> received = server->messages();
        ASSERT_EQ(received.size(), 1);
        EXPECT_EQ(received[0].from, QStringLiteral("bounces@example.com"));
        // Both the To and the Cc addresses become envelope recipients, in that order.
        EXPECT_EQ(received[0].recipients, (QStringList{"anna@example.org", "carl@example.org"}));
        EXPECT_EQ(received[0].tls, c.expectTls);
        EXPECT_TRUE(received[0].data.contains("Subject: Spring offers\r\n"));
        EXPECT_TRUE(received[0].data.contains("\r\n.leading dot\r\n"));
        // The client adds a Message-Id header of its own.
        EXPECT_TRUE(received[0].data.contains("Message-Id: <"));
    }
    // The transcript builds up across all cases, so the STARTTLS line comes from the StartTls
    // cases.
    EXPECT_TRUE(transcriptText().contains(QLatin1String("> EHLO sender.example.com")));
    EXPECT_TRUE(transcriptText().contains(QLatin1String("> STARTTLS")));
}

TEST_F(SmtpTest, logsInWithTheRightPasswordAndReportsTheWrongOne)
{
    const auto server = startServer(withLogin(AiosmtpdServer::Mode::StartTls));
    SmtpSettings settings = loggingInTo(server->port());
    client.setSettings(settings);
    ASSERT_TRUE(client.send(message(QStringLiteral("anna@example.org")))) << client.lastErrorText().toStdString();
    // The login went out only after STARTTLS, so no secret crossed in clear.
    EXPECT_FALSE(client.sentSecretWithoutTls());
    EXPECT_TRUE(client.closeConnection());
    ASSERT_EQ(server->messages().size(), 1);
    EXPECT_TRUE(server->messages()[0].authenticated);
    expectPasswordHidden();

    // Clearing the transcript makes the second check cover only the failed attempt's lines.
    transcript.clear();
    settings.password = QStringLiteral("wrong-") + QLatin1String(password);
    client.setSettings(settings);
    EXPECT_FALSE(client.send(message(QStringLiteral("bert@example.org"))));
    EXPECT_EQ(client.lastFailure(), FailureKind::Login);
    // 535 is the server's refusal of the credentials; it is reported as a Login failure, and no
    // second message arrives.
    EXPECT_EQ(client.lastStatus(), 535);
    EXPECT_FALSE(client.lastErrorText().isEmpty());
    EXPECT_EQ(server->messages().size(), 1);
    expectPasswordHidden();
}

// The sink offers only LOGIN and no STARTTLS, so the exchange runs in clear. Its 334 prompts and
// the base64 user name must stay out of the transcript, while the final 235 success reply is still
// shown.
TEST_F(SmtpTest, hidesTheWholeAuthLoginExchange)
{
    SmtpSink::Options options;
    options.user = QLatin1String(user);
    options.password = QLatin1String(password);
    options.authMechanisms = "LOGIN";
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    SmtpSettings settings = settingsFor(sink.port());
    settings.user = QLatin1String(user);
    settings.password = QLatin1String(password);
    client.setSettings(settings);
    ASSERT_TRUE(client.send(message(QStringLiteral("anna@example.org")))) << client.lastErrorText().toStdString();
    EXPECT_TRUE(client.sentSecretWithoutTls()); // the sink offers no STARTTLS
    expectPasswordHidden();
    const QString text = transcriptText();
    EXPECT_FALSE(hasLineStarting(QStringLiteral("< 334"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QString::fromLatin1(QByteArray(user).toBase64()))) << text.toStdString();
    EXPECT_TRUE(hasLineStarting(QStringLiteral("< 235"))) << text.toStdString();
}

// A certificate of an unknown CA, for another name or expired ends the session before anything
// goes over it: no login, no message, and the failure is named as the certificate's.
TEST_F(SmtpTest, refusesServersWhoseCertificateIsNotTrusted)
{
    // Each bad certificate is tried both with implicit TLS and with STARTTLS. In the STARTTLS rows
    // ssl is false, so the upgrade happens only because it is offered.
    struct Case
    {
        const char* name;
        AiosmtpdServer::Mode mode;
        bool ssl;
        Certificate certificate;
    };
    static constexpr Case cases[] = {
        {"implicit TLS, unknown CA", AiosmtpdServer::Mode::ImplicitTls, true, Certificate::UnknownCa},
        {"STARTTLS, unknown CA", AiosmtpdServer::Mode::StartTls, false, Certificate::UnknownCa},
        {"implicit TLS, wrong name", AiosmtpdServer::Mode::ImplicitTls, true, Certificate::WrongName},
        {"STARTTLS, wrong name", AiosmtpdServer::Mode::StartTls, false, Certificate::WrongName},
        {"implicit TLS, expired", AiosmtpdServer::Mode::ImplicitTls, true, Certificate::Expired},
        {"STARTTLS, expired", AiosmtpdServer::Mode::StartTls, false, Certificate::Expired},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto server = startServer(withLogin(c.mode), c.certificate);
        SmtpSettings settings = loggingInTo(server->port());
        settings.ssl = c.ssl;
        client.setSettings(settings);
        // After a TLS failure the status is 0, since no SMTP reply decided the outcome.
        // closeConnection returns false because no session ended cleanly, and the server saw no
        // AUTH mechanism and no message.
        EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
        EXPECT_EQ(client.lastFailure(), FailureKind::Tls) << client.lastErrorText().toStdString();
        EXPECT_TRUE(client.lastCertificateUnverified()) << client.lastErrorText().toStdString();
        EXPECT_EQ(client.lastStatus(), 0);
        EXPECT_FALSE(client.sentSecretWithoutTls());
        EXPECT_FALSE(client.closeConnection());
        EXPECT_TRUE(server->messages().isEmpty());
        EXPECT_TRUE(server->authMechanisms().isEmpty());
    }
}

// The first login line fits the connection: over TLS the password itself, which a server that
// keeps only hashes of passwords can check (PLAIN, then LOGIN); in clear CRAM-MD5 first, which
// keeps it off the wire.
TEST_F(SmtpTest, logsInWithTheMechanismTheConnectionSuits)
{
    // Each case lists the mechanisms offered, whether the session runs over TLS, and the one
    // mechanism the client must use.
    struct Case
    {
        const char* offered;
        bool tls;
        const char* first;
    };
    static constexpr Case cases[] = {
        {"PLAIN LOGIN CRAM-MD5", true, "PLAIN"},
        {"LOGIN CRAM-MD5", true, "LOGIN"},
        {"CRAM-MD5", true, "CRAM-MD5"},
        {"PLAIN LOGIN CRAM-MD5", false, "CRAM-MD5"},
        {"PLAIN LOGIN", false, "PLAIN"},
        {"LOGIN", false, "LOGIN"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.offered) + (c.tls ? " over TLS" : " in clear"));
        AiosmtpdServer::Options options =
            withLogin(c.tls ? AiosmtpdServer::Mode::StartTls : AiosmtpdServer::Mode::Plain);
        options.mechanisms = QLatin1String(c.offered);
        const auto server = startServer(options);
        client.setSettings(loggingInTo(server->port()));
        ASSERT_TRUE(client.send(message(QStringLiteral("anna@example.org")))) << client.lastErrorText().toStdString();
        // Any login in clear counts as a secret sent without TLS. The password itself counts only
        // when the mechanism is not CRAM-MD5: "PLAIN LOGIN" in clear gives PLAIN and both flags
        // true, while "PLAIN LOGIN CRAM-MD5" in clear sets only the first flag.
        EXPECT_EQ(client.sentSecretWithoutTls(), !c.tls);
        // CRAM-MD5 sends the user name and a digest, never the password.
        EXPECT_EQ(client.sentPasswordWithoutTls(), !c.tls && std::strcmp(c.first, "CRAM-MD5") != 0);
        EXPECT_EQ(client.loginMechanism(), QLatin1String(c.first));
        EXPECT_TRUE(client.closeConnection());
        // The server recorded exactly one mechanism, so the client tried no other before the
        // expected one succeeded.
        EXPECT_EQ(server->authMechanisms(), QStringList{QLatin1String(c.first)});
        const QList<AiosmtpdServer::Message> received = server->messages();
        ASSERT_EQ(received.size(), 1);
        EXPECT_TRUE(received[0].authenticated);
        EXPECT_EQ(received[0].tls, c.tls);
    }
    // The check runs once, over the exchanges of all six cases together.
    expectPasswordHidden();
}

// The greeting's wait starts with the connection; no command was sent.
TEST_F(SmtpTest, greetingTimeOutCountsFromTheConnection)
{
    QTcpServer silent; // the kernel completes the connection; nobody ever answers on it
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    SmtpSettings settings = settingsFor(silent.serverPort());
    // With a 1 s greeting wait, the silent listener makes the send fail as a Timeout, and the
    // error text quotes that same second.
    settings.timeouts.greetingSeconds = 1;
    client.setSettings(settings);
    EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_EQ(client.lastFailure(), FailureKind::Timeout);
    EXPECT_EQ(client.lastErrorText(),
              QStringLiteral("The server's reply did not end within 1 s of the connection, so the connection was "
                             "dropped."));
    // The result is ignored, since only the release of the connection matters here.
    client.closeConnection();
}

TEST_F(SmtpTest, refusesToSendPlainWhenStartTlsIsRequiredButNotOffered)
{
    // The default sink offers no STARTTLS. Because startTls requires it, the client must fail as
    // Tls before MAIL, and no message arrives.
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    SmtpSettings settings = settingsFor(sink.port());
    settings.startTls = true;
    client.setSettings(settings);
    EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_EQ(client.lastFailure(), FailureKind::Tls);
    EXPECT_EQ(sink.messageCount(), 0);
}

TEST_F(SmtpTest, keepsOneConnectionAcrossMessagesUntilClosed)
{
    const auto server = startServer(AiosmtpdServer::Options());
    client.setSettings(settingsFor(server->port()));
    for (int i = 0; i < 3; ++i) {
        client.setSettings(settingsFor(server->port())); // set again before every message, as the run does
        ASSERT_TRUE(client.send(message(QStringLiteral("r%1@example.org").arg(i))))
            << client.lastErrorText().toStdString();
    }
    // Three sends shared one session. After closeConnection the next send opens a second session,
    // and a second close with nothing open still reports a clean end.
    EXPECT_EQ(server->sessionCount(), 1);
    EXPECT_TRUE(client.closeConnection());
    ASSERT_TRUE(client.send(message(QStringLiteral("late@example.org"))));
    EXPECT_EQ(server->messages().size(), 4);
    EXPECT_EQ(server->sessionCount(), 2);
    EXPECT_TRUE(client.closeConnection());
    EXPECT_TRUE(client.closeConnection()) << "closing with nothing open is a clean end";
}

TEST_F(SmtpTest, reportsARejectedRecipientWithItsCodeAndGoesOn)
{
    SmtpSink::Options options;
    options.rejectRecipients = {QStringLiteral("gone@example.org")};
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    client.setSettings(settingsFor(sink.port()));

    // The rejection names its code both as lastStatus and as "(550 " in the text. The next send
    // resets the status to 0 and the failure to None, so these values describe only the latest
    // send.
    EXPECT_FALSE(client.send(message(QStringLiteral("gone@example.org"))));
    EXPECT_EQ(client.lastFailure(), FailureKind::Rejected);
    EXPECT_EQ(client.lastStatus(), 550);
    EXPECT_TRUE(client.lastErrorText().contains(QLatin1String("(550 "))) << client.lastErrorText().toStdString();
    EXPECT_TRUE(client.closeConnection());

    ASSERT_TRUE(client.send(message(QStringLiteral("here@example.org"))));
    EXPECT_EQ(client.lastStatus(), 0);
    EXPECT_EQ(client.lastFailure(), FailureKind::None);
    ASSERT_EQ(sink.messageCount(), 1);
    EXPECT_EQ(sink.messages()[0].recipients, QStringList{"here@example.org"});
}

TEST_F(SmtpTest, tellsAPortNobodyListensOnFromARejection)
{
    // The probe listens just long enough to get a free loopback port and closes when its scope
    // ends, so nothing listens on that port afterwards. The send must then be a Connect failure
    // with status 0, not a rejection.
    int port = 0;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    client.setSettings(settingsFor(port));
    EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_EQ(client.lastFailure(), FailureKind::Connect) << client.lastErrorText().toStdString();
    EXPECT_EQ(client.lastStatus(), 0);
    EXPECT_FALSE(client.lastErrorText().isEmpty());
    EXPECT_FALSE(client.closeConnection());
}

TEST_F(SmtpTest, reportsAnUncleanEnd)
{
    SmtpSink::Options options;
    // The sink answers QUIT with 500. The message itself goes through, closeConnection reports the
    // unclean end, and the sink counts exactly one QUIT, so the client did send it.
    options.quitReply = 500;
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    client.setSettings(settingsFor(sink.port()));
    ASSERT_TRUE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_FALSE(client.closeConnection());
    EXPECT_EQ(sink.quitCount(), 1);
}

TEST_F(SmtpTest, quickSendUsesAConnectionOfItsOwn)
{
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    client.setSettings(settingsFor(sink.port()));
    ASSERT_TRUE(client.send(message(QStringLiteral("anna@example.org"))));
    ASSERT_TRUE(client.quickSend(settingsFor(sink.port()),
                                 QStringLiteral("report@example.com"),
                                 QStringLiteral("report@example.com"),
                                 QStringLiteral("Velmoran Project Log - Spring"),
                                 QStringLiteral("line one\r\nline two\r\n")));
    ASSERT_TRUE(client.send(message(QStringLiteral("bert@example.org"))));
    EXPECT_TRUE(client.closeConnection());

    // Messages 0 and 2 share a session and message 1 does not, so quickSend left the client's own
    // connection open and untouched.
    const QList<SmtpSink::Message> received = sink.messages();
    ASSERT_EQ(received.size(), 3);
    EXPECT_EQ(received[0].session, received[2].session);
    EXPECT_NE(received[1].session, received[0].session);
    EXPECT_EQ(received[1].from, QStringLiteral("report@example.com"));
    EXPECT_TRUE(received[1].data.contains("Subject: Velmoran Project Log - Spring\r\n"));
    EXPECT_TRUE(received[1].data.contains("line one\r\nline two\r\n"));
}

TEST_F(SmtpTest, refusesSettingsAndAddressesThatWouldChangeTheCommands)
{
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    SmtpSettings settings = settingsFor(sink.port());
    // A host holding a slash and an at sign is refused as Other before anything is sent.
    settings.host = QStringLiteral("127.0.0.1/evil@other");
    client.setSettings(settings);
    EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_EQ(client.lastFailure(), FailureKind::Other);

    client.setSettings(settingsFor(sink.port()));
    // A sender address holding CRLF and a second command is refused, as is an empty recipient
    // list; the sink receives no message.
    EXPECT_FALSE(client.sendMessage(QStringLiteral("a@example.com>\r\nRCPT TO:<x@evil.example"),
                                    {QStringLiteral("anna@example.org")},
                                    "Subject: x\r\n\r\nx\r\n"));
    EXPECT_FALSE(client.sendMessage(QStringLiteral("a@example.com"), {}, "Subject: x\r\n\r\nx\r\n"));
    EXPECT_EQ(sink.messageCount(), 0);
}

TEST(SmtpTrace, recognisesCommandsThatCarryCredentials)
{
    struct Case
    {
        const char* line;
        bool sensitive;
    };
    // Sensitive commands are recognised by their command word in any letter case, including the
    // tagged AUTHENTICATE and LOGIN forms and the PASS and APOP forms. USER is not sensitive, and
    // neither are commands whose arguments only contain words like auth, login or pass.
    static constexpr Case cases[] = {
        {"AUTH PLAIN AGEAYg==", true},
        {"auth login", true},
        {"A002 AUTHENTICATE PLAIN", true},
        {"A001 LOGIN mailer secret", true},
        {"PASS secret", true},
        {"APOP mrose c4c9334bac560ecc979e58001b3e22fb", true},
        {"USER mailer", false},
        {"MAIL FROM:<auth@example.com>", false},
        {"RCPT TO:<login@example.com>", false},
        {"EHLO pass.example.com", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(mail::CurlSession::isSensitiveCommand(c.line), c.sensitive);
    }
}

} // namespace

// The gate runs while the server cannot yet have accepted the message, once per message, also
// when the text takes several reads, and on a connection opened after the gate was set.
TEST_F(SmtpTest, messageEndGateRunsBeforeTheServerAccepts)
{
    SmtpSink::Options options;
    // The sink keeps no message text, so the 100 KiB body costs no memory there.
    options.keepData = false;
    SmtpSink sink(options);
    QString error;
    ASSERT_TRUE(sink.start(&error)) << error.toStdString();
    QList<int> acceptedAtGate;
    // The gate records the sink's message count each time it runs. Counts 0, 1 and 2 show that
    // each gate ran before its own message was counted. The 100 KiB body needs several reads, yet
    // adds a single entry. The third message goes on a connection opened after closeConnection.
    ASSERT_TRUE(client.setMessageEndGate([&] {
        acceptedAtGate.append(sink.messageCount());
        return true;
    }));
    client.setSettings(settingsFor(sink.port()));
    const QByteArray big = "From: a@example.org\r\nSubject: big\r\n\r\n" + QByteArray(100 * 1024, 'x') + "\r\n";
    ASSERT_TRUE(client.sendMessage("a@example.org", {"b@example.org"}, big)) << client.lastErrorText().toStdString();
    ASSERT_TRUE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_TRUE(client.closeConnection());
    ASSERT_TRUE(client.send(message(QStringLiteral("bert@example.org"))));
    EXPECT_EQ(acceptedAtGate, QList<int>({0, 1, 2}));
    EXPECT_EQ(sink.messageCount(), 3);
    EXPECT_TRUE(client.closeConnection());
}

namespace {

// A refused copy recipient costs the first recipient nothing; a refused first recipient means no
// message at all, not one to the copy alone.
TEST_F(SmtpTest, refusedCopyRecipientDoesNotStopTheMessage)
{
    SmtpSink::Options options;
    options.rejectRecipients = {QStringLiteral("gone@example.org")};
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    client.setSettings(settingsFor(sink.port()));

    Email toAnna = message(QStringLiteral("anna@example.org"));
    toAnna.addMultipleCc(QStringLiteral("gone@example.org"));
    ASSERT_TRUE(client.send(toAnna)) << client.lastErrorText().toStdString();
    ASSERT_EQ(client.refusedRecipients().size(), 1);
    EXPECT_TRUE(client.refusedRecipients().first().startsWith(QLatin1String("gone@example.org (550")))
        << client.refusedRecipients().first().toStdString();

    Email toGone = message(QStringLiteral("gone@example.org"));
    toGone.addMultipleCc(QStringLiteral("copy@example.org"));
    EXPECT_FALSE(client.send(toGone));
    EXPECT_EQ(client.lastFailure(), FailureKind::Rejected);
    EXPECT_EQ(client.lastStatus(), 550);
    EXPECT_TRUE(client.lastErrorText().contains(QLatin1String("gone@example.org")))
        << client.lastErrorText().toStdString();

    ASSERT_TRUE(client.send(message(QStringLiteral("bert@example.org")))) << client.lastErrorText().toStdString();
    EXPECT_TRUE(client.refusedRecipients().isEmpty());
    const QList<SmtpSink::Message> messages = sink.messages();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].recipients, QStringList{"anna@example.org"});
    EXPECT_EQ(messages[1].recipients, QStringList{"bert@example.org"});
}

// The gate saying no abandons the message before the server can accept it.
TEST_F(SmtpTest, closedGateAbandonsTheMessage)
{
    SmtpSink sink;
    ASSERT_TRUE(sink.start());
    bool open = false;
    // The gate reads open when each message ends. While it is false the first send fails and the
    // sink gets nothing; after it turns true the next send arrives.
    ASSERT_TRUE(client.setMessageEndGate([&] { return open; }));
    client.setSettings(settingsFor(sink.port()));
    EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_EQ(sink.messageCount(), 0);
    open = true;
    ASSERT_TRUE(client.send(message(QStringLiteral("bert@example.org")))) << client.lastErrorText().toStdString();
    EXPECT_EQ(sink.messageCount(), 1);
}

// A server that takes the connection and never answers: the interrupt check ends the wait long
// before the server's timeout would.
TEST_F(SmtpTest, interruptEndsAWaitOnASilentServer)
{
    QTcpServer silent; // the kernel completes the connection; nobody ever answers on it
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    QElapsedTimer clock;
    bool asked = false;
    // The check reports an interrupt once 300 ms have passed. asked proves the client polled it
    // while waiting for a greeting that never comes.
    ASSERT_TRUE(client.setInterruptCheck([&] {
        asked = true;
        return clock.elapsed() > 300;
    }));
    client.setSettings(settingsFor(silent.serverPort()));
    clock.start();
    EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_TRUE(asked);
    EXPECT_LT(clock.elapsed(), 5000); // the server's own timeout is 20 s
    // Nothing past the connection was sent, so the message cannot have arrived.
    EXPECT_FALSE(client.lastSendMayHaveArrived());
    client.closeConnection();
}

// A server that takes the whole message and then never says whether it accepted it.
class MuteAfterData
{
public:
    // Binds port 0 on loopback so the kernel picks a free port, then reads the port back with
    // getsockname. If any step fails, the constructor returns with m_port 0 and no thread, and
    // tests assert against that.
    MuteAfterData()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(m_listener, 1) != 0 ||
            ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    // Setting m_stopping ends the 50 ms poll loops in readable. The thread is joined before the
    // listener is closed, so serve is never left waiting on a closed descriptor.
    ~MuteAfterData()
    {
        m_stopping = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }
    int port() const { return m_port; }
    bool hasMessage() const { return m_hasMessage; }

private:
    // Waits for bytes or the end of the test; false at the end.
    bool readable(int socket) const
    {
        // Polling in 50 ms slices lets a stop request be seen within about 50 ms, whether the wait
        // is for a connection or for bytes.
        while (!m_stopping) {
            pollfd poll = {socket, POLLIN, 0};
            if (::poll(&poll, 1, 50) > 0)
                return true;
        }
        return false;
    }
    void serve()
    {
        // Serves a single connection. It greets with 220 and answers each command line with 250
        // until DATA, which gets 354; from then on it only collects bytes.
        if (!readable(m_listener))
            return;
        const int socket = ::accept(m_listener, nullptr, nullptr);
        // Write results are discarded; a failed write shows up as the client's failure.
        const auto say = [socket](const char* line) { (void)!::write(socket, line, std::strlen(line)); };
        say("220 mute\r\n");
        QByteArray input;
        bool inData = false;
        char buffer[4096];
        while (readable(socket)) {
            const ssize_t got = ::read(socket, buffer, sizeof buffer);
            if (got <= 0)
                break;
            input.append(buffer, got);
            if (inData) {
                // The end-of-data marker is searched for in everything gathered since DATA, so a
                // marker split across two reads is still found.
                m_hasMessage = input.contains("\r\n.\r\n");
                continue; // and never answer
            }
            // The loop stops at DATA, so any body bytes that arrived behind DATA in the same read
            // stay in input and count as data.
            for (qsizetype end = input.indexOf("\r\n"); end >= 0 && !inData; end = input.indexOf("\r\n")) {
                const QByteArray command = input.left(end).toUpper();
                input.remove(0, end + 2);
                inData = command == "DATA";
                say(inData ? "354 go on\r\n" : "250 ok\r\n");
            }
        }
        ::close(socket);
    }

    int m_listener = -1;
    int m_port = 0;
    // Both flags are atomic because the test thread reads them while serve writes them.
    std::atomic<bool> m_stopping{false};
    std::atomic<bool> m_hasMessage{false};
    std::thread m_thread;
};

// Interrupted while the server holds the whole message: the caller learns it may have arrived.
TEST_F(SmtpTest, interruptAfterTheWholeMessageSaysItMayHaveArrived)
{
    // The interrupt check fires as soon as the server holds the whole message. The client
    // therefore stops while the message is in the server's hands, and must report that it may have
    // arrived.
    MuteAfterData server;
    ASSERT_NE(server.port(), 0);
    ASSERT_TRUE(client.setInterruptCheck([&] { return server.hasMessage(); }));
    client.setSettings(settingsFor(server.port()));
    EXPECT_FALSE(client.send(message(QStringLiteral("anna@example.org"))));
    EXPECT_TRUE(server.hasMessage());
    EXPECT_TRUE(client.lastSendMayHaveArrived());
    client.closeConnection();
}

} // namespace

namespace {

// An SMTP server that answers from a script: each scripted reply goes to the first command of the
// first session that starts with its key ("MAIL", "RCPT TO:<b@example.org>", "DATA", "." for the
// message's end), then the usual replies; later sessions get only the usual ones. It logs what
// arrived, one read after another: "MAIL RCPT DATA|<message>|QUIT".
class ScriptedSmtp
{
public:
    // How the server speaks besides its script.
    struct Shape
    {
        // With the default extensions the EHLO reply is "250-scripted", "250-PIPELINING" and "250
        // 8BITMIME". A Shape built from an empty byte array offers no extensions, so the client
        // has to work in lockstep.
        QByteArray extensions = "PIPELINING\r\n8BITMIME"; // the EHLO lines after the first; empty: none
        bool bareLf = false; // every reply line ends in LF alone
        QByteArray afterEhlo{}; // written unasked a moment after the reply to the first EHLO
        // Milliseconds to sleep before the greeting is written.
        int greetingDelayMs = 0;
        // After the "<body>" reply: the server reads on, closes the connection, or reads no more.
        enum class AfterBodyReply
        {
            ReadOn,
            Close,
            StopReading,
        } afterBodyReply = AfterBodyReply::ReadOn;
    };
    // Replies by the start of the command they answer ("<greeting>" for the greeting).
    using Script = QList<std::pair<QByteArray, QByteArray>>;
    // Scripted replies that are not text: a reply of "250-" lines without end, and one that
    // trickles a byte at a time, each until the client goes.
    static constexpr const char* endless = "<endless>";
    static constexpr const char* trickle = "<trickle>";

    // Without pipelining the Shape has empty extensions, so EHLO gets the single line "250
    // scripted".
    ScriptedSmtp(bool pipelining, QList<std::pair<QByteArray, QByteArray>> script)
        : ScriptedSmtp(pipelining ? Shape() : Shape{QByteArray()}, std::move(script))
    {}
    ScriptedSmtp(Shape shape, QList<std::pair<QByteArray, QByteArray>> script)
        : m_shape(std::move(shape))
        , m_script(std::move(script))
    {}
    // The port is 0 when the listener could not listen, and each test asserts against that.
    int port() const { return m_listener.port(); }
    int sessions() const { return m_sessions; }
    // Both accessors lock because the listener's serving thread writes these members while the
    // test reads them.
    QByteArray log() const
    {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    QList<QByteArray> mailCommands() const
    {
        std::lock_guard lock(m_mutex);
        return m_mailCommands;
    }

private:
    // Matches a key exactly, unlike replyTo's prefix match; it is used only for the "<body>" and
    // "EHLO" keys.
    bool scripts(const QByteArray& command) const
    {
        return std::any_of(m_script.begin(), m_script.end(), [&](const auto& entry) { return entry.first == command; });
    }
    QByteArray replyTo(const QByteArray& command, const QByteArray& usual)
    {
        if (m_sessions > 1)
            m_script.clear();
        for (qsizetype i = 0; i < m_script.size(); ++i) {
            if (command.startsWith(m_script[i].first)) {
                const QByteArray reply = m_script.takeAt(i).second;
                return reply;
            }
        }
        return usual;
    }
    // A new read starts a log entry with "|", while commands from the same read are joined by a
    // space. So "MAIL RCPT DATA" means the three commands arrived together, and "MAIL|RCPT" means
    // they arrived in separate reads.
    void note(const QByteArray& what, bool newRead)
    {
        std::lock_guard lock(m_mutex);
        if (!m_log.isEmpty())
            m_log += newRead ? "|" : " ";
        m_log += what;
    }
    void serve(int socket)
    {
        // The 10 s receive timeout stops a read on a stalled client from blocking the thread for
        // good. MSG_NOSIGNAL turns a write to a closed peer into a failed send instead of SIGPIPE,
        // and send reports success only when all the bytes were written.
        const timeval timeout{10, 0};
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        const auto send = [socket](const QByteArray& bytes) {
            return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL) == bytes.size();
        };
        const auto say = [&](QByteArray reply) {
            // Writes "250-" continuation lines, none of them final, until a write fails because
            // the client has gone.
            if (reply == endless) {
                while (send("250-and more and more and more and more and more and more and more\r\n")) {
                }
                return;
            }
            if (reply == trickle) {
                // Each byte of "250-slowly\r\n" takes 100 ms, so a line takes 1.2 s, and the reply
                // never gets a final line. This loop only returns, when a byte can no longer be
                // sent.
                for (const QByteArray line = "250-slowly\r\n";;) {
                    for (const char c : line) {
                        if (!send(QByteArray(1, c)))
                            return;
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    }
                }
            }
            // Bare LF applies to scripted and usual replies alike, but not to the endless or
            // trickling ones.
            if (m_shape.bareLf)
                reply.replace("\r\n", "\n");
            send(reply);
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(m_shape.greetingDelayMs));
        const QByteArray greeting = replyTo("<greeting>", "220 scripted\r\n");
        say(greeting);
        // A 421 greeting ends the session at once without reading anything, so nothing is logged,
        // not even QUIT.
        if (greeting.startsWith("421"))
            return;
        QByteArray input;
        QByteArray message;
        bool inData = false;
        bool inMail = false; // MAIL accepted
        bool accepted = false; // a recipient of this transaction
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(socket, buffer, sizeof buffer);
            if (got <= 0)
                return;
            input.append(buffer, got);
            bool newRead = true;
            // Handles each complete CRLF line; a partial line stays in input until the next read
            // completes it.
            for (qsizetype end = input.indexOf("\r\n"); end >= 0; end = input.indexOf("\r\n")) {
                const QByteArray line = input.left(end);
                input.remove(0, end + 2);
                if (inData) {
                    if (line != ".") {
                        // The first body line brings the scripted "<body>" reply while the rest of
                        // the body is still arriving. With Close, serve ends at that point. With
                        // StopReading, it sleeps until the listener stops, so the client's writes
                        // back up.
                        if (message.isEmpty() && scripts("<body>")) {
                            say(replyTo("<body>", {})); // while the body is still coming
                            if (m_shape.afterBodyReply == Shape::AfterBodyReply::Close)
                                return;
                            while (m_shape.afterBodyReply == Shape::AfterBodyReply::StopReading &&
                                   !m_listener.stopping())
                                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        }
                        // Body lines are kept as they came over the wire, still dot-stuffed, which
                        // is why logged bodies show "..dot".
                        message += line + "\r\n";
                        continue;
                    }
                    inData = false;
                    // A message with no lines is logged as "<nothing>", otherwise as its trimmed
                    // text in angle brackets. It is logged as part of the read in which the dot
                    // arrived.
                    note(message.isEmpty() ? "<nothing>" : "<" + message.trimmed() + ">", newRead);
                    newRead = false;
                    message.clear();
                    inMail = accepted = false;
                    const QByteArray reply = replyTo(".", "250 queued\r\n");
                    say(reply);
                    // A "." reply that goes on with a 421 line, such as "250 queued" followed by
                    // 421, is sent whole, and then the session ends.
                    if (reply.contains("\r\n421 "))
                        return;
                    continue;
                }
                note(line.split(' ').first(), newRead);
                newRead = false;
                QByteArray reply = "250 ok\r\n";
                // Each extension gets a "250-" line, and the hyphen of the last line becomes a
                // space to end the reply. split on "\n" leaves a trailing CR on each extension,
                // and trimmed removes it.
                if (line.startsWith("EHLO") && !scripts("EHLO")) {
                    QByteArray ehlo = "250-scripted\r\n";
                    for (const QByteArray& extension : m_shape.extensions.split('\n'))
                        ehlo += "250-" + extension.trimmed() + "\r\n";
                    if (m_shape.extensions.isEmpty())
                        ehlo = "250 scripted\r\n";
                    else
                        ehlo[ehlo.lastIndexOf("250-") + 3] = ' ';
                    say(ehlo);
                    // The unsolicited line follows the first session's EHLO reply by about 30 ms
                    // and imitates a stray reply.
                    if (!m_shape.afterEhlo.isEmpty() && m_sessions == 1) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(30));
                        say(m_shape.afterEhlo);
                    }
                    continue;
                }
                // Full MAIL lines are recorded so that tests can compare their parameters.
                if (line.startsWith("MAIL")) {
                    std::lock_guard lock(m_mutex);
                    m_mailCommands.append(line);
                }
                // A RCPT before an accepted MAIL gets 503. accepted stays true once any recipient
                // has been taken, and DATA gets 354 only with an accepted recipient, otherwise
                // 554. Scripted replies override all of these, for example a 354 to DATA after
                // every RCPT was refused. QUIT always gets 221.
                if (line.startsWith("MAIL"))
                    inMail = (reply = replyTo(line, reply)).startsWith('2');
                else if (line.startsWith("RCPT"))
                    accepted =
                        (reply = replyTo(line, inMail ? reply : "503 need MAIL\r\n")).startsWith('2') || accepted;
                else if (line == "DATA")
                    inData = (reply = replyTo(line, accepted ? "354 go on\r\n" : "554 no valid recipients\r\n"))
                                 .startsWith("354");
                else if (line == "QUIT")
                    reply = "221 bye\r\n";
                else
                    reply = replyTo(line, reply);
                if (line == "RSET")
                    inMail = accepted = false;
                say(reply);
                // The session ends after a reply that is 421 or holds a 421 line, and after QUIT.
                if (reply.startsWith("421") || reply.contains("\r\n421 ") || line == "QUIT")
                    return;
            }
        }
    }

    Shape m_shape;
    QList<std::pair<QByteArray, QByteArray>> m_script;
    std::atomic<int> m_sessions{0};
    mutable std::mutex m_mutex;
    QByteArray m_log;
    QList<QByteArray> m_mailCommands;
    // m_listener is declared last. It starts only after the script and shape exist and is
    // destroyed first, so no session can use members that are already gone. Sessions are counted
    // before serve, so replyTo sees the current session number.
    LoopbackListener m_listener{[this](int socket) {
        ++m_sessions;
        serve(socket);
    }};
};

// The replies of a pipelined group are read in order and each decides as it would in lockstep;
// after a refusal the connection is cleared for the next message (or closed, after 421), and a
// connection the server ended between messages is replaced.
TEST_F(SmtpTest, pipelinedRepliesDecideEachMessage)
{
    struct Case
    {
        const char* name;
        bool pipelining;
        QStringList to;
        QList<std::pair<QByteArray, QByteArray>> script;
        bool sent;
        int status;
        QStringList refused;
        QByteArray log; // the follow-up message to next@example.org included
        int sessions;
    };
    const QByteArray body = "<Subject: x\r\n\r\n..dot>";
    // Every case's log ends with the follow-up message. For example, "EHLO|MAIL RCPT DATA|RSET|" +
    // next means MAIL, RCPT and DATA went in one write, the 550 was followed by RSET, and the next
    // message reused the session. A 421 forces a new EHLO in a second session.
    const QByteArray next = "MAIL RCPT DATA|" + body + "|QUIT";
    // clang-format off
    const Case cases[] = {
        {"accepted", true, {"a@example.org"}, {}, true, 0, {}, "EHLO|MAIL RCPT DATA|" + body + "|" + next, 1},
        {"no pipelining: lockstep", false, {"a@example.org"}, {}, true, 0, {}, "EHLO|MAIL|RCPT|DATA|" + body + "|MAIL|RCPT|DATA|" + body + "|QUIT", 1},
        {"recipient refused", true, {"a@example.org"}, {{"RCPT", "550 5.1.1 no such user\r\n"}}, false, 550, {}, "EHLO|MAIL RCPT DATA|RSET|" + next, 1},
        {"recipient greylisted", true, {"a@example.org"}, {{"RCPT", "450 4.2.0 try later\r\n"}}, false, 450, {}, "EHLO|MAIL RCPT DATA|RSET|" + next, 1},
        {"sender refused", true, {"a@example.org"}, {{"MAIL", "553 5.7.1 not you\r\n"}}, false, 553, {}, "EHLO|MAIL RCPT DATA|" + next, 1},
        {"closing at MAIL", true, {"a@example.org"}, {{"MAIL", "421 4.3.2 closing\r\n"}}, false, 421, {}, "EHLO|MAIL|EHLO|" + next, 2},
        {"DATA refused", true, {"a@example.org"}, {{"DATA", "554 5.3.0 no\r\n"}}, false, 554, {}, "EHLO|MAIL RCPT DATA|RSET|" + next, 1},
        {"refused after the data", true, {"a@example.org"}, {{".", "451 4.3.0 later\r\n"}}, false, 451, {}, "EHLO|MAIL RCPT DATA|" + body + "|" + next, 1},
        {"DATA taken without recipient", true, {"a@example.org"}, {{"RCPT", "550 no\r\n"}, {"DATA", "354 go on\r\n"}}, false, 550, {}, "EHLO|MAIL RCPT DATA|<nothing>|" + next, 1},
        {"ended while idle", true, {"a@example.org"}, {{".", "250 queued\r\n421 4.4.2 idle too long\r\n"}}, true, 0, {}, "EHLO|MAIL RCPT DATA|" + body + "|EHLO|" + next, 2},
        {"copy refused", true, {"a@example.org", "c@example.org"}, {{"RCPT TO:<c@", "550 5.1.1 gone\r\n"}}, true, 0, {"c@example.org (550 5.1.1 gone)"}, "EHLO|MAIL RCPT RCPT|DATA|" + body + "|" + next, 1},
        {"first refused, copy accepted", true, {"a@example.org", "c@example.org"}, {{"RCPT TO:<a@", "550 5.1.1 gone\r\n"}}, false, 550, {}, "EHLO|MAIL RCPT RCPT|RSET|" + next, 1},
        {"closing at a copy", true, {"a@example.org", "c@example.org"}, {{"RCPT TO:<c@", "421 4.3.2 closing\r\n"}}, false, 421, {}, "EHLO|MAIL RCPT RCPT|EHLO|" + next, 2},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtp server(c.pipelining, c.script);
        ASSERT_NE(server.port(), 0);
        // A fresh client per case keeps connections from carrying over between cases. Every case
        // that is not sent must be a Rejected failure.
        CurlSmtpClient pipelined;
        pipelined.setSettings(settingsFor(server.port()));
        EXPECT_EQ(pipelined.sendMessage("s@example.org", c.to, "Subject: x\r\n\r\n.dot"), c.sent);
        EXPECT_EQ(pipelined.lastStatus(), c.status);
        EXPECT_EQ(pipelined.lastFailure(), c.sent ? FailureKind::None : FailureKind::Rejected);
        EXPECT_EQ(pipelined.refusedRecipients(), c.refused);
        // Even a 451 to the final dot is a definite refusal, so no case leaves a message that may
        // have arrived.
        EXPECT_FALSE(pipelined.lastSendMayHaveArrived());
        ASSERT_TRUE(pipelined.sendMessage("s@example.org", {"next@example.org"}, "Subject: x\r\n\r\n.dot"))
            << pipelined.lastErrorText().toStdString();
        EXPECT_TRUE(pipelined.closeConnection());
        EXPECT_EQ(server.log(), c.log);
        EXPECT_EQ(server.sessions(), c.sessions);
    }
}

// The bytes of DATA as libcurl put them on the wire: dot-stuffing and the end of the data.
TEST(SmtpData, stuffsDotsAndEndsTheDataAsBefore)
{
    // smtpDataOf doubles a dot that starts a line, adds CRLF when the text does not end in one,
    // and appends the closing dot line; empty text gives only that dot line. A lone CR does not
    // end a line, so in "a\r\r\n.b" only the dot after the CRLF is doubled.
    struct Case
    {
        QByteArray message;
        QByteArray data;
    };
    // clang-format off
    const Case cases[] = {
        {"x\r\n", "x\r\n.\r\n"},
        {"x", "x\r\n.\r\n"},
        {"", ".\r\n"},
        {"\r\n", "\r\n.\r\n"},
        {".\r\n", "..\r\n.\r\n"},
        {".lead\r\nmid\r\n.dot\r\n.", "..lead\r\nmid\r\n..dot\r\n..\r\n.\r\n"},
        {"a\r\r\n.b", "a\r\r\n..b\r\n.\r\n"},
        {"a\r\n..\r\n", "a\r\n...\r\n.\r\n"},
    };
    // clang-format on
    for (const Case& c : cases)
        EXPECT_EQ(mail::smtpDataOf(c.message), c.data) << c.message.toStdString();
}

} // namespace

namespace {

// Only a 4xx or 5xx reply refuses. A reply the command cannot have, one that never ends or never
// comes whole breaks the conversation: the connection is dropped within the wait, nothing counts
// as refused, and the next message goes on a fresh connection. Bare LF line ends are line ends.
TEST_F(SmtpTest, brokenConversationsAreNoRefusals)
{
    using Script = ScriptedSmtp::Script;
    struct Case
    {
        const char* name;
        ScriptedSmtp::Shape shape;
        Script script;
        bool sent;
        FailureKind failure;
        int status;
        bool mayHaveArrived;
        QByteArray log; // empty: not compared
        int sessions;
    };
    const QByteArray body = "<Subject: x\r\n\r\n..dot>";
    // Here the follow-up starts with EHLO because a broken conversation is never reused; only the
    // bare LF cases keep one session.
    const QByteArray next = "EHLO|MAIL RCPT DATA|" + body + "|QUIT";
    const ScriptedSmtp::Shape usual;
    ScriptedSmtp::Shape bareLf;
    bareLf.bareLf = true;
    // The Shape's fields in order are no extensions, bare LF and no unsolicited line, so these
    // replies also force lockstep.
    const ScriptedSmtp::Shape bareLfLockstep{QByteArray(), true, QByteArray()};
    const ScriptedSmtp::Shape lockstep{QByteArray()};
    ScriptedSmtp::Shape stray;
    stray.afterEhlo = "250 stray\r\n";
    // The inactivity wait is 2 s, and each failing send must end within twice that, 4000 ms.
    // Wrong-code, never-ending and stale replies fail as Connect with status 0. A reply that keeps
    // trickling fails as Timeout. Only garbage after the whole message may have arrived.
    const int waitSeconds = 2;
    // clang-format off
    const Case cases[] = {
        {"endless 250- reply", usual, {{"MAIL", ScriptedSmtp::endless}}, false, FailureKind::Connect, 0, false, "EHLO|MAIL RCPT DATA|" + next, 2},
        {"trickling reply", usual, {{"MAIL", ScriptedSmtp::trickle}}, false, FailureKind::Timeout, 0, false, "EHLO|MAIL RCPT DATA|" + next, 2},
        {"garbage reply to MAIL", usual, {{"MAIL", "hello there\r\n"}}, false, FailureKind::Connect, 0, false, "EHLO|MAIL RCPT DATA|" + next, 2},
        {"250 for DATA", usual, {{"DATA", "250 ok\r\n"}}, false, FailureKind::Connect, 0, false, "EHLO|MAIL RCPT DATA|" + next, 2},
        {"354 at RCPT", usual, {{"RCPT", "354 go on\r\n"}}, false, FailureKind::Connect, 0, false, "EHLO|MAIL RCPT DATA|" + next, 2},
        {"garbage after the message", usual, {{".", "hello\r\n"}}, false, FailureKind::Connect, 0, true, "EHLO|MAIL RCPT DATA|" + body + "|" + next, 2},
        {"354 plus an extra 250, then 554 to the dot", usual, {{"DATA", "354 go\r\n250 2.0.0 stale\r\n"}, {".", "554 5.7.1 rejected\r\n"}}, false, FailureKind::Connect, 0, false, "EHLO|MAIL RCPT DATA|" + next, 2},
        {"a second reply to MAIL, lockstep", lockstep, {{"MAIL", "250 ok\r\n250 stale\r\n"}}, false, FailureKind::Connect, 0, false, "EHLO|MAIL|EHLO|MAIL|RCPT|DATA|" + body + "|QUIT", 2},
        {"RSET not answered 2xx", usual, {{"RCPT", "550 no\r\n"}, {"RSET", "354 what\r\n"}}, false, FailureKind::Rejected, 550, false, "EHLO|MAIL RCPT DATA|RSET|" + next, 2},
        {"stray line before MAIL", stray, {}, false, FailureKind::Connect, 0, false, {}, 2},
        {"bare LF replies", bareLf, {}, true, FailureKind::None, 0, false, "EHLO|MAIL RCPT DATA|" + body + "|MAIL RCPT DATA|" + body + "|QUIT", 1},
        {"bare LF replies, lockstep", bareLfLockstep, {}, true, FailureKind::None, 0, false, "EHLO|MAIL|RCPT|DATA|" + body + "|MAIL|RCPT|DATA|" + body + "|QUIT", 1},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtp server(c.shape, c.script);
        ASSERT_NE(server.port(), 0);
        CurlSmtpClient scripted;
        QStringList lines;
        scripted.setTrace([&](const QString& line) { lines << line; });
        SmtpSettings settings = settingsFor(server.port());
        settings.timeouts.inactivitySeconds = waitSeconds;
        scripted.setSettings(settings);
        QElapsedTimer took;
        took.start();
        EXPECT_EQ(scripted.sendMessage("s@example.org", {"a@example.org"}, "Subject: x\r\n\r\n.dot"), c.sent);
        EXPECT_LT(took.elapsed(), 2 * waitSeconds * 1000);
        EXPECT_EQ(scripted.lastFailure(), c.failure) << scripted.lastErrorText().toStdString();
        EXPECT_EQ(scripted.lastStatus(), c.status);
        EXPECT_EQ(scripted.lastSendMayHaveArrived(), c.mayHaveArrived);
        // Even an endless reply leaves only an excerpt in the trace, bounded by maxTracedLines
        // plus 20.
        EXPECT_LT(lines.size(), 20 + mail::SmtpChannel::maxTracedLines); // an excerpt of an endless reply
        ASSERT_TRUE(scripted.sendMessage("s@example.org", {"next@example.org"}, "Subject: x\r\n\r\n.dot"))
            << scripted.lastErrorText().toStdString();
        scripted.closeConnection();
        // The stray-line case leaves its log uncompared.
        if (!c.log.isEmpty()) {
            EXPECT_EQ(server.log(), c.log);
        }
        EXPECT_EQ(server.sessions(), c.sessions);
    }
}

// A reply that comes while the body is still going out answers nothing: taken after the ".", it
// would be the acceptance of a message the server refuses. Nor is a 552 then the message's refusal;
// but it is named, whether the server reads on, closes the connection or reads no more. The body is
// larger than the socket buffers, so the reply is there before the body ends.
TEST_F(SmtpTest, replyWhileTheBodyGoesOutIsNoAcceptance)
{
    using After = ScriptedSmtp::Shape::AfterBodyReply;
    struct Case
    {
        const char* name;
        QByteArray reply;
        After after;
    };
    const QByteArray tooBig = "552 5.3.4 Message size exceeds fixed maximum message size";
    const Case cases[] = {
        {"250 while the body comes", "250 2.0.0 stale", After::ReadOn},
        {"552 mid-body, then the server reads on", tooBig, After::ReadOn},
        {"552 mid-body, then the server closes", tooBig, After::Close},
        {"552 mid-body, then the server reads no more", tooBig, After::StopReading},
        {"552 with control characters and a long text",
         "552 5.3.4 \x1b[31mtoo\x7f big " + QByteArray(300, 'y'),
         After::Close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtp::Shape shape;
        shape.afterBodyReply = c.after;
        // The "<body>" reply goes out on the first body line. The 554 to "." shows what would
        // follow if the client finished the message anyway.
        ScriptedSmtp server(shape, {{"<body>", c.reply + "\r\n"}, {".", "554 5.7.1 rejected\r\n"}});
        ASSERT_NE(server.port(), 0);
        CurlSmtpClient scripted;
        SmtpSettings settings = settingsFor(server.port());
        settings.timeouts.inactivitySeconds = 5;
        scripted.setSettings(settings);
        // 24000 lines of 992 bytes make about 23.8 MB, far more than fits in the socket buffers.
        const QByteArray line = QByteArray(990, 'x') + "\r\n";
        EXPECT_FALSE(
            scripted.sendMessage("s@example.org", {"a@example.org"}, "Subject: x\r\n\r\n" + line.repeated(24000)));
        // The early reply breaks the conversation: the failure is Connect, with no status and no
        // possible arrival.
        EXPECT_EQ(scripted.lastFailure(), FailureKind::Connect) << scripted.lastErrorText().toStdString();
        EXPECT_EQ(scripted.lastStatus(), 0);
        EXPECT_FALSE(scripted.lastSendMayHaveArrived());
        // The reply is shown cut to maxShownReply characters, with ESC and DEL replaced by '?'.
        // left() keeps shorter replies whole.
        QString shown = QString::fromLatin1(c.reply).left(mail::SmtpChannel::maxShownReply);
        shown.replace(QChar(0x1b), u'?').replace(QChar(0x7f), u'?');
        EXPECT_EQ(scripted.lastReply(), shown);
        EXPECT_EQ(scripted.lastErrorText(),
                  "The server sent more than its reply to DATA before the end of the message (" + shown +
                      "), so the connection was dropped.");
    }
}

// MAIL carries SIZE when offered, BODY=8BITMIME for 8-bit content when offered, and SMTPUTF8 when
// an address or the header is not ASCII; a server without SMTPUTF8 gets no such message.
TEST_F(SmtpTest, mailCommandCarriesItsParameters)
{
    struct Case
    {
        const char* name;
        QByteArray extensions;
        QString from;
        QString to;
        QByteArray message;
        QByteArray parameters; // after "MAIL FROM:<from>"; "-": no MAIL sent
    };
    const QByteArray ascii = "Subject: x\r\n\r\nplain\r\n";
    // The byte literal is split so that the hex escape ends before the following letter.
    const QByteArray eightBitBody = "Subject: x\r\n\r\nGr\xc3\xbc\xc3\x9f"
                                    "e\r\n";
    const QByteArray eightBitHeader = "Subject: Gr\xc3\xbc\xc3\x9f"
                                      "e\r\n\r\nplain\r\n";
    const QByteArray all = "PIPELINING\r\nSIZE 10240000\r\nSMTPUTF8\r\n8BITMIME";
    const QString utf8 = QString::fromUtf8("j\xc3\xb6rg@example.org");
    // clang-format off
    const Case cases[] = {
        {"nothing offered", "PIPELINING", "s@example.org", "a@example.org", eightBitBody, ""},
        {"SIZE offered", "SIZE 10240000", "s@example.org", "a@example.org", ascii, " SIZE=" + QByteArray::number(ascii.size())},
        {"8-bit body", "PIPELINING\r\n8BITMIME", "s@example.org", "a@example.org", eightBitBody, " BODY=8BITMIME"},
        {"ASCII body", "PIPELINING\r\n8BITMIME", "s@example.org", "a@example.org", ascii, ""},
        {"UTF-8 recipient", "PIPELINING\r\nSMTPUTF8", "s@example.org", utf8, ascii, " SMTPUTF8"},
        {"UTF-8 sender, all offered", all, utf8, "a@example.org", eightBitBody, " SIZE=" + QByteArray::number(eightBitBody.size()) + " BODY=8BITMIME SMTPUTF8"},
        {"UTF-8 header, all offered", all, "s@example.org", "a@example.org", eightBitHeader, " SIZE=" + QByteArray::number(eightBitHeader.size()) + " BODY=8BITMIME SMTPUTF8"},
        {"UTF-8 recipient, no SMTPUTF8", "PIPELINING\r\n8BITMIME", "s@example.org", utf8, ascii, "-"},
        {"UTF-8 header, no SMTPUTF8", "PIPELINING", "s@example.org", "a@example.org", eightBitHeader, "-"},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtp server(ScriptedSmtp::Shape{c.extensions}, {});
        ASSERT_NE(server.port(), 0);
        CurlSmtpClient scripted;
        scripted.setSettings(settingsFor(server.port()));
        // "-" marks a case the client must refuse before any MAIL command.
        const bool refused = c.parameters == "-";
        EXPECT_EQ(scripted.sendMessage(c.from, {c.to}, c.message), !refused);
        scripted.closeConnection();
        if (refused) {
            EXPECT_EQ(scripted.lastFailure(), FailureKind::Other);
            EXPECT_TRUE(scripted.lastErrorText().contains(QLatin1String("SMTPUTF8")))
                << scripted.lastErrorText().toStdString();
            // A message that needs SMTPUTF8 from a server that does not offer it sends no MAIL at
            // all. It fails as Other, and the error names SMTPUTF8.
            EXPECT_TRUE(server.mailCommands().isEmpty());
        } else {
            EXPECT_EQ(server.mailCommands(), QList<QByteArray>{"MAIL FROM:<" + c.from.toUtf8() + ">" + c.parameters});
        }
    }
}

// A server that offers PIPELINING yet writes each reply apart (Nagle's algorithm on) must not
// cost every message a delayed acknowledgement.
TEST_F(SmtpTest, repliesWrittenApartCostNoStall)
{
    SmtpSink::Options options;
    options.offerPipelining = true;
    options.writeRepliesApart = true;
    options.keepData = false;
    SmtpSink sink(options);
    ASSERT_TRUE(sink.start());
    // Tracing is switched off so that its cost does not count against the time limit.
    client.setTrace({});
    client.setSettings(settingsFor(sink.port()));
    QElapsedTimer took;
    took.start();
    for (int i = 0; i < 50; ++i)
        ASSERT_TRUE(
            client.sendMessage("s@example.org", {QStringLiteral("r%1@example.org").arg(i)}, "Subject: x\r\n\r\nx\r\n"))
            << client.lastErrorText().toStdString();
    // 50 messages in under 2000 ms leaves at most 40 ms per message, all over a single session.
    EXPECT_LT(took.elapsed(), 2000);
    EXPECT_TRUE(client.closeConnection());
    EXPECT_EQ(sink.messageCount(), 50);
    EXPECT_EQ(sink.sessionCount(), 1);
}

// Nothing before MAIL refuses a recipient: a refusal of the greeting, EHLO and HELO, STARTTLS or the
// login is the session's, for now (4xx) or for good, and ends it with QUIT where a reply came. A
// server that offers STARTTLS is never spoken to in clear after refusing it: no AUTH, no MAIL; a
// line in clear behind its 220 ends the session as a handshake it broke would. A login line that
// went in clear is known, whatever the reply.
TEST_F(SmtpTest, refusalsBeforeMailAreTheSessions)
{
    using Script = ScriptedSmtp::Script;
    struct Case
    {
        const char* name;
        ScriptedSmtp::Shape shape;
        Script script;
        bool sent;
        FailureKind failure;
        int status;
        bool forNow;
        QByteArray log;
        bool secretWithoutTls; // a login line went out in clear
    };
    const QByteArray body = "<Subject: x\r\n\r\n..dot>";
    ScriptedSmtp::Shape lateGreeting;
    // The greeting comes 2.5 s after the connection, which is later than the 1 s connect wait, and
    // the send must still succeed.
    lateGreeting.greetingDelayMs = 2500;
    ScriptedSmtp::Shape startTls;
    // The STARTTLS shape offers STARTTLS and AUTH. The login shape offers AUTH without STARTTLS,
    // so any login there goes out in clear.
    startTls.extensions = "PIPELINING\r\nSTARTTLS\r\nAUTH PLAIN LOGIN";
    ScriptedSmtp::Shape login;
    login.extensions = "PIPELINING\r\nAUTH PLAIN LOGIN";
    const ScriptedSmtp::Shape usual;
    const ScriptedSmtp::Shape lockstep{QByteArray()};
    // clang-format off
    const Case cases[] = {
        {"554 greeting", usual, {{"<greeting>", "554 5.7.1 no service here\r\n"}}, false, FailureKind::SessionRefused, 554, false, "QUIT", false},
        {"450 greeting", usual, {{"<greeting>", "450 4.3.2 busy\r\n"}}, false, FailureKind::Rejected, 450, true, "QUIT", false},
        {"421 greeting", usual, {{"<greeting>", "421 4.3.2 busy\r\n"}}, false, FailureKind::Rejected, 421, true, "", false},
        {"5xx to EHLO and HELO", usual, {{"EHLO", "550 go away\r\n"}, {"HELO", "554 go away\r\n"}}, false, FailureKind::SessionRefused, 554, false, "EHLO|HELO|QUIT", false},
        {"EHLO unknown, HELO taken", lockstep, {{"EHLO", "502 unknown\r\n"}}, true, FailureKind::None, 0, false, "EHLO|HELO|MAIL|RCPT|DATA|" + body, false},
        {"535 to the login", login, {{"AUTH", "535 5.7.8 bad credentials\r\n"}}, false, FailureKind::Login, 535, false, "EHLO|AUTH|QUIT", true},
        {"454 to the login", login, {{"AUTH", "454 4.7.0 try later\r\n"}}, false, FailureKind::Rejected, 454, true, "EHLO|AUTH|QUIT", true},
        {"454 to STARTTLS", startTls, {{"STARTTLS", "454 4.7.0 TLS not available\r\n"}}, false, FailureKind::Rejected, 454, true, "EHLO|STARTTLS|QUIT", false},
        {"554 to STARTTLS", startTls, {{"STARTTLS", "554 5.7.0 no TLS\r\n"}}, false, FailureKind::SessionRefused, 554, false, "EHLO|STARTTLS|QUIT", false},
        {"plain line in the write of the 220 to STARTTLS", startTls, {{"STARTTLS", "220 go ahead\r\n250 injected\r\n"}}, false, FailureKind::Tls, 0, false, "EHLO|STARTTLS", false},
        {"greeting later than the connect wait", lateGreeting, {}, true, FailureKind::None, 0, false, "EHLO|MAIL RCPT DATA|" + body, false},
        {"mixed codes to the end", usual, {{".", "550-no\r\n250 ok\r\n"}}, false, FailureKind::Connect, 0, false, "EHLO|MAIL RCPT DATA|" + body, false},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedSmtp server(c.shape, c.script);
        ASSERT_NE(server.port(), 0);
        CurlSmtpClient scripted;
        QStringList lines;
        scripted.setTrace([&](const QString& line) { lines << line; });
        SmtpSettings settings = settingsFor(server.port());
        settings.user = QLatin1String(user);
        settings.password = QLatin1String(password);
        settings.timeouts.connectSeconds = 1;
        settings.timeouts.inactivitySeconds = 2;
        scripted.setSettings(settings);
        EXPECT_EQ(scripted.sendMessage("s@example.org", {"a@example.org"}, "Subject: x\r\n\r\n.dot"), c.sent)
            << scripted.lastErrorText().toStdString();
        EXPECT_EQ(scripted.lastFailure(), c.failure) << scripted.lastErrorText().toStdString();
        EXPECT_EQ(scripted.lastStatus(), c.status);
        // A 4xx refusal before MAIL marks the connection as refused for now, while 5xx refusals
        // are for good.
        EXPECT_EQ(scripted.lastRefusedConnectionForNow(), c.forNow);
        EXPECT_EQ(scripted.sentSecretWithoutTls(), c.secretWithoutTls);
        if (c.failure == FailureKind::Tls) {
            EXPECT_EQ(
                scripted.lastErrorText(),
                QStringLiteral("The server sent more than its reply to STARTTLS, so the connection was dropped."));
        }
        if (c.sent) {
            EXPECT_TRUE(scripted.closeConnection());
        }
        // In sent cases QUIT comes only at closeConnection, so it is appended to the expected log.
        EXPECT_EQ(server.log(), c.sent ? c.log + "|QUIT" : c.log);
        // Every case uses one session, so no refusal before MAIL leads to a new connection.
        EXPECT_EQ(server.sessions(), 1);
        EXPECT_FALSE(lines.join('\n').contains(QLatin1String(password)));
    }
}

// A server without 8BITMIME gets no 8-bit byte: the text parts go quoted-printable and MAIL has no
// BODY parameter. With 8BITMIME the text goes as it is.
TEST_F(SmtpTest, eightBitTextOnlyWhereTheServerTakesIt)
{
    for (const bool offered : {false, true}) {
        SCOPED_TRACE(offered);
        ScriptedSmtp server(ScriptedSmtp::Shape{offered ? "PIPELINING\r\n8BITMIME" : "PIPELINING"}, {});
        ASSERT_NE(server.port(), 0);
        CurlSmtpClient scripted;
        scripted.setSettings(settingsFor(server.port()));
        Email email = message(QStringLiteral("anna@example.org"));
        // The header claims 8bit. Without 8BITMIME the client must re-encode the text parts as
        // quoted-printable and change this header.
        ASSERT_TRUE(email.addHeaderField(QStringLiteral("Content-Transfer-Encoding"), QStringLiteral("8bit")));
        email.setTextBody(
            QString::fromUtf8("Gr\xc3\xbc\xc3\x9f"
                              "e aus K\xc3\xb6ln: wir freuen uns auf Ihren Besuch im Fr\xc3\xbchjahr.\r\n"));
        ASSERT_TRUE(scripted.send(email)) << scripted.lastErrorText().toStdString();
        EXPECT_TRUE(scripted.closeConnection());
        // The server's log holds the message text, so it shows the bytes that went over the wire.
        const QByteArray wire = server.log();
        EXPECT_EQ(std::any_of(wire.begin(), wire.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }),
                  offered);
        EXPECT_EQ(
            wire.contains(offered ? "Content-Transfer-Encoding: 8bit" : "Content-Transfer-Encoding: quoted-printable"),
            true)
            << wire.toStdString();
        // No SIZE is offered, so MAIL carries BODY=8BITMIME only when 8BITMIME is offered.
        EXPECT_EQ(server.mailCommands(),
                  QList<QByteArray>{QByteArray("MAIL FROM:<bounces@example.com>") + (offered ? " BODY=8BITMIME" : "")});
    }
}

} // namespace
