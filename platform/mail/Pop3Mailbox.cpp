#include "platform/mail/Pop3Mailbox.h"

#include "platform/mail/MailboxSupport.h"

namespace mail {

Pop3Mailbox::Pop3Mailbox(MailboxAccount account, TraceFunction transcript)
    : m_account(std::move(account))
    , m_session(mailboxSession(m_account, std::move(transcript)))
{
}

Pop3Mailbox::~Pop3Mailbox() = default;

bool Pop3Mailbox::request(
    const QString& path, const char* command, bool withBody, QByteArray* body, MailboxError* error)
{
    if (m_broken) {
        if (error)
            *error = m_brokenError;
        return false;
    }
    if (!m_session) {
        setError(error, MailboxFailure::Command, QStringLiteral("The POP3 session is closed."));
        return false;
    }
    QString urlError;
    if (!m_session->setUrl(m_account.useSsl ? "pop3s" : "pop3", m_account.host, m_account.port, path, &urlError)) {
        setError(error, MailboxFailure::Connect, urlError);
        return false;
    }
    CURL* curl = m_session->handle();
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command);
    curl_easy_setopt(curl, CURLOPT_NOBODY, withBody ? 0L : 1L);
    m_session->setDownloadTarget(body);
    const bool ok = m_session->perform();
    m_session->setDownloadTarget(nullptr);
    if (ok)
        return true;
    const MailboxError failure = mailboxError(*m_session, MailboxFailure::Command);
    // A new connection would be a new session that knows nothing of our deletions: stop here.
    if (losesConnection(*m_session)) {
        m_broken = true;
        m_brokenError = failure;
    }
    if (error)
        *error = failure;
    return false;
}

bool Pop3Mailbox::login(MailboxError* error)
{
    return request(QString(), "NOOP", false, nullptr, error);
}

bool Pop3Mailbox::openFolder(const QString&, MailboxError* error)
{
    m_numbers.clear();
    m_uidls.clear();
    QByteArray listing;
    if (!request(QString(), "UIDL", true, &listing, error))
        return false;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2)
            continue;
        bool ok = false;
        const int number = words.at(0).toInt(&ok);
        if (!ok || number <= 0)
            continue;
        m_numbers << number;
        m_uidls << words.at(1);
    }
    return true;
}

bool Pop3Mailbox::checkNumber(int number, MailboxError* error) const
{
    if (number >= 1 && number <= m_numbers.size())
        return true;
    setError(error, MailboxFailure::Command, QStringLiteral("There is no message %1 in the mailbox.").arg(number));
    return false;
}

std::optional<QByteArray> Pop3Mailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return std::nullopt;
    QByteArray message;
    if (!request(QString::number(m_numbers.at(number - 1)), nullptr, true, &message, error))
        return std::nullopt;
    return message;
}

bool Pop3Mailbox::remove(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return false;
    return request(QString::number(m_numbers.at(number - 1)), "DELE", false, nullptr, error);
}

bool Pop3Mailbox::close(MailboxError* error)
{
    if (!m_session)
        return true;
    // QUIT is what commits the deletions (never RSET); its reply tells whether they were made.
    const bool ok = request(QString(), "QUIT", false, nullptr, error);
    m_session.reset();
    return ok;
}

std::unique_ptr<Mailbox> makePop3Mailbox(MailboxAccount account, TraceFunction transcript)
{
    return std::make_unique<Pop3Mailbox>(std::move(account), std::move(transcript));
}

} // namespace mail
