#include "platform/mail/CurlSmtpClient.h"

#include "platform/mail/CurlSession.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace mail {

namespace {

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

// Every message is scanned whole for its MAIL command: eight bytes at a time, a block at a time,
// which the compiler turns into vector code.
bool hasEightBit(QByteArrayView bytes)
{
    constexpr std::uint64_t highBits = 0x8080808080808080u;
    constexpr qsizetype block = 256;
    const char* p = bytes.data();
    const char* const end = p + bytes.size();
    while (end - p >= block) {
        std::uint64_t any = 0;
        for (qsizetype i = 0; i < block; i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, sizeof word);
            any |= word;
        }
        if (any & highBits)
            return true;
        p += block;
    }
    for (; p < end; ++p)
        if (static_cast<unsigned char>(*p) >= 0x80)
            return true;
    return false;
}

// Only these replies answer a command with a refusal; anything else that is not the command's
// positive reply means the two sides no longer agree on where the conversation is.
bool refuses(const SmtpReply& reply)
{
    return reply.code / 100 == 4 || reply.code / 100 == 5;
}

} // namespace

QByteArray
mailCommandOf(const QByteArray& from, const QByteArray& message, bool offersSize, bool offers8BitMime, bool smtpUtf8)
{
    QByteArray command = "MAIL FROM:<" + from + '>';
    if (offersSize)
        command += " SIZE=" + QByteArray::number(message.size());
    if (offers8BitMime && hasEightBit(message))
        command += " BODY=8BITMIME";
    if (smtpUtf8)
        command += " SMTPUTF8";
    return command + "\r\n";
}

bool needsSmtpUtf8(const QByteArray& from, const QList<QByteArray>& recipients, const QByteArray& message)
{
    if (hasEightBit(from))
        return true;
    for (const QByteArray& recipient : recipients)
        if (hasEightBit(recipient))
            return true;
    const qsizetype headerEnd = message.indexOf("\r\n\r\n");
    return hasEightBit(QByteArrayView(message).first(headerEnd < 0 ? message.size() : headerEnd));
}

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
    session->setInterruptCheck(m_interruptCheck);
    // Greeting, EHLO, STARTTLS and login only: the mail transactions are ours.
    curl_easy_setopt(session->handle(), CURLOPT_CONNECT_ONLY, 1L);
    m_lostConnection = false;
    if (!session->perform()) {
        fail(session->failure(), session->errorText(), static_cast<int>(session->responseCode()));
        m_reply = QString::fromUtf8(session->lastReply());
        // A greeting, EHLO or login refused for now: the server takes no mail on any connection for now.
        m_refusedConnection = m_failure == FailureKind::Rejected && m_status / 100 == 4;
        m_lostConnection = isConnectionLoss(m_failure);
        return false;
    }
    if (!m_channel.attach(*session, m_settings.timeouts.inactivitySeconds, implicitTls || session->sentStartTls())) {
        fail(m_channel.failure(), m_channel.errorText());
        m_lostConnection = true;
        return false;
    }
    // From here on the transcript is ours; libcurl would only add a note per empty read.
    curl_easy_setopt(session->handle(), CURLOPT_VERBOSE, 0L);
    m_pipelining = session->offers("PIPELINING");
    m_offersSize = session->offers("SIZE");
    m_offers8BitMime = session->offers("8BITMIME");
    m_offersSmtpUtf8 = session->offers("SMTPUTF8");
    m_channel.setInterruptCheck(m_interruptCheck);
    m_session = std::move(session);
    return true;
}

void CurlSmtpClient::dropConnection()
{
    m_channel.shutDown();
    m_session.reset();
}

