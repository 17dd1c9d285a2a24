// The two server test windows against real servers on 127.0.0.1: aiosmtpd and dovecot with the
// project's throw-away CA, a port nobody listens on, a server that never answers.
#include "ConfigFixture.h"
#include "common/core/DataFolder.h"
#include "common/widgets/CustomButton.h"
#include "fixtures/AiosmtpdServer.h"
#include "fixtures/DovecotServer.h"
#include "fixtures/LoopbackListener.h"
#include "fixtures/TestCa.h"
#include "postvane/config/ServerDialogue.h"
#include "postvane/config/frmTestPOPServer.h"
#include "postvane/config/frmTestSMTPServer.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <memory>
#include <mutex>
#include <sys/socket.h>

namespace {

// The credentials the aiosmtpd servers are started with. Tests that are meant to succeed type the
// same values into the configuration window.
constexpr const char* smtpUser = "mailer";
constexpr const char* smtpPassword = "Sm7p-pass!";

// Each test gets a fresh CA under the home folder, trust in that CA's file through ScopedTrust,
// and debug mode with its folder created.
class ServerTestWindows : public ConfigWindowTest
{
protected:
    void SetUp() override
    {
        ConfigWindowTest::SetUp();
        ASSERT_TRUE(QDir().mkpath(home.file("ca")));
        ca = std::make_unique<TestCa>(home.file("ca"));
        ASSERT_TRUE(ca->isValid()) << ca->errorString().toStdString();
        trust = std::make_unique<ScopedTrust>(ca->caFile());
        // Debug mode: every trace line the tests may write lands in debug/trace.log.
        ASSERT_TRUE(QDir().mkpath(dataFile("debug")));
        // The SMTP success test reads debug/trace.log afterwards, so the debug folder must exist
        // before debug mode is turned on.
        SetDebugMode(true);
    }

    void TearDown() override
    {
        ConfigWindowTest::TearDown();
        // The trust is released only after the base fixture's TearDown has run.
        trust.reset();
    }

    // Each server gets its own folder, smtp1, smtp2 and so on, from m_servers. The certificate and
    // key default to the CA's. EXPECT is used rather than ASSERT because gtest's ASSERT macros
    // only work in functions returning void.
    std::unique_ptr<AiosmtpdServer>
    startSmtp(AiosmtpdServer::Mode mode, const QString& cert = {}, const QString& key = {})
    {
        const QString folder = home.file(QStringLiteral("smtp%1").arg(++m_servers));
        EXPECT_TRUE(QDir().mkpath(folder));
        AiosmtpdServer::Options options;
        options.mode = mode;
        options.certFile = cert.isEmpty() ? ca->certFile() : cert;
        options.keyFile = key.isEmpty() ? ca->keyFile() : key;
        options.user = QString::fromLatin1(smtpUser);
        options.password = QString::fromLatin1(smtpPassword);
        auto server = std::make_unique<AiosmtpdServer>(folder, options);
        QString error;
        EXPECT_TRUE(server->start(&error)) << error.toStdString();
        return server;
    }

    // Runs the SMTP test window with the values typed into the configuration window; the lines it listed.
    QStringList runSmtpTest(const QString& server,
                            const QString& user,
                            const QString& password,
                            bool ssl,
                            int timeoutMs = 10000,
                            QString* selected = nullptr)
    {
        // The values are typed into the configuration window and its test command is called. The
        // test window is then looked up as a child of the configuration window.
        frmConfiguration& w = openWindow();
        w.setServerTestTimeout(timeoutMs);
        w.ui.txtSMTPServer->setText(server);
        w.ui.txtSMTPUsername->setText(user);
        w.ui.txtSMTPPassword->setText(password);
        w.ui.cbEnableSMTPSSL->setChecked(ssl);
        w.testSmtpServer();
        auto* test = w.findChild<frmTestSMTPServer*>();
        // With no window, !ssl is compared with ssl, which always fails, so a missing window is
        // reported; otherwise the window's input must carry the checkbox state.
        EXPECT_EQ(test ? test->input().useSsl : !ssl, ssl);
        return finish(test, selected);
    }

