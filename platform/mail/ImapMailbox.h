#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"

#include <memory>
#include <set>

namespace mail {

// IMAP4 over libcurl (imap, or imaps with useSsl): one connection for the whole session; messages
// are fetched by sequence number; those removed are flagged \Deleted and expunged when the session
// closes, so nothing is deleted unless the close succeeds.
class ImapMailbox final : public Mailbox
{
public:
    ImapMailbox(MailboxAccount account, TraceFunction transcript);
    ~ImapMailbox() override;

    bool login(MailboxError* error) override;
    bool openFolder(const QString& folder, MailboxError* error) override;
    int messageCount() const override { return m_count; }
    std::optional<QByteArray> fetch(int number, MailboxError* error) override;
    bool remove(int number, MailboxError* error) override;
    bool close(MailboxError* error) override;

private:
    bool prepare(const QString& path, const QByteArray& parameters, const QByteArray& command, MailboxError* error);
    bool run(QByteArray* body, MailboxFailure failure, MailboxError* error);
    bool checkNumber(int number, MailboxError* error) const;
    QByteArray deletedSet() const; // "1:3,7"

    MailboxAccount m_account;
    std::unique_ptr<CurlSession> m_session;
    QString m_folder;
    int m_count = 0;
    std::set<int> m_deleted; // flagged at the close
    bool m_broken = false;
    MailboxError m_brokenError;
};

} // namespace mail