bool CurlSmtpClient::sendMessage(const QString& envelopeFrom, const QStringList& recipients, const QByteArray& message)
{
    fail(FailureKind::None, QString());
    m_refused.clear();
    m_reply.clear();
    m_refusedConnection = false;
    m_mayHaveArrived = false;
    const QString from = envelopeFrom.trimmed();
    if (!isEnvelopeAddress(from)) {
        fail(FailureKind::Other, QStringLiteral("The sender address \"%1\" is not valid.").arg(from));
        return false;
    }
    QList<QByteArray> to;
    for (const QString& recipient : recipients) {
        const QString address = recipient.trimmed();
        if (address.isEmpty() || !isEnvelopeAddress(address)) {
            fail(FailureKind::Other, QStringLiteral("The recipient address \"%1\" is not valid.").arg(address));
            return false;
        }
        to.append(address.toUtf8());
    }
    if (to.isEmpty()) {
        fail(FailureKind::Other, QStringLiteral("The message has no recipient."));
        return false;
    }
    const QByteArray fromBytes = from.toUtf8();
    const QByteArray text = crlfOnly(message);
    const QByteArray data = smtpDataOf(text);
    const bool smtpUtf8 = needsSmtpUtf8(fromBytes, to, text);
    for (int attempt = 0;; ++attempt) {
        // A server may end an idle connection (with a 421 or without a word) between messages.
        const bool reused = m_session != nullptr;
        if (reused && !m_channel.isQuiet())
            dropConnection();
        else if (reused)
            m_lostConnection = false;
        const bool fresh = !m_session;
        if (!openSession())
            return false;
        // Bytes after the reply to EHLO would be taken as the reply to MAIL.
        if (fresh && !m_channel.isQuiet()) {
            fail(FailureKind::Connect,
                 QStringLiteral("The server sent more than its reply to EHLO, so the connection was dropped."));
            m_lostConnection = true;
            dropConnection();
            return false;
        }
        if (smtpUtf8 && !m_offersSmtpUtf8) {
            fail(FailureKind::Other,
                 QStringLiteral("The server does not offer SMTPUTF8, which the addresses or header of this message "
                                "need (%1)")
                     .arg(QString::fromUtf8(to.join(", "))));
            return false;
        }
        m_replied = false;
        const QByteArray mail = mailCommandOf(fromBytes, text, m_offersSize, m_offers8BitMime, smtpUtf8);
        if (transact(mail, fromBytes, to, data))
            return true;
        // A kept connection that died unseen before any reply: once more on a new one.
        if (attempt > 0 || !reused || m_replied || m_failure != FailureKind::Connect)
            return false;
        m_lostConnection = false;
    }
}

bool CurlSmtpClient::read(SmtpReply* reply)
{
    if (!m_channel.readReply(reply))
        return lost();
    m_replied = true;
    return true;
}

bool CurlSmtpClient::lost()
{
    fail(m_channel.failure(), m_channel.errorText());
    m_lostConnection = isConnectionLoss(m_failure);
    dropConnection();
    return false;
}

bool CurlSmtpClient::refused(const QString& what, const SmtpReply& reply)
{
    fail(FailureKind::Rejected,
         QStringLiteral("The server refused %1 (%2)").arg(what, QString::fromUtf8(reply.line)),
         reply.code);
    m_reply = QString::fromUtf8(reply.line);
    // 421: the server is closing the connection.
    if (reply.closes()) {
        m_refusedConnection = true;
        dropConnection();
    }
    return false;
}

// A reply the command cannot have: the connection is of no further use, and nothing was refused.
bool CurlSmtpClient::broken(const QString& what, const SmtpReply& reply)
{
    fail(FailureKind::Connect,
         QStringLiteral("The server's reply to %1 does not fit the conversation, so the connection was dropped (%2)")
             .arg(what, QString::fromUtf8(reply.line.left(200))));
    m_reply = QString::fromUtf8(reply.line.left(200));
    m_lostConnection = true;
    dropConnection();
    return false;
}

// After a refused transaction: a DATA the server took anyway gets an empty end (nobody is left
// to receive it), otherwise RSET clears what the server holds. The failure stays the refusal.
void CurlSmtpClient::endTransaction(bool mailAccepted, const SmtpReply& dataReply)
{
    if (!m_session || (!mailAccepted && dataReply.code != 354))
        return;
    SmtpReply reply;
    const bool ended = dataReply.code == 354 ? m_channel.sendData(".\r\n") : m_channel.sendCommands("RSET\r\n");
    if (!ended || !m_channel.readReply(&reply) || !reply.isPositive())
        dropConnection();
}