    // Reads dovecot's user name, so startDovecot must have run first.
    QStringList runMailboxTest(const QString& type, quint16 port, bool ssl, const QString& password)
    {
        frmConfiguration& w = openWindow();
        w.ui.clbResponseServerType->setCurrentText(type);
        w.ui.txtReturnPathPOPServer->setText(QStringLiteral("localhost:%1").arg(port));
        w.ui.txtReturnPathPOPUsername->setText(dovecot->user());
        w.ui.txtReturnPathPOPPassword->setText(password);
        w.ui.cbEnablePOPSSL->setChecked(ssl);
        w.testMailbox();
        auto* test = w.findChild<frmTestPOPServer*>();
        // Empty strings stand in for a missing window, so the type and password checks fail
        // instead of dereferencing null.
        EXPECT_EQ(test ? test->input().serverType : QString(), type);
        EXPECT_EQ(test ? test->input().password : QString(), password);
        return finish(test);
    }

    // Waits up to 15 seconds for testFinished and checks that the window is modal and Continue is
    // enabled. It takes the listed lines and, if asked, the current item's text before clicking
    // Continue, because the window is gone after the click; the QPointer turns null when it is
    // destroyed. A missing window returns an empty list after the recorded failure.
    QStringList finish(config::ServerTestWindow* test, QString* selected = nullptr)
    {
        EXPECT_NE(test, nullptr);
        if (!test)
            return {};
        EXPECT_TRUE(test->isModal());
        QSignalSpy finished(test, &config::ServerTestWindow::testFinished);
        EXPECT_TRUE(finished.wait(15000));
        auto* button = test->findChild<CustomButton*>("cmdContinue");
        EXPECT_TRUE(button->isEnabled());
        const QStringList lines = test->listedLines();
        if (selected)
            *selected = test->ui.lbList->currentItem() ? test->ui.lbList->currentItem()->text() : QString();
        QPointer<QWidget> gone(test);
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(4, 4));
        EXPECT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 2000));
        return lines;
    }

    // Uses ASSERT in a void helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
    // when the server does not start. untrusted picks the certificate and key the CA marks as
    // untrusted.
    void startDovecot(bool untrusted = false)
    {
        DovecotServer::Options options;
        options.certFile = untrusted ? ca->untrustedCertFile() : ca->certFile();
        options.keyFile = untrusted ? ca->untrustedKeyFile() : ca->keyFile();
        dovecot = std::make_unique<DovecotServer>(options);
        QString error;
        ASSERT_TRUE(dovecot->start(&error)) << error.toStdString();
    }

    // No password, nor its Base64, in the list or in any file of the data folder.
    void expectNoSecret(const QStringList& lines, const QString& password)
    {
        const QString base64 = QString::fromLatin1(password.toUtf8().toBase64());
        for (const QString& line : lines) {
            EXPECT_FALSE(line.contains(password)) << line.toStdString();
            EXPECT_FALSE(line.contains(base64)) << line.toStdString();
        }
        QDirIterator files(dataPath(), QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.fileName().endsWith(".sto") || file.fileName().contains(".sto-"))
                continue;
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray content = file.readAll();
            EXPECT_FALSE(content.contains(password.toUtf8())) << file.fileName().toStdString();
            EXPECT_FALSE(content.contains(base64.toLatin1())) << file.fileName().toStdString();
        }
    }

    // A certificate of the trusted CA for another host name.
    bool makeOtherHostCertificate(QString* cert, QString* key)
    {
        const QString folder = home.file("ca");
        *key = folder + "/otherhost.key";
        *cert = folder + "/otherhost.pem";
        const QString csr = folder + "/otherhost.csr";
        const QString ext = folder + "/otherhost.ext";
        QFile extFile(ext);
        if (!extFile.open(QIODevice::WriteOnly))
            return false;
        extFile.write(
            "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:mail.other.example\n");
        extFile.close();
        // A run counts as success only if it finishes within 30 seconds with a normal exit and
        // code 0.
        const auto openssl = [](const QStringList& arguments) {
            QProcess process;
            process.start("openssl", arguments);
            return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
                   process.exitCode() == 0;
        };
        return openssl({"req",
                        "-new",
                        "-newkey",
                        "ec",
                        "-pkeyopt",
                        "ec_paramgen_curve:prime256v1",
                        "-nodes",
                        "-keyout",
                        *key,
                        "-out",
                        csr,
                        "-subj",
                        "/CN=mail.other.example"}) &&
               openssl({"x509",
                        "-req",
                        "-in",
                        csr,
                        "-CA",
                        ca->caFile(),
                        "-CAkey",
                        folder + "/ca.key",
                        "-CAcreateserial",
                        "-days",
                        "2",
                        "-extfile",
                        ext,
                        "-out",
                        *cert});
    }

    std::unique_ptr<TestCa> ca;
    std::unique_ptr<ScopedTrust> trust;
    std::unique_ptr<DovecotServer> dovecot;

