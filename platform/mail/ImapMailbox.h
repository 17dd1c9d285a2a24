#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"
#include "platform/mail/MailboxSupport.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

namespace mail {

// IMAP4 (imap, or imaps with useSsl): libcurl connects and secures the connection; the login (by
// what CAPABILITY offers) and the commands go over that one connection. The count comes from SELECT;
// the sizes and UIDs are asked for the first maxMessages messages only. Messages are fetched by this
// session's sequence numbers with UID BODY.PEEK[], and only a message asked for may bring a body: the
// value that directly follows BODY[] in a FETCH response that gives the message's listed UID. An
// expunge told anywhere moves the numbers after it, and the message it names is gone. Those removed
// are flagged \Deleted by UID (a set the server refuses in halves, down to the one it refuses, as
// long as the flags made pay for the round trips) and expunged (UID EXPUNGE where UIDPLUS is
// offered) when the session closes, so nothing is deleted unless the close succeeds, and a session
// closed keeping every message flags none. A plain EXPUNGE's lines tell which other messages it
// took. A message whose UID another has too is neither read nor deleted. A message sent past its
// bound cuts the connection off: a new session finds the other messages by their UIDs and sizes.
class ImapMailbox final : public ChannelMailbox
{
public:
    ImapMailbox(MailboxAccount account, TraceFunction transcript);
    ~ImapMailbox() override;

    bool openFolder(const QString& folder, MailboxError* error) override;
    int messageCount() const override { return m_count; }
    std::optional<QByteArray> fetch(int number, MailboxError* error) override;
    bool remove(int number, MailboxError* error) override;
    void fetchAhead(int first, int last) override;
    bool close(MailboxError* error) override;
    std::map<int, TakenByClose> takenByClose() const override { return m_taken; }
    void closeKeepingAll() override;

protected:
    bool logIn(MailboxError* error) override;
    bool reopen(MailboxError* error) override;

private:
    // Messages asked for ahead in one FETCH, the most at once.
    static constexpr int aheadBatch = 32;
    struct Batch
    {
        QByteArray tag;
        int first = 0;
        int last = 0;
    };