// One transaction on the open connection. With pipelining MAIL, RCPT and (for a single
// recipient) DATA go in one write and their replies are read in order; a message with copies
// waits for its first recipient's reply before DATA, so a copy never gets it alone.
bool CurlSmtpClient::transact(const QByteArray& mailCommand,
                              const QByteArray& from,
                              const QList<QByteArray>& recipients,
                              const QByteArray& data)
{
    const bool copies = recipients.size() > 1;
    QList<QByteArray> commands{mailCommand};
    for (const QByteArray& address : recipients)
        commands.append("RCPT TO:<" + address + ">\r\n");
    bool dataSent = false;
    if (m_pipelining) {
        QByteArray group = commands.join();
        if (!copies)
            group += "DATA\r\n";
        if (!m_channel.sendCommands(group))
            return lost();
        dataSent = !copies;
    }
    if (dataSent && m_messageEndGate && !m_messageEndGate()) {
        dropConnection(); // the server may take the DATA: nothing but a new connection stops it
        fail(FailureKind::Other, QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
        return false;
    }

    // Every reply of what was sent, in order; in lockstep, a refusal that decides the message ends it.
    QList<SmtpReply> replies;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (!m_pipelining && !m_channel.sendCommands(commands[i]))
            return lost();
        SmtpReply reply;
        if (!read(&reply))
            return false;
        if (!reply.isPositive() && !refuses(reply))
            return broken(i == 0 ? QStringLiteral("MAIL") : QStringLiteral("RCPT"), reply);
        replies.append(reply);
        if (reply.closes())
            break;
        if (!m_pipelining && !reply.isPositive() && i <= 1)
            break;
    }
    SmtpReply dataReply;
    if (dataSent && !replies.last().closes()) {
        if (!read(&dataReply))
            return false;
        if (dataReply.code != 354 && !refuses(dataReply))
            return broken(QStringLiteral("DATA"), dataReply);
    }
    const SmtpReply& mail = replies.first();
    if (!mail.isPositive()) {
        refused(QStringLiteral("the sender ") + QString::fromUtf8(from), mail);
        endTransaction(false, dataReply);
        return false;
    }
    const SmtpReply& first = replies.at(1);
    if (!first.isPositive()) {
        refused(QStringLiteral("the recipient ") + QString::fromUtf8(recipients.first()), first);
        endTransaction(true, dataReply);
        return false;
    }
    for (qsizetype i = 2; i < replies.size(); ++i) {
        if (replies[i].closes())
            return refused(QStringLiteral("the recipient ") + QString::fromUtf8(recipients[i - 1]), replies[i]);
        if (!replies[i].isPositive())
            m_refused.append(QStringLiteral("%1 (%2)").arg(QString::fromUtf8(recipients[i - 1]),
                                                           QString::fromUtf8(replies[i].line)));
    }

    if (!dataSent) {
        if (!m_channel.sendCommands("DATA\r\n"))
            return lost();
        if (m_messageEndGate && !m_messageEndGate()) {
            dropConnection();
            fail(FailureKind::Other, QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
            return false;
        }
        if (!read(&dataReply))
            return false;
        if (dataReply.code != 354 && !refuses(dataReply))
            return broken(QStringLiteral("DATA"), dataReply);
    }
    if (dataReply.code != 354) {
        refused(QStringLiteral("the message"), dataReply);
        endTransaction(true, dataReply);
        return false;
    }
    if (!m_channel.sendData(data))
        return lost();
    // Interrupted, cut off or answered nonsense with the whole message at the server: it may have
    // taken it.
    SmtpReply accepted;
    if (!m_channel.readReply(&accepted, qMax(1, m_settings.timeouts.messageEndSeconds) * 1000)) {
        m_mayHaveArrived = true;
        return lost();
    }
    if (accepted.isPositive())
        return true;
    if (!refuses(accepted)) {
        m_mayHaveArrived = true;
        return broken(QStringLiteral("the end of the message"), accepted);
    }
    return refused(QStringLiteral("the message"), accepted);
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
    return true;
}

bool CurlSmtpClient::setInterruptCheck(std::function<bool()> check)
{
    m_interruptCheck = std::move(check);
    m_channel.setInterruptCheck(m_interruptCheck);
    if (m_session)
        m_session->setInterruptCheck(m_interruptCheck);
    return true;
}

bool CurlSmtpClient::closeConnection()
{
    bool clean = !m_lostConnection;
    if (m_session) {
        // QUIT and its reply tell a clean end from a broken one.
        SmtpReply reply;
        clean = m_channel.sendCommands("QUIT\r\n") && m_channel.readReply(&reply) && reply.isPositive();
        dropConnection();
    }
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
