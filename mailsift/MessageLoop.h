#pragma once

#include "mailsift/BounceAnalysis.h"
#include "mailsift/RunState.h"

#include <QElapsedTimer>
#include <QStringList>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace mail {
class Mailbox;
}

namespace mailsift {

// The body of a run: every message of the opened mailbox (at most 1000) is fetched, handed to the
// unsubscribe handling or the bounce write-back and deleted; then the mailbox is closed and the
// summary written (the run writes the outcome line after it). A message whose database write
// failed stays in the mailbox.
//
// The writes of consecutive messages are committed together, and a message is deleted only after
// the commit that holds its writes: when that commit fails, every message of the group stays. The
// server makes the deletions only when the records are on the disk: when they cannot be put there,
// the mailbox is closed keeping every message.
class MessageLoop
{
public:
    static constexpr int maxMessages = 1000;
    // The writes of a group of messages are committed after this many messages or this long after
    // the group's first message. The write lock is held that long: other programs writing the
    // lists wait at most that much, and the window serves its events between groups.
    static constexpr int maxGroupMessages = 100;
    static constexpr qint64 maxGroupMs = 100;

    // `mailbox` may be null: a server type that opens nothing has no messages. `yield` lets the
    // window serve its events before a message, whenever no group's writes are pending.
    MessageLoop(mail::Mailbox* mailbox,
                bool pop3,
                MessageContext& context,
                const BounceAnalyzer& analyzer,
                std::function<void()> yield);

    // Called before the mailbox is closed, that is before the server makes the deletions, to put
    // the run's records on the disk; false (with why) when they cannot be put there.
    void setBeforeClose(std::function<bool(QString* error)> hook) { m_beforeClose = std::move(hook); }

    void run();
    // A message could not be read or recorded (it stays in the mailbox), the records could not be
    // put on the disk (every message stays), or the connection or the close failed: the check
    // ended on an error.
    bool endedOnError() const { return m_failed; }

private:
    void handleMessage(int number);
    // Commits the writes of the messages handled since the last commit, then deletes them.
    void commitGroup();
    // One forced line per message that went wrong, whatever the cause.
    void writeOff() const;
    // Closes the mailbox, making the deletions only when the records are on the disk.
    void closeMailbox();
    // The messages handled that the check left in the mailbox, with why.
    void nameKept(const std::map<int, QString>& kept) const;
    // Messages said to stay that the close's own expunge took after all: named again.
    void nameTaken() const;
    // An error of the run: the forced line, the status line and, outside debug mode, its trace.
    void failure(const QString& text);
    // A message whose database writes failed: it is not deleted.
    void staysInMailbox(int number, const QString& why);

    mail::Mailbox* m_mailbox;
    bool m_pop3;
    MessageContext& m_context;
    const BounceAnalyzer& m_analyzer;
    std::function<void()> m_yield;
    std::function<bool(QString*)> m_beforeClose;
    bool m_connectionLost = false;
    int m_count = 0; // the messages this run handles
    std::vector<int> m_handled; // handled since the last commit; deleted after it
    std::map<int, QString> m_notDeleted; // handled and recorded, left in the mailbox, with why
    std::set<int> m_mayBeGone; // of m_notDeleted, those the server may have deleted after all
    std::set<int> m_saidToStay; // not handled, said to stay in the mailbox
    std::set<int> m_gone; // of m_notDeleted, those the server says are gone already
    QStringList m_recorded; // their status lines of what was recorded, shown after the commit
    bool m_failed = false;
    RunCounters m_committedCounters; // the counters as they stood at the last commit
    QElapsedTimer m_groupAge;
};

} // namespace mailsift