private:
    // Numbers the SMTP server folders, so two servers started in one test never share one.
    int m_servers = 0;
};

// Returns the index of the first line starting with prefix, or -1, so tests can compare the order
// of lines.
qsizetype firstStarting(const QStringList& lines, const QString& prefix)
{
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith(prefix))
            return i;
    }
    return -1;
}

// An SMTP server that says what it is told: its greeting, then one reply to each command line, in
// order; it hangs up at the first command its script has no reply for. It keeps the commands.
class ScriptedSmtp
{
public:
    ScriptedSmtp(QByteArray greeting, QList<QByteArray> replies)
        : m_greeting(std::move(greeting))
        , m_replies(std::move(replies))
    {}

    // The tests treat a port of 0 as a listener that failed to start.
    int port() const { return m_listener.port(); }
    // Returns a copy taken under the mutex, since serve appends to the same list under that lock.
    QList<QByteArray> commands() const
    {
        const std::lock_guard lock(m_mutex);
        return m_commands;
    }

private:
    // Each connection replays the script from its start, because serve copies m_replies. The
    // 10-second receive timeout ends recv if a client stops sending.
    void serve(int socket)
    {
        timeval wait{10, 0}; // a client gone astray does not hold the test
        ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE. A
        // short write counts as failure.
        const auto say = [socket](const QByteArray& bytes) {
            return ::send(socket, bytes.data(), size_t(bytes.size()), MSG_NOSIGNAL) == bytes.size();
        };
        if (!say(m_greeting))
            return;
        QList<QByteArray> replies = m_replies;
        QByteArray input;
        char buffer[1024];
        // Ends when the listener is stopping, when the peer closes (recv returns 0), or on a
        // receive error or timeout.
        for (ssize_t got; !m_listener.stopping() && (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
            input.append(buffer, got);
            // Several commands in one read are answered in turn, and an unfinished line stays in
            // input for the next read. Each command is stored without its CRLF.
            for (qsizetype end; (end = input.indexOf("\r\n")) >= 0;) {
                {
                    const std::lock_guard lock(m_mutex);
                    m_commands << input.left(end);
                }
                input.remove(0, end + 2);
                // The first command after the script runs out, or a failed reply, ends serve.
                if (replies.isEmpty() || !say(replies.takeFirst()))
                    return;
            }
        }
    }

    const QByteArray m_greeting;
    const QList<QByteArray> m_replies;
    mutable std::mutex m_mutex;
    QList<QByteArray> m_commands;
    LoopbackListener m_listener{[this](int socket) { serve(socket); }}; // last: stopped first
};

// Builds "host:port". Tests pass "localhost" where the name matters for the certificate check.
QString hostPort(const std::unique_ptr<AiosmtpdServer>& server, const char* host = "127.0.0.1")
{
    return QStringLiteral("%1:%2").arg(QLatin1String(host)).arg(server->port());
}

} // namespace

