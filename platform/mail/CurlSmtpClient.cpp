#include "platform/mail/CurlSmtpClient.h"

#include "platform/mail/CurlSession.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <unistd.h>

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

// The name after EHLO and HELO: one word of visible ASCII, so it cannot add to the command.
bool isGreetingName(const QByteArray& name)
{
    for (const char c : name)
        if (c < 33 || c > 126)
            return false;
    return !name.isEmpty();
}

constexpr QByteArrayView dataCommand = "DATA\r\n";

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

void CurlSmtpClient::clearLastSend()
{
    fail(FailureKind::None, QString());
    m_refused.clear();
    m_deferred.clear();
    m_reply.clear();
    m_refusedConnection = false;
    m_mayHaveArrived = false;
    m_certificateUnverified = false;
}

bool CurlSmtpClient::readyConnection(bool* reused)
{
    // A server may end an idle connection (with a 421 or without a word) between messages.
    *reused = m_session != nullptr;
    if (*reused && !m_channel.isQuiet()) {
        dropConnection();
        *reused = false;
    } else if (*reused) {
        m_lostConnection = false;
    }
    if (*reused)
        return true;
    if (!openSession())
        return false;
    // Bytes after the reply to EHLO would be taken as the reply to MAIL.
    if (!m_channel.isQuiet())
        return outOfTurn(QStringLiteral("its reply to EHLO"));
    return true;
}

// Greeting, EHLO (or HELO), STARTTLS whenever offered, and the login. Nothing before MAIL refuses a
// recipient: a refusal here is the session's, for now (4xx) or for good.
bool CurlSmtpClient::openSession()
{
    m_lostConnection = false;
    m_secretWithoutTls = false;
    m_passwordWithoutTls = false;
    m_loginMechanism.clear();
    m_loginNotOffered = false;
    m_extensions.clear();
    if (!isGreetingName(greetingName())) {
        fail(FailureKind::Other, QStringLiteral("The greeting name \"%1\" is not valid.").arg(m_settings.heloName));
        return false;
    }
    // STARTTLS wins over SSL: a submission port speaks plain first and must be upgraded.
    const bool implicitTls = m_settings.ssl && !m_settings.startTls;
    if (!connect(implicitTls, CURL_SOCKET_BAD))
        return false;
    SmtpReply greeting;
    if (!m_channel.readGreeting(&greeting, qMax(1, m_settings.timeouts.greetingSeconds) * 1000))
        return lost();
    if (!greeting.isPositive())
        return refuses(greeting) ? sessionRefused(QStringLiteral("the session"), greeting, FailureKind::SessionRefused)
                                 : broken(QStringLiteral("the connection"), greeting);
    if (m_channel.hasUnread())
        return outOfTurn(QStringLiteral("its greeting"));
    if (!hello())
        return false;
    if (!m_tls && (offers("STARTTLS") || m_settings.startTls)) {
        if (!offers("STARTTLS")) {
            fail(FailureKind::Tls, QStringLiteral("The server does not offer STARTTLS, which the settings require."));
            quit();
            return false;
        }
        if (!startTls())
            return false;
    }
    if (!m_settings.user.isEmpty() && !logIn())
        return false;
    m_pipelining = offers("PIPELINING");
    m_channel.setInterruptCheck(m_interruptCheck);
    return true;
}

// A new connection, or TLS on the open one (`adopt`, its socket): libcurl connects and verifies
// the certificate; the greeting and all after it are ours.
bool CurlSmtpClient::connect(bool tls, curl_socket_t adopt)
{
    auto session = std::make_unique<CurlSession>();
    session->setTimeouts(m_settings.timeouts);
    session->setTrace(m_trace);
    session->setInterruptCheck(m_interruptCheck);
    QString error;
    if (!session->connectOnly(m_settings.host.trimmed(), m_settings.port, tls, adopt, &error)) {
        fail(session->failure() == FailureKind::None ? FailureKind::Other : session->failure(), error);
        m_certificateUnverified = session->curlCode() == CURLE_PEER_FAILED_VERIFICATION;
        m_lostConnection = isConnectionLoss(m_failure);
        dropConnection();
        return false;
    }
    if (!m_channel.attach(*session, m_settings.timeouts.inactivitySeconds, tls)) {
        fail(m_channel.failure(), m_channel.errorText());
        m_lostConnection = true;
        dropConnection();
        return false;
    }
    // From here on the transcript is ours; libcurl would only add a note per empty read.
    curl_easy_setopt(session->handle(), CURLOPT_VERBOSE, 0L);
    session->setCredentials(m_settings.user, m_settings.password);
    m_session = std::move(session);
    m_tls = tls;
    return true;
}

