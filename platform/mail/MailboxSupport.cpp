#include "platform/mail/MailboxSupport.h"

namespace mail {

MailboxError mailboxError(const CurlSession& session, MailboxFailure otherwise)
{
    MailboxFailure failure = otherwise;
    switch (session.failure()) {
    case FailureKind::Connect:
    case FailureKind::Timeout:
    case FailureKind::Tls:
        failure = MailboxFailure::Connect;
        break;
    case FailureKind::Login:
        // libcurl reports a refused IMAP SELECT as a denied log-in too; after the log-on it is the folder.
        if (otherwise != MailboxFailure::Folder)
            failure = MailboxFailure::Login;
        break;
    default:
        break;
    }
    QString text = session.errorText();
    if (text.isEmpty())
        text = QStringLiteral("The mail server did not accept the command.");
    return MailboxError{failure, text};
}

std::unique_ptr<CurlSession> mailboxSession(const MailboxAccount& account, TraceFunction transcript)
{
    auto session = std::make_unique<CurlSession>();
    session->setCredentials(account.user, account.password);
    session->setTls(account.useSsl ? TlsMode::Implicit : TlsMode::Opportunistic);
    session->setTimeouts(Timeouts{account.connectTimeoutSeconds, account.idleTimeoutSeconds});
    session->setTrace(std::move(transcript));
    return session;
}

bool losesConnection(const CurlSession& session)
{
    switch (session.failure()) {
    case FailureKind::Connect:
    case FailureKind::Timeout:
    case FailureKind::Tls:
        return true;
    default:
        return false;
    }
}

} // namespace mail
