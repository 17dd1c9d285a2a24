// Which messages a check deletes when the mailbox changes between its sessions: a message is deleted
// by its identity (POP3 UIDL, IMAP4 UID), only when the check read it, and one it cannot tell apart
// from another stays and is named.
#include "fixtures/ScriptedMailbox.h"
#include "platform/mail/Mailbox.h"

#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using Message = ScriptedMailbox::Message;

// Message k: its own subject, so the server's records say which message went.
QByteArray textOf(int k, qsizetype size = 200)
{
    QByteArray text = "From: someone@example.org\r\nSubject: m" + QByteArray::number(k) + "\r\n\r\n";
    while (text.size() + 80 <= size)
        text += QByteArray(78, 'x') + "\r\n";
    return text;
}

Message plain(int k)
{
    Message message;
    message.text = textOf(k);
    return message;
}

// Sent at 80 KB, announced as 100 bytes: the session cuts it off and goes on in a new one.
Message lying(int k)
{
    Message message;
    message.text = textOf(k, 80 * 1024);
    message.announced = 100;
    return message;
}

// Announced as 448 bytes, sent without one.
Message empty()
{
    Message message;
    message.announced = 448;
    return message;
}

// What one check did: the messages it read and removed, and those it named as staying, by the
// numbers the check gave them.
struct Check
{
    std::map<int, QByteArray> handled;
    std::map<int, QString> named;
    bool lost = false;
};

// A check as the reader makes it: every message read is handled and removed, one that cannot be
// read is named, and the close names those it could not delete.
Check check(const ScriptedMailbox& server, bool imap)
{
    mail::MailboxAccount account;
    account.host = QStringLiteral("127.0.0.1");
    account.port = server.port();
    account.user = QStringLiteral("user");
    account.password = QStringLiteral("secret");
    account.connectTimeoutSeconds = 10;
    account.idleTimeoutSeconds = 10;
    auto box = imap ? mail::makeImapMailbox(account) : mail::makePop3Mailbox(account);
    Check result;
    mail::MailboxError error;
    if (!box->login(&error) || !box->openFolder({}, &error)) {
        ADD_FAILURE() << error.text.toStdString();
        result.lost = true;
        return result;
    }
    const int count = box->messageCount();
    if (count > 0)
        box->fetchAhead(1, count);
    for (int n = 1; n <= count; ++n) {
        const std::optional<QByteArray> message = box->fetch(n, &error);
        if (message) {
            result.handled[n] = *message;
            EXPECT_TRUE(box->remove(n, &error)) << error.text.toStdString();
            if (n < count)
                box->fetchAhead(n + 1, count);
        } else if (error.failure == mail::MailboxFailure::Unreadable) {
            result.named[n] = error.text;
        } else {
            result.lost = true;
            break;
        }
    }
    if (!box->close(&error)) {
        for (const auto& [n, why] : error.kept) {
            EXPECT_TRUE(result.handled.count(n)) << n;
            result.named[n] = why;
        }
    }
    return result;
}

// A message as a failure names it: its subject ("m3").
std::string label(const QByteArray& text)
{
    const qsizetype at = text.indexOf("Subject: ");
    return at < 0 ? std::string("(empty)") : text.mid(at + 9, text.indexOf('\r', at) - at - 9).toStdString();
}

// The subjects of `texts`, in order.
std::vector<std::string> labels(const QList<QByteArray>& texts)
{
    std::vector<std::string> names;
    for (const QByteArray& text : texts)
        names.push_back(label(text));
    std::sort(names.begin(), names.end());
    return names;
}

// The messages of `texts` by the numbers given (from 1).
QList<QByteArray> pick(const QList<QByteArray>& texts, const QList<int>& numbers)
{
    QList<QByteArray> picked;
    for (const int n : numbers)
        picked << texts.at(n - 1);
    return picked;
}