TEST_F(ServerTestWindows, smtpDialoguesSucceedPlainWithStartTlsAndWithImplicitTls)
{
    {
        // No user name: HELO only.
        auto server = startSmtp(AiosmtpdServer::Mode::Plain);
        const QStringList lines = runSmtpTest(hostPort(server), QString(), QString(), false);
        ASSERT_GE(lines.size(), 6);
        EXPECT_EQ(lines[0], "Connecting to: " + hostPort(server));
        EXPECT_TRUE(lines[1].startsWith("Received: 220"));
        EXPECT_EQ(lines[2], "***No authentication specified");
        // The name after HELO is computerName().
        EXPECT_EQ(lines[3], "Sending: HELO " + config::computerName());
        EXPECT_TRUE(lines[4].startsWith("Received: 250"));
        EXPECT_EQ(lines.last(), "Connection was successful");
    }
    {
        // A login on a server that offers STARTTLS goes encrypted.
        auto server = startSmtp(AiosmtpdServer::Mode::StartTls);
        // Connects by the name "localhost".
        const QStringList lines = runSmtpTest(hostPort(server, "localhost"), smtpUser, smtpPassword, false);
        EXPECT_TRUE(lines.contains("***Using SMTP authentication"));
        EXPECT_TRUE(lines.contains("Starting TLS protocol...standby 10 seconds"));
        EXPECT_FALSE(lines.contains(QString::fromUtf8(config::plainLoginWarning)));
        EXPECT_TRUE(lines.contains("Received: 235 2.7.0 Authentication successful")) << lines.join("|").toStdString();
        EXPECT_EQ(lines.last(), "Connection was successful");
        expectNoSecret(lines, smtpPassword);
    }
    {
        auto server = startSmtp(AiosmtpdServer::Mode::ImplicitTls);
        const QStringList lines = runSmtpTest(hostPort(server), smtpUser, smtpPassword, true);
        EXPECT_FALSE(lines.contains("Starting TLS protocol...standby 10 seconds"));
        EXPECT_EQ(lines.last(), "Connection was successful");
        expectNoSecret(lines, smtpPassword);
    }
    // The trace (debug mode) has the progress lines and nothing secret.
    QFile trace(dataFile("debug/trace.log"));
    // The trace has gathered all three dialogues, so it is checked once at the end.
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    const QByteArray traced = trace.readAll();
    EXPECT_TRUE(traced.contains("starttls"));
    EXPECT_TRUE(traced.contains("AUTH LOGIN"));
}

TEST_F(ServerTestWindows, smtpWrongPasswordClosedPortAndPlainLogin)
{
    auto server = startSmtp(AiosmtpdServer::Mode::Plain);
    QStringList lines = runSmtpTest(hostPort(server), smtpUser, "wrong password", false);
    // A plain server: the warning comes before the login.
    const qsizetype warning = lines.indexOf(QString::fromUtf8(config::plainLoginWarning));
    ASSERT_GE(warning, 0) << lines.join("|").toStdString();
    // The first 334 reply must come after the warning, showing the warning comes before the login
    // starts.
    EXPECT_GT(firstStarting(lines, "Received: 334 "), warning) << lines.join("|").toStdString();
    ASSERT_GE(lines.size(), 2);
    // The 535 verdict is the second-last line, just before "Error detected".
    EXPECT_TRUE(lines[lines.size() - 2].startsWith("Received: 535")) << lines.join("|").toStdString();
    EXPECT_EQ(lines.last(), "Error detected");
    expectNoSecret(lines, "wrong password");

    // Listening and closing again yields a local port with nothing listening on it.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    lines = runSmtpTest(QStringLiteral("127.0.0.1:%1").arg(port), smtpUser, smtpPassword, false);
    // Three lines: the connect line, the system's reason and the verdict.
    EXPECT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.last(), "Error connecting to SMTP Server");
}

