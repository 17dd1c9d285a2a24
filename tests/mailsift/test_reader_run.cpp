/*
 * Drives ReaderRun, the engine behind the window, through whole checks. It checks what the run
 * writes to the list databases, the status text and the trace, and which messages it removes from
 * a fake mailbox. The fixture's run() builds a debug-mode environment, calls execute, copies
 * counters and exitStatus out, and then calls unload. Tests that need their own mailbox, examiner
 * or yield hook build the environment themselves in the same order. Messages are either verdict
 * mails for the fake examiner or full delivery reports for the built bounce component, which is
 * used when realComponent is set.
 */
#include "FakeMailbox.h"
#include "MailsiftData.h"
#include "mailsift/BounceWriteBack.h"
#include "mailsift/MessageLoop.h"
#include "mailsift/ReaderRun.h"
#include "platform/db/Statement.h"
#include "support/TestHome.h"

#include <QFile>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace mailsift;

namespace {

// Builds a one-part bounce-like mail whose X-Fake-Verdict header carries the verdict type and
// address: type 1 comes out as a hard bounce and type 2 as a soft one, as the counters in the
// bounce test show.
QByteArray verdictMail(int type, const QString& address)
{
    return QStringLiteral("From: MAILER-DAEMON\r\nSubject: failure notice\r\nX-Fake-Verdict: %1 %2\r\n\r\nbody\r\n")
        .arg(type)
        .arg(address)
        .toUtf8();
}

class ReaderRunTest : public HomeTest
{
protected:
    void SetUp() override
    {
        HomeTest::SetUp();
        data = std::make_unique<MailsiftData>(home.path() + "/data");
        ASSERT_TRUE(data->isValid()) << data->errorString().toStdString();
        // Settings stay in the fixture, so a test can change one field and call configure again.
        settings.server = QStringLiteral("mail.postvane.test");
        settings.user = QStringLiteral("box");
        settings.password = QStringLiteral("pw");
        data->configure(settings);
    }

    RunEnd run()
    {
        ReaderEnvironment environment;
        environment.dataPath = data->dataPath();
        environment.debugMode = true;
        // A null examiner leaves the choice of examiner to the reader.
        environment.examiner = realComponent ? nullptr : &examiner;
        environment.programFolder = QStringLiteral(PV_PROGRAM_DIR);
        environment.mailboxFactory = [this](const QString&, const mail::MailboxAccount&, mail::TraceFunction) {
            return std::make_unique<BorrowedMailbox>(box);
        };
        ReaderRun reader(environment);
        // Counters and exitStatus are read after execute and before unload, while the reader still
        // holds them.
        const RunEnd end = reader.execute();
        counters = reader.counters();
        exitStatus = reader.exitStatus();
        // After unload the status is in mailsift.txt and mailsift.tmp is gone, as the
        // empty-mailbox test checks.
        reader.unload();
        return end;
    }

