/*
 * Tests the POP3 and IMAP mailbox sessions through login, opening a folder, fetching, fetching
 * ahead, removing and closing. MailboxSession runs each shared test against a real server fixture
 * over both protocols, keeps a test CA trusted, and reads the session's transcript callback to see
 * the commands sent. Scripted loopback servers cover replies the real server never gives: endless
 * challenges, oversized, slow or malformed replies, and bare LF line ends. The login choice is
 * tested as a table, and ReadAheadMailbox runs over an in-memory mailbox. Sessions are used in one
 * order: login, openFolder, fetches and removals, then close or closeKeepingAll.
 */
#include "ScriptedAccount.h"
#include "fixtures/DovecotServer.h"
#include "fixtures/LoopbackListener.h"
#include "fixtures/ScriptedMailbox.h"
#include "fixtures/TestCa.h"
#include "platform/mail/Mailbox.h"
#include "platform/mail/MailboxSupport.h"
#include "platform/mail/ReadAheadMailbox.h"
#include "support/TestHome.h"

#include <QElapsedTimer>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <ostream>
#include <sys/socket.h>
#include <thread>

namespace {

// Tests find a message by "Subject: Message n" followed by CR LF, so message 1 never matches
// message 10. The body line starting with a dot checks that POP3 dot-stuffing is undone on the way
// back.
QByteArray message(int n)
{
    return QStringLiteral("From: sender%1@example.org\r\nTo: box@example.org\r\nSubject: Message %1\r\n\r\n"
                          "Body of message %1.\r\n.leading dot line\r\n")
        .arg(n)
        .toUtf8();
}

enum class Protocol
{
    Pop3,
    Imap
};

// Lets googletest print the parameter by name in failure messages.
void PrintTo(Protocol protocol, std::ostream* out)
{
    *out << (protocol == Protocol::Imap ? "IMAP" : "POP3");
}

// Both mailbox sessions against a real dovecot: what they share is tested once for each.
class MailboxSession : public HomeTest, public ::testing::WithParamInterface<Protocol>
{
protected:
    // Makes the test CA on the first call and keeps its CA file trusted while trust lives, then
    // starts a new server, replacing any earlier one. untrusted serves the CA's untrusted
    // certificate pair, mechanisms lists the logins offered, and tls false gives a server without
    // TLS.
    void startServer(bool untrusted = false, const QString& mechanisms = QStringLiteral("plain login"), bool tls = true)
    {
        // Only the first call creates the CA, so a test that restarts the server with other
        // options keeps the same CA and trust.
        if (!ca) {
            ca = std::make_unique<TestCa>(home.path());
            ASSERT_TRUE(ca->isValid()) << ca->errorString().toStdString();
            trust = std::make_unique<ScopedTrust>(ca->caFile());
        }
        DovecotServer::Options options;
        options.certFile = untrusted ? ca->untrustedCertFile() : ca->certFile();
        options.keyFile = untrusted ? ca->untrustedKeyFile() : ca->keyFile();
        options.mechanisms = mechanisms;
        options.tls = tls;
        // The new server is built first, and the previous one, if any, is destroyed when this
        // assignment replaces it.
        server = std::make_unique<DovecotServer>(options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    // GetParam() is static in WithParamInterface, so this helper can be static as well.
    static bool isImap() { return GetParam() == Protocol::Imap; }

    // ssl true picks the implicit-TLS port. false picks the plain port, where the tests expect the
    // session to upgrade with STARTTLS or STLS whenever the server offers it.
    mail::MailboxAccount account(bool ssl) const
    {
        mail::MailboxAccount result;
        result.host = QStringLiteral("127.0.0.1");
        if (isImap())
            result.port = ssl ? server->imapsPort() : server->imapPort();
        else
            result.port = ssl ? server->pop3sPort() : server->pop3Port();
        result.user = server->user();
        result.password = server->password();
        result.useSsl = ssl;
        result.connectTimeoutSeconds = 10;
        result.idleTimeoutSeconds = 20;
        return result;
    }

    // With an empty transcript function the session reports nothing. Otherwise each line goes to
    // the function, and the client's own commands start with "> ".
    std::unique_ptr<mail::Mailbox> open(const mail::MailboxAccount& account, mail::TraceFunction transcript = {})
    {
        return isImap() ? mail::makeImapMailbox(account, std::move(transcript))
                        : mail::makePop3Mailbox(account, std::move(transcript));
    }

    // The same requests, on the caller's thread or from a session reading on its own thread.
    void checkFetchingAhead(bool ownThread)
    {
        // The steps are the same whether the session reads on its own thread or not, so both runs
        // must leave exactly the same messages behind.
        ASSERT_NO_FATAL_FAILURE(startServer());
        constexpr int count = 40; // more than one batch of IMAP fetches ahead
        for (int n = 1; n <= count; ++n)
            ASSERT_TRUE(server->addMessage(message(n)));
        // With ownThread the inner session writes its transcript to the relay's entry, and the
        // ReadAheadMailbox holds the relay too, so lines made on the reading thread still end up
        // in transcript.
        std::shared_ptr<mail::TranscriptRelay> relay;
        QStringList transcript;
        std::unique_ptr<mail::Mailbox> box;
        if (ownThread) {
            relay = std::make_shared<mail::TranscriptRelay>([&](const QString& line) { transcript << line; });
            box = std::make_unique<mail::ReadAheadMailbox>(open(account(true), mail::TranscriptRelay::entry(relay)),
                                                           relay);
        } else {
            box = open(account(true));
        }
        mail::MailboxError error;
        ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
        ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
        // True only when the reply carries this message's own Subject line, so a reply handed to
        // the wrong fetch fails.
        const auto fetched = [&](int n) {
            const std::optional<QByteArray> text = box->fetch(n, &error);
            return text && text->contains("Subject: Message " + QByteArray::number(n) + "\r\n");
        };
        // The announced range moves up by one after each fetch. Every odd message from 1 to 29 is
        // removed, 15 removals.
        box->fetchAhead(1, count);
        for (int n = 1; n <= 30; ++n) {
            EXPECT_TRUE(fetched(n)) << n;
            box->fetchAhead(n + 1, count);
            if (n % 2 == 1) {
                ASSERT_TRUE(box->remove(n, &error)) << error.text.toStdString();
            }
        }
        // Leaves 31 and 32 out of the newly announced range.
        box->fetchAhead(33, count);
        EXPECT_TRUE(fetched(31)); // asked for before 33 was
        ASSERT_TRUE(box->remove(31, &error)) << error.text.toStdString();
        box->fetchAhead(count + 1, count + 5); // no such messages: ignored
        EXPECT_TRUE(fetched(count));
        // Message 41 does not exist, so this fetch fails.
        EXPECT_FALSE(box->fetch(count + 1, &error));
        box->fetchAhead(32, count); // never fetched
        ASSERT_TRUE(box->close(&error)) << error.text.toStdString();

        // Removed are 1, 3, …, 29 and 31, 16 of 40, so 24 stay: the 15 even ones up to 30, and 32
        // to 40.
        QList<int> kept;
        for (int n = 1; n <= count; ++n)
            if (n % 2 == 0 || n > 31)
                kept << n;
        // The server lists what is left in order, so left[i] is compared with the i-th kept
        // number.
        const QList<QByteArray> left = server->messages();
        ASSERT_EQ(left.size(), kept.size());
        for (qsizetype i = 0; i < kept.size(); ++i)
            EXPECT_TRUE(left[i].contains("Subject: Message " + QByteArray::number(kept[i]) + "\r\n")) << kept[i];
        // The session's transcript, written on the reading thread, reaches the caller's sink.
        if (ownThread) {
            EXPECT_TRUE(
                transcript.join('\n').contains(isImap() ? QStringLiteral("EXPUNGE") : QStringLiteral("> QUIT")));
        }
    }

    // Made by the first startServer() call and kept for the rest of the test.
    std::unique_ptr<TestCa> ca;
    // Keeps the CA file trusted until the fixture is destroyed.
    std::unique_ptr<ScopedTrust> trust;
    // Replaced on each startServer() call.
    std::unique_ptr<DovecotServer> server;
};

// Runs the whole cycle twice, once over STARTTLS and once over implicit TLS. Three messages are
// added on each pass, since the first pass deletes its three.
TEST_P(MailboxSession, fetchesAndDeletesEveryMessageWhenClosed)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "implicit TLS" : "STARTTLS");
        for (int n = 1; n <= 3; ++n)
            ASSERT_TRUE(server->addMessage(message(n)));
        QStringList transcript;
        // Every transcript line is gathered, to check the commands sent and that the password
        // never appears.
        auto box = open(account(ssl), [&](const QString& line) { transcript << line; });
        mail::MailboxError error;
        ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
        ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
        ASSERT_EQ(box->messageCount(), 3);
        for (int n = 1; n <= 3; ++n) {
            const std::optional<QByteArray> text = box->fetch(n, &error);
            ASSERT_TRUE(text) << error.text.toStdString();
            EXPECT_TRUE(text->contains("Subject: Message " + QByteArray::number(n)));
            EXPECT_TRUE(text->contains("\r\n.leading dot line\r\n")); // dot-stuffing undone
            ASSERT_TRUE(box->remove(n, &error)) << error.text.toStdString();
        }
        // Deletions are made only when the session ends (IMAP's EXPUNGE, POP3's QUIT).
        EXPECT_EQ(server->messageCount(), 3);
        // Closing makes the removals take effect, so the count drops from 3 to 0.
        ASSERT_TRUE(box->close(&error)) << error.text.toStdString();
        EXPECT_EQ(server->messageCount(), 0);

