#include "platform/mail/CurlSmtpClient.h"

#include "platform/mail/CurlSession.h"

#include <cstring>
#include <memory>

namespace mail {

namespace {

// libcurl before 8.2 spells the option with three Ls.
#if LIBCURL_VERSION_NUM >= 0x080200
constexpr CURLoption mailRcptAllowFails = CURLOPT_MAIL_RCPT_ALLOWFAILS;
#else
constexpr CURLoption mailRcptAllowFails = CURLOPT_MAIL_RCPT_ALLLOWFAILS;
#endif

struct SlistFree
{
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

// An address for MAIL FROM / RCPT TO: no line breaks, angle brackets or blanks that could change
// the command.
bool isEnvelopeAddress(const QString& address)
{
    for (const QChar c : address)
        if (c.unicode() < 33 || c == '<' || c == '>' || c.unicode() == 127)
            return false;
    return true;
}

bool isConnectionLoss(FailureKind kind)
{
    return kind == FailureKind::Connect || kind == FailureKind::Timeout || kind == FailureKind::Tls;
}

} // namespace

QByteArray crlfOnly(const QByteArray& message)
{
    // Most messages (all that Email builds) are CR LF already: hand them on without a copy.
    const char* const begin = message.constData();
    const char* const end = begin + message.size();
    const char* bad = nullptr;
    for (const char* p = begin; p < end;) {
        const char* stop = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* cr = static_cast<const char*>(std::memchr(p, '\r', size_t((stop ? stop : end) - p)));
        if (cr && !(cr + 1 == stop)) {
            bad = cr;
            break;
        }
        if (!stop)
            break;
        if (!cr && (stop == begin || stop[-1] != '\r')) {
            bad = stop;
            break;
        }
        p = stop + 1;
    }
    if (!bad)
        return message;

    QByteArray out;
    out.reserve(message.size() + message.size() / 40 + 2);
    out.append(begin, bad - begin);
    for (const char* p = bad; p < end; ++p) {
        const char c = *p;
        if (c == '\r') {
            out += "\r\n";
            if (p + 1 < end && p[1] == '\n')
                ++p;
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

CurlSmtpClient::CurlSmtpClient() = default;

CurlSmtpClient::~CurlSmtpClient() = default;

void CurlSmtpClient::setSettings(const SmtpSettings& settings)
{
    if (m_session && !(settings == m_settings))
        closeConnection();
    m_settings = settings;
}

void CurlSmtpClient::setTrace(TraceFunction trace)
{
    m_trace = std::move(trace);
    if (m_session)
        m_session->setTrace(m_trace);
}

void CurlSmtpClient::fail(FailureKind kind, const QString& text, int status)
{
    m_failure = kind;
    m_errorText = text;
    m_status = status;
}

bool CurlSmtpClient::openSession()
{
    if (m_session)
        return true;
    auto session = std::make_unique<CurlSession>();
    // STARTTLS wins over SSL: a submission port speaks plain first and must be upgraded.
    const bool implicitTls = m_settings.ssl && !m_settings.startTls;
    QString error;
    if (!session->setUrl(implicitTls ? QStringLiteral("smtps") : QStringLiteral("smtp"),
                         m_settings.host.trimmed(),
                         m_settings.port,
                         m_settings.heloName.trimmed(),
                         &error)) {
        fail(FailureKind::Other, error);
        return false;
    }
    session->setTls(implicitTls ? TlsMode::Implicit
                                : (m_settings.startTls ? TlsMode::Required : TlsMode::Opportunistic));
    session->setCredentials(m_settings.user, m_settings.password);
    session->setTimeouts(m_settings.timeouts);
    session->setTrace(m_trace);
    session->setUploadEndGate(m_messageEndGate);
    session->setInterruptCheck(m_interruptCheck);
    curl_easy_setopt(session->handle(), CURLOPT_UPLOAD, 1L);
    // libcurl allocates its upload buffer and twice that for dot-stuffing on every message; at the
    // default 64 KB the heap grows and is trimmed back for each one. 16 KB stays in the heap.
    curl_easy_setopt(session->handle(), CURLOPT_UPLOAD_BUFFERSIZE, 16384L);
    m_session = std::move(session);
    m_lostConnection = false;
    return true;
}

bool CurlSmtpClient::sendMessage(const QString& envelopeFrom, const QStringList& recipients, const QByteArray& message)
{
    fail(FailureKind::None, QString());
    m_refused.clear();
    m_mayHaveArrived = false;
    const QString from = envelopeFrom.trimmed();
    if (!isEnvelopeAddress(from)) {
        fail(FailureKind::Other, QStringLiteral("The sender address \"%1\" is not valid.").arg(from));
        return false;
    }
    Slist rcpt;
    for (const QString& recipient : recipients) {
        const QString address = recipient.trimmed();
        if (address.isEmpty() || !isEnvelopeAddress(address)) {
            fail(FailureKind::Other, QStringLiteral("The recipient address \"%1\" is not valid.").arg(address));
            return false;
        }
        curl_slist* grown = curl_slist_append(rcpt.get(), ("<" + address.toUtf8() + ">").constData());
        if (!grown) {
            fail(FailureKind::Other, QStringLiteral("Out of memory."));
            return false;
        }
        (void)rcpt.release();
        rcpt.reset(grown);
    }
    if (!rcpt) {
        fail(FailureKind::Other, QStringLiteral("The message has no recipient."));
        return false;
    }
    if (!openSession())
        return false;

    const QByteArray mailFrom = "<" + from.toUtf8() + ">";
    CURL* curl = m_session->handle();
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, mailFrom.constData());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, rcpt.get());
    // A copy recipient the server refuses must not cost the first recipient the message; a refused
    // first recipient ends the message before its data, so a copy never goes out alone.
    const bool copies = recipients.size() > 1;
    curl_easy_setopt(curl, mailRcptAllowFails, copies ? 1L : 0L);
    const auto firstRefused = [this] {
        const QList<CurlSession::RecipientReply>& replies = m_session->recipientReplies();
        return replies.isEmpty() || replies.first().code / 100 != 2;
    };
    m_session->setUploadStartCheck(copies ? std::function<bool()>([firstRefused] { return !firstRefused(); })
                                          : std::function<bool()>());
    m_session->setUpload(crlfOnly(message));
    const bool sent = m_session->perform();
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
    const QList<CurlSession::RecipientReply> replies = m_session->recipientReplies();
    if (sent) {
        for (qsizetype i = 1; i < replies.size(); ++i) {
            if (replies[i].code / 100 != 2)
                m_refused.append(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(replies[i].address),
                                                               QString::fromUtf8(replies[i].reply)));
        }
        m_lostConnection = false;
        return true;
    }
    if (copies && !replies.isEmpty() && replies.first().code >= 400) {
        // The message ended because its first recipient was refused, whatever the copies got.
        fail(FailureKind::Rejected,
             QStringLiteral("The server refused the recipient %1 (%2)")
                 .arg(QString::fromUtf8(replies.first().address), QString::fromUtf8(replies.first().reply)),
             replies.first().code);
        m_lostConnection = false;
        return false;
    }
    fail(m_session->failure(), m_session->errorText(), static_cast<int>(m_session->responseCode()));
    m_mayHaveArrived = m_session->wasAborted() && m_session->uploadEnded();
    if (isConnectionLoss(m_failure))
        m_lostConnection = true;
    return false;
}

bool CurlSmtpClient::send(const Email& email)
{
    QString error;
    const std::optional<QByteArray> mime = email.toMime(&error);
    if (!mime) {
        fail(FailureKind::Other, error);
        return false;
    }
    return sendMessage(email.envelopeFrom(), email.recipients(), *mime);
}

bool CurlSmtpClient::setMessageEndGate(std::function<bool()> gate)
{
    m_messageEndGate = std::move(gate);
    if (m_session)
        m_session->setUploadEndGate(m_messageEndGate);
    return true;
}

bool CurlSmtpClient::setInterruptCheck(std::function<bool()> check)
{
    m_interruptCheck = std::move(check);
    if (m_session)
        m_session->setInterruptCheck(m_interruptCheck);
    return true;
}

bool CurlSmtpClient::closeConnection()
{
    if (!m_session)
        return true;
    bool clean = !m_lostConnection;
    if (m_session->hasOpenConnection()) {
        // QUIT as a command of its own, so its reply tells a clean end from a broken one.
        CURL* curl = m_session->handle();
        curl_easy_setopt(curl, CURLOPT_UPLOAD, 0L);
        curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, nullptr);
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "QUIT");
        long reply = 0;
        const bool quit = m_session->perform();
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
        clean = quit && reply / 100 == 2;
    }
    m_session.reset();
    m_lostConnection = false;
    return clean;
}

bool CurlSmtpClient::quickSend(
    const SmtpSettings& settings, const QString& from, const QString& to, const QString& subject, const QString& body)
{
    Email email;
    email.setFromAddress(from);
    email.addMultipleTo(to);
    email.setSubject(subject);
    email.setTextBody(body);
    CurlSmtpClient client;
    client.setSettings(settings);
    client.setTrace(m_trace);
    client.setInterruptCheck(m_interruptCheck);
    const bool sent = client.send(email);
    client.closeConnection();
    if (!sent)
        fail(client.lastFailure(), client.lastErrorText(), client.lastStatus());
    return sent;
}

} // namespace mail
