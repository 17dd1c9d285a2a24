#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"

#include <memory>

// Pieces the POP3 and IMAP4 sessions share; internal to platform_mail.
namespace mail {

// The failure of the session's last transfer: connection, TLS and time-outs count as Connect, a
// refused log-in as Login, anything else as `otherwise`.
MailboxError mailboxError(const CurlSession& session, MailboxFailure otherwise);

// A session set up with the account's log-in, TLS mode and time-outs.
std::unique_ptr<CurlSession> mailboxSession(const MailboxAccount& account, TraceFunction transcript);

// True for a failure after which the connection is gone.
bool losesConnection(const CurlSession& session);

inline void setError(MailboxError* error, MailboxFailure failure, const QString& text)
{
    if (error)
        *error = MailboxError{failure, text};
}

} // namespace mail
