#include "platform/mail/ImapMailbox.h"

#include "platform/mail/MailboxSupport.h"

namespace mail {

ImapMailbox::ImapMailbox(MailboxAccount account, TraceFunction transcript)
    : m_account(std::move(account))
    , m_session(mailboxSession(m_account, std::move(transcript)))
{
}

ImapMailbox::~ImapMailbox() = default;

bool ImapMailbox::prepare(const QString& path,
                          const QByteArray& parameters,
                          const QByteArray& command,
                          MailboxError* error)
{
    if (m_broken) {
        if (error)
            *error = m_brokenError;
        return false;
    }
    if (!m_session) {
        setError(error, MailboxFailure::Command, QStringLiteral("The IMAP session is closed."));
        return false;
    }
    const QString scheme = m_account.useSsl ? QStringLiteral("imaps") : QStringLiteral("imap");
    QString urlError;
    if (!m_session->setUrl(scheme, m_account.host, m_account.port, path, &urlError)) {
        setError(error, MailboxFailure::Connect, urlError);
        return false;
    }
    CURL* curl = m_session->handle();
    if (!parameters.isEmpty()) {
        // ";MAILINDEX=n" must stay unescaped after the (escaped) folder name.
        QByteArray url =
            scheme.toLatin1() + "://" + m_account.host.toLatin1() + ':' + QByteArray::number(m_account.port) + '/';
        const QByteArray raw = path.toUtf8();
        if (char* escaped = curl_easy_escape(curl, raw.constData(), int(raw.size()))) {
            url += escaped;
            curl_free(escaped);
        }
        url += parameters;
        curl_easy_setopt(curl, CURLOPT_URL, url.constData()); // libcurl keeps its own copy
    }
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, command.isEmpty() ? nullptr : command.constData());
    return true;
}

bool ImapMailbox::run(QByteArray* body, MailboxFailure failure, MailboxError* error)
{
    m_session->setDownloadTarget(body);
    const bool ok = m_session->perform();
    m_session->setDownloadTarget(nullptr);
    if (ok)
        return true;
    const MailboxError result = mailboxError(*m_session, failure);
    if (losesConnection(*m_session)) {
        m_broken = true;
        m_brokenError = result;
    }
    if (error)
        *error = result;
    return false;
}

bool ImapMailbox::login(MailboxError* error)
{
    return prepare(QString(), {}, "NOOP", error) && run(nullptr, MailboxFailure::Command, error);
}

bool ImapMailbox::openFolder(const QString& folder, MailboxError* error)
{
    m_count = 0;
    m_folder = folder.isEmpty() ? QStringLiteral("INBOX") : folder;
    if (m_folder.contains('\r') || m_folder.contains('\n') || m_folder.contains(QChar(0))) {
        setError(error, MailboxFailure::Folder, QStringLiteral("The folder name holds a line break."));
        return false;
    }
    // libcurl selects the folder of the URL before the command; the search gives the sequence numbers.
    QByteArray listing;
    if (!prepare(m_folder, {}, "SEARCH ALL", error) || !run(&listing, MailboxFailure::Folder, error))
        return false;
    for (const QByteArray& line : listing.split('\n')) {
        const QList<QByteArray> words = line.simplified().split(' ');
        if (words.size() < 2 || words.at(0) != "*" || words.at(1).toUpper() != "SEARCH")
            continue;
        for (qsizetype i = 2; i < words.size(); ++i) {
            bool ok = false;
            const int number = words.at(i).toInt(&ok);
            if (ok && number > m_count)
                m_count = number;
        }
    }
    return true;
}

bool ImapMailbox::checkNumber(int number, MailboxError* error) const
{
    if (number >= 1 && number <= m_count)
        return true;
    setError(error, MailboxFailure::Command, QStringLiteral("There is no message %1 in the folder.").arg(number));
    return false;
}

std::optional<QByteArray> ImapMailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return std::nullopt;
    // libcurl's custom requests drop literal data, so the message comes through its own FETCH.
    QByteArray message;
    if (!prepare(m_folder, ";MAILINDEX=" + QByteArray::number(number), {}, error) ||
        !run(&message, MailboxFailure::Command, error))
        return std::nullopt;
    return message;
}

bool ImapMailbox::remove(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return false;
    if (m_broken) {
        if (error)
            *error = m_brokenError;
        return false;
    }
    // Flagged at the close in one command: sequence numbers hold until the EXPUNGE, and a flag per
    // message costs the server a maildir rename and an index sync each.
    m_deleted.insert(number);
    return true;
}

QByteArray ImapMailbox::deletedSet() const
{
    QByteArray set;
    auto it = m_deleted.cbegin();
    while (it != m_deleted.cend()) {
        const int first = *it;
        int last = first;
        while (++it != m_deleted.cend() && *it == last + 1)
            last = *it;
        if (!set.isEmpty())
            set += ',';
        set += QByteArray::number(first);
        if (last != first)
            set += ':' + QByteArray::number(last);
    }
    return set;
}

bool ImapMailbox::close(MailboxError* error)
{
    if (!m_session)
        return true;
    bool ok = true;
    if (!m_deleted.empty()) {
        const QByteArray command = "STORE " + deletedSet() + " +FLAGS.SILENT (\\Deleted)";
        ok = prepare(m_folder, {}, command, error) && run(nullptr, MailboxFailure::Command, error);
    }
    if (ok && !m_folder.isEmpty())
        ok = prepare(m_folder, {}, "EXPUNGE", error) && run(nullptr, MailboxFailure::Command, error);
    m_deleted.clear();
    m_session.reset(); // LOGOUT
    return ok;
}

std::unique_ptr<Mailbox> makeImapMailbox(MailboxAccount account, TraceFunction transcript)
{
    return std::make_unique<ImapMailbox>(std::move(account), std::move(transcript));
}

} // namespace mail
