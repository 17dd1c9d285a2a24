// mailsift against Debian's dovecot: real POP3/IMAP sessions, the real bounce component, real
// SQLite files in a temporary data folder.
#include "MailsiftData.h"
#include "fixtures/DovecotServer.h"
#include "fixtures/TestCa.h"
#include "mailsift/ReaderRun.h"
#include "platform/mail/Mailbox.h"
#include "support/TestHome.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>

#include <atomic>
#include <memory>
#include <sqlite3.h>

using namespace mailsift;

namespace {

// The disk under the lists database failing its syncs (what EIO from fsync gives): the connections
// opened while this lives go through a file layer that answers every sync of velmoranlists.sto-wal
// with SQLITE_IOERR_FSYNC. Under synchronous=NORMAL only a checkpoint syncs that log.
class ListsLogSyncFails
{
public:
    // The constructor takes whatever VFS is the default at that moment, so the fault must be built
    // before the connections it is meant to fail are opened. Resetting met here makes each use
    // count from zero.
    ListsLogSyncFails()
    {
        s_base = sqlite3_vfs_find(nullptr);
        // Copying the whole base struct keeps its szOsFile, so SQLite allocates enough room for
        // the file object that the base xOpen fills in. Only the name and xOpen differ from the
        // base.
        m_vfs = *s_base;
        m_vfs.pNext = nullptr;
        m_vfs.zName = "lists-log-sync-fails";
        m_vfs.xOpen = &open;
        met = 0;
        // Registering with makeDflt set to 1 makes this the default VFS, so every connection that
        // names no VFS picks it up while the object lives.
        EXPECT_EQ(sqlite3_vfs_register(&m_vfs, 1), SQLITE_OK);
    }
    ~ListsLogSyncFails()
    {
        // Unregistering alone would leave some other registered VFS as the default. Registering
        // the saved base again with makeDflt restores it for connections opened afterwards.
        sqlite3_vfs_unregister(&m_vfs);
        sqlite3_vfs_register(s_base, 1);
    }
    // SQLite keeps the address of m_vfs while it is registered, so a copy would register a second
    // struct that points at the same statics.
    ListsLogSyncFails(const ListsLogSyncFails&) = delete;
    ListsLogSyncFails& operator=(const ListsLogSyncFails&) = delete;

    // It is static so the capture-less xSync lambda can reach it; that lambda must convert to a
    // plain function pointer. Tests read it after a run to show that a sync of the log was really
    // attempted.
    static inline std::atomic<int> met{0}; // the syncs that failed

private:
    static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        // Every open is done by the base first. Only a successful open that yields a method table
        // can have that table swapped.
        const int rc = s_base->xOpen(s_base, name, file, flags, outFlags);
        // All three conditions must hold: the open flags mark a WAL file, and the path ends in
        // /velmoranlists.sto-wal. The main database file and other databases' logs keep the base
        // methods and sync normally.
        if (rc == SQLITE_OK && file->pMethods && (flags & SQLITE_OPEN_WAL) && name &&
            QByteArray(name).endsWith("/velmoranlists.sto-wal")) {
            // The base table is copied into one static and the file is pointed at it. Every
            // matching file shares that table, and every method except xSync stays the base's.
            s_methods = *file->pMethods;
            s_methods.xSync = [](sqlite3_file*, int) {
                ++met;
                return SQLITE_IOERR_FSYNC;
            };
            file->pMethods = &s_methods;
        }
        return rc;
    }

    static inline sqlite3_vfs* s_base = nullptr;
    static inline sqlite3_io_methods s_methods{};
    sqlite3_vfs m_vfs{};
};