        const QString all = transcript.join('\n');
        // The password never shows in the transcript, whichever way the session logged in.
        EXPECT_FALSE(all.contains(server->password()));
        if (isImap()) {
            EXPECT_TRUE(all.contains(QStringLiteral("EXPUNGE")));
            if (!ssl) {
                EXPECT_TRUE(all.contains(QStringLiteral("STARTTLS"))); // whenever offered
            }
        } else {
            // A POP3 session that closes normally never undoes its removals with RSET.
            EXPECT_FALSE(all.contains(QStringLiteral("RSET")));
            EXPECT_TRUE(all.contains(QStringLiteral("> QUIT")));
            if (!ssl) {
                EXPECT_TRUE(all.contains(QStringLiteral("> STLS"))); // STARTTLS whenever offered
            }
        }
    }
}

// A session closed keeping every message, or one that goes without a close at all, deletes
// nothing, though the server was told of removals already (POP3 sends DELEs along with the next
// RETRs), and leaves no message flagged for a later expunge.
TEST_P(MailboxSession, sessionEndedWithoutItsCloseDeletesNothing)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    constexpr int count = 6;
    for (int n = 1; n <= count; ++n)
        ASSERT_TRUE(server->addMessage(message(n)));
    // Two passes on the same six messages, which works only because neither pass deletes any of
    // them.
    for (const bool keepingAll : {true, false}) {
        SCOPED_TRACE(keepingAll ? "closed keeping every message" : "never closed");
        QStringList transcript;
        auto box = open(account(false), [&](const QString& line) { transcript << line; });
        mail::MailboxError error;
        ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
        ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
        // Messages 1 and 2 are fetched and removed; 3 and 4 are only fetched. Over POP3 the DELE
        // for 2 must already be on the wire by then.
        box->fetchAhead(1, 3);
        for (int n = 1; n <= 2; ++n) {
            ASSERT_TRUE(box->fetch(n, &error)) << error.text.toStdString();
            ASSERT_TRUE(box->remove(n, &error)) << error.text.toStdString();
        }
        box->fetchAhead(3, count);
        for (int n = 3; n <= 4; ++n)
            ASSERT_TRUE(box->fetch(n, &error)) << error.text.toStdString();
        if (!isImap()) {
            ASSERT_TRUE(transcript.contains(QStringLiteral("> DELE 2")));
        }
        // One pass asks to keep every message; the other destroys the session without any close
        // call.
        if (keepingAll)
            box->closeKeepingAll();
        // Destroying the session ends it. After that all six messages must still be there, and
        // none may be flagged deleted.
        box.reset();
        EXPECT_EQ(server->messageCount(), count);
        EXPECT_EQ(server->deletedFlagCount(), 0);
    }
    // Nothing of them holds up the next session.
    auto box = open(account(false));
    mail::MailboxError error;
    ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
    ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
    ASSERT_TRUE(box->remove(1, &error)) << error.text.toStdString();
    ASSERT_TRUE(box->close(&error)) << error.text.toStdString();
    EXPECT_EQ(server->messageCount(), count - 1);
}