    // One tagged command: untagged lines go to `untagged` (each ended by LF); a reply other than
    // OK fails as `refused`. The replies of batches asked for ahead are read first.
    // The reply's untagged lines take at most `maxBytes`, within `waitMs` (0: the idle time-out).
    bool command(const QByteArray& command,
                 MailboxFailure refused,
                 QByteArray* untagged,
                 MailboxError* error,
                 qsizetype maxBytes = CommandChannel::maxReplyBytes,
                 qint64 waitMs = 0);
    // One response of the server, to its end (in `text`, literals left out). A literal it announces
    // is read whole: the message asked for that directly follows BODY[] in a FETCH is kept in
    // m_received under its number, any other literal counts against the reply's bound.
    bool readResponse(QByteArray* text, MailboxError* error);
    // The body of message `number` has come: kept, or named when it came empty for a message
    // announced with bytes.
    void takeBody(int number, QByteArray bytes);
    // "* n EXPUNGE": the message at n is gone and those after it move down.
    void expunged(int sequenceNumber);
    // Why message `number`, without a sequence number now, is neither read nor deleted.
    QString notListed(int number) const;
    // Message `number` has no sequence number now, for an expunge told of it: the server says it is
    // gone.
    bool reportedGone(int number) const;
    // CAPABILITY after the login, for UIDPLUS.
    bool askCapabilities(MailboxError* error);
    // Flags the removed messages by UID and expunges them; those it cannot tell apart go to m_kept.
    bool expungeRemoved(MailboxError* error);
    // Flags the UIDs of `numberOf` \Deleted, adding them to `flagged`; a set the server refuses is
    // flagged in halves, and a UID refused alone goes to m_kept (by `numberOf`) with the server's
    // words (to m_gone too where they or an expunge say it is gone). False (with why) when the
    // session failed.
    bool flagDeleted(const std::map<qint64, int>& numberOf, std::set<qint64>* flagged, MailboxError* error);
    // Where a plain EXPUNGE (`reply` its outcome) took messages not flagged here, which of them are the
    // check's: those of `present` (numbered before it) that went, and, when its lines name more
    // than those or its reply was lost, those of `unplaced` (the session cannot number them) may
    // have gone, as those of `present` may when its reply was lost.
    void noteTaken(const std::vector<int>& present,
                   const std::vector<int>& unplaced,
                   const std::set<qint64>& flagged,
                   const MailboxError& reply);
    // The lines of a reply up to its tagged line (returned in `done`).
    bool readReply(const QByteArray& tag, QByteArray* untagged, QByteArray* done, MailboxError* error);
    // Reads the rest of the oldest batch's reply.
    bool finishBatch(MailboxError* error);
    // The oldest batch's reply has ended: its messages that did not come are no longer awaited.
    void endBatch();
    // Reads message `number` into m_received, or its reason to stay into m_unreadable; false (with
    // why) when the session failed, or a reply was cut off.
    bool receive(int number, MailboxError* error);
    // Message `number` came past its bound: it stays, and the connection is out of step. Always false.
    bool cut(int number, const QString& why, MailboxError* error);
    // SELECT: the count and UIDVALIDITY of the folder.
    bool select(int* count, QByteArray* uidValidity, MailboxError* error);
    // A FETCH `command` of about `lines` lines: calls `each` with the sequence number, UID and size
    // of each line, and `expunged` with the number of each "* n EXPUNGE", in the order they came.
    bool listing(const QByteArray& command,
                 int lines,
                 const std::function<void(int, qint64, qint64)>& each,
                 MailboxError* error,
                 const std::function<void(int)>& expunged = {});
    // The message kept under `number`, taken out with those before it; nullopt when it is not there.
    std::optional<QByteArray> takeReceived(int number);
    bool checkNumber(int number, MailboxError* error) const;
    // The size the server gave for message `number`, -1 when it gave none.
    qint64 announcedSize(int number) const { return m_sizes.at(number - 1); }
    // Message `number`'s sequence number in this session, 0 once it is gone.
    int sequence(int number) const { return m_sequence.at(number - 1); }
    QByteArray nextTag();

    int m_tag = 0;
    bool m_loggedIn = false; // no literal comes before
    bool m_knowsCapabilities = false; // those after the login
    bool m_uidPlus = false;
    QByteArray m_status; // the tagged reply to the last command, without its tag
    QString m_folder;
    int m_count = 0; // messages in the folder
    QByteArray m_uidValidity;
    QList<int> m_sequence; // by message: its sequence number now, 0 once gone
    QList<qint64> m_uids; // by message, 0 when unknown
    QList<qint64> m_sizes; // by message, as the server announced them; -1 when it gave none
    std::map<int, int> m_numberOf; // message by sequence number
    std::set<int> m_deleted; // flagged at the close
    std::set<int> m_shared; // messages whose UID another has too in the latest listing
    std::map<int, qint64> m_resized; // messages a new session lists with another size, and that size
    std::set<int> m_otherUid; // asked for, a body came under another UID (or none)
    std::set<int> m_unlisted; // a new session does not list their UIDs
    std::set<int> m_toldGone; // an expunge told of them
    int m_expungeLines = 0; // "* n EXPUNGE" lines read
    bool m_expungeAsked = false; // the close's EXPUNGE went
    std::map<int, QString> m_kept; // removed messages the close leaves, with why
    std::set<int> m_mayBeGone; // of m_kept, those the server may have deleted all the same
    std::set<int> m_gone; // of m_kept, those the server says are gone already
    std::map<int, TakenByClose> m_taken; // not removed, taken by the close's EXPUNGE
    std::deque<Batch> m_batches; // asked for ahead, replies not read to their end
    int m_askedUpTo = 0; // the last message asked for ahead
    std::set<int> m_awaited; // asked for, their bodies not come yet
    std::map<int, QByteArray> m_received; // messages read, not yet fetched
    std::map<int, MailboxError> m_unreadable; // messages that stay, not yet fetched
};

} // namespace mail