class MailsiftDovecot : public HomeTest
{
protected:
    // The order matters: the CA is made inside the test home, then its CA file is trusted for as
    // long as the fixture lives, and only then are the data files built under
    // .local/share/Postvane.
    void SetUp() override
    {
        HomeTest::SetUp();
        ca = std::make_unique<TestCa>(home.path());
        ASSERT_TRUE(ca->isValid()) << ca->errorString().toStdString();
        trust = std::make_unique<ScopedTrust>(ca->caFile());
        data = std::make_unique<MailsiftData>(home.path() + "/.local/share/Postvane");
        ASSERT_TRUE(data->isValid()) << data->errorString().toStdString();
    }

    // A failed ASSERT inside this void helper returns only from the helper. Callers wrap it in
    // ASSERT_NO_FATAL_FAILURE so that a server that did not start also ends the test. With
    // untrusted set, the server gets the certificate pair that is not from the trusted CA.
    void startServer(bool untrusted = false, const QString& mechanisms = QStringLiteral("plain login"), bool tls = true)
    {
        DovecotServer::Options options;
        options.certFile = untrusted ? ca->untrustedCertFile() : ca->certFile();
        options.keyFile = untrusted ? ca->untrustedKeyFile() : ca->keyFile();
        options.mechanisms = mechanisms;
        options.tls = tls;
        server = std::make_unique<DovecotServer>(options);
        QString error;
        ASSERT_TRUE(server->start(&error)) << error.toStdString();
    }

    MailsiftData::Mailbox mailbox(const QString& type, bool ssl) const
    {
        MailsiftData::Mailbox settings;
        settings.serverType = type;
        settings.ssl = ssl;
        // Any type other than "POP3" gets an IMAP port. For example, ("IMAP4", true) picks
        // imapsPort and ("POP3", false) picks pop3Port.
        const quint16 port = type == "POP3" ? (ssl ? server->pop3sPort() : server->pop3Port())
                                            : (ssl ? server->imapsPort() : server->imapPort());
        settings.server = QStringLiteral("localhost:%1").arg(port);
        settings.user = server->user();
        settings.password = server->password();
        return settings;
    }

