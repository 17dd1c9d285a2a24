#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"
#include "platform/mail/MailboxSupport.h"

#include <memory>
#include <set>

namespace mail {

// IMAP4 (imap, or imaps with useSsl): libcurl connects, secures and logs in; the commands go over
// that one connection for the whole session. Messages are fetched by sequence number with
// BODY.PEEK[]; those removed are flagged \Deleted and expunged when the session closes, so nothing
// is deleted unless the close succeeds.
class ImapMailbox final : public ChannelMailbox
{
public:
    ImapMailbox(MailboxAccount account, TraceFunction transcript);
    ~ImapMailbox() override;

    bool openFolder(const QString& folder, MailboxError* error) override;
    int messageCount() const override { return m_count; }
    std::optional<QByteArray> fetch(int number, MailboxError* error) override;
    bool remove(int number, MailboxError* error) override;
    void fetchAhead(int number) override;
    bool close(MailboxError* error) override;

private:
    // One tagged command: untagged lines go to `untagged` (each ended by LF), the literal of a
    // FETCH of BODY[] to `literal`; a reply other than OK fails as `refused`.
    bool command(const QByteArray& command,
                 MailboxFailure refused,
                 QByteArray* untagged,
                 QByteArray* literal,
                 MailboxError* error);
    // Reads the lines of a tagged reply up to its tagged line (returned in `done`).
    bool readReply(const QByteArray& tag, QByteArray* untagged, QByteArray* literal, QByteArray* done, MailboxError* error);
    bool readAheadReply(QByteArray* message, MailboxError* error) override;
    bool checkNumber(int number, MailboxError* error) const;
    QByteArray deletedSet() const; // "1:3,7"

    int m_tag = 0;
    QByteArray m_aheadTag;
    bool m_selected = false;
    QString m_folder;
    int m_count = 0;
    std::set<int> m_deleted; // flagged at the close
};

} // namespace mail
