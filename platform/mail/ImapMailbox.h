#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"
#include "platform/mail/MailboxSupport.h"

#include <deque>
#include <map>
#include <memory>
#include <set>

namespace mail {

// IMAP4 (imap, or imaps with useSsl): libcurl connects and secures the connection; the login (by
// what CAPABILITY offers) and the commands go over that one connection for the whole session. Messages are fetched by
// sequence number with BODY.PEEK[]; those removed are flagged \Deleted and expunged when the session closes, so nothing
// is deleted unless the close succeeds, and a session closed keeping every message flags none.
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
    void closeKeepingAll() override;

protected:
    bool logIn(MailboxError* error) override;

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
    // The reply's untagged lines take at most `maxBytes`.
    bool command(const QByteArray& command,
                 MailboxFailure refused,
                 QByteArray* untagged,
                 MailboxError* error,
                 qsizetype maxBytes = CommandChannel::maxReplyBytes);
    // One line of the server's replies. A literal it announces is read whole, and the message of
    // a FETCH is kept in m_received under its number.
    bool readResponseLine(QByteArray* line, MailboxError* error);
    // The lines of a reply up to its tagged line (returned in `done`).
    bool readReply(const QByteArray& tag, QByteArray* untagged, QByteArray* done, MailboxError* error);
    // Reads the rest of the oldest batch's reply.
    bool finishBatch(MailboxError* error);
    // The message kept under `number`, taken out with those before it; nullopt when it is not there.
    std::optional<QByteArray> takeReceived(int number);
    bool checkNumber(int number, MailboxError* error) const;
    // The size the server gave for message `number`, -1 when it gave none.
    qint64 announcedSize(int number) const;
    QByteArray deletedSet() const; // "1:3,7"

    int m_tag = 0;
    bool m_loggedIn = false; // no literal comes before
    bool m_selected = false;
    QString m_folder;
    int m_count = 0;
    std::set<int> m_deleted; // flagged at the close
    std::deque<Batch> m_batches; // asked for ahead, replies not read to their end
    int m_askedUpTo = 0; // the last message asked for ahead
    std::map<int, QByteArray> m_received; // messages read, not yet fetched
    std::map<int, qint64> m_sizes; // the sizes the server announced, by message number
};

} // namespace mail