    // This runs the reader in this process against the same data folder. Debug mode is on so that
    // the traces the tests search are written. Both out-parameters are optional, and each is read
    // from the reader before unload.
    RunEnd run(RunCounters* counters = nullptr, int* exitStatus = nullptr)
    {
        ReaderEnvironment environment;
        environment.dataPath = data->dataPath();
        environment.debugMode = true;
        environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
        ReaderRun reader(environment);
        const RunEnd end = reader.execute();
        if (counters)
            *counters = reader.counters();
        if (exitStatus)
            *exitStatus = reader.exitStatus();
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
    // Each case uses the same running server, so messages and data from earlier rounds stay, and
    // the expectations below hold per round.
    constexpr Case cases[] = {{"POP3", false}, {"POP3", true}, {"IMAP4", false}, {"IMAP4", true}};
    int round = 0;
    for (const auto& [type, ssl] : cases) {
        SCOPED_TRACE(QStringLiteral("%1 ssl=%2").arg(type).arg(ssl).toStdString());
        ++round;
        // Each round gets a new list (List1 to List4), so its bounce and unsubscribe dates start
        // empty. ids follows the address order: 0 is ann, 1 is bob, 2 is cy.
        const QString list = QStringLiteral("List%1").arg(round);
        const QList<qint64> ids = data->addList(list, {"ann@example.org", "bob@example.org", "cy@example.org"});
        const qint64 campaign = data->addCampaign(list, {list});
        data->configure(mailbox(type, ssl));
        // The four messages give one result of each kind: 5.1.1 is a hard bounce for bob, 4.4.1 is
        // a soft bounce for ann, an unsubscribe reply naming this round's campaign and cy's id,
        // and one mail that matches nothing.
        ASSERT_TRUE(server->addMessage(DeliveryReport("bob@example.org", "5.1.1")));
        ASSERT_TRUE(server->addMessage(UnsubscribeReply("cy@example.org", UnsubscribeSubject(campaign, ids[2]))));
        ASSERT_TRUE(server->addMessage(DeliveryReport("ann@example.org", "4.4.1")));
        ASSERT_TRUE(server->addMessage(OtherMail(round)));

        RunCounters counters;
        ASSERT_EQ(run(&counters), RunEnd::Finished) << data->traceText().toStdString();
        EXPECT_EQ(server->messageCount(), 0) << server->logText().toStdString();
        EXPECT_FALSE(data->bounceDate(list, ids[1]).isEmpty());
        // A soft bounce is counted but leaves ann's bounce date empty.
        EXPECT_TRUE(data->bounceDate(list, ids[0]).isEmpty());
        EXPECT_FALSE(data->unsubscribeDate(list, ids[2]).isEmpty());
        // bob bounces hard again in each round, yet the expected global count is 1 in all four
        // rounds.
        EXPECT_EQ(data->globalBounceCount("bob@example.org"), 1);
        EXPECT_EQ(data->unsubscribeCount(campaign), 1);
        EXPECT_EQ(counters.hardBounces, 1);
        EXPECT_EQ(counters.softBounces, 1);
        EXPECT_EQ(counters.unsubscribed, 1);
        EXPECT_EQ(counters.unprocessed, 1);
        // The closing status line is the same for IMAP4 rounds as for POP3 rounds.
        EXPECT_TRUE(data->statusText().endsWith(" - POP account check complete\r\n"));
        EXPECT_FALSE(data->traceText().contains(server->password()));
    }
}

// A server that keeps the password hashed and offers CRAM-MD5 as well can check only the password
// itself: over STARTTLS the check logs in with it and runs.
TEST_F(MailsiftDovecot, checkRunsAgainstAHashedPasswordWithCramMd5Offered)
{
    // Adding cram-md5 to the offered mechanisms is what tempts a client toward CRAM-MD5, which a
    // hashed password cannot serve.
    ASSERT_NO_FATAL_FAILURE(startServer(false, QStringLiteral("plain login cram-md5")));
    int round = 0;
    for (const char* type : {"POP3", "IMAP4"}) {
        SCOPED_TRACE(type);
        const QString list = QStringLiteral("List%1").arg(++round);
        const QList<qint64> ids = data->addList(list, {"bob@example.org"});
        MailsiftData::Mailbox settings = mailbox(type, false);
        settings.user = DovecotServer::hashedUser();
        data->configure(settings);
        ASSERT_TRUE(server->addMessage(DeliveryReport("bob@example.org", "5.1.1")));

        RunCounters counters;
        int exitStatus = -1;
        ASSERT_EQ(run(&counters, &exitStatus), RunEnd::Finished) << data->traceText().toStdString();
        EXPECT_EQ(exitStatus, 0) << data->statusText().toStdString();
        EXPECT_EQ(counters.hardBounces, 1);
        EXPECT_FALSE(data->bounceDate(list, ids[0]).isEmpty());
        EXPECT_EQ(server->messageCount(), 0) << server->logText().toStdString();
        const QString trace = data->traceText();
        // The pattern matches both "> AUTH" (POP3) and "> M<digits> AUTH" (a tagged IMAP command).
        // No AUTH command of either protocol may be sent.
        EXPECT_FALSE(trace.contains(QRegularExpression(QStringLiteral("> (M\\d+ )?AUTH")))) << trace.toStdString();
        // The login must use the plain USER command for POP3 or the LOGIN command for IMAP, with
        // the password hidden in the trace.
        EXPECT_TRUE(trace.contains(QString(type) == "POP3" ? QStringLiteral("> USER hashed-tester")
                                                           : QStringLiteral(" LOGIN (hidden)")));
        EXPECT_FALSE(trace.contains(server->password()));
    }
}

// The server deletes nothing unless the run's records are on the disk: when the checkpoint before
// the close fails, every message stays (no \Deleted flag either), the status and the trace say
// why, and the check ends on an error. The next run handles the messages again.
TEST_F(MailsiftDovecot, failedSyncBeforeTheCloseDeletesNothing)
{
    // The constant is 400: one delivery report plus 399 other mails. POP3 only removes messages
    // marked by DELE when QUIT ends the session, so DELEs in the trace together with a full
    // mailbox show that the session was not committed.
    ASSERT_NO_FATAL_FAILURE(startServer());
    // More than a group and the messages read ahead: POP3 sends the DELEs of a committed group
    // along with later RETRs, before the close.
    constexpr int count = 400;
    const char* const reason = "The records of this run could not be put on the disk, so every message stays in "
                               "the mailbox: velmoranlists.sto: disk I/O error";
    int round = 0;
    for (const char* type : {"POP3", "IMAP4"}) {
        SCOPED_TRACE(type);
        const QString list = QStringLiteral("List%1").arg(++round);
        const QList<qint64> ids = data->addList(list, {"bob@example.org"});
        data->configure(mailbox(type, false));
        ASSERT_TRUE(server->addMessage(DeliveryReport("bob@example.org", "5.1.1")));
        for (int n = 1; n < count; ++n)
            ASSERT_TRUE(server->addMessage(OtherMail(n)));

        int exitStatus = -1;
        {
            // The fault covers the first run only. Leaving the block restores the default VFS
            // before the second run opens its connections.
            ListsLogSyncFails fault;
            ASSERT_EQ(run(nullptr, &exitStatus), RunEnd::Finished);
            // Checking met shows that the failure came from a sync of the lists log that was
            // really reached, not from something else.
            EXPECT_GT(ListsLogSyncFails::met.load(), 0);
        }
        // exitStatus is reused: the first run sets it to 1, and the second run below must set it
        // to 0.
        EXPECT_EQ(exitStatus, 1);
        EXPECT_EQ(server->messageCount(), count);
        // For IMAP the messages must not even carry a \Deleted flag, which an EXPUNGE or a close
        // could act on.
        EXPECT_EQ(server->deletedFlagCount(), 0);
        const QString status = data->statusText();
        EXPECT_TRUE(status.contains(QString(" - ") + reason + "\r\n")) << status.toStdString();
        EXPECT_FALSE(status.contains("Email check completed"));
        EXPECT_TRUE(data->traceText().contains(reason));
        if (QString(type) == "POP3") {
            EXPECT_TRUE(data->traceText().contains("-> DELE "));
        }

        RunCounters counters;
        ASSERT_EQ(run(&counters, &exitStatus), RunEnd::Finished);
        EXPECT_EQ(exitStatus, 0);
        EXPECT_EQ(server->messageCount(), 0);
        // Every message is handled again: 399 unprocessed mails, and bob's bounce is recorded with
        // a global count of 1.
        EXPECT_EQ(counters.unprocessed, count - 1);
        EXPECT_FALSE(data->bounceDate(list, ids[0]).isEmpty());
        EXPECT_EQ(data->globalBounceCount("bob@example.org"), 1);
        EXPECT_TRUE(data->statusText().contains(" - Email check completed\r\n"));
    }
}

TEST_F(MailsiftDovecot, recordsBouncesOfLongAddressesTheSenderMails)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    // The lengths are worked out from the parts. The first address is 64 + 1 + 63 + 1 + 18 + 4 =
    // 151. The second is 64 + 1 + 63 + 1 + 63 + 1 + 61 = 254. That is a 64-character local part
    // with labels of at most 63 characters, the usual limits.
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
        // Each address must appear in full in the status, not cut short.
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
    // An empty folder is passed for the login cases, and a null password keeps the right one.
    // Every case must fail before any message is read.
    constexpr Case cases[] = {
        {"POP3 wrong password", "POP3", "wrong", "", "POP login failed: "},
        {"IMAP wrong password", "IMAP4", "wrong", "", "IMAP login failed: "},
        {"unknown IMAP folder", "IMAP4", nullptr, "Nowhere", "IMAP select mailbox failed: "},
    };
    for (const auto& [name, type, password, folder, line] : cases) {
        SCOPED_TRACE(name);
        MailsiftData::Mailbox settings = mailbox(type, true);
        // When password is null, the right password from mailbox() is kept.
        if (password)
            settings.password = password;
        settings.folder = folder;
        data->configure(settings);
        EXPECT_EQ(run(), RunEnd::MailboxFailed);
        // The trace writes the failure line after "-" and the status after " - ". The same failure
        // line is checked in both.
        EXPECT_TRUE(data->traceText().contains(QString("-") + line)) << data->traceText().toStdString();
        EXPECT_TRUE(data->statusText().contains(QString(" - ") + line));
        EXPECT_FALSE(data->statusText().contains("Email check completed"));
        // The single delivery report added before the loop must survive all three failed runs.
        EXPECT_EQ(server->messageCount(), 1);
        EXPECT_EQ(data->countWhereSet("News", "BounceDate"), 0);
    }
}