    std::unique_ptr<MailsiftData> data;
    MailsiftData::Mailbox settings;
    FakeMailbox box;
    FakeExaminer examiner;
    bool realComponent = false; // the built bounce component in place of the fake
    RunCounters counters;
    int exitStatus = -1;
};

// A delivery report about two recipients, each with its action and status.
QByteArray
TwoRecipientReport(const char* firstAction, const char* firstStatus, const char* secondAction, const char* secondStatus)
{
    // The report's first part is plain text and its second is message/delivery-status with one
    // block for each recipient. Only the Action and Status of each block come from the arguments,
    // so a test picks which recipient, if any, failed.
    return QStringLiteral("From: Mail Delivery System <MAILER-DAEMON@mx.example.net>\r\n"
                          "To: bounces@postvane.test\r\n"
                          "Subject: Delivery Status Notification\r\n"
                          "MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/report; report-type=delivery-status; boundary=\"B\"\r\n\r\n"
                          "--B\r\nContent-Type: text/plain\r\n\r\nA report on your message.\r\n\r\n"
                          "--B\r\nContent-Type: message/delivery-status\r\n\r\n"
                          "Reporting-MTA: dns; mx.example.net\r\n\r\n"
                          "Final-Recipient: rfc822; ann@example.org\r\nAction: %1\r\nStatus: %2\r\n\r\n"
                          "Final-Recipient: rfc822; bob@example.org\r\nAction: %3\r\nStatus: %4\r\n\r\n"
                          "--B--\r\n")
        .arg(QLatin1String(firstAction),
             QLatin1String(firstStatus),
             QLatin1String(secondAction),
             QLatin1String(secondStatus))
        .toUtf8();
}

TEST_F(ReaderRunTest, unsubscribeFromOneListMarksOnlyTheReplyingRecipient)
{
    // addList returns the row IDs in the order of the addresses, and the subject of an unsubscribe
    // reply names one of them.
    const QList<qint64> ids = data->addList("News", {"ann@example.org", "bob@example.org", "cy@example.org"});
    const qint64 campaign = data->addCampaign("Spring", {"News"});
    // The sender's address differs in case from the row, and the subject carries a "Re: " prefix;
    // the row must still be marked.
    box.messages << UnsubscribeReply("BOB@example.org", "Re: " + UnsubscribeSubject(campaign, ids[1]))
                 << UnsubscribeReply("eve@example.org", UnsubscribeSubject(campaign, ids[2])) // forged
                 << UnsubscribeReply("ann@example.org", "Unsubscribe-00000AMQAA") // letter in the campaign
                 << UnsubscribeReply("ann@example.org", UnsubscribeSubject(999, ids[0])) // no such campaign
                 << UnsubscribeReply("ann@example.org", "Unsubscribe-000001"); // too short

    // All five replies are removed, including the four that marked nothing, and the mailbox is
    // closed.
    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_FALSE(data->unsubscribeDate("News", ids[1]).isEmpty());
    EXPECT_TRUE(data->unsubscribeDate("News", ids[2]).isEmpty());
    EXPECT_TRUE(data->unsubscribeDate("News", ids[0]).isEmpty());
    // Unsubscribe replies never set a bounce date.
    EXPECT_EQ(data->countWhereSet("News", "BounceDate"), 0);
    // Only the reply that marked its row counts; the forged one marked nothing.
    EXPECT_EQ(data->unsubscribeCount(campaign), 1);
    // Both campaign counts stay at 1: the reply that matched its row is the only one counted.
    EXPECT_EQ(data->unsubscribeCountTotal(campaign), 1);
    EXPECT_EQ(counters.unsubscribed, 1);
    EXPECT_EQ(box.removed.size(), 5);
    EXPECT_TRUE(box.closed);

    const QString status = data->statusText();
    EXPECT_TRUE(status.contains(" - Unsubscribe recorded for: " + QString::number(ids[1])));
    EXPECT_TRUE(status.contains(" - Unique ID not found in unsubscribe email"));
    EXPECT_TRUE(status.contains(" - Malformed unsubscribe email detected"));
    EXPECT_TRUE(status.contains(" - Unsubscribed emails : 1\r\n"));
    EXPECT_TRUE(status.endsWith(" - POP account check complete\r\n"));
    // The reply with a letter in its campaign is written off with exactly one forced line.
    EXPECT_TRUE(data->traceText().contains("-frmMailsift/Form_Load: Bad email format or procedure\r\n"));
    EXPECT_EQ(data->traceText().count("frmMailsift/Form_Load: "), 1);
}

TEST_F(ReaderRunTest, unsubscribeFromSeveralListsFindsTheRowByItsAddress)
{
    const QList<qint64> a = data->addList("Alpha", {"ann@example.org", "bob@example.org"});
    const QList<qint64> b = data->addList("Beta", {"cy@example.org", "dee@example.org"});
    // Row IDs repeat across lists, so with a campaign over two lists the ID alone cannot pick the
    // row.
    ASSERT_EQ(a[1], b[1]); // the same row ID in both lists
    const qint64 campaign = data->addCampaign("Both", {"Alpha", "Beta"});
    box.messages << UnsubscribeReply("dee@example.org", UnsubscribeSubject(campaign, b[1]));

    EXPECT_EQ(run(), RunEnd::Finished);
    // The sender's address picks the Beta row, and the Alpha row with the same ID is left alone.
    EXPECT_FALSE(data->unsubscribeDate("Beta", b[1]).isEmpty());
    EXPECT_TRUE(data->unsubscribeDate("Alpha", a[1]).isEmpty());
    EXPECT_EQ(data->unsubscribeCount(campaign), 1);
}

TEST_F(ReaderRunTest, globalUnsubscribeMarksTheAddressInEveryList)
{
    // With global unsubscribe the address, not the list, decides which rows are marked.
    settings.globalUnsubscribe = true;
    data->configure(settings);
    // The quote in the address must survive the queries, and the two lists differ in case, so the
    // match must ignore case.
    const QList<qint64> a = data->addList("Alpha", {"ann@example.org", "o'brien@example.org"});
    const QList<qint64> b = data->addList("Beta", {"O'Brien@example.org", "cy@example.org"});
    const qint64 campaign = data->addCampaign("Spring", {"Alpha"});
    // Only Alpha is in the campaign, yet Beta's row for the same address is marked too.
    box.messages << UnsubscribeReply("o'brien@example.org", UnsubscribeSubject(campaign, a[1]))
                 << UnsubscribeReply("ann@example.org", UnsubscribeSubject(campaign, 77)); // no such row

    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_FALSE(data->unsubscribeDate("Alpha", a[1]).isEmpty());
    // The second reply names row 77, which is in no list; it marks nothing and logs the ID it
    // could not find.
    EXPECT_FALSE(data->unsubscribeDate("Beta", b[0]).isEmpty());
    EXPECT_TRUE(data->unsubscribeDate("Alpha", a[0]).isEmpty());
    EXPECT_TRUE(data->unsubscribeDate("Beta", b[1]).isEmpty());
    const QString status = data->statusText();
    EXPECT_TRUE(status.contains(" - Unsubscribe recorded for: o'brien@example.org"));
    EXPECT_TRUE(status.contains(" - Cannot find email address for ID: 77"));
    EXPECT_EQ(data->unsubscribeCount(campaign), 1);
}

TEST_F(ReaderRunTest, replyHandledAgainAfterABrokenConnectionCountsOnce)
{
    // Each mode gets its own list and campaign name, so rows from the first pass do not mix with
    // the second.
    for (const bool global : {false, true}) {
        SCOPED_TRACE(global ? "global" : "one list");
        settings.globalUnsubscribe = global;
        data->configure(settings);
        const QString list = global ? QStringLiteral("Global") : QStringLiteral("Single");
        const QList<qint64> ids = data->addList(list, {"ann@example.org", "bob@example.org"});
        const qint64 campaign = data->addCampaign(list, {list});
        const QByteArray reply = UnsubscribeReply("bob@example.org", UnsubscribeSubject(campaign, ids[1]));
        // The first run's deletes were lost with its connection: the reply comes again, twice.
        for (int run = 0; run < 2; ++run) {
            // Both runs get two copies of the same reply, and the removals of the previous run are
            // forgotten.
            box.messages = {reply, reply};
            box.removed.clear();
            EXPECT_EQ(this->run(), RunEnd::Finished);
            // Of the four replies handled, only the first one of the first run counts; the other
            // three find the row already marked.
            EXPECT_EQ(counters.unsubscribed, run == 0 ? 1 : 0);
        }
        EXPECT_FALSE(data->unsubscribeDate(list, ids[1]).isEmpty());
        EXPECT_TRUE(data->unsubscribeDate(list, ids[0]).isEmpty());
        EXPECT_EQ(data->unsubscribeCount(campaign), 1);
        // The campaign counts stay at 1 after four replies.
        EXPECT_EQ(data->unsubscribeCountTotal(campaign), 1);
        EXPECT_TRUE(data->statusText().contains(" - Unsubscribe already recorded for: "));
    }
}

TEST_F(ReaderRunTest, unsubscribeHandlingOffOnlyDeletesTheReply)
{
    // With unsubscribe handling off, a reply is deleted and nothing is recorded.
    settings.unsubscribe = false;
    data->configure(settings);
    const QList<qint64> ids = data->addList("News", {"ann@example.org"});
    const qint64 campaign = data->addCampaign("Spring", {"News"});
    box.messages << UnsubscribeReply("ann@example.org", UnsubscribeSubject(campaign, ids[0]));

    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_TRUE(data->unsubscribeDate("News", ids[0]).isEmpty());
    EXPECT_EQ(data->unsubscribeCount(campaign), 0);
    EXPECT_EQ(data->globalBounceCount("ann@example.org"), 0);
    // No counter moves: the reply is neither an unsubscribe, nor unprocessed, nor a bounce.
    EXPECT_EQ(counters.unsubscribed + counters.unprocessed + counters.softBounces, 0);
    EXPECT_EQ(box.removed.size(), 1);
}

TEST_F(ReaderRunTest, hardBounceMarksEveryListAndGlobalBouncesOnce)
{
    // The same address is in Alpha twice, in two cases, and once in Beta; a hard bounce must mark
    // all three rows.
    const QList<qint64> a = data->addList("Alpha", {"ann@example.org", "bob@example.org", "BOB@example.org"});
    const QList<qint64> b = data->addList("Beta", {"bob@example.org", "cy@example.org"});
    data->addCampaign("Spring", {"Alpha"});
    // The second mail repeats the first address in other letter cases. It still adds 1 to
    // hardBounces, but Global Bounces keeps a single row for it.
    box.messages << verdictMail(1, "bob@example.org") << verdictMail(1, "Bob@Example.org") // repeat
                 << verdictMail(2, "ann@example.org") // soft
                 << OtherMail(1) // no address
                 << verdictMail(1, "bounces@postvane.test") // our return address
                 << verdictMail(1, "news@postvane.test") // a campaign's From address
                 << verdictMail(1, "x@y") // fails the address check
                 << verdictMail(1, "cy+news@example.org"); // "+" passes the address check

    // 8 messages: 3 hard (the address, its repeat and the "+" one), 1 soft and 4 unprocessed (no
    // address, return address, campaign From address, failed address check); all 8 are removed.
    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_FALSE(data->bounceDate("Alpha", a[1]).isEmpty());
    EXPECT_FALSE(data->bounceDate("Alpha", a[2]).isEmpty());
    EXPECT_FALSE(data->bounceDate("Beta", b[0]).isEmpty());
    EXPECT_TRUE(data->bounceDate("Alpha", a[0]).isEmpty());
    // The "+" address is in no list, so no row is marked, yet it is recorded in Global Bounces:
    // two rows in all.
    EXPECT_TRUE(data->bounceDate("Beta", b[1]).isEmpty());
    EXPECT_EQ(data->globalBounceCount("bob@example.org"), 1);
    EXPECT_EQ(data->globalBounceCount("cy+news@example.org"), 1);
    EXPECT_EQ(data->countWhereSet("Global Bounces", "EmailAddress"), 2);
    EXPECT_EQ(counters.hardBounces, 3);
    EXPECT_EQ(counters.softBounces, 1);
    EXPECT_EQ(counters.unprocessed, 4);
    EXPECT_EQ(box.removed.size(), 8);

    const QString status = data->statusText();
    EXPECT_TRUE(status.contains(" - Hard bounce recorded for: bob@example.org"));
    EXPECT_TRUE(status.contains(" - Soft bounce found for: ann@example.org"));
    EXPECT_TRUE(status.contains(" - Warning: Email read but cannot find corresponding record in database"));
    EXPECT_TRUE(status.contains(" - Unable to process   : 4\r\n"));
}

// The run keeps its statements, its list of lists and its status file open from message to
// message: lists made or dropped meanwhile still count, and every status line is in the file
// as soon as it is written.
TEST_F(ReaderRunTest, listsChangedDuringTheRunCountForTheNextMessage)
{
    const QList<qint64> a = data->addList("Alpha", {"ann@example.org", "bob@example.org"});
    data->addList("Beta", {"bob@example.org"});
    const qint64 campaign = data->addCampaign("Spring", {"Alpha"});
    box.messages << verdictMail(1, "ann@example.org") << verdictMail(1, "bob@example.org")
                 << UnsubscribeReply("bob@example.org", UnsubscribeSubject(campaign, a[1]));
    // Global unsubscribe is turned on after the lists and the campaign exist.
    data->configure([&] {
        MailsiftData::Mailbox global = settings;
        global.globalUnsubscribe = true;
        return global;
    }());

    int processing = 0;
    QList<qint64> gamma;
    QStringList statusSeen;
    ReaderEnvironment environment;
    environment.dataPath = data->dataPath();
    environment.examiner = &examiner;
    environment.mailboxFactory = [this](const QString&, const mail::MailboxAccount&, mail::TraceFunction) {
        return std::make_unique<BorrowedMailbox>(box);
    };
    // The reader calls yield once for each message, after writing its "Processing message" line
    // and before the message is recorded.
    environment.yield = [&] {
        statusSeen << data->statusText();
        // A window busy this long lets the writes of the message before be committed first.
        QThread::msleep(MessageLoop::maxGroupMs + 20);
        // On the second yield Beta is dropped and Gamma is made. The second message's bounce and
        // the third message's global unsubscribe must then reach Gamma without failing on Beta.
        if (++processing == 2) {
            ASSERT_TRUE(data->lists.exec("drop table Beta"));
            gamma = data->addList("Gamma", {"bob@example.org"});
        }
    };
    ReaderRun reader(environment);
    EXPECT_EQ(reader.execute(), RunEnd::Finished);
    reader.unload();

    // Three messages give three yields.
    ASSERT_EQ(statusSeen.size(), 3);
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(statusSeen[n - 1].endsWith(QStringLiteral(" - Processing message #%1\r\n").arg(n))) << n;
    EXPECT_EQ(reader.counters().hardBounces, 2);
    EXPECT_EQ(reader.counters().unsubscribed, 1);
    EXPECT_EQ(box.removed.size(), 3);
    ASSERT_EQ(gamma.size(), 1);
    EXPECT_FALSE(data->bounceDate("Gamma", gamma[0]).isEmpty());
    EXPECT_FALSE(data->unsubscribeDate("Gamma", gamma[0]).isEmpty());
    EXPECT_FALSE(data->unsubscribeDate("Alpha", a[1]).isEmpty());
    EXPECT_TRUE(data->statusText().endsWith(" - POP account check complete\r\n"));
}

TEST_F(ReaderRunTest, reportInWhichNoRecipientFailedIsNoBounce)
{
    // The reports are read by the built bounce component, not by the fake examiner.
    realComponent = true;
    const QList<qint64> ids = data->addList("Alpha", {"ann@example.org", "bob@example.org"});
    // Three reports have only delivered, relayed, expanded or deliverable actions with 2.x.x
    // statuses; the fourth names a failed 5.1.1 recipient second.
    box.messages << TwoRecipientReport("delivered", "2.0.0", "relayed", "2.0.0")
                 << TwoRecipientReport("expanded", "2.0.0", "delivered", "2.0.0")
                 << TwoRecipientReport("deliverable", "2.1.5", "deliverable", "2.1.5") // address verification
                 << TwoRecipientReport("delivered", "2.0.0", "failed", "5.1.1");

    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_TRUE(data->bounceDate("Alpha", ids[0]).isEmpty());
    // Only the recipient that failed is marked, though both addresses appear in the report.
    EXPECT_FALSE(data->bounceDate("Alpha", ids[1]).isEmpty()); // the failed one, named second
    EXPECT_EQ(counters.hardBounces, 1);
    EXPECT_EQ(counters.softBounces + counters.unprocessed, 0);
    EXPECT_EQ(data->statusText().count(" - Not a bounce: a notice of mail that arrived"), 3);
    // All four reports are removed, the three non-bounces among them.
    EXPECT_EQ(box.removed.size(), 4);
}

TEST_F(ReaderRunTest, addressAtTheCutOfALongMessageIsNotRecorded)
{
    const QList<qint64> ids = data->addList("Alpha", {"bob@example.org", "bob@example.org.uk"});
    // Pads the verdict mail with 'x' so that, with tail appended, it is exactly analysedLength
    // bytes long. Anything added after cutAt's result lies past the analysed text.
    const auto cutAt = [](const QString& tail) {
        QByteArray mail = verdictMail(1, "bob@example.org");
        mail.append(QByteArray(analysedLength - mail.size() - tail.size(), 'x')).append(tail.toLatin1());
        return mail;
    };
    // The text is cut after "bob@example.org": the address may have gone on (".uk").
    box.messages << cutAt(" bob@example.org") + ".uk\r\n" + QByteArray(100, 'y');
    // The same address ended before the cut.
    box.messages << cutAt(" bob@example.org>") + QByteArray(100, 'y');

    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_EQ(counters.unprocessed, 1);
    EXPECT_EQ(counters.hardBounces, 1);
    EXPECT_TRUE(data->traceText().contains("Mailsift: Bounce address not recorded: bob@example.org"));
    EXPECT_FALSE(data->bounceDate("Alpha", ids[0]).isEmpty());
    // The longer ".uk" address is never marked by either message.
    EXPECT_TRUE(data->bounceDate("Alpha", ids[1]).isEmpty());
}

TEST_F(ReaderRunTest, failedDatabaseWriteLeavesTheMessageInTheMailbox)
{
    data->addList("Alpha", {"bob@example.org"});
    // A table with only ID and EmailAddress makes the bounce write of message 1 fail, while
    // message 2, an ordinary mail, is still removed.
    ASSERT_TRUE(data->lists.exec("create table Broken (ID INTEGER PRIMARY KEY, EmailAddress TEXT)"));
    box.messages << verdictMail(1, "bob@example.org") << OtherMail(2);

    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_FALSE(box.removed.contains(1));
    EXPECT_TRUE(box.removed.contains(2));
    // One transaction: nothing of the failed message stays half written.
    EXPECT_EQ(data->countWhereSet("Alpha", "BounceDate"), 0);
    // Neither the list row nor Global Bounces keeps any part of the failed write, and no hard
    // bounce is counted.
    EXPECT_EQ(data->globalBounceCount("bob@example.org"), 0);
    EXPECT_EQ(counters.hardBounces, 0);
    EXPECT_TRUE(data->traceText().contains("stays in the mailbox"));
}

// The reader fetches the next messages while one is examined and recorded: a message whose write
// fails is still not deleted, though the messages after it were read already.
TEST_F(ReaderRunTest, failedWriteWithReadAheadInFlightLeavesTheMessageInTheMailbox)
{
    // Counts the messages read, on the reading thread.
    struct CountingMailbox : FakeMailbox
    {
        // Atomic because the reading thread stores it while the examining thread polls it.
        std::atomic<int> highest{0};
        std::optional<QByteArray> fetch(int number, mail::MailboxError* error) override
        {
            std::optional<QByteArray> message = FakeMailbox::fetch(number, error);
            highest = qMax(highest.load(), number);
            return message;
        }
    };
    // Holds the failing message until the reader has read past it.
    struct WaitingExaminer : FakeExaminer
    {
        CountingMailbox* box = nullptr;
        int seenAhead = 0;
        bool examine(QByteArrayView message, Verdict* verdict, QString* error) override
        {
            // Only message 5 holds the bounce address. It waits up to 5000 ms for the reader to
            // fetch message 8 and ignores the result of the wait; seenAhead records how far the
            // reading went.
            if (message.toByteArray().contains("bob@example.org")) {
                (void)QTest::qWaitFor([this] { return box->highest >= 8; }, 5000);
                seenAhead = box->highest;
            }
            return FakeExaminer::examine(message, verdict, error);
        }
    };
    data->addList("Alpha", {"bob@example.org"});
    ASSERT_TRUE(data->lists.exec("create table Broken (ID INTEGER PRIMARY KEY, EmailAddress TEXT)"));
    CountingMailbox counting;
    for (int n = 1; n <= 10; ++n)
        counting.messages << (n == 5 ? verdictMail(1, "bob@example.org") : OtherMail(n));
    WaitingExaminer waiting;
    waiting.box = &counting;

    ReaderEnvironment environment;
    environment.dataPath = data->dataPath();
    environment.examiner = &waiting;
    // counting lives on the stack past execute and unload, so capturing it by reference holds for
    // the whole run.
    environment.mailboxFactory = [&counting](const QString&, const mail::MailboxAccount&, mail::TraceFunction) {
        return std::make_unique<BorrowedMailbox>(counting);
    };
    ReaderRun reader(environment);
    EXPECT_EQ(reader.execute(), RunEnd::Finished);
    reader.unload();

    // At least message 8 had been read while message 5 was still being examined.
    EXPECT_GE(waiting.seenAhead, 8);
    EXPECT_TRUE(counting.closed);
    // Every message but 5 is removed, though 6 to 10 were read before 5's failure was known.
    EXPECT_EQ(counting.removed, (QSet<int>{1, 2, 3, 4, 6, 7, 8, 9, 10}));
    EXPECT_EQ(data->countWhereSet("Alpha", "BounceDate"), 0);
    EXPECT_EQ(reader.counters().hardBounces, 0);
    EXPECT_TRUE(data->traceText().contains("message #5 stays in the mailbox"));
}

// Messages share a transaction: when the engine undoes it, none of its messages is deleted. (A
// slow run may have committed the first message before the second: then it is deleted, as its
// write stands.)
TEST_F(ReaderRunTest, messageIsDeletedOnlyWhenItsWritesAreCommitted)
{
    const QList<qint64> ids = data->addList("Alpha", {"ann@example.org", "bad@example.org"});
    // The trigger undoes the whole transaction when the second address reaches Global Bounces,
    // taking along any write of the first message not yet committed.
    ASSERT_TRUE(data->lists.exec("create trigger refuse before insert on \"Global Bounces\" "
                                 "when new.EmailAddress = 'bad@example.org' begin select raise(rollback, 'no'); end"));
    box.messages << verdictMail(1, "ann@example.org") << verdictMail(1, "bad@example.org") << OtherMail(3);

    EXPECT_EQ(run(), RunEnd::Finished);
    // Whether message 1 was removed tells which of the two allowed outcomes happened; every later
    // check follows from it.
    const bool annStands = box.removed.contains(1);
    EXPECT_EQ(box.removed, (annStands ? QSet<int>{1, 3} : QSet<int>{3}));
    EXPECT_EQ(data->bounceDate("Alpha", ids[0]).isEmpty(), !annStands);
    EXPECT_EQ(data->globalBounceCount("ann@example.org"), annStands ? 1 : 0);
    EXPECT_EQ(counters.hardBounces, annStands ? 1 : 0);
    // "stays in the mailbox" is traced for message 2 alone, or for both when message 1's write was
    // undone with it.
    EXPECT_EQ(data->traceText().count("stays in the mailbox"), annStands ? 1 : 2);
    // The status says a bounce was recorded only once its commit held.
    const QString status = data->statusText();
    EXPECT_EQ(status.contains(" - Hard bounce recorded for: ann@example.org"), annStands) << status.toStdString();
    EXPECT_FALSE(status.contains("recorded for: bad@example.org")) << status.toStdString();
    EXPECT_TRUE(status.contains(" - Database write failed: message #2 stays in the mailbox: ")) << status.toStdString();
}

// A checkpoint that a reader of an older snapshot kept from finishing may have synced nothing: the
// commits do not count as on the disk.
TEST_F(ReaderRunTest, busyCheckpointDoesNotPutTheCommitsOnDisk)
{
    const QString path = data->dataPath() + "/velmoranlists.sto";
    // Two connections to the same list file: one writes and one holds an old snapshot open.
    db::Connection writer;
    ASSERT_TRUE(writer.open(path));
    // With no busy timeout the checkpoint fails at once instead of waiting.
    ASSERT_TRUE(writer.exec("PRAGMA busy_timeout=0"));
    db::Connection reader;
    ASSERT_TRUE(reader.open(path));
    ASSERT_TRUE(reader.exec("BEGIN"));
    // The read inside BEGIN fixes the reader's snapshot, which it keeps until COMMIT.
    ASSERT_TRUE(db::scalar(reader, "select count(*) from sqlite_master").isValid()); // its snapshot
    ASSERT_TRUE(writer.exec("create table Written (ID INTEGER PRIMARY KEY)"));
    QString error;
    // With the snapshot held the checkpoint cannot finish, so PutCommitsOnDisk returns false with
    // this error.
    EXPECT_FALSE(PutCommitsOnDisk(writer, &error));
    EXPECT_EQ(error, "velmoranlists.sto: the checkpoint could not finish, for the database is busy.");
    ASSERT_TRUE(reader.exec("COMMIT"));
    // Once the reader commits, the same call succeeds.
    EXPECT_TRUE(PutCommitsOnDisk(writer, &error)) << error.toStdString();
}

TEST_F(ReaderRunTest, messageThatCannotBeFetchedIsNotDeleted)
{
    box.messages << OtherMail(1) << OtherMail(2);
    // Message 1 cannot be fetched, so it stays, and the run writes one forced Form_Load trace line
    // and goes on to message 2.
    box.failFetch << 1;
    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_EQ(box.removed, QSet<int>{2});
    EXPECT_TRUE(data->traceText().contains("-frmMailsift/Form_Load: Bad email format or procedure\r\n"));
    EXPECT_EQ(data->traceText().count("frmMailsift/Form_Load: "), 1);
}

// A message larger than the session reads stays in the mailbox, named in the status, and the check
// goes on to its end as a check that ran.
TEST_F(ReaderRunTest, messageTooLargeToReadStaysAndTheCheckGoesOn)
{
    box.messages << OtherMail(1) << OtherMail(2) << OtherMail(3);
    // Message 2 is too large for the session; 1 and 3 are still handled and removed.
    box.tooLarge << 2;
    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_EQ(box.removed, (QSet<int>{1, 3}));
    EXPECT_TRUE(box.closed);
    const QString status = data->statusText();
    EXPECT_TRUE(status.contains(" - message #2 stays in the mailbox: it is too large\r\n")) << status.toStdString();
    EXPECT_TRUE(status.contains(" - Email check completed\r\n"));
    // An exit status of 0 shows that a message left for being too large does not count as an
    // error.
    EXPECT_EQ(exitStatus, 0);
}

// Handled messages the close could not delete are named, one line for each reason, and the check
// ends on an error: the next check handles them again.
TEST_F(ReaderRunTest, handledMessagesTheCloseLeftAreNamed)
{
    for (int n = 1; n <= 5; ++n)
        box.messages << OtherMail(n);
    const QString shared = QStringLiteral("the server gives its unique ID (UIDL) to another message too");
    box.closeError = {mail::MailboxFailure::Unreadable, QStringLiteral("4 removed messages stay in the mailbox")};
    // Messages 1 to 3 share one reason and give one ranged line; message 5 has its own reason;
    // message 4 was removed.
    box.closeError.kept = {{1, shared}, {2, shared}, {3, shared}, {5, QStringLiteral("-ERR locked")}};
    EXPECT_EQ(run(), RunEnd::Finished);
    // A close that left handled messages gives exit status 1 and replaces "Email check completed"
    // with the error line.
    EXPECT_EQ(exitStatus, 1);
    const QString status = data->statusText();
    EXPECT_TRUE(status.contains(" - messages #1 to #3 stay in the mailbox, though handled: " + shared + "\r\n"))
        << status.toStdString();
    EXPECT_TRUE(status.contains(" - message #5 stays in the mailbox, though handled: -ERR locked\r\n"));
    EXPECT_FALSE(status.contains("Closing the mailbox failed"));
    EXPECT_FALSE(status.contains("Email check completed"));
    EXPECT_TRUE(status.contains(" - Email check ended on an error\r\n"));
}

TEST_F(ReaderRunTest, oneRunHandlesAtMostAThousandMessages)
{
    // 1500 messages in the mailbox; one run fetches, removes and counts 1000 of them.
    for (int n = 0; n < 1500; ++n)
        box.messages << OtherMail(n);
    EXPECT_EQ(run(), RunEnd::Finished);
    EXPECT_EQ(box.fetched.size(), 1000);
    EXPECT_EQ(box.removed.size(), 1000);
    // Message 1001 stays for a later run.
    EXPECT_FALSE(box.removed.contains(1001));
    EXPECT_TRUE(box.closed);
    EXPECT_EQ(counters.unprocessed, 1000);
}

TEST_F(ReaderRunTest, emptyMailboxWritesTheSummaryWithZeroCounts)
{
    EXPECT_EQ(run(), RunEnd::Finished);
    const QString status = data->statusText();
    for (const char* line : {"POP account check start",
                             "Closing Email account",
                             "Hard bounced emails : 0",
                             "Soft bounced emails : 0",
                             "Unsubscribed emails : 0",
                             "Unable to process   : 0",
                             "Email check completed",
                             "POP account check complete"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(status.contains(QString(" - ") + line + "\r\n"));
    }
    EXPECT_TRUE(QFile::exists(data->dataPath() + "/mailsift.txt"));
    // After the summary and unload, only the .txt log is left.
    EXPECT_FALSE(QFile::exists(data->dataPath() + "/mailsift.tmp"));
}

TEST_F(ReaderRunTest, otherServerTypeOpensNothing)
{
    for (const char* type : {"pop3", "IMAP"}) {
        SCOPED_TRACE(type);
        // Each pass replaces the type the fixture uses; even a lowercase "pop3" opens nothing.
        settings.serverType = type;
        data->configure(settings);
        box.messages = {OtherMail(1)};
        EXPECT_EQ(run(), RunEnd::Finished);
        // No fetch and no close: the mailbox is never opened, yet the check still writes that it
        // completed.
        EXPECT_TRUE(box.fetched.isEmpty());
        EXPECT_FALSE(box.closed);
        EXPECT_TRUE(data->statusText().contains(" - Email check completed\r\n"));
    }
}

TEST_F(ReaderRunTest, nullServerEndsTheRunAtStartup)
{
    // A NULL server makes startup fail before any mailbox is opened.
    ASSERT_TRUE(data->master.exec("update tblConfiguration set ReturnPathPOPServer = NULL"));
    box.messages << OtherMail(1);
    EXPECT_EQ(run(), RunEnd::StartupFailed);
    EXPECT_TRUE(box.fetched.isEmpty());
    EXPECT_TRUE(data->traceText().contains("-frmMailsift/Form_Load: Invalid use of Null\r\n"));
    // The status still ends with the closing line, though the run failed at startup.
    EXPECT_TRUE(data->statusText().endsWith(" - POP account check complete\r\n"));
}

TEST_F(ReaderRunTest, refusedLoginIsReportedNotCompleted)
{
    box.loginError = {mail::MailboxFailure::Login, QStringLiteral("-ERR [AUTH] Authentication failed.")};
    box.messages << OtherMail(1);
    // A refused login ends the run as MailboxFailed and no message is fetched.
    EXPECT_EQ(run(), RunEnd::MailboxFailed);
    EXPECT_TRUE(box.fetched.isEmpty());
    const QString status = data->statusText();
    EXPECT_TRUE(status.contains(" - POP login failed: -ERR [AUTH] Authentication failed."));
    EXPECT_FALSE(status.contains("Email check completed"));
    // The configured password "pw" never appears in the trace.
    EXPECT_FALSE(data->traceText().contains("pw"));
}

} // namespace