// Each row: a mailbox, what changes before the check's later sessions, and what the server deletes.
TEST(MailboxIdentity, deletesOnlyWhatTheCheckReadByItsIdentity)
{
    const QByteArray dsn = "From: MAILER-DAEMON\r\nSubject: Undelivered\r\n\r\nbounced: a@example.org\r\n";
    const struct
    {
        const char* name;
        bool pop3;
        QList<Message> messages;
        std::function<void(ScriptedMailbox&, int session)> between; // before session 2, 3, ...
        QList<int> deleted; // by their first numbers
        QList<int> named;
        QList<int> namedByPop3; // where POP3 names more (it cannot tell a message gone from one renamed)
    } rows[] = {
        {"the last message cut, another client's expunge before the new session",
         true,
         {plain(1), plain(2), plain(3), plain(4), plain(5), lying(6)},
         [](ScriptedMailbox& server, int) { server.expungeByAnother(1); },
         {2, 3, 4, 5},
         {6},
         {1, 6}},
        {"every third message cut, the order reversed at each new session",
         true,
         {plain(1), plain(2), lying(3), plain(4), plain(5), lying(6), plain(7), plain(8), lying(9)},
         [](ScriptedMailbox& server, int) { server.reverse(); },
         {1, 2, 4, 5, 7, 8},
         {3, 6, 9},
         {3, 6, 9}},
        {"one ID for two messages", true, {plain(1), plain(2), plain(3), plain(4)}, {}, {2, 3}, {1, 4}, {1, 4}},
        {"one ID for a handled message and an unread one after a cut, the order reversed",
         true,
         {plain(1), plain(2), lying(3), plain(4), plain(5)},
         [](ScriptedMailbox& server, int) {
             server.reverse(); // 5 4 3 2 1
             server.shareId(2, 5); // the fourth gets the first's
         },
         {2, 5},
         {1, 3, 4},
         {1, 3, 4}},
        {"the header literal after BODY[] \"\"", false, {plain(1), plain(2)}, {}, {2}, {1}, {}},
        {"a header literal before BODY[]", false, {plain(1), plain(2)}, {}, {1, 2}, {}, {}},
        // One bound in both, counted from the body's first byte: 448 + 224 + 65,536.
        {"a body of 100 KB announced as 448 bytes", true, {plain(1), plain(2), plain(3)}, {}, {1, 3}, {2}, {2}},
        {"an empty body for a message announced with bytes", true, {plain(1), empty(), plain(3)}, {}, {1, 3}, {2}, {2}},
    };
    for (const auto& row : rows) {
        for (const bool imap : {false, true}) {
            if (!imap && !row.pop3)
                continue;
            SCOPED_TRACE(std::string(row.name) + (imap ? " (IMAP4)" : " (POP3)"));
            ScriptedMailbox server(imap);
            ASSERT_NE(server.port(), 0);
            QList<Message> messages = row.messages;
            if (QByteArrayView(row.name).contains("after BODY[]"))
                messages[0].imapItems = "BODY[] \"\" BODY[HEADER] {" + QByteArray::number(dsn.size()) + "}\r\n" + dsn;
            if (QByteArrayView(row.name).contains("before BODY[]"))
                messages[0].imapItems = "UID 1 BODY[HEADER] {2}\r\nab BODY[] {" +
                                        QByteArray::number(messages[0].text.size()) + "}\r\n" + messages[0].text;
            if (QByteArrayView(row.name).contains("100 KB")) {
                messages[1].text = textOf(2, 100 * 1024);
                messages[1].announced = 448;
            }
            server.setMessages(messages);
            if (QByteArrayView(row.name) == "one ID for two messages")
                server.shareId(4, 1);
            if (row.between) {
                server.setBeforeSession([&](int session) {
                    if (session > 1)
                        row.between(server, session);
                });
            }
            const QList<QByteArray> before = server.messages();

            const Check result = check(server, imap);
            EXPECT_FALSE(result.lost);
            EXPECT_EQ(labels(server.deleted()), labels(pick(before, row.deleted)));
            const QList<int> named = imap ? row.named : row.namedByPop3;
            QList<int> namedNow;
            for (const auto& [n, why] : result.named)
                namedNow << n;
            EXPECT_EQ(namedNow, named);
            if (QByteArrayView(row.name).contains("100 KB")) {
                const QString why = result.named.count(2) ? result.named.at(2) : QString();
                EXPECT_TRUE(
                    why.contains(imap ? "bytes for a message it announced as 448" : "sent more than 66,208 bytes"))
                    << why.toStdString();
            }
            // Each message read is the one its number stood for.
            for (const auto& [n, text] : result.handled)
                EXPECT_EQ(label(text), label(before.at(n - 1))) << n;
        }
    }
}