// A server without TLS that offers no CRAM-MD5 gets the password in plain text: the status and the
// trace say so once, before any word of the login's outcome.
TEST_F(MailsiftDovecot, passwordInClearIsSaidBeforeTheLoginsOutcome)
{
    ASSERT_NO_FATAL_FAILURE(startServer(false, QStringLiteral("plain login"), false));
    const QString warning = QStringLiteral(
        " - Warning: the server offers no encryption; the user name and password are sent as plain text");
    for (const char* type : {"POP3", "IMAP4"}) {
        for (const bool right : {true, false}) {
            SCOPED_TRACE(std::string(type) + (right ? ", right password" : ", wrong password"));
            MailsiftData::Mailbox settings = mailbox(type, false);
            if (!right)
                settings.password = QStringLiteral("wrong");
            data->configure(settings);
            // The trace keeps earlier runs, so only the growth is checked. The status must hold
            // the warning exactly once per run.
            const qsizetype traced = data->traceText().count(warning); // the trace file goes on from run to run
            EXPECT_EQ(run(), right ? RunEnd::Finished : RunEnd::MailboxFailed);
            const QString status = data->statusText();
            EXPECT_EQ(status.count(warning), 1) << status.toStdString();
            // A successful login is shown by the account being closed, and a failed one by " login
            // failed: ". The warning must come before either.
            const qsizetype outcome =
                status.indexOf(right ? QStringLiteral("Closing Email account") : QStringLiteral(" login failed: "));
            ASSERT_GE(outcome, 0) << status.toStdString();
            EXPECT_LT(status.indexOf(warning), outcome);
            EXPECT_EQ(data->traceText().count(warning) - traced, 1);
            EXPECT_FALSE(data->traceText().contains(server->password()));
        }
    }
}

