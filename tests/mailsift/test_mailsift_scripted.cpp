// mailsift against a scripted POP3/IMAP4 server holding a real mailbox: what a check does with a
// server that sends what it was not asked for, lies about a size, refuses a message, trickles one,
// or holds more messages than a check handles.
#include "FakeMailbox.h"
#include "MailsiftData.h"
#include "fixtures/ScriptedMailbox.h"
#include "mailsift/ReaderRun.h"
#include "support/TestHome.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace mailsift;

namespace {

// A message of exactly `size` bytes, lines of text ended by CR LF.
QByteArray messageOfSize(qsizetype size)
{
    QByteArray text = "From: Colleague\r\nSubject: Long one\r\n\r\n";
    while (text.size() + 80 <= size)
        text += QByteArray(78, 'x') + "\r\n";
    return text + QByteArray(size - text.size() - 2, 'y') + "\r\n";
}

// How many messages the status leaves said to stay: a message said to stay and then named as no
// longer in the mailbox went after all.
qsizetype saidToStay(const QString& status)
{
    static const QRegularExpression said(QStringLiteral("message #(\\d+) (stays in|is no longer in) the mailbox"));
    std::map<int, bool> stays;
    for (auto match = said.globalMatch(status); match.hasNext();) {
        const QRegularExpressionMatch one = match.next();
        stays[one.captured(1).toInt()] = one.captured(2) == QLatin1String("stays in");
    }
    return std::count_if(stays.cbegin(), stays.cend(), [](const auto& entry) { return entry.second; });
}

ScriptedMailbox::Message plain(const QByteArray& text)
{
    ScriptedMailbox::Message message;
    message.text = text;
    return message;
}

class MailsiftScripted : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        data = std::make_unique<MailsiftData>(home.path() + "/data");
        ASSERT_TRUE(data->isValid()) << data->errorString().toStdString();
    }

    // How the session's deadlines are set for a row; short, so that a row ends in seconds.
    struct Deadlines
    {
        int connectSeconds = 10;
        int leastRateAfterSeconds = 60;
        qint64 leastBytesPerSecond = 64 * 1024;
    };

    // One check of the server's mailbox; its exit status.
    int check(const ScriptedMailbox& server, bool imap, const Deadlines& deadlines)
    {
        MailsiftData::Mailbox settings;
        settings.serverType = imap ? QStringLiteral("IMAP4") : QStringLiteral("POP3");
        settings.server = QStringLiteral("127.0.0.1:%1").arg(server.port());
        settings.user = QStringLiteral("box");
        settings.password = QStringLiteral("pw");
        data->configure(settings);
        QFile::remove(data->dataPath() + QStringLiteral("/debug/tracepop.log"));
        ReaderEnvironment environment;
        environment.dataPath = data->dataPath();
        environment.examiner = &examiner;
        environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
        environment.mailboxFactory =
            [deadlines](const QString& type, const mail::MailboxAccount& account, mail::TraceFunction transcript) {
                mail::MailboxAccount shortened = account;
                shortened.connectTimeoutSeconds = deadlines.connectSeconds;
                shortened.idleTimeoutSeconds = 2;
                shortened.leastRateAfterSeconds = deadlines.leastRateAfterSeconds;
                shortened.leastBytesPerSecond = deadlines.leastBytesPerSecond;
                return RealMailboxFactory()(type, shortened, std::move(transcript));
            };
        ReaderRun reader(environment);
        reader.execute();
        const int status = reader.exitStatus();
        reader.unload();
        return status;
    }

    std::unique_ptr<MailsiftData> data;
    FakeExaminer examiner;
};