TEST_F(ServerTestWindows, smtpRefusesUntrustedCertificatesAndCertificatesForAnotherHost)
{
    {
        auto server = startSmtp(AiosmtpdServer::Mode::ImplicitTls, ca->untrustedCertFile(), ca->untrustedKeyFile());
        const QStringList lines = runSmtpTest(hostPort(server, "localhost"), smtpUser, smtpPassword, true);
        // The refusal happens during connect, so only three lines appear and nothing is received.
        ASSERT_EQ(lines.size(), 3);
        EXPECT_TRUE(lines[1].startsWith("The server's certificate was refused")) << lines[1].toStdString();
        EXPECT_EQ(lines.last(), "Error connecting to SMTP Server");
    }
    {
        QString cert;
        QString key;
        ASSERT_TRUE(makeOtherHostCertificate(&cert, &key));
        auto server = startSmtp(AiosmtpdServer::Mode::StartTls, cert, key);
        const QStringList lines = runSmtpTest(hostPort(server, "localhost"), smtpUser, smtpPassword, false);
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[lines.size() - 2].startsWith("The server's certificate was refused"))
            << lines.join("|").toStdString();
        // The refusal text must mention the host, because here the certificate is signed by the
        // trusted CA but names another host.
        EXPECT_TRUE(lines[lines.size() - 2].contains("host", Qt::CaseInsensitive));
        EXPECT_EQ(lines.last(), "Error connecting to SMTP Server");
        // The refusal comes before any 334 reply, so no login exchange happened.
        EXPECT_EQ(firstStarting(lines, "Received: 334 "), -1); // no login was sent
        expectNoSecret(lines, smtpPassword);
    }
}

// A server that refuses the session (its greeting) or the greeting name gets no success: the test
// ends as on a refused login, with or without a user name, and says nothing more to it than RSET.
TEST_F(ServerTestWindows, smtpRefusalOfTheSessionOrTheGreetingNameEndsInErrorDetected)
{
    const QByteArray refusal = "554 5.7.1 policy refused\r\n";
    const QByteArray busy = "421-4.3.2 mx.example busy\r\n421 4.3.2 try again later\r\n";
    const QStringList refusalLines{"Received: 554 5.7.1 policy refused", "Error detected"};
    const QStringList busyLines{
        "Received: 421-4.3.2 mx.example busy", "Received: 421 4.3.2 try again later", "Error detected"};
    const QString helo = "HELO " + config::computerName();
    const QString ehlo = "EHLO " + config::computerName();
    const struct
    {
        const char* refused;
        bool user;
        QByteArray greeting;
        QList<QByteArray> replies;
        QStringList lines; // after "Connecting to: ..."
        QString selected; // at the end
        QList<QByteArray> commands;
    } rows[] = {
        {"greeting", false, refusal, {}, refusalLines, refusalLines[0], {"RSET"}},
        {"greeting", true, refusal, {}, refusalLines, refusalLines[0], {"RSET"}},
        {"HELO",
         false,
         "220 mx.example ESMTP\r\n",
         {refusal},
         QStringList{"Received: 220 mx.example ESMTP", "***No authentication specified", "Sending: " + helo} +
             refusalLines,
         refusalLines[0],
         {helo.toUtf8(), "RSET"}},
        {"EHLO",
         true,
         "220 mx.example ESMTP\r\n",
         {refusal},
         QStringList{"Received: 220 mx.example ESMTP", "***Using SMTP authentication", "Sending: " + ehlo} +
             refusalLines,
         "Sending: " + ehlo,
         {ehlo.toUtf8(), "RSET"}},
        {"greeting of several lines", false, busy, {}, busyLines, busyLines[0], {"RSET"}},
        {"greeting of several lines", true, busy, {}, busyLines, busyLines[0], {"RSET"}},
    };
    for (const auto& row : rows) {
        // The trace names the refused step and whether a user name was given.
        SCOPED_TRACE(std::string(row.refused) + (row.user ? ", user name" : ", no user name"));
        ScriptedSmtp server(row.greeting, row.replies);
        // Port 0 means the scripted server never started listening.
        ASSERT_NE(server.port(), 0);
        const QString address = QStringLiteral("127.0.0.1:%1").arg(server.port());
        QString selected;
        const QStringList lines = runSmtpTest(
            address, row.user ? QString::fromLatin1(smtpUser) : QString(), smtpPassword, false, 10000, &selected);
        // Joined, so that a failure reads as text.
        EXPECT_EQ(lines.join(" | ").toStdString(),
                  (QStringList{"Connecting to: " + address} + row.lines).join(" | ").toStdString());
        // The selected line differs by row: after a refused HELO it is the refusal, but after a
        // refused EHLO with a user name it is the EHLO line itself.
        EXPECT_EQ(selected.toStdString(), row.selected.toStdString());
        // The commands as the server received them, without CRLF: at most the greeting command,
        // then RSET.
        EXPECT_EQ(server.commands(), row.commands);
    }
}