TEST_F(MailsiftDovecot, untrustedCertificateReadsNothing)
{
    // With the untrusted certificate, both direct TLS (ssl true) and the plain ports that use
    // STARTTLS must fail at connect time.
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
    // 1010 messages, but one check handles at most 1000, so 10 remain for the next check.
    for (int n = 0; n < 1010; ++n)
        ASSERT_TRUE(server->addMessage(OtherMail(n)));
    data->configure(mailbox("IMAP4", false));
    RunCounters counters;
    ASSERT_EQ(run(&counters), RunEnd::Finished);
    EXPECT_EQ(counters.unprocessed, 1000);
    EXPECT_EQ(server->messageCount(), 10);
    // The sizes and UIDs of the check's own messages only, not of the whole folder.
    const QString imapTrace = data->traceText();
    // The size and UID fetch covers only the range 1:1000. Neither the whole folder (":1010") nor
    // a SEARCH ALL may be asked for.
    EXPECT_TRUE(imapTrace.contains(" FETCH 1:1000 (UID RFC822.SIZE)\r\n"));
    EXPECT_FALSE(imapTrace.contains(":1010"));
    EXPECT_FALSE(imapTrace.contains(" SEARCH ALL\r\n"));
    // The next check finds the rest; POP3 lists message by message, and those only.
    for (int n = 0; n < 1000; ++n)
        ASSERT_TRUE(server->addMessage(OtherMail(n)));
    // This removes the POP3 trace file so the text checked below comes from this run alone.
    QFile::remove(data->dataPath() + "/debug/tracepop.log");
    data->configure(mailbox("POP3", false));
    ASSERT_EQ(run(&counters), RunEnd::Finished);
    EXPECT_EQ(counters.unprocessed, 1000);
    EXPECT_EQ(server->messageCount(), 10);
    const QString popTrace = data->traceText();
    // POP3 asks LIST and UIDL per message, up to 1000. A bare LIST or UIDL would list all 1010.
    EXPECT_TRUE(popTrace.contains("> LIST 1000\r\n") && popTrace.contains("> UIDL 1000\r\n"));
    EXPECT_FALSE(popTrace.contains("> LIST 1001\r\n") || popTrace.contains("> LIST\r\n") ||
                 popTrace.contains("> UIDL\r\n"));
    // The third run handles the 10 left over and empties the mailbox.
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
    // The order matters: the wrong-password run must leave the report in place, and then the
    // second run handles it.
    for (const auto& [name, password, arguments, lastStatus, exitStatus] : cases) {
        SCOPED_TRACE(name);
        MailsiftData::Mailbox settings = mailbox("POP3", true);
        if (password)
            settings.password = password;
        data->configure(settings);
        QProcess program;
        program.setProcessEnvironment(QProcessEnvironment::systemEnvironment());
        // This runs the built program in a separate process, passing the "d" argument only when
        // the case gives one.
        program.start(QStringLiteral(PV_PROGRAM_DIR) + "/mailsift",
                      QString(arguments).isEmpty() ? QStringList() : QStringList{arguments});
        // The wait is capped at 60 seconds; a run that does not end by itself fails here.
        ASSERT_TRUE(program.waitForFinished(60000));
        EXPECT_EQ(program.exitCode(), exitStatus);
        EXPECT_TRUE(QFile::exists(data->dataPath() + "/mailsift.txt"));
        EXPECT_TRUE(data->statusText().endsWith(QString(" - ") + lastStatus + "\r\n"));
    }
    // The failed log-in is traced even without debug mode; the second run did the work.
    EXPECT_TRUE(data->traceText().contains("-POP login failed: "));
    // The hard bounce was recorded by the second case's run, which also emptied the mailbox.
    EXPECT_FALSE(data->bounceDate("News", ids[0]).isEmpty());
    EXPECT_EQ(server->messageCount(), 0);
}

} // namespace