// Each row: a mailbox, the server's hostile turn, and what the check says and leaves.
TEST_F(MailsiftScripted, everyMessageIsCheckedToItsEnd)
{
    using Say = ScriptedMailbox::Say;
    // Made before the rows run, so that the server sends them at once whatever the load.
    const QByteArray fiftyMegabytes(50 * 1000 * 1000, 'u');
    const QByteArray lyingLow = messageOfSize(301446);
    // Endless bodies of messages nobody asked for, each of 50 MB.
    const auto unasked = [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
        if (!c.contains("BODY.PEEK[]"))
            return false;
        for (int n = 100001;
             say("* " + QByteArray::number(n) + " FETCH (BODY[] {50000000}\r\n") && say(fiftyMegabytes) && say(")\r\n");
             ++n) {
        }
        return true;
    };
    // A byte every 100 ms after the start of the message, until the client goes.
    const auto trickle = [](const Say& say, const QByteArray& start) {
        if (say(start)) {
            while (say("x"))
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return true;
    };
    const struct
    {
        const char* name;
        bool pop3;
        bool imap;
        std::function<void(ScriptedMailbox&)> mailbox;
        ScriptedMailbox::Hostile pop3Server;
        ScriptedMailbox::Hostile imapServer;
        Deadlines deadlines;
        int exitStatus;
        const char* pop3Says; // a status line holds it
        const char* imapSays;
        QList<int> left; // the messages the mailbox keeps, by their first numbers; -1: every one
        const char* nextCheckSays; // the next check of what is left says this ("" when no next check)
        int mostStores = 0; // IMAP4: the check sends at most this many UID STOREs (0: any number)
    } rows[] = {
        {"bodies of messages never asked for, without end",
         false,
         true,
         {},
         {},
         unasked,
         {},
         1,
         "",
         "which was not asked for, so the connection was dropped",
         {-1},
         ""},
        {"a message sent larger than announced",
         true,
         true,
         [&](ScriptedMailbox& server) {
             ScriptedMailbox::Message low = plain(lyingLow);
             low.announced = 1000;
             server.setMessages({plain(OtherMail(1)), low, plain(OtherMail(3))});
         },
         {},
         {},
         {},
         0,
         "message #2 stays in the mailbox: the server sent more than 67,036 bytes for a message it announced as 1,000",
         "message #2 stays in the mailbox: the server sent 301,446 bytes for a message it announced as 1,000",
         {2},
         "message #1 stays in the mailbox: the server sent "},
        // Read ahead no further than 256 messages, the check has sent the DELEs of the first ones when
        // message 550 comes: the new session sends them again.
        {"a message sent larger than announced, after the deletions of others went",
         true,
         true,
         [&](ScriptedMailbox& server) {
             QList<ScriptedMailbox::Message> messages;
             for (int n = 1; n <= 600; ++n)
                 messages << plain(OtherMail(n));
             messages[549].text = lyingLow;
             messages[549].announced = 1000;
             server.setMessages(messages);
         },
         {},
         {},
         {},
         0,
         "message #550 stays in the mailbox: the server sent more than 67,036 bytes",
         "message #550 stays in the mailbox: the server sent 301,446 bytes",
         {550},
         ""},
        // The new session after the cut finds the first message's ID on the third too: the first was
        // handled, yet neither is deleted.
        {"an ID given to a handled message and an unread one after a cut",
         true,
         true,
         [&](ScriptedMailbox& server) {
             ScriptedMailbox::Message low = plain(lyingLow);
             low.announced = 1000;
             server.setMessages({plain(OtherMail(1)), low, plain(OtherMail(3))});
             server.setBeforeSession([&server](int session) {
                 if (session == 2)
                     server.shareId(3, 1);
             });
         },
         {},
         {},
         {},
         1,
         "message #1 stays in the mailbox, though handled: the server gives its unique ID (UIDL) to another message "
         "too",
         "message #1 stays in the mailbox, though handled: the server gives its unique ID (UID) to another message too",
         {1, 2, 3},
         ""},
        {"a message the server refuses",
         true,
         true,
         [](ScriptedMailbox& server) {
             ScriptedMailbox::Message refused = plain(OtherMail(2));
             refused.refusal = "message 2 is gone";
             server.setMessages({plain(OtherMail(1)), refused, plain(OtherMail(3))});
         },
         {},
         {},
         {},
         0,
         "message #2 stays in the mailbox: -ERR message 2 is gone",
         "message #2 stays in the mailbox: NO message 2 is gone",
         {2},
         ""},
        {"a message the server sends without its body",
         false,
         true,
         [](ScriptedMailbox& server) {
             ScriptedMailbox::Message bodiless = plain(OtherMail(2));
             bodiless.bodiless = true;
             server.setMessages({plain(OtherMail(1)), bodiless, plain(OtherMail(3))});
         },
         {},
         {},
         {},
         0,
         "",
         "message #2 stays in the mailbox: the server answered FETCH 2 without the message (OK done)",
         {2},
         ""},
        // Another client flags the last message \Deleted after SELECT; the close expunges without
        // UIDPLUS. Each message is read and deleted.
        {"another client's flag after SELECT",
         false,
         true,
         [](ScriptedMailbox& server) {
             server.setMessages({plain(OtherMail(1)), plain(OtherMail(2)), plain(OtherMail(3))});
             server.setUidPlus(false);
             server.setDuring([](int, const QByteArray& command) {
                 ScriptedMailbox::Turn turn;
                 if (command.contains("RFC822.SIZE"))
                     turn.flagged = {3};
                 return turn;
             });
         },
         {},
         {},
         {},
         0,
         "",
         "Email check completed",
         {},
         ""},
        // Only the message the server will not flag stays; the others go.
        {"a flag the server refuses for one message",
         false,
         true,
         [](ScriptedMailbox& server) {
             ScriptedMailbox::Message refused = plain(OtherMail(2));
             refused.deleteRefusal = "not for you";
             server.setMessages({plain(OtherMail(1)), refused, plain(OtherMail(3))});
         },
         {},
         {},
         {},
         1,
         "",
         "message #2 stays in the mailbox, though handled: Weird server reply",
         {2},
         ""},
        // Message #5 is sent past its bound; the new session's listing gives other UIDs than those
        // asked for: the messages handled before are not found, so they may stay.
        {"a new session that lists other UIDs",
         false,
         true,
         [&](ScriptedMailbox& server) {
             QList<ScriptedMailbox::Message> messages;
             for (int n = 1; n <= 8; ++n)
                 messages << plain(OtherMail(n));
             messages[4].text = lyingLow;
             messages[4].announced = 1000;
             server.setMessages(messages);
         },
         {},
         [](const QByteArray& c, const QByteArray& tag, int, const Say& say) {
             if (!c.startsWith("UID FETCH") || !c.contains("RFC822.SIZE"))
                 return false;
             QByteArray lines;
             for (int n = 1; n <= 8; ++n)
                 lines += "* " + QByteArray::number(n) + " FETCH (UID " + QByteArray::number(1100 + n) +
                          " RFC822.SIZE 1000)\r\n";
             return say(lines + tag + " OK done\r\n");
         },
         {},
         1,
         "",
         "messages #1 to #4 may stay in the mailbox, though handled: a new session does not list its UID: another "
         "client may have removed it",
         {-1},
         ""},
        // Every twentieth message's flag or DELE is refused, in words of its own: those 20 stay, the
        // others go in the one check, and the refused sets are halved in a bounded number of STOREs.
        {"20 flags refused of 200",
         true,
         true,
         [](ScriptedMailbox& server) {
             QList<ScriptedMailbox::Message> messages;
             for (int n = 1; n <= 200; ++n) {
                 messages << plain(OtherMail(n));
                 if (n % 10 == 0)
                     messages.last().deleteRefusal = "not for you " + QByteArray::number(n);
             }
             server.setMessages(messages);
         },
         {},
         {},
         {},
         1,
         "message #190 stays in the mailbox, though handled: Weird server reply (-ERR not for you 190)",
         " NO not for you 190)",
         {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180, 190, 200},
         "",
         // About 2·k·log2(n) for k refused among n.
         2 * 20 * 8 + 1},
        // Another client flags #1 \Deleted; the check cannot read it (sent past its bound), and its
        // plain EXPUNGE removes it with the others: said to stay, it is named again as gone.
        {"a message said to stay that the check's own EXPUNGE removes",
         false,
         true,
         [&](ScriptedMailbox& server) {
             ScriptedMailbox::Message low = plain(lyingLow);
             low.announced = 1000;
             server.setMessages({low, plain(OtherMail(2)), plain(OtherMail(3))});
             server.setUidPlus(false);
             server.setDuring([](int, const QByteArray& command) {
                 ScriptedMailbox::Turn turn;
                 if (command.contains("RFC822.SIZE"))
                     turn.flagged = {1};
                 return turn;
             });
         },
         {},
         {},
         {},
         0,
         "",
         "message #1 is no longer in the mailbox: the server's EXPUNGE removed it (another client had marked it "
         "deleted)",
         {},
         ""},
        {"another client's expunge among a FETCH's responses",
         false,
         true,
         [](ScriptedMailbox& server) {
             server.setMessages({plain(OtherMail(1)), plain(OtherMail(2)), plain(OtherMail(3))});
             server.setDuring([](int, const QByteArray& command) {
                 ScriptedMailbox::Turn turn;
                 if (command.contains("BODY.PEEK")) {
                     turn.expunged = {1};
                     turn.inside = true;
                 }
                 return turn;
             });
         },
         {},
         {},
         {},
         0,
         "",
         "Unable to process   : 3",
         {},
         ""},
        // The server carried out the close but its reply was lost: the words say no more than that.
        {"the reply to the close never comes",
         true,
         true,
         [](ScriptedMailbox& server) {
             server.setMessages({plain(OtherMail(1)), plain(OtherMail(2)), plain(OtherMail(3))});
             server.setDuring([](int, const QByteArray& command) {
                 ScriptedMailbox::Turn turn;
                 turn.cut = command.startsWith("QUIT") || command.startsWith("UID EXPUNGE");
                 return turn;
             });
         },
         {},
         {},
         {},
         1,
         "messages #1 to #3 may stay in the mailbox, though handled: the server may have deleted it",
         "messages #1 to #3 may stay in the mailbox, though handled: the server may have deleted it",
         {},
         ""},
        {"a mailbox of 700,000 messages",
         true,
         true,
         [](ScriptedMailbox& server) { server.setGenerated(700000, OtherMail); },
         {},
         {},
         {},
         0,
         "Unable to process   : 1000",
         "Unable to process   : 1000",
         {},
         ""},
        {"a message trickled a byte at a time",
         true,
         true,
         [](ScriptedMailbox& server) {
             ScriptedMailbox::Message large = plain(OtherMail(1));
             large.announced = 63 * 1024 * 1024;
             server.setMessages({large});
         },
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             return c.startsWith("RETR") && trickle(say, "+OK\r\n");
         },
         [&](const QByteArray& c, const QByteArray&, int, const Say& say) {
             return c.contains("BODY.PEEK[]") && trickle(say, "* 1 FETCH (BODY[] {66060288}\r\n");
         },
         {10, 1, 1024},
         1,
         "reply to RETR 1 came slower than 1,024 bytes a second after its first 1 s",
         "reply to FETCH 1 came slower than 1,024 bytes a second after its first 1 s",
         {-1},
         ""},
        {"a BYE in the middle of a fetch",
         false,
         true,
         {},
         {},
         [](const QByteArray& c, const QByteArray&, int, const Say& say) {
             return c.contains("BODY.PEEK[]") && say("* BYE going down for maintenance\r\n");
         },
         {},
         1,
         "",
         "ended the session in its reply to FETCH 1: going down for maintenance",
         {-1},
         ""},
        {"a greeting, then silence",
         true,
         true,
         {},
         [](const QByteArray& c, const QByteArray&, int seen, const Say&) { return c == "CAPA" && seen == 1; },
         [](const QByteArray& c, const QByteArray&, int seen, const Say&) { return c == "CAPABILITY" && seen == 1; },
         {2},
         1,
         "connect failed: The connection was not ready within 2 s; the server had sent +OK ready",
         "connect failed: The connection was not ready within 2 s; the server had sent * OK ready",
         {-1},
         ""},
        // A POP3 message's lines end so too (a dot line among them); an IMAP literal keeps its CR LFs.
        {"lines that end in a bare LF",
         true,
         true,
         [](ScriptedMailbox& server) {
             server.setBareLineFeeds(true);
             server.setMessages({plain(OtherMail(1)), plain(OtherMail(2) + ".\r\n..\r\n.x\r\n"), plain(OtherMail(3))});
         },
         {},
         {},
         {},
         0,
         "Unable to process   : 3",
         "Unable to process   : 3",
         {},
         ""},
        {"a greeting that refuses the session",
         true,
         true,
         [](ScriptedMailbox& server) {
             server.refuseSessions(server.isImap() ? "* BYE server busy, try later" : "-ERR server busy, try later");
         },
         {},
         {},
         {},
         1,
         "POP connect failed: The server refused the session in its greeting (-ERR server busy, try later)",
         "IMAP connect failed: The server refused the session in its greeting (* BYE server busy, try later)",
         {-1},
         ""},
        {"a greeting that says NO",
         false,
         true,
         [](ScriptedMailbox& server) { server.refuseSessions("* NO not now"); },
         {},
         {},
         {},
         1,
         "",
         "IMAP connect failed: The server refused the session in its greeting (* NO not now)",
         {-1},
         ""},
        // Another client expunges message 2 as the check asks for it; the server says so in its own
        // words (dovecot's for POP3), and the other messages go.
        {"a message another client expunged",
         true,
         true,
         [](ScriptedMailbox& server) {
             ScriptedMailbox::Message gone = plain(OtherMail(2));
             gone.refusal = "[EXPUNGEISSUED] Some of the requested messages no longer exist";
             server.setMessages({plain(OtherMail(1)), gone, plain(OtherMail(3))});
             server.setDuring([&server](int, const QByteArray& command) {
                 ScriptedMailbox::Turn turn;
                 if (command == "RETR 2")
                     server.expungeByAnother(2);
                 if (command == "FETCH 2 (UID BODY.PEEK[])")
                     turn.expunged = {2};
                 return turn;
             });
         },
         [](const QByteArray& c, const QByteArray&, int, const Say& say) {
             return c == "RETR 2" && say("-ERR Message 2 expunged.\r\n");
         },
         {},
         {},
         0,
         "message #2 is no longer in the mailbox: -ERR Message 2 expunged.",
         "message #2 is no longer in the mailbox: NO [EXPUNGEISSUED] Some of the requested messages no longer exist",
         {},
         ""},
        // Read and handled, then expunged by another client before its DELE: the check went well.
        {"a handled message another client expunged before its deletion",
         true,
         false,
         [](ScriptedMailbox& server) {
             ScriptedMailbox::Message gone = plain(OtherMail(2));
             gone.deleteRefusal = "Message 2 expunged.";
             server.setMessages({plain(OtherMail(1)), gone, plain(OtherMail(3))});
             server.setDuring([&server](int, const QByteArray& command) {
                 if (command == "DELE 2")
                     server.expungeByAnother(2);
                 return ScriptedMailbox::Turn{};
             });
         },
         {},
         {},
         {},
         0,
         "message #2 is no longer in the mailbox: -ERR Message 2 expunged.",
         "",
         {},
         ""},
        // Another client expunges #2 as the listing comes and #3 among the first FETCH's responses,
        // each told with "* 2 EXPUNGE" before the check comes to it: both are gone, not staying.
        {"messages an expunge told of before the check came to them",
         false,
         true,
         [](ScriptedMailbox& server) {
             server.setMessages({plain(OtherMail(1)), plain(OtherMail(2)), plain(OtherMail(3)), plain(OtherMail(4))});
             server.setDuring([fetched = std::make_shared<std::atomic<int>>(0)](int, const QByteArray& command) {
                 ScriptedMailbox::Turn turn;
                 if (command.contains("RFC822.SIZE") || (command.contains("BODY.PEEK") && !fetched->exchange(1))) {
                     turn.expunged = {2};
                     turn.inside = true;
                 }
                 return turn;
             });
         },
         {},
         {},
         {},
         0,
         "",
         "message #3 is no longer in the mailbox: the server reported it expunged",
         {},
         ""},
        // Read and handled, then expunged by another client before its flag: the server refuses
        // every STORE of its UID as expunged, and the check went well.
        {"a handled message whose flag the server refuses as expunged",
         false,
         true,
         [](ScriptedMailbox& server) {
             server.setMessages({plain(OtherMail(1)), plain(OtherMail(2)), plain(OtherMail(3))});
             server.setDuring([&server, gone = std::make_shared<std::atomic<int>>(0)](int, const QByteArray& command) {
                 if (command.startsWith("UID STORE") && !gone->exchange(1))
                     server.expungeByAnother(2);
                 return ScriptedMailbox::Turn{};
             });
         },
         {},
         [](const QByteArray& c, const QByteArray& tag, int, const Say& say) {
             if (!c.startsWith("UID STORE"))
                 return false;
             for (const QByteArray& range : c.split(' ').at(2).split(',')) {
                 const QList<QByteArray> ends = range.split(':');
                 if (ends.constFirst().toInt() <= 2 && ends.constLast().toInt() >= 2)
                     return say(tag + " NO [EXPUNGEISSUED] Some of the requested messages no longer exist\r\n");
             }
             return false;
         },
         {},
         0,
         "",
         "message #2 is no longer in the mailbox: NO [EXPUNGEISSUED] Some of the requested messages no longer exist",
         {},
         ""},
        // The same, the server's refusals in other words, the first telling "* 2 EXPUNGE".
        {"a handled message whose refused flag's reply tells its expunge",
         false,
         true,
         [](ScriptedMailbox& server) {
             server.setMessages({plain(OtherMail(1)), plain(OtherMail(2)), plain(OtherMail(3))});
             server.setDuring([&server, gone = std::make_shared<std::atomic<int>>(0)](int, const QByteArray& command) {
                 if (command.startsWith("UID STORE") && !gone->exchange(1))
                     server.expungeByAnother(2);
                 return ScriptedMailbox::Turn{};
             });
         },
         {},
         [told =
              std::make_shared<std::atomic<int>>(0)](const QByteArray& c, const QByteArray& tag, int, const Say& say) {
             if (!c.startsWith("UID STORE"))
                 return false;
             for (const QByteArray& range : c.split(' ').at(2).split(',')) {
                 const QList<QByteArray> ends = range.split(':');
                 if (ends.constFirst().toInt() <= 2 && ends.constLast().toInt() >= 2)
                     return say((told->exchange(1) ? QByteArray() : QByteArray("* 2 EXPUNGE\r\n")) + tag +
                                " NO not now\r\n");
             }
             return false;
         },
         {},
         0,
         "",
         "message #2 is no longer in the mailbox: the server reported it expunged",
         {},
         ""},
    };
    for (const auto& row : rows) {
        for (const bool imap : {false, true}) {
            if (!(imap ? row.imap : row.pop3))
                continue;
            SCOPED_TRACE(std::string(row.name) + (imap ? " (IMAP4)" : " (POP3)"));
            ScriptedMailbox server(imap, imap ? row.imapServer : row.pop3Server);
            ASSERT_NE(server.port(), 0);
            if (row.mailbox)
                row.mailbox(server);
            else
                server.setMessages({plain(OtherMail(1)), plain(OtherMail(2)), plain(OtherMail(3))});
            const int count = server.messageCount();
            const QList<QByteArray> before = count <= 600 ? server.messages() : QList<QByteArray>();

            EXPECT_EQ(check(server, imap, row.deadlines), row.exitStatus);
            const QString status = data->statusText();
            const QString trace = data->traceText();
            EXPECT_TRUE(status.contains(QLatin1String(imap ? row.imapSays : row.pop3Says))) << status.toStdString();
            // A message never read is named, not written off; a failure is said once.
            EXPECT_FALSE(trace.contains("Bad email format or procedure")) << trace.toStdString();
            EXPECT_LE(status.count("Connection to the mail server lost"), 1);
            EXPECT_FALSE(status.contains("Closing the mailbox failed")) << status.toStdString();
            // A check that ends with exit 1 is never called completed.
            EXPECT_EQ(status.contains("Email check completed"), row.exitStatus == 0) << status.toStdString();
            EXPECT_EQ(status.contains("Email check ended on an error"), row.exitStatus == 1) << status.toStdString();
            if (row.left == QList<int>{-1}) {
                EXPECT_EQ(server.messageCount(), count);
                EXPECT_FALSE(server.deleteAsked());
            } else if (count <= 600) {
                QList<QByteArray> expected;
                for (const int n : row.left)
                    expected << before.at(n - 1);
                EXPECT_EQ(server.messages(), expected);
                // Named once: in the status, and in the trace even though the check is not traced; a
                // message said to stay that went after all is named again as gone.
                EXPECT_EQ(saidToStay(status), row.left.size()) << status.toStdString();
                if (!row.left.isEmpty()) {
                    EXPECT_TRUE(trace.contains(QLatin1String(imap ? row.imapSays : row.pop3Says)));
                }
            } else {
                // Only the messages of the check were listed, and the first 1,000 handled.
                EXPECT_EQ(server.messageCount(), count - 1000);
                const QList<QByteArray> commands = server.commands();
                EXPECT_FALSE(commands.contains("LIST") || commands.contains("UIDL") || commands.contains("LIST 1001"));
                if (imap) {
                    EXPECT_TRUE(commands.contains("FETCH 1:1000 (UID RFC822.SIZE)"));
                }
                for (const QByteArray& command : commands)
                    EXPECT_FALSE(command.contains("1001") || command.contains("700000")) << command.toStdString();
            }
            if (imap && row.mostStores > 0) {
                const QList<QByteArray> commands = server.commands();
                const auto stores = std::count_if(commands.cbegin(), commands.cend(), [](const QByteArray& command) {
                    return command.startsWith("UID STORE");
                });
                EXPECT_LE(stores, row.mostStores);
            }
            if (imap && QByteArrayView(row.name).contains("never asked for")) {
                // Not one of the 50 MB bodies was read (what the sockets held counts too).
                EXPECT_LT(server.bytesSent(), 50 * 1000 * 1000);
            }
            if (*row.nextCheckSays) {
                const QList<QByteArray> left = server.messages();
                EXPECT_EQ(check(server, imap, row.deadlines), 0);
                EXPECT_TRUE(data->statusText().contains(QLatin1String(row.nextCheckSays)))
                    << data->statusText().toStdString();
                EXPECT_EQ(server.messages(), left);
            }
        }
    }
}

} // namespace