// What a fetch hands back, byte for byte, for messages whose lines the protocols treat specially.
struct FetchCase
{
    const char* name;
    QByteArray stored; // as the maildir holds it
    QByteArray pop3; // what a fetch gives over POP3
    QByteArray imap; // ... and over IMAP
};

// Rows are stored in this order, so message n on the server is row n − 1. Only "no last line end"
// differs between the protocols: POP3 adds a CR LF to the last line, while IMAP hands back the
// bytes as stored.
const FetchCase fetchCases[] = {
    {"plain", "A: b\r\n\r\nbody\r\n", "A: b\r\n\r\nbody\r\n", "A: b\r\n\r\nbody\r\n"},
    {"dot lines",
     "A: b\r\n\r\n.x\r\n.\r\n..\r\n. \r\nend.\r\n",
     "A: b\r\n\r\n.x\r\n.\r\n..\r\n. \r\nend.\r\n",
     "A: b\r\n\r\n.x\r\n.\r\n..\r\n. \r\nend.\r\n"},
    {"no last line end", "A: b\r\n\r\nno end", "A: b\r\n\r\nno end\r\n", "A: b\r\n\r\nno end"},
    {"empty body", "A: b\r\n\r\n", "A: b\r\n\r\n", "A: b\r\n\r\n"},
    {"eight bit",
     "A: \xe9\r\n\r\n\xff\xfe \x01\r\n",
     "A: \xe9\r\n\r\n\xff\xfe \x01\r\n",
     "A: \xe9\r\n\r\n\xff\xfe \x01\r\n"},
    {"status-like lines",
     "A: b\r\n\r\nA001 OK done\r\n* 1 FETCH\r\n+OK\r\n-ERR\r\n",
     "A: b\r\n\r\nA001 OK done\r\n* 1 FETCH\r\n+OK\r\n-ERR\r\n",
     "A: b\r\n\r\nA001 OK done\r\n* 1 FETCH\r\n+OK\r\n-ERR\r\n"},
};

TEST_P(MailboxSession, fetchGivesTheMessageBytes)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    for (const FetchCase& c : fetchCases)
        ASSERT_TRUE(server->addMessage(c.stored));
    auto box = open(account(true));
    mail::MailboxError error;
    ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
    ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
    // The cast is needed because std::size gives an unsigned count and messageCount() an int.
    ASSERT_EQ(box->messageCount(), int(std::size(fetchCases)));
    for (int n = 1; n <= box->messageCount(); ++n) {
        const FetchCase& c = fetchCases[n - 1];
        SCOPED_TRACE(c.name);
        const std::optional<QByteArray> text = box->fetch(n, &error);
        ASSERT_TRUE(text) << error.text.toStdString();
        // On a mismatch the text is printed percent-encoded, so CR, LF and high bytes become
        // visible.
        EXPECT_EQ(*text, isImap() ? c.imap : c.pop3) << text->toPercentEncoding().toStdString();
    }
    // Nothing was removed: closing deletes nothing.
    ASSERT_TRUE(box->close(&error)) << error.text.toStdString();
    EXPECT_EQ(server->messageCount(), int(std::size(fetchCases)));
}

// Asking for messages ahead changes no answer: each fetch gets its own message, also when the
// one asked for is not the one fetched next, and a message asked for but never fetched or
// removed stays in the mailbox.
TEST_P(MailboxSession, fetchingAheadGivesEachMessageItsOwnReply)
{
    checkFetchingAhead(false);
}

// Read on a thread of its own, the session answers as before.
TEST_P(MailboxSession, readingOnItsOwnThreadGivesEachMessageItsOwnReply)
{
    // Same steps as the test above, with the session wrapped in ReadAheadMailbox and its
    // transcript passed through a relay.
    checkFetchingAhead(true);
}

// The server refuses the login. The error must be a Login failure with some text, and the one
// message must stay on the server.
TEST_P(MailboxSession, wrongPasswordIsALoginFailure)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(server->addMessage(message(1)));
    mail::MailboxAccount wrong = account(true);
    wrong.password = QStringLiteral("not-the-password");
    auto box = open(wrong);
    mail::MailboxError error;
    EXPECT_FALSE(box->login(&error));
    EXPECT_EQ(error.failure, mail::MailboxFailure::Login);
    EXPECT_FALSE(error.text.isEmpty());
    EXPECT_EQ(server->messageCount(), 1);
}

// The server offers the certificate pair the test CA keeps as untrusted. Both ways of starting TLS
// must fail as Connect, and openFolder fails after that failed login.
TEST_P(MailboxSession, untrustedCertificateReadsNothing)
{
    ASSERT_NO_FATAL_FAILURE(startServer(true));
    ASSERT_TRUE(server->addMessage(message(1)));
    for (const bool ssl : {false, true}) {
        SCOPED_TRACE(ssl ? "implicit TLS" : "STARTTLS");
        auto box = open(account(ssl));
        mail::MailboxError error;
        EXPECT_FALSE(box->login(&error));
        EXPECT_EQ(error.failure, mail::MailboxFailure::Connect);
        EXPECT_FALSE(box->openFolder({}, &error));
    }
    EXPECT_EQ(server->messageCount(), 1);
}

// The account is taken while the server runs, so it names the port the server used; after stop()
// nothing answers there.
TEST_P(MailboxSession, unreachableServerIsAConnectFailure)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    mail::MailboxAccount closed = account(false);
    server->stop();
    auto box = open(closed);
    mail::MailboxError error;
    EXPECT_FALSE(box->login(&error));
    EXPECT_EQ(error.failure, mail::MailboxFailure::Connect);
}