namespace {

// A second IMAP client on the same mailbox, one command at a time.
class SecondClient
{
public:
    SecondClient(quint16 port, const QString& user, const QString& password)
    {
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
        // The steps short-circuit: failing to connect, no greeting, a refused LOGIN or a refused
        // SELECT each leaves m_ok false, and that is reported by isReady.
        m_ok = m_socket.waitForConnected(10000) && readUntil("* OK") &&
               command("LOGIN \"" + user.toUtf8() + "\" \"" + password.toUtf8() + '"') && command("SELECT INBOX");
    }

    // Sends the command and reads up to its tagged reply: true for OK.
    bool command(const QByteArray& line)
    {
        // Tags run c1, c2 and so on, so LOGIN is c1 and SELECT is c2. The reply is only accepted
        // when it starts with this same tag followed by " OK".
        const QByteArray tag = "c" + QByteArray::number(++m_tag);
        m_socket.write(tag + ' ' + line + "\r\n");
        return m_socket.waitForBytesWritten(10000) && readUntil(tag + " OK");
    }

    bool isReady() const { return m_ok; }

private:
    // Reads lines until one starts with `start` (true) or a tagged refusal or silence (false).
    bool readUntil(const QByteArray& start)
    {
        for (;;) {
            // If no full line arrives within 10 seconds, the read ends as false.
            while (!m_socket.canReadLine()) {
                if (!m_socket.waitForReadyRead(10000))
                    return false;
            }
            const QByteArray line = m_socket.readLine();
            if (line.startsWith(start))
                return true;
            // Only a line starting with this client's "c" tag and containing NO or BAD counts as a
            // refusal. Untagged lines are skipped.
            if (line.startsWith("c") && (line.contains(" NO ") || line.contains(" BAD ")))
                return false;
        }
    }