QByteArray CurlSmtpClient::greetingName() const
{
    const QString name = m_settings.heloName.trimmed();
    return name.isEmpty() ? QByteArray("localhost") : name.toUtf8();
}

bool CurlSmtpClient::hello()
{
    const QByteArray name = greetingName();
    SmtpReply reply;
    if (!command("EHLO " + name, &reply))
        return false;
    if (reply.isPositive()) {
        m_extensions.clear();
        for (qsizetype i = 1; i < reply.texts.size(); ++i)
            m_extensions.append(reply.texts[i].trimmed().toUpper());
        return true;
    }
    if (!refuses(reply))
        return broken(QStringLiteral("EHLO"), reply);
    if (reply.code / 100 == 4)
        return sessionRefused(QStringLiteral("EHLO"), reply, FailureKind::SessionRefused);
    // A server that knows no EHLO may still know HELO; it offers no extension then.
    if (!command("HELO " + name, &reply))
        return false;
    if (reply.isPositive()) {
        m_extensions.clear();
        return true;
    }
    return refuses(reply) ? sessionRefused(QStringLiteral("HELO"), reply, FailureKind::SessionRefused)
                          : broken(QStringLiteral("HELO"), reply);
}

// TLS or nothing: a refused STARTTLS ends the session, it never carries on in clear.
bool CurlSmtpClient::startTls()
{
    SmtpReply reply;
    if (!command("STARTTLS", &reply))
        return false;
    if (!reply.isPositive())
        return refuses(reply) ? sessionRefused(QStringLiteral("STARTTLS"), reply, FailureKind::SessionRefused)
                              : broken(QStringLiteral("STARTTLS"), reply);
    const curl_socket_t socket = ::dup(m_channel.socket());
    if (socket < 0) {
        fail(FailureKind::Other, QStringLiteral("TLS could not be started: %1").arg(qt_error_string(errno)));
        dropConnection();
        return false;
    }
    // The plain session goes once TLS is on the copy of its socket; closing it leaves the copy.
    std::unique_ptr<CurlSession> plain = std::move(m_session);
    if (!connect(true, socket)) {
        m_channel.shutDown();
        return false;
    }
    plain.reset();
    // What the server offered before TLS no longer counts.
    return hello();
}

bool CurlSmtpClient::logIn()
{
    // A server that offers no login takes mail without one.
    if (!offers("AUTH")) {
        m_loginNotOffered = true;
        return true;
    }
    const QList<QByteArray> offeredMechanisms = offered("AUTH").split(' ');
    // Over TLS the password itself may go, and a server that keeps only hashes of passwords can
    // check it; in clear CRAM-MD5 keeps it off the wire.
    static constexpr std::array<QByteArrayView, 3> overTls{"PLAIN", "LOGIN", "CRAM-MD5"};
    static constexpr std::array<QByteArrayView, 3> inClear{"CRAM-MD5", "PLAIN", "LOGIN"};
    QByteArrayView mechanism;
    for (const QByteArrayView candidate : m_tls ? overTls : inClear) {
        if (offeredMechanisms.contains(candidate)) {
            mechanism = candidate;
            break;
        }
    }
    if (mechanism.isEmpty()) {
        fail(FailureKind::Login,
             QStringLiteral("The server offers no login method this program knows (%1).")
                 .arg(QString::fromUtf8(offeredMechanisms.join(' '))));
        quit();
        return false;
    }
    const QByteArray user = m_settings.user.toUtf8();
    const QByteArray password = m_settings.password.toUtf8();
    m_loginMechanism = QString::fromLatin1(mechanism);
    SmtpReply reply;
    m_channel.setHidingChallenges(true);
    bool done = false;
    if (mechanism == "CRAM-MD5") {
        if (logInStep("AUTH CRAM-MD5", Carries::Nothing, 334, &reply)) {
            const QByteArray challenge = QByteArray::fromBase64(reply.texts.value(0).trimmed());
            const QByteArray digest =
                QMessageAuthenticationCode::hash(challenge, password, QCryptographicHash::Md5).toHex();
            done = logInStep((user + ' ' + digest).toBase64(), Carries::UserName, 235, &reply);
        }
    } else if (mechanism == "PLAIN") {
        const QByteArray response = (QByteArray(1, '\0') + user + QByteArray(1, '\0') + password).toBase64();
        done = logInStep("AUTH PLAIN " + response, Carries::Password, 235, &reply);
    } else {
        done = logInStep("AUTH LOGIN", Carries::Nothing, 334, &reply) &&
               logInStep(user.toBase64(), Carries::UserName, 334, &reply) &&
               logInStep(password.toBase64(), Carries::Password, 235, &reply);
    }
    m_channel.setHidingChallenges(false);
    return done;
}