// The first login line a transcript shows ("USER", "LOGIN", "AUTH CRAM-MD5", ...; IMAP's tag left
// out), or nothing.
QString firstLoginLine(const QStringList& transcript)
{
    // Only client lines, marked "> ", are looked at.
    for (const QString& line : transcript) {
        if (!line.startsWith(QStringLiteral("> ")))
            continue;
        QStringList words = line.mid(2).split(' ');
        // A first word made of M and a digit, with more words after it, is taken as an IMAP tag
        // and dropped. For example, "> M3 AUTHENTICATE CRAM-MD5" becomes "AUTHENTICATE CRAM-MD5",
        // while "> USER user" gives "USER".
        if (words.size() > 1 && words.constFirst().startsWith('M') && words.constFirst().size() > 1 &&
            words.constFirst().at(1).isDigit())
            words.removeFirst();
        const QString command = words.constFirst().toUpper();
        if (command == "AUTH" || command == "AUTHENTICATE")
            return words.mid(0, 2).join(' ');
        // For these the command alone is returned, so no user name or password enters the
        // comparison.
        if (command == "USER" || command == "LOGIN" || command == "PASS" || command == "APOP")
            return command;
    }
    // Empty when the transcript holds no login command at all.
    return {};
}

// The login method by what the server offers and whether the connection is encrypted, against dovecot:
// over TLS the password itself goes (a server that keeps only its hash can check nothing else),
// in clear CRAM-MD5 comes first and the password never goes.
TEST_P(MailboxSession, loginMethodFollowsTheOfferAndTheConnection)
{
    // How the client reaches the server: with no TLS at all, over STARTTLS or STLS on the plain
    // port, or on the implicit-TLS port.
    enum class Link
    {
        Clear, // the server has no TLS
        StartTls,
        Implicit,
    };
    // One login attempt per row: the expected first login line for each protocol, whether the
    // login succeeds, and whether the session reports sending the password in clear.
    const struct
    {
        const char* name;
        const char* mechanisms;
        Link link;
        bool hashed; // the user whose password the server keeps as SHA512-CRYPT
        const char* pop3;
        const char* imap;
        bool loggedIn;
        bool passwordInClear = false; // the session says so, whatever the outcome
    } cases[] = {
        {"STARTTLS, CRAM-MD5 offered, hashed password",
         "plain login cram-md5",
         Link::StartTls,
         true,
         "USER",
         "LOGIN",
         true},
        {"implicit TLS, CRAM-MD5 offered, hashed password",
         "plain login cram-md5",
         Link::Implicit,
         true,
         "USER",
         "LOGIN",
         true},
        {"STARTTLS, CRAM-MD5 offered, password in plain",
         "plain login cram-md5",
         Link::StartTls,
         false,
         "USER",
         "LOGIN",
         true},
        {"in clear, CRAM-MD5 offered",
         "plain login cram-md5",
         Link::Clear,
         false,
         "AUTH CRAM-MD5",
         "AUTHENTICATE CRAM-MD5",
         true},
        {"in clear, CRAM-MD5 offered, hashed password: refused, the password never goes",
         "plain login cram-md5",
         Link::Clear,
         true,
         "AUTH CRAM-MD5",
         "AUTHENTICATE CRAM-MD5",
         false},
        {"in clear, no CRAM-MD5", "plain login", Link::Clear, false, "USER", "LOGIN", true, true},
    };
    // Holds the current server's mechanisms and TLS setting; a new server starts only when a row
    // needs a different one. The six rows need three servers: rows one to three share one, rows
    // four and five another, and the last row its own.
    QString running;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool tls = c.link != Link::Clear;
        const QString wanted = QStringLiteral("%1/%2").arg(QLatin1String(c.mechanisms)).arg(tls);
        if (wanted != running) {
            ASSERT_NO_FATAL_FAILURE(startServer(false, QLatin1String(c.mechanisms), tls));
            // Each new server gets the one message the final count checks.
            ASSERT_TRUE(server->addMessage(message(1)));
            running = wanted;
        }
        // Only Link::Implicit picks the TLS port; StartTls and Clear both use the plain port.
        mail::MailboxAccount login = account(c.link == Link::Implicit);
        // The second user, whose password the server keeps as a hash.
        if (c.hashed)
            login.user = DovecotServer::hashedUser();
        QStringList transcript;
        auto box = open(login, [&](const QString& line) { transcript << line; });
        mail::MailboxError error;
        const bool loggedIn = box->login(&error);
        const QString all = transcript.join('\n');
        // On a wrong outcome the error and the whole transcript are shown.
        EXPECT_EQ(loggedIn, c.loggedIn) << error.text.toStdString() << "\n" << all.toStdString();
        EXPECT_EQ(firstLoginLine(transcript), QLatin1String(isImap() ? c.imap : c.pop3)) << all.toStdString();
        EXPECT_FALSE(all.contains(server->password()));
        // Expected true only in the last row, where the server offers no CRAM-MD5 on a connection
        // without TLS.
        EXPECT_EQ(box->sentPasswordInClear(), c.passwordInClear);
        if (c.link == Link::StartTls) {
            EXPECT_TRUE(all.contains(isImap() ? QStringLiteral("STARTTLS") : QStringLiteral("> STLS")));
        }
        // Matches PASS or LOGIN as a client command, with or without an IMAP tag such as "M2 ".
        if (!tls && QByteArray(c.mechanisms).contains("cram-md5")) { // only the answer to a challenge goes
            EXPECT_FALSE(all.contains(
                QRegularExpression(QStringLiteral("^> (M\\d+ )?(PASS|LOGIN)"), QRegularExpression::MultilineOption)));
        }
        if (loggedIn) {
            ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
            EXPECT_EQ(box->messageCount(), 1);
            // Keeps the message, so the next row on the same server still counts one.
            box->closeKeepingAll();
        } else {
            EXPECT_EQ(error.failure, mail::MailboxFailure::Login);
            // A refused CRAM-MD5 in clear says what would let the login through.
            EXPECT_TRUE(error.text.contains("The server may keep passwords that CRAM-MD5 cannot check; an encrypted "
                                            "connection lets the plain login be used."))
                << error.text.toStdString();
            // After a failed login the folder cannot be opened.
            EXPECT_FALSE(box->openFolder({}, &error));
        }
    }
    // The last server started still holds its one message.
    EXPECT_EQ(server->messageCount(), 1);
}

// The third argument names the instances Pop3 and Imap in the test names.
INSTANTIATE_TEST_SUITE_P(Protocols,
                         MailboxSession,
                         ::testing::Values(Protocol::Pop3, Protocol::Imap),
                         [](const auto& info) { return info.param == Protocol::Imap ? "Imap" : "Pop3"; });