    QTcpSocket m_socket;
    int m_tag = 0;
    bool m_ok = false;
};

} // namespace

// Another client flags messages after the check's SELECT: dovecot tells of it among the listing's
// lines, which changes nothing the check knows of those messages. Each is read and deleted.
TEST_F(MailsiftDovecot, flagsAnotherClientSetsAfterSelectHideNoMessage)
{
    ASSERT_NO_FATAL_FAILURE(startServer());
    for (int k = 1; k <= 4; ++k)
        ASSERT_TRUE(server->addMessage(OtherMail(k)));
    mail::MailboxAccount account;
    account.host = QStringLiteral("localhost");
    account.port = server->imapPort();
    account.user = server->user();
    account.password = server->password();
    account.connectTimeoutSeconds = 10;
    account.idleTimeoutSeconds = 10;
    std::unique_ptr<SecondClient> other;
    bool acted = false;
    // Right after the SELECT's reply, before the listing is asked for.
    auto box = mail::makeImapMailbox(account, [&](const QString& line) {
        // The acted flag makes the second client act once, on the SELECT's tagged OK [READ-WRITE],
        // before the check lists the messages.
        if (acted || !line.startsWith(QLatin1String("< ")) || !line.contains(QLatin1String(" OK [READ-WRITE]")))
            return;
        acted = true;
        other = std::make_unique<SecondClient>(server->imapPort(), server->user(), server->password());
        EXPECT_TRUE(other->isReady());
        // Message 2 gets \Seen and message 4 gets \Deleted from the other session. Dovecot then
        // reports these flag changes to the check as untagged lines.
        EXPECT_TRUE(other->command("STORE 2 +FLAGS (\\Seen)"));
        EXPECT_TRUE(other->command("STORE 4 +FLAGS (\\Deleted)"));
    });
    mail::MailboxError error;
    ASSERT_TRUE(box->login(&error)) << error.text.toStdString();
    ASSERT_TRUE(box->openFolder(QString(), &error)) << error.text.toStdString();
    ASSERT_TRUE(acted);
    // The count of 4 comes from the SELECT, which happened before the other client's changes.
    ASSERT_EQ(box->messageCount(), 4);
    // All four messages are asked for ahead of time, so the flag reports arrive among those
    // replies.
    box->fetchAhead(1, 4);
    for (int n = 1; n <= 4; ++n) {
        const std::optional<QByteArray> message = box->fetch(n, &error);
        ASSERT_TRUE(message.has_value()) << n << ": " << error.text.toStdString();
        EXPECT_TRUE(message->contains("Subject: Lunch " + QByteArray::number(n) + "\r\n")) << n;
        // Message 4 was already flagged \Deleted by the other client, but it must still be fetched
        // and removed like the others.
        EXPECT_TRUE(box->remove(n, &error)) << error.text.toStdString();
    }
    // The close must succeed and leave the mailbox empty, including message 2, which the other
    // client flagged \Seen.
    EXPECT_TRUE(box->close(&error)) << error.text.toStdString();
    EXPECT_EQ(server->messageCount(), 0) << server->logText().toStdString();
}
