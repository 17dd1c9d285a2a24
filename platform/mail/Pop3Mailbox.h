#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"
#include "platform/mail/MailboxSupport.h"

#include <QList>

#include <deque>
#include <map>
#include <memory>
#include <set>

namespace mail {

// POP3 (pop3, or pop3s with useSsl): libcurl connects and secures the connection; the login (by
// what CAPA offers) and the commands go over that one connection. Opening takes the count (STAT) and
// the size and unique ID of the first maxMessages messages only: whole LIST and UIDL listings when
// the mailbox holds no more, else LIST n and UIDL n sent back to back. Messages whose UIDL another
// message shares are neither read nor deleted. RETRs asked for ahead are sent together, so their
// replies share round trips; the DELEs of removed messages ride along with the next RETRs (the rest
// go at the close), so the server marks them while the caller works. A POP3 server deletes nothing
// before QUIT, so nothing is deleted unless the close succeeds; a refused DELE is reported by the
// close. Closing keeping every message undoes the DELEs with RSET before the QUIT. A message sent
// past its bound cuts the connection off: a new session finds the other messages by their unique IDs
// and sizes, and sends their DELEs again, by the numbers of its own listing only.
class Pop3Mailbox final : public ChannelMailbox
{
public:
    Pop3Mailbox(MailboxAccount account, TraceFunction transcript);
    ~Pop3Mailbox() override;

    bool openFolder(const QString& folder, MailboxError* error) override;
    int messageCount() const override { return m_count; }
    std::optional<QByteArray> fetch(int number, MailboxError* error) override;
    bool remove(int number, MailboxError* error) override;
    void fetchAhead(int first, int last) override;
    bool close(MailboxError* error) override;
    void closeKeepingAll() override;

protected:
    bool logIn(MailboxError* error) override;
    bool reopen(MailboxError* error) override;

private:
    // RETRs on their way at once, the most.
    static constexpr int aheadWindow = 32;
    // DELEs sent in one write, the most, so neither side waits on a full socket buffer.
    static constexpr int deleteBatch = 64;

    struct Reply
    {
        std::optional<QByteArray> message;
        MailboxError error;
    };

    // A command on its way whose reply is not read yet.
    struct Pending
    {
        bool retr = true; // else a DELE
        int number = 0;
    };

    // One command and its status line ("+OK", returned in `status`); the replies to RETRs sent ahead
    // are read first.
    bool command(const QByteArray& command, MailboxError* error, QByteArray* status = nullptr);
    // STAT: the number of messages in the mailbox.
    bool stat(int* count, MailboxError* error);
    // The value each listing of `names` (LIST, UIDL) gives for messages 1..last, empty for a refusal
    // or a line for another message: the whole listings when the mailbox holds no more (`whole`),
    // else "NAME n" for each; every command goes in one write.
    bool listEach(
        const QList<QByteArray>& names, int last, bool whole, QList<QList<QByteArray>>* values, MailboxError* error);
    // Why message `number`, not found in a new session's listing, is not read or deleted.
    QString notFound(int number) const;
    // The status line of a reply: "+OK" or the refusal.
    bool readStatus(MailboxError* error, QByteArray* status = nullptr);
    // A status line, "+OK" or "-ERR"; any other line drops the connection.
    bool readStatusLine(QByteArray* reply, MailboxError* error);
    // The size LIST gave for message `number`, -1 when it gave none.
    qint64 announcedSize(int number) const;
    bool checkNumber(int number, MailboxError* error) const;
    // The server's number of message `number` in this session; 0 when it is no longer listed.
    int serverNumber(int number) const { return m_numbers.at(number - 1); }
    // Reads the reply to the RETR of message `number`.
    void readMessage(int number, Reply* reply);
    // Reads the reply to the oldest command on its way: a RETR's into m_received, a DELE's status.
    void collectOne();
    void collectDelete(int number);
    // The DELEs (at most `most`) of the messages removed since the last were sent, in message order;
    // their replies are expected from here on.
    QList<QByteArray> takeDeletes(qsizetype most);
    bool retrPending(int number) const;
    void collectAll();
    // Sends the DELEs of the removed messages; false (with the first refusal) when one was refused.
    bool deleteRemoved(MailboxError* error);

    int m_count = 0; // messages in the mailbox
    QList<int> m_numbers; // server message number of each listed message, 0 once it is gone
    QList<QByteArray> m_uidls; // by message, empty when the server gave none
    QList<qint64> m_sizes; // by message, as LIST announced them; -1 when it gave none
    std::deque<Pending> m_ahead; // commands sent ahead whose replies are not read yet, in order
    int m_askedUpTo = 0; // the last message asked for ahead
    std::map<int, Reply> m_received; // replies read, not yet fetched
    std::set<int> m_removed; // removed, their DELE not sent yet
    std::set<int> m_removedAll; // every message removed in this session, sent again in a new one
    std::optional<MailboxError> m_refusedDelete; // the first DELE the server refused
    std::set<int> m_shared; // messages whose UIDL another message has too in the latest listing
    bool m_listedWhole = false; // the latest listing held every message of the mailbox
    std::map<int, QString> m_kept; // removed messages the session will not delete, with why
    std::set<int> m_mayBeGone; // of m_kept, those another client may have removed
    std::set<int> m_gone; // of m_kept, those the server says are gone already
    std::map<int, qint64> m_resized; // messages a new session lists with another size, and that size
};

} // namespace mail