// Folders exist only in IMAP.
class ImapFolders : public MailboxSession
{
};

// One message goes in the default folder and two in Bounces, so after opening Bounces its number 1
// is message(2). Removing it must leave one message in each folder.
TEST_P(ImapFolders, readsTheNamedFolderOnly)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(server->addMessage(message(1)));
    ASSERT_TRUE(server->addMessage(message(2), QStringLiteral("Bounces")));
    ASSERT_TRUE(server->addMessage(message(3), QStringLiteral("Bounces")));
    auto box = open(account(false));
    mail::MailboxError error;
    ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
    ASSERT_TRUE(box->openFolder(QStringLiteral("Bounces"), &error)) << error.text.toStdString();
    ASSERT_EQ(box->messageCount(), 2);
    const std::optional<QByteArray> first = box->fetch(1, &error);
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->contains("Subject: Message 2"));
    ASSERT_TRUE(box->remove(1, &error));
    ASSERT_TRUE(box->close(&error)) << error.text.toStdString();
    EXPECT_EQ(server->messageCount(QStringLiteral("Bounces")), 1);
    EXPECT_EQ(server->messageCount(), 1);
}

// A failed open leaves the count at 0 and the server's message untouched.
TEST_P(ImapFolders, unknownFolderIsAFolderFailure)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    ASSERT_TRUE(server->addMessage(message(1)));
    auto box = open(account(true));
    mail::MailboxError error;
    ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
    EXPECT_FALSE(box->openFolder(QStringLiteral("No Such Folder"), &error));
    EXPECT_EQ(error.failure, mail::MailboxFailure::Folder);
    EXPECT_EQ(box->messageCount(), 0);
    EXPECT_EQ(server->messageCount(), 1);
}

// Runs with IMAP only, since POP3 has no folders.
INSTANTIATE_TEST_SUITE_P(Imap, ImapFolders, ::testing::Values(Protocol::Imap));

// The rows no dovecot offers: SASL PLAIN or LOGIN without the protocol's own login, APOP, nothing known.
// A POP3 server in clear that offers CRAM-MD5 and then never ends its challenges: the login gives
// up after one cancel instead of answering for ever.
TEST(MailboxLogin, endlessChallengesEndTheLogin)
{
    // Written in the server's handler and read by the test afterwards, hence atomic.
    std::atomic<int> challenges{0};
    LoopbackListener server([&](int socket) {
        // Send errors are dropped, and MSG_NOSIGNAL keeps a closed socket from raising SIGPIPE.
        const auto say = [socket](const QByteArray& bytes) {
            (void)::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        };
        say("+OK ready\r\n");
        QByteArray input;
        char buffer[4096];
        bool authenticating = false;
        // Reads until the client closes or an error, appending to input and handling each complete
        // CR LF line in turn; a partial line waits for more bytes.
        for (ssize_t got; (got = ::recv(socket, buffer, sizeof buffer, 0)) > 0;) {
            input.append(buffer, got);
            for (qsizetype end; (end = input.indexOf("\r\n")) >= 0;) {
                const QByteArray line = input.left(end);
                input.remove(0, end + 2);
                // From AUTH on, every line gets a new challenge, so the client's answer and its
                // cancel each get one too.
                if (authenticating || line.startsWith("AUTH")) {
                    authenticating = true;
                    ++challenges;
                    say("+ PDEyMzQ1QGV4YW1wbGU+\r\n");
                } else if (line == "CAPA") {
                    // Offers only CRAM-MD5, so the client picks it on this connection without TLS.
                    say("+OK\r\nSASL CRAM-MD5\r\n.\r\n");
                } else {
                    // QUIT is acknowledged and every other command refused.
                    say(line == "QUIT" ? "+OK bye\r\n" : "-ERR no\r\n");
                }
            }
        }
    });
    // A port of 0 means the listener could not start.
    ASSERT_NE(server.port(), 0);
    const mail::MailboxAccount account = scriptedAccount(server.port(), 10);
    auto box = mail::makePop3Mailbox(account, {});
    mail::MailboxError error;
    EXPECT_FALSE(box->login(&error));
    EXPECT_EQ(error.failure, mail::MailboxFailure::Login);
    EXPECT_EQ(challenges.load(), 3); // the challenge, the answer's, the cancel's
}

TEST(LoginChoice, overTlsThePlainKindsFirstInClearCramMd5First)
{
    using mail::LoginMethod;
    // CRAM-MD5, LOGIN and PLAIN, all offered as SASL mechanisms.
    const QList<QByteArray> all{"CRAM-MD5", "LOGIN", "PLAIN"};
    // By the rows, the offer's first flag leads to Native and its second to Apop, followed by the
    // SASL names. The expected preference is Native, Plain, Login, CramMd5 over TLS, and CramMd5,
    // Apop, Plain, Login in clear. With nothing known the choice is None both ways.
    const struct
    {
        const char* name;
        mail::LoginOffer offer;
        LoginMethod overTls;
        LoginMethod inClear;
    } cases[] = {
        {"everything", {true, true, all}, LoginMethod::Native, LoginMethod::CramMd5},
        {"SASL only", {false, false, all}, LoginMethod::Plain, LoginMethod::CramMd5},
        {"LOGIN and CRAM-MD5", {false, false, {"LOGIN", "CRAM-MD5"}}, LoginMethod::Login, LoginMethod::CramMd5},
        {"PLAIN and LOGIN", {false, false, {"LOGIN", "PLAIN"}}, LoginMethod::Plain, LoginMethod::Plain},
        {"LOGIN only", {false, false, {"LOGIN"}}, LoginMethod::Login, LoginMethod::Login},
        {"CRAM-MD5 only", {false, false, {"CRAM-MD5"}}, LoginMethod::CramMd5, LoginMethod::CramMd5},
        {"own login and APOP", {true, true, {}}, LoginMethod::Native, LoginMethod::Apop},
        {"APOP and PLAIN", {false, true, {"PLAIN"}}, LoginMethod::Plain, LoginMethod::Apop},
        {"own login only", {true, false, {}}, LoginMethod::Native, LoginMethod::Native},
        {"unknown mechanisms", {false, false, {"GSSAPI", "XOAUTH2"}}, LoginMethod::None, LoginMethod::None},
    };
    // Every row is checked once with TLS and once without.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(mail::chooseLogin(c.offer, true), c.overTls);
        EXPECT_EQ(mail::chooseLogin(c.offer, false), c.inClear);
    }
}

