#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"

#include <memory>

namespace mail {

// IMAP4 over libcurl (imap, or imaps with useSsl): one connection for the whole session; messages
// are fetched by sequence number, flagged \Deleted and removed by EXPUNGE when the session closes.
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

    MailboxAccount m_account;
    std::unique_ptr<CurlSession> m_session;
    QString m_folder;
    int m_count = 0;
    bool m_broken = false;
    MailboxError m_brokenError;
};

} // namespace mail