TEST_F(ServerTestWindows, silentServerEndsAtItsTimeoutWhileTheWindowsStayUsable)
{
    QTcpServer silent; // takes connections (the backlog) and never says a word
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    frmConfiguration& w = openWindow();
    // 1500 ms is listed as "1.5 seconds", so the timeout is written in seconds with a fraction.
    w.setServerTestTimeout(1500);
    w.ui.txtSMTPServer->setText(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
    w.testSmtpServer();
    auto* test = w.findChild<frmTestSMTPServer*>();
    ASSERT_NE(test, nullptr);
    QSignalSpy finished(test, &config::ServerTestWindow::testFinished);
    // 400 ms is well inside the timeout; the checks below show the dialogue is still running with
    // Continue disabled while the event loop goes on.
    QTest::qWait(400);
    // The event loop ran while the server kept silent.
    EXPECT_TRUE(test->isRunning());
    EXPECT_FALSE(test->findChild<CustomButton*>("cmdContinue")->isEnabled());
    ASSERT_TRUE(finished.wait(5000));
    const QStringList lines = test->listedLines();
    // Connect line, timeout text, verdict.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[1], "The server did not answer within 1.5 seconds");
    EXPECT_EQ(lines[2], "Error connecting to SMTP Server");
    EXPECT_TRUE(test->findChild<CustomButton*>("cmdContinue")->isEnabled());
    test->close();
}

TEST_F(ServerTestWindows, closingATestWindowWhileItsDialogueRunsEndsItAtOnce)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    for (const bool smtp : {true, false}) {
        SCOPED_TRACE(smtp);
        frmConfiguration& w = openWindow();
        w.ui.txtSMTPServer->setText(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
        w.ui.txtReturnPathPOPServer->setText(QStringLiteral("127.0.0.1:%1").arg(silent.serverPort()));
        w.ui.txtReturnPathPOPUsername->setText("u");
        w.ui.txtReturnPathPOPPassword->setText("p");
        if (smtp)
            w.testSmtpServer();
        else
            w.testMailbox();
        QPointer<config::ServerTestWindow> test = w.findChild<config::ServerTestWindow*>();
        ASSERT_TRUE(test);
        // Waits until the dialogue is running, so the close interrupts a live dialogue rather than
        // one that has not started.
        ASSERT_TRUE(QTest::qWaitFor([&] { return test->isRunning(); }, 3000));
        QElapsedTimer clock;
        clock.start();
        test->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return test.isNull(); }, 3000));
        // The window must be gone within 2 seconds of being closed.
        EXPECT_LT(clock.elapsed(), 2000);
        // The configuration window goes on working.
        w.ui.txtSMTPServer->setText("after.example");
        // Saving afterwards and reading back the stored value shows the configuration window still
        // works.
        w.saveAndClose();
        EXPECT_EQ(stored("SMTPServer"), "after.example");
    }
}