// One step of a login: the reply must be `expected`; a 4xx is a refusal for now, a 5xx one for good.
bool CurlSmtpClient::logInStep(const QByteArray& response, Carries carries, int expected, SmtpReply* reply)
{
    const bool secret = carries != Carries::Nothing;
    // Said in the log whatever the reply: the line is out once it is written.
    if (secret && !m_tls) {
        m_secretWithoutTls = true;
        m_passwordWithoutTls = m_passwordWithoutTls || carries == Carries::Password;
    }
    if (!(secret ? m_channel.sendSecret(response + "\r\n") : m_channel.sendCommands(response + "\r\n")))
        return lost();
    if (!read(reply))
        return false;
    if (m_channel.hasUnread())
        return outOfTurn(QStringLiteral("its reply to AUTH"));
    if (reply->code == expected)
        return true;
    if (refuses(*reply))
        return sessionRefused(QStringLiteral("the login"), *reply, FailureKind::Login);
    return broken(QStringLiteral("AUTH"), *reply);
}

bool CurlSmtpClient::command(const QByteArray& line, SmtpReply* reply)
{
    if (!m_channel.sendCommands(line + "\r\n"))
        return lost();
    if (!read(reply))
        return false;
    if (!m_channel.hasUnread())
        return true;
    // Behind the reply to STARTTLS they came in clear where only TLS may follow, as if a man in
    // the middle had put them there: that ends the run, as a handshake broken by them does.
    const QString what = QStringLiteral("its reply to ") + QString::fromLatin1(line.split(' ').constFirst());
    return outOfTurn(what, line == "STARTTLS" ? FailureKind::Tls : FailureKind::Connect);
}

bool CurlSmtpClient::offers(const QByteArray& keyword) const
{
    for (const QByteArray& extension : m_extensions)
        if (extension == keyword || extension.startsWith(keyword + ' ') || extension.startsWith(keyword + '='))
            return true;
    return false;
}

// The parameters of an offered extension ("PLAIN LOGIN" of "AUTH PLAIN LOGIN").
QByteArray CurlSmtpClient::offered(const QByteArray& keyword) const
{
    for (const QByteArray& extension : m_extensions)
        if (extension.startsWith(keyword + ' ') || extension.startsWith(keyword + '='))
            return extension.mid(keyword.size() + 1).simplified();
    return QByteArray();
}

bool CurlSmtpClient::sessionRefused(const QString& what, const SmtpReply& reply, FailureKind final)
{
    const bool forNow = reply.code / 100 == 4;
    fail(forNow ? FailureKind::Rejected : final,
         QStringLiteral("The server refused %1 (%2)").arg(what, QString::fromUtf8(reply.line)),
         reply.code);
    m_reply = QString::fromUtf8(reply.line);
    // The server takes no mail on any connection for now.
    m_refusedConnection = forNow;
    if (reply.closes())
        dropConnection();
    else
        quit();
    return false;
}

// Ends the session politely; whatever the server says to QUIT, the connection goes.
void CurlSmtpClient::quit()
{
    SmtpReply reply;
    if (m_channel.sendCommands("QUIT\r\n"))
        (void)m_channel.readReply(&reply);
    dropConnection();
}

void CurlSmtpClient::dropConnection()
{
    m_channel.shutDown();
    m_session.reset();
}