// A mailbox in memory whose message n is `size` bytes of its number; it counts the messages read.
class MemoryMailbox final : public mail::Mailbox
{
public:
    MemoryMailbox(int count, qsizetype size)
        : m_count(count)
        , m_size(size)
    {}
    // The number in decimal, padded with dots to size; e.g. content(6, 4) is "6...". leftJustified
    // does not cut, so a number longer than size is kept whole.
    static QByteArray content(int number, qsizetype size)
    {
        return QByteArray::number(number).leftJustified(size, '.');
    }
    bool login(mail::MailboxError*) override { return true; }
    bool openFolder(const QString&, mail::MailboxError*) override { return true; }
    int messageCount() const override { return m_count; }
    // Counts each read and answers any number, in range or not.
    std::optional<QByteArray> fetch(int number, mail::MailboxError*) override
    {
        ++reads;
        return content(number, m_size);
    }
    bool remove(int, mail::MailboxError*) override { return true; }
    bool close(mail::MailboxError*) override { return true; }
    void closeKeepingAll() override {}
    // Atomic because ReadAheadMailbox may call fetch on its reading thread while the test polls
    // the count.
    std::atomic<int> reads{0};

private:
    int m_count;
    qsizetype m_size;
};

// Whatever a server sends, a session holds no more than a reply's bound and waits no longer than
// its deadline: a reply past either ends the session with a failure that names it, and nothing
// is deleted. A message announced larger than the session reads is never asked for, one sent
// larger than announced is cut off, and the session goes on.
TEST(MailboxBounds, hostileRepliesEndTheSessionNamed)
{
    using Say = ScriptedMailbox::Say;
    // Made before the rows run: a server that built them after the command came could miss the
    // client's deadline on a busy core, and the row would test the time, not the size.
    const QByteArray bigCapa = "+OK\r\n" + QByteArray(10 * 1024 * 1024, 'c') + "\r\n.\r\n";
    // 10 MiB of capability text, far past the 65536-byte bound the failures name.
    const QByteArray bigCapability = "* CAPABILITY " + QByteArray(10 * 1024 * 1024, 'c') + "\r\n";
    // 1 MiB body for a message the expected texts say was announced as 100 bytes.
    const QByteArray bigMessage = QByteArray(1024 * 1024, 'm');
    // Lines of `line` until the client goes; `pause` between them.
    const auto endless = [](const Say& say, const QByteArray& line, int pauseMs = 0) {
        while (say(line))
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        return true;
    };
    const QByteArray capaLine = "X-" + QByteArray(1000, 'c') + "\r\n"; // 20 of them a second: 20 KB/s
    // Each row gives the failure kind, the text it must contain for each protocol, and a server
    // callback for each protocol. A callback gets the command, the IMAP tag, a count seen and the
    // send function, and is false for any command it does not match.
    const struct
    {
        const char* name;
        mail::MailboxFailure failure;
        const char* pop3; // what the failure says
        const char* imap;
        std::function<bool(const QByteArray&, const QByteArray&, int, const Say&)> pop3Server;
        std::function<bool(const QByteArray&, const QByteArray&, int, const Say&)> imapServer;
    } rows[] = {
        {"endless capability lines",
         mail::MailboxFailure::Connect,
         "reply to CAPA ran past 65536 bytes",
         "reply to CAPABILITY ran past 65536 bytes",
         [&](const QByteArray& c, const QByteArray&, int seen, const Say& say) {
             // Only the second CAPA is taken over. After "+OK" the list never ends, so the
             // 65536-byte bound is reached.
             return c == "CAPA" && seen == 2 && say("+OK\r\n") && endless(say, "SASL PLAIN\r\n");
         },
         [&](const QByteArray& c, const QByteArray&, int seen, const Say& say) {
             return c == "CAPABILITY" && seen == 2 && endless(say, "* OK more\r\n");
         }},
        {"a capability list of 10 MB",
         mail::MailboxFailure::Connect,
         "reply to CAPA ran past 65536 bytes",
         "reply to CAPABILITY ran past 65536 bytes",
         [&](const QByteArray& c, const QByteArray&, int seen, const Say& say) {
             return c == "CAPA" && seen == 2 && say(bigCapa);
         },
         [&](const QByteArray& c, const QByteArray& tag, int seen, const Say& say) {
             return c == "CAPABILITY" && seen == 2 && say(bigCapability) && say(tag + " OK\r\n");
         }},
        {"a literal of 99,999,999,999 bytes in the capabilities",
         mail::MailboxFailure::Connect,
         "reply to CAPA ran past 65536 bytes",
         "literal of 99999999999 bytes in its reply to CAPABILITY, before the login",
         [&](const QByteArray& c, const QByteArray&, int seen, const Say& say) {
             // A POP3 reply has no literals, so the braces are only text and the bound on the CAPA
             // reply ends it. The IMAP failure names the literal's announced size instead.
             return c == "CAPA" && seen == 2 && say("+OK\r\nX {99999999999}\r\n") &&
                    endless(say, QByteArray(4096, 'd'));
         },
         [&](const QByteArray& c, const QByteArray&, int seen, const Say& say) {
             return c == "CAPABILITY" && seen == 2 && say("* CAPABILITY IMAP4rev1 {99999999999}\r\n") &&
                    endless(say, QByteArray(4096, 'd'));
         }},
        {"a literal of 99,999,999,999 bytes after the login",
         mail::MailboxFailure::Connect,
         "reply to STAT ran past 65536 bytes",
         "literal of 99999999999 bytes in its reply to LOGIN, before the login",
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             // The literal follows the PASS reply, so per the expected text the POP3 session meets
             // the endless bytes in the next reply, the one to STAT.
             return c.startsWith("PASS") && say("+OK {99999999999}\r\n") && endless(say, QByteArray(4096, 'd'));
         },
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             return c.startsWith("LOGIN") && say("* CAPABILITY {99999999999}\r\n") &&
                    endless(say, QByteArray(4096, 'd'));
         }},
        {"\"+\" after the login, every half second",
         mail::MailboxFailure::Connect,
         "reply to PASS is no POP3 reply (+ go on)",
         "asked for more of LOGIN (+ go on)",
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             // Over POP3 a "+" line is no reply at all. Over IMAP it asks for more of a command
             // that needs none.
             return c.startsWith("PASS") && endless(say, "+ go on\r\n", 500);
         },
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             return c.startsWith("LOGIN") && endless(say, "+ go on\r\n", 500);
         }},
        {"\"* OK\" after the login, every half second",
         mail::MailboxFailure::Connect,
         "reply to PASS is no POP3 reply (* OK still thinking)",
         "reply to LOGIN did not end within 2 s of the command",
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             // Each line comes within the 2 s the account allows, yet the expected IMAP failure is
             // a reply that did not end within 2 s of its command.
             return c.startsWith("PASS") && endless(say, "* OK still thinking\r\n", 500);
         },
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             return c.startsWith("LOGIN") && endless(say, "* OK still thinking\r\n", 500);
         }},
        {"an endless capability list at 20 KB/s",
         mail::MailboxFailure::Connect,
         "reply to CAPA did not end within 2 s of the command",
         "reply to CAPABILITY did not end within 2 s of the command",
         [&](const QByteArray& c, const QByteArray&, int seen, const Say& say) {
             // A line of about 1 KB every 50 ms is roughly 20 KB a second, so reaching 65536 bytes
             // would take over 3 s and the 2 s deadline comes first.
             return c == "CAPA" && seen == 2 && say("+OK\r\n") && endless(say, capaLine, 50);
         },
         [&](const QByteArray& c, const QByteArray&, int seen, const Say& say) {
             return c == "CAPABILITY" && seen == 2 && endless(say, "* " + capaLine, 50);
         }},
        {"a message larger than its announced size",
         mail::MailboxFailure::Unreadable,
         "the server sent more than 65,686 bytes for a message it announced as 100",
         "the server sent 1,048,576 bytes for a message it announced as 100",
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             // 1,048,576 bytes where 100 were announced.
             return c.startsWith("RETR") && say("+OK\r\n" + bigMessage + "\r\n.\r\n");
         },
         [&](const QByteArray& c, const QByteArray& tag, int, const Say& say) {
             // The IMAP literal's own count, 1048576, is the number the failure names.
             return c.contains("BODY.PEEK[]") &&
                    say("* 1 FETCH (BODY[] {1048576}\r\n" + bigMessage + ")\r\n" + tag + " OK\r\n");
         }},
        {"a message announced larger than the session reads",
         mail::MailboxFailure::Unreadable,
         "it is larger than this program reads (the server announced 99,999,999,999 bytes",
         "it is larger than this program reads (the server announced 99,999,999,999 bytes",
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             // Only the size is announced; the message must never be asked for.
             return c == "LIST" && say("+OK\r\n1 99999999999\r\n.\r\n");
         },
         [&](const QByteArray& c, const QByteArray& tag, int, const Say& say) {
             return c.contains("RFC822.SIZE") && say("* 1 FETCH (RFC822.SIZE 99999999999)\r\n" + tag + " OK\r\n");
         }},
    };
    for (const auto& row : rows) {
        for (const bool imap : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (imap ? " (IMAP4)" : " (POP3)"));
            // The scripted server runs the row's callback for the chosen protocol.
            ScriptedMailbox server(imap, imap ? row.imapServer : row.pop3Server);
            ASSERT_NE(server.port(), 0);
            // An idle timeout of 2 s, the "2 s" the deadline failures name.
            const mail::MailboxAccount account = scriptedAccount(server.port(), 2);
            QStringList transcript;
            auto box = imap ? mail::makeImapMailbox(account, [&](const QString& line) { transcript << line; })
                            : mail::makePop3Mailbox(account, [&](const QString& line) { transcript << line; });
            QElapsedTimer clock;
            clock.start();
            mail::MailboxError error;
            // Each step as the reader takes it, up to the first that fails.
            const bool ok = box->login(&error) && box->openFolder({}, &error) && box->messageCount() == 1 &&
                            (box->fetchAhead(1, 1), box->fetch(1, &error).has_value());
            EXPECT_FALSE(ok);
            EXPECT_EQ(error.failure, row.failure) << error.text.toStdString();
            EXPECT_TRUE(error.text.contains(QLatin1String(imap ? row.imap : row.pop3)))
                << error.text.toStdString() << "\n"
                << transcript.mid(0, 30).join('\n').toStdString();
            // Not a timing measure: a session that waited for the server to stop would take minutes.
            EXPECT_LT(clock.elapsed(), 30000);
            if (row.failure == mail::MailboxFailure::Unreadable) {
                // Announced too large: never asked for; sent too large: asked once.
                EXPECT_EQ(server.messagesAsked(), QByteArrayView(row.name).contains("announced larger") ? 0 : 1);
                // Only Unreadable rows must let the session close without error.
                EXPECT_TRUE(box->close(&error)) << error.text.toStdString(); // the session went on
            }
            // Destroying the session ends it. In no row may a delete command have reached the
            // server.
            box.reset();
            EXPECT_FALSE(server.deleteAsked());
        }
    }
}

