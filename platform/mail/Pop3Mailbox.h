#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"
#include "platform/mail/MailboxSupport.h"

#include <QList>

#include <memory>

namespace mail {

// POP3 (pop3, or pop3s with useSsl): libcurl connects, secures and logs in; the commands go over
// that one connection for the whole session. Messages are numbered by the UIDL list taken when
// the folder is opened, deletions take effect at QUIT.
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

    // The unique IDs of the listed messages, in list order.
    const QList<QByteArray>& uidls() const { return m_uidls; }

private:
    // One command and its status line ("+OK").
    bool command(const QByteArray& command, MailboxError* error);
    // The status line of a reply: "+OK" or the refusal.
    bool readStatus(MailboxError* error);
    // The lines up to the closing ".", dot-stuffing undone, each ended by CR LF.
    bool readMultiLine(QByteArray* body, MailboxError* error);
    bool checkNumber(int number, MailboxError* error) const;
    // Reads the reply to the RETR sent ahead, if it is still on its way.
    void collectAhead();

    QList<int> m_numbers; // server message number of each listed message
    QList<QByteArray> m_uidls;
    // The message asked for ahead (0: none); once its reply is read, the message or the error.
    int m_ahead = 0;
    bool m_aheadCollected = false;
    std::optional<QByteArray> m_aheadMessage;
    MailboxError m_aheadError;
};

} // namespace mail