// The envelope as bytes; false (with the failure set) when an address could change the commands.
bool CurlSmtpClient::envelopeOf(const QString& envelopeFrom,
                                const QStringList& recipients,
                                QByteArray* from,
                                QList<QByteArray>* to)
{
    const QString sender = envelopeFrom.trimmed();
    if (!isEnvelopeAddress(sender)) {
        fail(FailureKind::Other, QStringLiteral("The sender address \"%1\" is not valid.").arg(sender));
        return false;
    }
    for (const QString& recipient : recipients) {
        const QString address = recipient.trimmed();
        if (address.isEmpty() || !isEnvelopeAddress(address)) {
            fail(FailureKind::Other, QStringLiteral("The recipient address \"%1\" is not valid.").arg(address));
            return false;
        }
        to->append(address.toUtf8());
    }
    if (to->isEmpty()) {
        fail(FailureKind::Other, QStringLiteral("The message has no recipient."));
        return false;
    }
    *from = sender.toUtf8();
    return true;
}

bool CurlSmtpClient::sendMessage(const QString& envelopeFrom, const QStringList& recipients, const QByteArray& message)
{
    clearLastSend();
    QByteArray from;
    QList<QByteArray> to;
    bool reused = false;
    if (!envelopeOf(envelopeFrom, recipients, &from, &to) || !readyConnection(&reused))
        return false;
    return deliver(from, to, message, reused);
}

bool CurlSmtpClient::deliver(const QByteArray& from,
                             const QList<QByteArray>& to,
                             const QByteArray& message,
                             bool reused)
{
    const QByteArray text = crlfOnly(message);
    const QByteArray data = smtpDataOf(text);
    const bool smtpUtf8 = needsSmtpUtf8(from, to, text);
    for (int attempt = 0;; ++attempt) {
        if (attempt > 0 && !readyConnection(&reused))
            return false;
        if (smtpUtf8 && !offers("SMTPUTF8")) {
            fail(FailureKind::Other,
                 QStringLiteral("The server does not offer SMTPUTF8, which the addresses or header of this message "
                                "need (%1)")
                     .arg(QString::fromUtf8(to.join(", "))));
            return false;
        }
        m_replied = false;
        const QByteArray mail = mailCommandOf(from, text, offers("SIZE"), offers("8BITMIME"), smtpUtf8);
        if (transact(mail, from, to, data))
            return true;
        // A kept connection that died unseen before any reply: once more on a new one.
        if (attempt > 0 || !reused || m_replied || m_failure != FailureKind::Connect)
            return false;
        m_lostConnection = false;
    }
}