// A message asked for beyond the window the reader has filled is read and handed over: the reader
// moves on to it instead of waiting for room that nobody will make.
TEST(ReadAheadMailbox, fetchBeyondTheWindowReturns)
{
    const struct
    {
        const char* name;
        int count;
        qsizetype size;
        int wanted;
        bool afterTheReaderStopped; // its window full
    } cases[] = {
        {"3,000 messages, the 2,800th at once", 3000, 64, 2800, false},
        {"300 messages, the 280th once the reader stopped", 300, 64, 280, true},
        {"ten of 8 MiB, the sixth", 10, 8 * 1024 * 1024, 6, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A raw pointer is kept to read the counter; box owns the mailbox and lives through the
        // whole iteration.
        auto* inner = new MemoryMailbox(c.count, c.size);
        mail::ReadAheadMailbox box{std::unique_ptr<mail::Mailbox>(inner)};
        mail::MailboxError error;
        ASSERT_TRUE(box.login(&error));
        ASSERT_TRUE(box.openFolder(QString(), &error));
        // Announces every message, so the reader starts filling its window from 1.
        box.fetchAhead(1, c.count);
        if (c.afterTheReaderStopped) {
            // The reader stops when its window is full; nothing more is read until it has room.
            int before = -1;
            // Polls every 100 ms until the count stays put, which means the reader has stopped.
            while (inner->reads != before) {
                before = inner->reads;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            // The reader must have stopped short of the wanted message, so the fetch asks beyond
            // its window.
            ASSERT_LT(inner->reads, c.wanted);
        }
        // A hang fails the test here rather than holding up the whole suite.
        std::promise<std::optional<QByteArray>> fetched;
        std::future<std::optional<QByteArray>> result = fetched.get_future();
        // Runs on its own thread with a null error pointer, so a hang can be caught by the 60 s
        // wait above.
        std::thread caller([&] { fetched.set_value(box.fetch(c.wanted, nullptr)); });
        if (result.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            std::fprintf(stderr, "%s: fetch(%d) did not return\n", c.name, c.wanted);
            // The stuck thread cannot be joined, so the whole run is aborted instead.
            std::abort();
        }
        caller.join();
        const std::optional<QByteArray> message = result.get();
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(*message, MemoryMailbox::content(c.wanted, c.size));
        // The ones after it still come in order.
        EXPECT_EQ(box.fetch(c.wanted + 1, nullptr), MemoryMailbox::content(c.wanted + 1, c.size));
    }
}

// A message another client expunged while the session held it: the server says it is gone (POP3:
// "-ERR Message 2 expunged.", IMAP4: "OK [EXPUNGEISSUED] ..."), and the fetch says so; the session
// goes on with the others.
TEST_P(MailboxSession, aMessageAnotherClientExpungedIsNamedGone)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    for (int n = 1; n <= 3; ++n)
        ASSERT_TRUE(server->addMessage(message(n)));
    auto box = open(account(true));
    mail::MailboxError error;
    ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
    ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
    {
        // A second session, always IMAP on the implicit-TLS port whatever the parameter, removes
        // message 2 and closes. This deletes the message while the first session is still open.
        auto other = mail::makeImapMailbox([&] {
            mail::MailboxAccount imap = account(true);
            imap.port = server->imapsPort();
            return imap;
        }());
        ASSERT_TRUE(other->login(&error) && other->openFolder({}, &error)) << error.text.toStdString();
        ASSERT_TRUE(other->remove(2, &error) && other->close(&error)) << error.text.toStdString();
    }
    ASSERT_EQ(server->messageCount(), 2);
    // The first session still counts message 2 and asks for it. The failure must list 2 in gone
    // and quote the server's own reason.
    EXPECT_FALSE(box->fetch(2, &error));
    EXPECT_EQ(error.failure, mail::MailboxFailure::Unreadable);
    EXPECT_EQ(error.gone, std::set<int>{2}) << error.text.toStdString();
    EXPECT_TRUE(error.text.contains(isImap() ? QStringLiteral("[EXPUNGEISSUED]") : QStringLiteral("expunged")))
        << error.text.toStdString();
    // Messages 1 and 3 are still fetched and removed under their old numbers.
    for (const int n : {1, 3}) {
        ASSERT_TRUE(box->fetch(n, &error)) << error.text.toStdString();
        ASSERT_TRUE(box->remove(n, &error)) << error.text.toStdString();
    }
    ASSERT_TRUE(box->close(&error)) << error.text.toStdString();
    EXPECT_EQ(server->messageCount(), 0);
}

// A server whose lines end in a bare LF: each ends a line there, and a fetch hands the message's
// bytes as the server sent them, as with CR LF: over POP3 with its bare LFs, dot-stuffing undone;
// over IMAP4 the literal, exactly as counted.
TEST(MailboxLines, aBareLineFeedEndsTheServersLines)
{
    // The third text holds lines that look like IMAP and POP3 status lines and a literal header.
    // The fourth has a lone CR inside a line.
    const QList<QByteArray> texts = {
        message(1),
        "A: b\r\n\r\n.x\r\n.\r\n..\r\n. \r\nend.\r\n",
        "A: b\r\n\r\nA001 OK done\r\n* 1 FETCH (BODY[] {5}\r\n+OK\r\n-ERR\r\n",
        "A: b\r\n\r\na lone CR\r here\r\n",
    };
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "IMAP4" : "POP3");
        ScriptedMailbox server(imap);
        ASSERT_NE(server.port(), 0);
        // The server ends its own lines with LF alone.
        server.setBareLineFeeds(true);
        QList<ScriptedMailbox::Message> messages;
        for (const QByteArray& text : texts) {
            ScriptedMailbox::Message message;
            message.text = text;
            messages << message;
        }
        server.setMessages(messages);
        const mail::MailboxAccount account = scriptedAccount(server.port(), 2);
        auto box = imap ? mail::makeImapMailbox(account) : mail::makePop3Mailbox(account);
        mail::MailboxError error;
        ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
        ASSERT_TRUE(box->openFolder({}, &error)) << error.text.toStdString();
        ASSERT_EQ(box->messageCount(), texts.size());
        box->fetchAhead(1, box->messageCount());
        for (int n = 1; n <= box->messageCount(); ++n) {
            const std::optional<QByteArray> text = box->fetch(n, &error);
            ASSERT_TRUE(text) << n << ": " << error.text.toStdString();
            // Over IMAP the literal's bytes come back exactly as stored. Over POP3 the server
            // sends every CR LF of the text as LF, so the expected text is the stored one with CR
            // LF replaced.
            const QByteArray sent = imap ? texts.at(n - 1) : QByteArray(texts.at(n - 1)).replace("\r\n", "\n");
            EXPECT_EQ(*text, sent) << n << ": " << text->toPercentEncoding().toStdString();
            ASSERT_TRUE(box->remove(n, &error)) << error.text.toStdString();
        }
        ASSERT_TRUE(box->close(&error)) << error.text.toStdString();
        // Every message was removed and the session closed, so none are left.
        EXPECT_EQ(server.messageCount(), 0);
    }
}

} // namespace
