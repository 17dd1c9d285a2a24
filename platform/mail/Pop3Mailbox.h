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
// what CAPA offers) and the commands go over that one connection for the whole session. Messages are numbered by the
// UIDL list taken when the folder is opened. RETRs asked for ahead are sent together, so their replies share round
// trips; the DELEs of removed messages ride along with the next RETRs (the rest go at the close),
// so the server marks them while the caller works. A POP3 server deletes nothing before QUIT, so
// nothing is deleted unless the close succeeds; a refused DELE is reported by the close. Closing
// keeping every message undoes the DELEs with RSET before the QUIT.
class Pop3Mailbox final : public ChannelMailbox
{
public:
    Pop3Mailbox(MailboxAccount account, TraceFunction transcript);
    ~Pop3Mailbox() override;

    bool openFolder(const QString& folder, MailboxError* error) override;
    int messageCount() const override { return int(m_numbers.size()); }
    std::optional<QByteArray> fetch(int number, MailboxError* error) override;
    bool remove(int number, MailboxError* error) override;
    void fetchAhead(int first, int last) override;
    bool close(MailboxError* error) override;
    void closeKeepingAll() override;

    // The unique IDs of the listed messages, in list order.
    const QList<QByteArray>& uidls() const { return m_uidls; }

protected:
    bool logIn(MailboxError* error) override;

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

    // One command and its status line ("+OK"); the replies to RETRs sent ahead are read first. What
    // the caller reads after the status (a listing, a message) may take `moreBytes` and `moreMs`.
    bool command(const QByteArray& command, MailboxError* error, qsizetype moreBytes = 0, qint64 moreMs = 0);
    // A listing command (UIDL, LIST) and the words of each line of its reply.
    bool listing(const QByteArray& command, QList<QList<QByteArray>>* lines, MailboxError* error);
    // The status line of a reply: "+OK" or the refusal.
    bool readStatus(MailboxError* error);
    // A status line, "+OK" or "-ERR"; any other line drops the connection.
    bool readStatusLine(QByteArray* reply, MailboxError* error);
    // The size LIST gave for message `number`, -1 when it gave none.
    qint64 announcedSize(int number) const;
    bool checkNumber(int number, MailboxError* error) const;
    // Reads the reply to the oldest command on its way: a RETR's into m_received, a DELE's status.
    void collectOne();
    void collectDelete();
    // The DELEs (at most `most`) of the messages removed since the last were sent, in message order;
    // their replies are expected from here on.
    QList<QByteArray> takeDeletes(qsizetype most);
    bool retrPending(int number) const;
    void collectAll();
    // Sends the DELEs of the removed messages; false (with the first refusal) when one was refused.
    bool deleteRemoved(MailboxError* error);

    QList<int> m_numbers; // server message number of each listed message
    QList<QByteArray> m_uidls;
    std::map<int, qint64> m_sizes; // by server message number, as LIST announced them
    std::deque<Pending> m_ahead; // commands sent ahead whose replies are not read yet, in order
    int m_askedUpTo = 0; // the last message asked for ahead
    std::map<int, Reply> m_received; // replies read, not yet fetched
    std::set<int> m_removed; // removed, their DELE not sent yet
    std::optional<MailboxError> m_refusedDelete; // the first DELE the server refused
};

} // namespace mail