bool CurlSmtpClient::read(SmtpReply* reply, qint64 sinceMs)
{
    if (!m_channel.readReply(reply, 0, sinceMs))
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

// Bytes behind a reply in lockstep answer no command that was sent: whatever took them for a reply
// would be a step out of the conversation, so the connection goes and nothing counts as refused.
bool CurlSmtpClient::outOfTurn(const QString& what, FailureKind kind)
{
    fail(kind, QStringLiteral("The server sent more than %1, so the connection was dropped.").arg(what));
    m_lostConnection = true;
    dropConnection();
    return false;
}

// The message could not go out whole: the server spoke before its end (a 552 for a message too
// big, say), closed the connection, or a write failed. A reply before the final "." answers nothing
// that was sent, so nothing counts as refused; what the server said is named all the same.
bool CurlSmtpClient::cutShort(bool writeFailed)
{
    if (m_channel.wasInterrupted())
        return lost();
    const QString line = m_channel.unreadLine();
    if (line.isEmpty() && writeFailed)
        return lost();
    fail(FailureKind::Connect,
         line.isEmpty()
             ? QStringLiteral("The server closed the connection before the end of the message.")
             : QStringLiteral("The server sent more than its reply to DATA before the end of the message (%1), so the "
                              "connection was dropped.")
                   .arg(line));
    m_reply = line;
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

// A group of commands, in one write when the server offers pipelining, else one at a time; each
// reply is read in order, waited for from its command's write, and must be the command's own
// positive reply or a refusal. In lockstep a refusal of one of the first `decidingCommands` ends
// the group; a 421 ends it always. Once DATA is on its way the message-end gate runs.
bool CurlSmtpClient::exchange(const QList<QByteArray>& commands, QList<SmtpReply>* replies, qsizetype decidingCommands)
{
    const auto write = [&](const QByteArray& bytes, qint64* sentMs) {
        if (!m_channel.sendCommands(bytes))
            return lost();
        *sentMs = steadyMs();
        if (bytes.endsWith(dataCommand) && m_messageEndGate && !m_messageEndGate()) {
            dropConnection(); // the server may take the DATA: nothing but a new connection stops it
            fail(FailureKind::Other, QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
            return false;
        }
        return true;
    };
    qint64 sentMs = 0;
    if (m_pipelining && !write(commands.join(), &sentMs))
        return false;
    for (qsizetype i = 0; i < commands.size(); ++i) {
        if (!m_pipelining && !write(commands[i], &sentMs))
            return false;
        SmtpReply reply;
        if (!read(&reply, sentMs))
            return false;
        const bool isData = commands[i] == dataCommand;
        const bool expected = isData ? reply.code == 354 : reply.isPositive();
        if (!expected && !refuses(reply))
            return broken(QString::fromLatin1(commands[i].left(4)), reply);
        // Pipelined, the replies to the later commands of the group come behind this one.
        const bool lastSent = !m_pipelining || i + 1 == commands.size();
        if (lastSent && !reply.closes() && m_channel.hasUnread())
            return outOfTurn(QStringLiteral("its reply to ") + QString::fromLatin1(commands[i].left(4)));
        replies->append(reply);
        if (reply.closes() || (!m_pipelining && !expected && i < decidingCommands))
            break;
    }
    return true;
}

// One transaction on the open connection: MAIL and RCPT (with DATA for a single recipient when
// pipelining), then DATA, then the message. A message with copies waits for its first recipient's
// reply before DATA, so a copy never gets it alone.
bool CurlSmtpClient::transact(const QByteArray& mailCommand,
                              const QByteArray& from,
                              const QList<QByteArray>& recipients,
                              const QByteArray& data)
{
    QList<QByteArray> commands{mailCommand};
    for (const QByteArray& address : recipients)
        commands.append("RCPT TO:<" + address + ">\r\n");
    const bool dataInGroup = m_pipelining && recipients.size() == 1;
    if (dataInGroup)
        commands.append(dataCommand.toByteArray());
    QList<SmtpReply> replies;
    // A refused MAIL or first recipient decides the message.
    if (!exchange(commands, &replies, 2))
        return false;
    SmtpReply dataReply;
    if (dataInGroup && replies.size() == commands.size())
        dataReply = replies.takeLast();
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
        if (replies[i].isPositive())
            continue;
        // A copy refused for now did not get the message; one refused for good never will.
        const QString refusal =
            QStringLiteral("%1 (%2)").arg(QString::fromUtf8(recipients[i - 1]), QString::fromUtf8(replies[i].line));
        (replies[i].code / 100 == 4 ? m_deferred : m_refused).append(refusal);
    }

    if (!dataInGroup) {
        QList<SmtpReply> dataReplies;
        if (!exchange({dataCommand.toByteArray()}, &dataReplies, 1))
            return false;
        dataReply = dataReplies.first();
    }
    if (dataReply.code != 354) {
        refused(QStringLiteral("the message"), dataReply);
        endTransaction(true, dataReply);
        return false;
    }
    // A reply that came before the final "." went out answers nothing sent: taken after it, it would
    // be the answer to the message's end. So the body goes first and the "." only to a quiet line.
    const QByteArrayView body = QByteArrayView(data).chopped(3); // the data ends with ".\r\n"
    for (const QByteArrayView part : {body, QByteArrayView(".\r\n")}) {
        if (!m_channel.isQuiet())
            return cutShort(false);
        if (!m_channel.sendData(part))
            return cutShort(true);
    }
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
    return sendTo(email, email.recipients());
}

// On a connection without 8BITMIME the text parts go in a 7-bit encoding.
bool CurlSmtpClient::sendTo(const Email& email, const QStringList& envelopeRecipients)
{
    clearLastSend();
    QByteArray from;
    QList<QByteArray> to;
    bool reused = false;
    if (!envelopeOf(email.envelopeFrom(), envelopeRecipients, &from, &to) || !readyConnection(&reused))
        return false;
    QString error;
    std::optional<QByteArray> mime;
    if (email.allows8bit() && !offers("8BITMIME")) {
        Email sevenBit = email;
        sevenBit.setAllow8bit(false);
        mime = sevenBit.toMime(&error);
    } else {
        mime = email.toMime(&error);
    }
    if (!mime) {
        fail(FailureKind::Other, error);
        return false;
    }
    return deliver(from, to, *mime, reused);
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