// Another client's expunge told after the lines of the new session's UID FETCH moves the numbers
// of the messages after it: each message read is the one its number stood for.
TEST(MailboxIdentity, anExpungeToldInTheNewSessionsListingMovesTheNumbers)
{
    ScriptedMailbox* mailbox = nullptr;
    ScriptedMailbox server(
        true, [&](const QByteArray& command, const QByteArray& tag, int, const ScriptedMailbox::Say& say) {
            if (!command.startsWith("UID FETCH"))
                return false;
            mailbox->expungeByAnother(1);
            return say("* 1 FETCH (UID 1)\r\n* 2 FETCH (UID 2)\r\n* 3 FETCH (UID 3)\r\n* 4 FETCH (UID 4)\r\n"
                       "* 1 EXPUNGE\r\n" +
                       tag + " OK done\r\n");
        });
    mailbox = &server;
    ASSERT_NE(server.port(), 0);
    server.setMessages({plain(1), lying(2), plain(3), plain(4)});
    const QList<QByteArray> before = server.messages();

    const Check result = check(server, true);
    EXPECT_FALSE(result.lost);
    for (const auto& [n, text] : result.handled)
        EXPECT_EQ(label(text), label(before.at(n - 1))) << n;
    EXPECT_EQ(result.handled.size(), 3u);
    EXPECT_EQ(labels(server.deleted()), labels(pick(before, {3, 4})));
    EXPECT_EQ(labels(server.messages()), labels(pick(before, {2})));
}

// Fixed seeds, each drawing what happens between sessions: cuts (lying sizes), reorders, another
// client's expunges, IDs changed or given twice, empty bodies, new messages in front or behind. After
// every check the server deleted only messages the check read, each message read is deleted or
// named, and a message is read again by a later check only when it was named.
TEST(MailboxIdentity, whatEveryCheckDeletesItRead)
{
    for (const bool imap : {false, true}) {
        for (const quint32 seed : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 10u}) {
            SCOPED_TRACE(QStringLiteral("seed %1 %2").arg(seed).arg(imap ? "IMAP4" : "POP3").toStdString());
            std::mt19937 random(seed);
            const auto chance = [&](int percent) { return int(random() % 100) < percent; };
            int made = 0;
            const auto newMessage = [&] {
                ++made;
                if (chance(20))
                    return lying(made);
                if (chance(10))
                    return empty();
                return plain(made);
            };
            ScriptedMailbox server(imap);
            ASSERT_NE(server.port(), 0);
            // Every other seed without UIDPLUS: the close expunges with EXPUNGE.
            server.setUidPlus(seed % 2 == 0);
            QList<Message> first;
            for (int k = 0; k < 12; ++k)
                first << newMessage();
            server.setMessages(first);
            // One to three changes, each drawn.
            const auto change = [&] {
                for (int events = 1 + int(random() % 3); events > 0; --events) {
                    const int count = server.messageCount();
                    switch (random() % 6) {
                    case 0:
                        server.reverse();
                        break;
                    case 1:
                        server.shuffle(random());
                        break;
                    case 2: {
                        // Never a message whose ID another has: the number meant for it would find
                        // that other, a fault no client can see.
                        const int n = 1 + int(random() % quint32(qMax(1, count)));
                        if (count > 0 && server.holdersOfId(n) == 1)
                            server.expungeByAnother(n);
                        break;
                    }
                    case 3:
                        server.add({newMessage()}, chance(50));
                        break;
                    case 4:
                        server.renewIds();
                        break;
                    default:
                        // A new message given the ID of one the mailbox holds.
                        if (count > 0) {
                            server.add({newMessage()}, true);
                            server.shareId(1, 2 + int(random() % quint32(count)));
                        }
                        break;
                    }
                }
            };
            std::atomic<int> sessions{0};
            std::atomic<int> firstOfCheck{1};
            std::mutex drawing; // the hook draws on the server's thread
            server.setBeforeSession([&](int session) {
                sessions = session;
                if (session > firstOfCheck) {
                    const std::lock_guard lock(drawing);
                    change();
                }
            });
            std::set<QByteArray> readUnnamed; // read by an earlier check and not named there
            for (int round = 0; round < 4; ++round) {
                SCOPED_TRACE(round);
                if (round > 0) {
                    const std::lock_guard lock(drawing);
                    change();
                }
                firstOfCheck = sessions + 1;
                const QList<QByteArray> before = server.messages();
                const qsizetype deletedBefore = server.deleted().size();

                const Check result = check(server, imap);
                const QList<QByteArray> after = server.messages();
                std::set<QByteArray> read;
                for (const auto& [n, text] : result.handled) {
                    EXPECT_EQ(label(text), label(before.at(n - 1)))
                        << "message " << n << " is not the one its number stood for";
                    EXPECT_TRUE(read.insert(text).second) << "read twice: " << label(text);
                    EXPECT_FALSE(readUnnamed.count(text)) << "read again, never named: " << label(text);
                    if (!result.named.count(n)) {
                        EXPECT_FALSE(after.contains(text)) << "read, neither deleted nor named: " << label(text);
                        readUnnamed.insert(text);
                    }
                }
                for (const QByteArray& gone : server.deleted().mid(deletedBefore))
                    EXPECT_TRUE(read.count(gone)) << "deleted unread: " << label(gone);
            }
        }
    }
}

} // namespace
