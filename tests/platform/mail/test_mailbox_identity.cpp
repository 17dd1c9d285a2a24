// Which messages a check deletes when the mailbox changes between its sessions: a message is deleted
// by its identity (POP3 UIDL, IMAP4 UID), only when the check read it, and one it cannot tell apart
// from another stays and is named.
#include "ScriptedAccount.h"
#include "fixtures/ScriptedMailbox.h"
#include "platform/mail/Mailbox.h"
#include "platform/mail/ReadAheadMailbox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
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

// Message k of `size` bytes or so.
Message sized(int k, qsizetype size)
{
    Message message;
    message.text = textOf(k, size);
    return message;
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
// numbers the check gave them; of those named, the ones it may have deleted after all, the ones
// the server says are gone, and the ones its close's expunge took (true: surely) though not removed.
struct Check
{
    std::map<int, QByteArray> handled;
    std::map<int, QString> named;
    std::set<int> mayBeGone;
    std::set<int> gone;
    std::map<int, bool> taken;
    bool lost = false;
};

// A check as the reader makes it: every message read is handled and removed, one that cannot be
// read is named, and the close names those it could not delete. `readAhead`: read on a thread of
// its own, as the reader does; `beforeRemove` runs before each removal.
Check check(const ScriptedMailbox& server,
            bool imap,
            bool readAhead = false,
            const std::function<void()>& beforeRemove = {})
{
    const mail::MailboxAccount account = scriptedAccount(server.port(), 10);
    std::unique_ptr<mail::Mailbox> box = imap ? mail::makeImapMailbox(account) : mail::makePop3Mailbox(account);
    if (readAhead)
        box = std::make_unique<mail::ReadAheadMailbox>(std::move(box));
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
            if (beforeRemove)
                beforeRemove();
            // A session that broke refuses the removal: the message is named.
            if (!box->remove(n, &error)) {
                EXPECT_EQ(error.failure, mail::MailboxFailure::Connect) << error.text.toStdString();
                result.named[n] = error.text;
                result.lost = true;
                break;
            }
            if (n < count)
                box->fetchAhead(n + 1, count);
        } else if (error.failure == mail::MailboxFailure::Unreadable) {
            result.named[n] = error.text;
            EXPECT_TRUE(error.gone.empty() || error.gone == std::set<int>{n}) << n;
            if (error.gone.count(n))
                result.gone.insert(n);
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
        for (const int n : error.mayBeGone)
            EXPECT_TRUE(error.kept.count(n)) << n;
        result.mayBeGone = error.mayBeGone;
        for (const int n : error.gone)
            EXPECT_TRUE(error.kept.count(n)) << n;
        result.gone.insert(error.gone.cbegin(), error.gone.cend());
    }
    for (const auto& [n, taken] : box->takenByClose()) {
        EXPECT_FALSE(result.handled.count(n) && !result.named.count(n)) << n << " removed, and taken";
        result.taken[n] = taken.sure;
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
         {1, 6},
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

// Each row: another client or a server out of step during the check's sessions. Each message read
// is the one its number stood for, and it is deleted or named with words no surer than the check.
TEST(MailboxIdentity, duringASessionEachMessageReadIsDeletedOrNamed)
{
    using Turn = ScriptedMailbox::Turn;
    // At the first command that holds `at`.
    const auto atCommand = [](const char* at, Turn turn) {
        return [at, turn](ScriptedMailbox& server) {
            auto done = std::make_shared<std::atomic<bool>>(false);
            server.setDuring([=](int, const QByteArray& command) {
                if (!command.contains(at) || done->exchange(true))
                    return Turn{};
                return turn;
            });
        };
    };
    const auto eight = [] {
        QList<Message> messages;
        for (int k = 1; k <= 8; ++k)
            messages << plain(k);
        return messages;
    };
    QList<Message> fourBusy = eight(); // #4 the server refuses to send
    fourBusy[3].refusal = "busy";
    Turn flaggedFour;
    flaggedFour.flagged = {4};
    Turn seenFour;
    seenFour.seen = {4};
    Turn firstExpungedInside;
    firstExpungedInside.expunged = {1};
    firstExpungedInside.inside = true;
    Turn fourthExpungedInside;
    fourthExpungedInside.expunged = {4};
    fourthExpungedInside.inside = true;
    Turn cut;
    cut.cut = true;
    const struct
    {
        const char* name;
        bool pop3;
        bool imap;
        bool uidPlus;
        QList<Message> messages;
        std::function<void(ScriptedMailbox&)> setUp;
        QList<int> deleted; // by their first numbers
        QList<int> named;
        QList<int> namedByPop3;
        const char* says; // the words naming the last of them hold this
    } rows[] = {
        {"another client flags #4 \\Deleted after SELECT, no UIDPLUS",
         false,
         true,
         false,
         eight(),
         atCommand("RFC822.SIZE", flaggedFour),
         {1, 2, 3, 4, 5, 6, 7, 8},
         {},
         {},
         ""},
        // The close's plain EXPUNGE takes #4 with the others: said to stay, it is named again as gone.
        {"another client flags #4 \\Deleted after SELECT, the check cannot read it, no UIDPLUS",
         false,
         true,
         false,
         fourBusy,
         atCommand("RFC822.SIZE", flaggedFour),
         {1, 2, 3, 4, 5, 6, 7, 8},
         {4},
         {},
         "busy"},
        // The reply to that EXPUNGE never comes: #4 may be gone, as the others may.
        {"another client flags #4 \\Deleted after SELECT, the check cannot read it, the EXPUNGE's reply never "
         "comes",
         false,
         true,
         false,
         fourBusy,
         [&](ScriptedMailbox& server) {
             server.setDuring(
                 [flagged = std::make_shared<std::atomic<bool>>(false), flaggedFour](int, const QByteArray& command) {
                     Turn turn;
                     if (command.contains("RFC822.SIZE") && !flagged->exchange(true))
                         turn = flaggedFour;
                     turn.cut = command == "EXPUNGE";
                     return turn;
                 });
         },
         {1, 2, 3, 4, 5, 6, 7, 8},
         {1, 2, 3, 4, 5, 6, 7, 8},
         {},
         "the server may have deleted it"},
        {"another client flags #4 \\Seen after SELECT",
         false,
         true,
         true,
         eight(),
         atCommand("RFC822.SIZE", seenFour),
         {1, 2, 3, 4, 5, 6, 7, 8},
         {},
         {},
         ""},
        {"the server refuses to flag or delete #3",
         true,
         true,
         true,
         [&] {
             QList<Message> messages = eight();
             messages[2].deleteRefusal = "not for you";
             return messages;
         }(),
         {},
         {1, 2, 4, 5, 6, 7, 8},
         {3},
         {3},
         "not for you"},
        {"another client's expunge of #1 among the first FETCH's responses",
         false,
         true,
         true,
         eight(),
         atCommand("BODY.PEEK", firstExpungedInside),
         {2, 3, 4, 5, 6, 7, 8},
         {},
         {},
         ""},
        // Told with "* 4 EXPUNGE" before the check comes to it, in the listing or a FETCH's responses:
        // gone, not staying.
        {"another client's expunge of #4 among the listing's lines",
         false,
         true,
         true,
         eight(),
         atCommand("RFC822.SIZE", fourthExpungedInside),
         {1, 2, 3, 5, 6, 7, 8},
         {4},
         {},
         "the server reported it expunged"},
        {"another client's expunge of #4 among the first FETCH's responses, read at #4",
         false,
         true,
         true,
         eight(),
         atCommand("BODY.PEEK", fourthExpungedInside),
         {1, 2, 3, 5, 6, 7, 8},
         {4},
         {},
         "the server reported it expunged"},
        {"two IDs swapped after a cut, each message of another size",
         true,
         true,
         true,
         {plain(1), lying(2), sized(3, 400), sized(4, 600), plain(5)},
         [](ScriptedMailbox& server) {
             server.setBeforeSession([&server](int session) {
                 if (session == 2)
                     server.swapIds(3, 4);
             });
         },
         {1, 5},
         {2, 3, 4},
         {2, 3, 4},
         "for a message of another size"},
        {"a handled message another client removes before a new session",
         true,
         true,
         true,
         {plain(1), lying(2), plain(3)},
         [](ScriptedMailbox& server) {
             server.setBeforeSession([&server](int session) {
                 if (session == 2)
                     server.expungeByAnother(1);
             });
         },
         {3},
         {1, 2},
         {1, 2},
         ""},
        {"the reply to the close's last command never comes",
         true,
         true,
         true,
         {plain(1), plain(2), plain(3)},
         [&](ScriptedMailbox& server) {
             server.setDuring([](int, const QByteArray& command) {
                 return command.startsWith("QUIT") || command.startsWith("UID EXPUNGE") ? Turn{{}, {}, {}, false, true}
                                                                                        : Turn{};
             });
         },
         {1, 2, 3},
         {1, 2, 3},
         {1, 2, 3},
         "the server may have deleted it"},
    };
    for (const auto& row : rows) {
        for (const bool imap : {false, true}) {
            if (!(imap ? row.imap : row.pop3))
                continue;
            SCOPED_TRACE(std::string(row.name) + (imap ? " (IMAP4)" : " (POP3)"));
            ScriptedMailbox server(imap);
            ASSERT_NE(server.port(), 0);
            server.setUidPlus(row.uidPlus);
            server.setMessages(row.messages);
            if (row.setUp)
                row.setUp(server);
            const QList<QByteArray> before = server.messages();

            const Check result = check(server, imap);
            EXPECT_EQ(labels(server.deleted()), labels(pick(before, row.deleted)));
            QList<int> named;
            for (const auto& [n, why] : result.named)
                named << n;
            EXPECT_EQ(named, imap ? row.named : row.namedByPop3)
                << (result.named.empty() ? std::string() : result.named.cbegin()->second.toStdString());
            if (*row.says && !result.named.empty()) {
                EXPECT_TRUE(result.named.crbegin()->second.contains(QLatin1String(row.says)))
                    << result.named.crbegin()->second.toStdString();
            }
            if (QByteArrayView(row.name).startsWith("a handled message another")) {
                EXPECT_TRUE(result.named.at(1).contains("another client may have removed it"))
                    << result.named.at(1).toStdString();
                EXPECT_TRUE(result.mayBeGone.count(1));
            }
            for (const auto& [n, text] : result.handled)
                EXPECT_EQ(label(text), label(before.at(n - 1))) << n;
            // Every message handled is gone or named; one named as staying is there, or named again
            // as gone, or its words say it may be gone.
            const QList<QByteArray> after = server.messages();
            for (const auto& [n, text] : result.handled)
                EXPECT_TRUE(!after.contains(text) || result.named.count(n)) << n;
            for (const auto& [n, why] : result.named)
                EXPECT_TRUE(after.contains(before.at(n - 1)) || result.mayBeGone.count(n) || result.taken.count(n) ||
                            result.gone.count(n))
                    << n << " is gone, said to stay: " << why.toStdString();
            // Said gone only where it is, and named so where the server told of it.
            for (const int n : result.gone)
                EXPECT_FALSE(after.contains(before.at(n - 1))) << n << " said gone, is there";
            if (QByteArrayView(row.says) == "the server reported it expunged") {
                EXPECT_EQ(result.gone, std::set<int>{4});
            }
            for (const auto& [n, sure] : result.taken)
                EXPECT_TRUE(!sure || !after.contains(before.at(n - 1))) << n << " said gone, is there";
            // Taken by the close's EXPUNGE, surely unless its reply never came.
            const QByteArrayView name(row.name);
            EXPECT_EQ(result.taken.count(4) > 0, name.contains("cannot read"));
            if (result.taken.count(4)) {
                EXPECT_EQ(result.taken.at(4), !name.contains("never comes"));
            }
        }
    }
}

// Each row: the messages of 200 whose flag the server refuses, each in words of its own (a STORE
// whose set holds one is refused). Exactly those stay, named with the server's words, the others
// are deleted in the one check, and the STOREs are bounded by the refusals met, not one a message.
TEST(MailboxIdentity, refusedFlagsKeepTheirOwnMessagesOnlyInBoundedRoundTrips)
{
    const struct
    {
        const char* name;
        std::function<bool(int)> refused;
        int mostStores;
    } rows[] = {
        // About 2·k·log2(n) for k refused among n.
        {"every tenth", [](int k) { return k % 10 == 0; }, 2 * 20 * 8 + 1},
        {"the first twenty", [](int k) { return k <= 20; }, 2 * 20 * 8 + 1},
        // A folder that refuses every flag: a few round trips, not one for each message.
        {"every one", [](int) { return true; }, 40},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptedMailbox server(true);
        ASSERT_NE(server.port(), 0);
        QList<Message> messages;
        QList<int> refused;
        QList<int> deleted;
        for (int k = 1; k <= 200; ++k) {
            messages << plain(k);
            if (row.refused(k)) {
                messages.last().deleteRefusal = "not for you " + QByteArray::number(k);
                refused << k;
            } else {
                deleted << k;
            }
        }
        server.setMessages(messages);
        const QList<QByteArray> before = server.messages();

        const Check result = check(server, true);
        EXPECT_FALSE(result.lost);
        EXPECT_EQ(labels(server.deleted()), labels(pick(before, deleted)));
        QList<int> named;
        for (const auto& [n, why] : result.named) {
            named << n;
            if (refused.size() < 200) {
                EXPECT_TRUE(why.endsWith(QStringLiteral("NO not for you %1)").arg(n))) << why.toStdString();
            }
        }
        EXPECT_EQ(named, refused);
        const QList<QByteArray> commands = server.commands();
        const auto stores = std::count_if(commands.cbegin(), commands.cend(), [](const QByteArray& command) {
            return command.startsWith("UID STORE");
        });
        EXPECT_LE(stores, row.mostStores);
    }
}

// A removal passed to the reading thread just as its session broke (the new session after a cut
// failed its listing): the message is named, whatever the order the two came in.
TEST(MailboxIdentity, aRemovalThatMeetsABrokenSessionIsNamed)
{
    for (const bool imap : {false, true}) {
        SCOPED_TRACE(imap ? "IMAP4" : "POP3");
        ScriptedMailbox server(imap);
        ASSERT_NE(server.port(), 0);
        QList<Message> messages;
        for (int k = 1; k <= 8; ++k)
            messages << (k == 3 ? lying(k) : plain(k));
        server.setMessages(messages);
        // The new session's listing is cut, after a while in which the caller removes what it read:
        // the reading thread is in the new session when the removals come.
        std::promise<void> listing;
        std::shared_future<void> listed = listing.get_future().share();
        server.setDuring([imap, &listing](int session, const QByteArray& command) {
            ScriptedMailbox::Turn turn;
            if (session == 2 && command.startsWith(imap ? "UID FETCH" : "UIDL")) {
                listing.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
                turn.cut = true;
            }
            return turn;
        });
        const Check result = check(server, imap, true, [&] { listed.wait_for(std::chrono::seconds(20)); });
        EXPECT_TRUE(result.lost);
        EXPECT_TRUE(server.deleted().isEmpty());
        EXPECT_EQ(result.handled.size(), 2u);
        QList<int> named;
        for (const auto& [n, why] : result.named)
            named << n;
        EXPECT_EQ(named, (QList<int>{1, 2, 3}));
    }
}

// Fixed seeds, each drawing what happens between sessions: cuts (lying sizes), reorders, another
// client's expunges, IDs changed or given twice, empty bodies, new messages in front or behind; and
// what happens during a session at a drawn command: another client's flags after SELECT, its
// expunges between fetches, among a FETCH's responses and between STORE and EXPUNGE, a command carried
// out whose reply never comes. After every check the server deleted and flagged only messages a check
// read and handled (or another client flagged), each message read is deleted or named, a message
// is read again by a later check only when it was named, none the check's own close deleted is
// said to stay, and one the server told expunged is named gone (and is).
TEST(MailboxIdentity, whatEveryCheckDeletesItRead)
{
    using Turn = ScriptedMailbox::Turn;
    for (const bool imap : {false, true}) {
        for (quint32 seed = 1; seed <= 16; ++seed) {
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
            // What happens during the check's sessions: at the first command that starts with
            // `at`, the drawn turn.
            struct Act
            {
                QByteArray at;
                Turn turn;
                bool done = false;
            };
            std::vector<Act> acts;
            const auto drawActs = [&] {
                acts.clear();
                const quint32 count = quint32(qMax(1, server.messageCount()));
                const auto some = [&] { return QList<int>{1 + int(random() % count)}; };
                for (int k = int(random() % 3); k > 0; --k) {
                    Act act;
                    switch (random() % (imap ? 8 : 3)) {
                    case 0:
                        act.at = imap ? "UID STORE" : "DELE";
                        act.turn.cut = true;
                        break;
                    case 1:
                        act.at = imap ? "EXPUNGE" : "QUIT";
                        act.turn.cut = true;
                        break;
                    case 2:
                        // IMAP4: flags set after SELECT, told with the listing.
                        act.at = imap ? "FETCH 1:" : "RETR";
                        act.turn.cut = !imap;
                        if (imap)
                            (chance(50) ? act.turn.seen : act.turn.flagged) = some();
                        break;
                    case 3:
                        act.at = "UID EXPUNGE";
                        act.turn.expunged = some();
                        break;
                    case 4:
                        act.at = "UID STORE";
                        act.turn.expunged = some();
                        break;
                    case 5:
                        act.at = "FETCH";
                        act.turn.cut = true;
                        break;
                    default:
                        act.at = "FETCH";
                        act.turn.expunged = some();
                        act.turn.inside = chance(50);
                        if (chance(30))
                            act.turn.flagged = some();
                        break;
                    }
                    acts.push_back(act);
                }
            };
            std::atomic<int> sessions{0};
            std::atomic<int> firstOfCheck{1};
            std::mutex drawing; // the hooks draw and act on the server's thread
            std::set<QByteArray> flaggedByAnother;
            server.setBeforeSession([&](int session) {
                sessions = session;
                if (session > firstOfCheck) {
                    const std::lock_guard lock(drawing);
                    change();
                }
            });
            server.setDuring([&](int, const QByteArray& command) {
                const std::lock_guard lock(drawing);
                const bool bodyFetch = command.contains("BODY.PEEK");
                for (Act& act : acts) {
                    // "FETCH" alone stands for a body's FETCH.
                    const bool matches =
                        act.at == "FETCH" ? bodyFetch && command.startsWith("FETCH") : command.startsWith(act.at);
                    if (act.done || !matches)
                        continue;
                    act.done = true;
                    const QList<QByteArray> held = server.messages();
                    for (const int n : act.turn.flagged) {
                        if (n <= held.size())
                            flaggedByAnother.insert(held.at(n - 1));
                    }
                    return act.turn;
                }
                return Turn{};
            });
            std::set<QByteArray> handledEver;
            QList<QByteArray> flaggedBefore; // left flagged \Deleted when the check began
            std::set<QByteArray> readUnnamed; // read by an earlier check and not named there
            for (int round = 0; round < 5; ++round) {
                SCOPED_TRACE(round);
                {
                    const std::lock_guard lock(drawing);
                    if (round > 0)
                        change();
                    drawActs();
                }
                firstOfCheck = sessions + 1;
                const QList<QByteArray> before = server.messages();
                const qsizetype deletedBefore = server.deleted().size();
                flaggedBefore = server.flagged();

                const Check result = check(server, imap, seed % 3 == 0);
                const QList<QByteArray> after = server.messages();
                std::set<QByteArray> read;
                for (const auto& [n, text] : result.handled) {
                    EXPECT_EQ(label(text), label(before.at(n - 1)))
                        << "message " << n << " is not the one its number stood for";
                    EXPECT_TRUE(read.insert(text).second) << "read twice: " << label(text);
                    EXPECT_FALSE(readUnnamed.count(text)) << "read again, never named: " << label(text);
                    handledEver.insert(text);
                    if (!result.named.count(n)) {
                        EXPECT_FALSE(after.contains(text)) << "read, neither deleted nor named: " << label(text);
                        readUnnamed.insert(text);
                    }
                }
                const std::lock_guard lock(drawing);
                // Deleted: read and handled by this check, or left flagged by an earlier one (a STORE
                // whose reply never came), or flagged by another client. Flagged: read and handled.
                for (const QByteArray& gone : server.deleted().mid(deletedBefore))
                    EXPECT_TRUE(read.count(gone) || flaggedBefore.contains(gone) || flaggedByAnother.count(gone))
                        << "deleted unread: " << label(gone);
                for (const QByteArray& marked : server.flagged())
                    EXPECT_TRUE(handledEver.count(marked) || flaggedByAnother.count(marked))
                        << "flagged unread: " << label(marked);
                // No message is said to stay once the check's own close deleted it: its words say it
                // may be gone, or it is named again as gone. One said gone is gone.
                for (const QByteArray& gone : server.deleted().mid(deletedBefore)) {
                    const int n = int(before.indexOf(gone)) + 1;
                    if (n > 0 && !gone.isEmpty() && result.named.count(n)) {
                        EXPECT_TRUE(result.mayBeGone.count(n) || result.taken.count(n))
                            << "said to stay, deleted by the check: " << label(gone) << ": "
                            << result.named.at(n).toStdString();
                    }
                }
                for (const auto& [n, sure] : result.taken)
                    EXPECT_TRUE(!sure || !after.contains(before.at(n - 1))) << "said gone, is there: " << n;
                // A message the server told expunged is named gone, not as one it no longer lists.
                for (const auto& [n, why] : result.named)
                    EXPECT_FALSE(why.contains(QLatin1String("no longer lists it"))) << n << ": " << why.toStdString();
                // (Empty messages are all alike: one of them may stay.)
                for (const int n : result.gone)
                    EXPECT_TRUE(before.at(n - 1).isEmpty() || !after.contains(before.at(n - 1)))
                        << "said gone, is there: " << n;
            }
        }
    }
}

} // namespace