TEST_F(ServerTestWindows, mailboxLoginsSucceedOverEachProtocol)
{
    ASSERT_NO_FATAL_FAILURE(startDovecot());
    {
        // Plain POP3 port: the server offers STLS, the login goes encrypted.
        const QStringList lines = runMailboxTest("POP3", dovecot->pop3Port(), false, dovecot->password());
        // At least eight lines for a login through STLS, matching the scripted POP3 dialogue's
        // listing.
        ASSERT_GE(lines.size(), 8);
        EXPECT_EQ(lines[0], QStringLiteral("Connecting to: localhost:%1").arg(dovecot->pop3Port()));
        EXPECT_TRUE(lines[1].startsWith("Received: +OK"));
        EXPECT_TRUE(lines.contains("Sending: STLS"));
        EXPECT_TRUE(lines.contains("Sending: USER " + dovecot->user()));
        EXPECT_TRUE(lines.contains("Sending: PASS *****"));
        EXPECT_EQ(lines.last(), "The connection was successful");
        expectNoSecret(lines, dovecot->password());
    }
    {
        // POP3 on the implicit-TLS port never sends STLS.
        const QStringList lines = runMailboxTest("POP3", dovecot->pop3sPort(), true, dovecot->password());
        EXPECT_FALSE(lines.contains("Sending: STLS"));
        EXPECT_EQ(lines.last(), "The connection was successful");
    }
    // IMAP on both the plain and the TLS port lists only its two lines.
    for (const auto& [port, ssl] : {std::pair{dovecot->imapPort(), false}, std::pair{dovecot->imapsPort(), true}}) {
        SCOPED_TRACE(port);
        const QStringList lines = runMailboxTest("IMAP4", port, ssl, dovecot->password());
        EXPECT_EQ(lines, QStringList({"Sending login information", "Successfully logged in"}));
    }
}

TEST_F(ServerTestWindows, mailboxWrongPasswordAndClosedPort)
{
    ASSERT_NO_FATAL_FAILURE(startDovecot());
    // A wrong password still reaches PASS, listed masked, and ends with "The connection failed".
    QStringList lines = runMailboxTest("POP3", dovecot->pop3sPort(), true, "not it");
    EXPECT_EQ(lines.last(), "The connection failed");
    EXPECT_TRUE(lines.contains("Sending: PASS *****"));
    expectNoSecret(lines, "not it");

    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const quint16 port = closed.serverPort();
    closed.close();
    lines = runMailboxTest("POP3", port, false, "pw");
    // Connect line, reason and the mailbox connect error.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.last(), "Error connecting to mail server");
}

// A server of its own: dovecot makes each further failed login from one address wait longer.
TEST_F(ServerTestWindows, imapWrongPasswordFailsTheLogin)
{
    ASSERT_NO_FATAL_FAILURE(startDovecot());
    // The password contains quotes, so the LOGIN quoting is exercised against a real server.
    const QStringList lines = runMailboxTest("IMAP4", dovecot->imapPort(), false, "not \"it\"");
    EXPECT_EQ(lines, QStringList({"Sending login information", "Login failed"}));
}

TEST_F(ServerTestWindows, mailboxRefusesAnUntrustedCertificate)
{
    ASSERT_NO_FATAL_FAILURE(startDovecot(true));
    // One POP3 run goes through STLS on the plain port and one IMAP4 run through implicit TLS.
    // Both must refuse the certificate before any password is sent.
    for (const auto& [type, port, ssl] :
         {std::tuple{"POP3", dovecot->pop3Port(), false}, std::tuple{"IMAP4", dovecot->imapsPort(), true}}) {
        SCOPED_TRACE(type);
        const QStringList lines = runMailboxTest(type, port, ssl, dovecot->password());
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[lines.size() - 2].startsWith("The server's certificate was refused"))
            << lines.join("|").toStdString();
        EXPECT_EQ(lines.last(), "Error connecting to mail server");
        EXPECT_FALSE(lines.contains("Sending: PASS *****"));
    }
}
