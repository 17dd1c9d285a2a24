/*
 * Runs the layer the POP3 and IMAP4 sessions share. libcurl connects and secures a socket in
 * connect-only mode; CommandChannel then writes command lines and reads replies on that socket
 * itself, through one buffer that readLine, readDotTerminated and readBytes consume from m_at.
 * Each reply gets a byte bound and a deadline from beginReply (send calls it). allowMore and
 * limitRest widen them, while take, fill and wait enforce them and drop the connection when either
 * is passed. ChannelMailbox joins one CurlSession to one channel: login connects and runs the
 * subclass's logIn, a lost connection leaves it broken for good, and cutOff followed by ready
 * replaces the session and calls reopen.
 */
#include "platform/mail/MailboxSupport.h"

#include "platform/mail/SmtpChannel.h"

#include <QCryptographicHash>
#include <QLocale>
#include <QMessageAuthenticationCode>

#include <array>
#include <poll.h>
#include <sys/socket.h>
#include <utility>

namespace mail {

namespace {
// The command a line sends, for a failure's text: its first word, after the tag of an IMAP command.
QByteArray commandName(const QByteArray& line)
{
    // Splitting an empty line still gives one empty word, so constFirst() always has an element to
    // return.
    const QList<QByteArray> words = line.split(' ');
    const QByteArray& first = words.constFirst();
    // A tag is "M" followed by at least one digit. "M12 SELECT INBOX" gives "SELECT", while "MAIL
    // FROM:<a>" gives "MAIL" because 'A' is not a digit, and a lone "M" is never a tag.
    bool tagged = words.size() > 1 && first.size() > 1 && first.at(0) == 'M';
    for (qsizetype i = 1; tagged && i < first.size(); ++i)
        tagged = first.at(i) >= '0' && first.at(i) <= '9';
    return tagged ? words.at(1) : first;
}

// True for a greeting that does not open the session: POP3 "-ERR ...", IMAP4 "* BYE ..." or "* NO ...".
bool refusesSession(const QByteArray& greeting, const char* scheme)
{
    // An empty greeting is not called a refusal, so the caller keeps libcurl's own text for that
    // case.
    if (greeting.isEmpty())
        return false;
    // Compared in upper case, so "+ok" or "* bye" are judged the same as their upper-case forms.
    const QByteArray upper = greeting.toUpper();
    if (QByteArrayView(scheme).startsWith("pop3"))
        return !upper.startsWith("+OK");
    // Any scheme not starting with "pop3" is taken as IMAP, where only an OK or PREAUTH greeting
    // opens the session.
    return !upper.startsWith("* OK") && !upper.startsWith("* PREAUTH");
}
} // namespace

// Groups digits by the system locale, so 301446 reads "301,446" in English and with the locale's
// own separator elsewhere.
QString countText(qint64 count)
{
    QLocale locale = QLocale::system();
    // The C locale groups no digits: its text is en_US's.
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    return locale.toString(count);
}

// An unknown (negative) or over-limit announcement gets the whole limit. Otherwise the count gains
// half of itself plus 64 KiB: 1,000 announced bytes give 1000 + 500 + 65536 = 67,036, capped at
// maxMessageBytes.
qsizetype CommandChannel::messageBound(qint64 announced)
{
    if (announced < 0 || announced > maxMessageBytes)
        return maxMessageBytes;
    // The test above keeps announced at or below maxMessageBytes, so announced * 1.5 cannot
    // overflow before qMin caps it.
    return qMin<qsizetype>(maxMessageBytes, qsizetype(announced + announced / 2 + 64 * 1024));
}

MailboxError mailboxError(const CurlSession& session, MailboxFailure otherwise)
{
    // Failures that are neither connection-level nor a login keep the kind the caller names.
    MailboxFailure failure = otherwise;
    switch (session.failure()) {
    case FailureKind::Connect:
    case FailureKind::Timeout:
    case FailureKind::Tls:
        failure = MailboxFailure::Connect;
        break;
    // When the caller names the folder, a libcurl login denial stays a Folder failure; in every
    // other case it becomes Login.
    case FailureKind::Login:
        // libcurl reports a refused IMAP SELECT as a denied log-in too; after the log-on it is the folder.
        if (otherwise != MailboxFailure::Folder)
            failure = MailboxFailure::Login;
        break;
    default:
        break;
    }
    // libcurl's text is kept as the message whatever kind is chosen; only an empty text is
    // replaced.
    QString text = session.errorText();
    if (text.isEmpty())
        text = QStringLiteral("The mail server did not accept the command.");
    return MailboxError{failure, text};
}

std::unique_ptr<CurlSession> mailboxSession(const MailboxAccount& account, TraceFunction transcript)
{
    auto session = std::make_unique<CurlSession>();
    // No credentials for libcurl: it stops after TLS, and the session logs in itself with the method
    // that suits what the server offers.
    session->setTls(account.useSsl ? TlsMode::Implicit : TlsMode::Opportunistic);
    // The connect and idle time-outs go to libcurl as the account gives them; CommandChannel::open
    // clamps its own copy of the idle time to at least one second.
    session->setTimeouts(Timeouts{account.connectTimeoutSeconds, account.idleTimeoutSeconds});
    session->setTrace(std::move(transcript));
    return session;
}

bool losesConnection(const CurlSession& session)
{
    // The same three kinds that mailboxError maps to Connect.
    switch (session.failure()) {
    case FailureKind::Connect:
    case FailureKind::Timeout:
    case FailureKind::Tls:
        return true;
    default:
        return false;
    }
}

LoginMethod chooseLogin(const LoginOffer& offer, bool tls)
{
    // With TLS the password may travel as it is, so the protocol's own commands and PLAIN come
    // first. Example: an offer of Native and PLAIN over TLS gives Native.
    static constexpr std::array overTls{
        LoginMethod::Native, LoginMethod::Plain, LoginMethod::Login, LoginMethod::CramMd5, LoginMethod::Apop};
    // In clear the challenge-based methods come first. Example: an offer of Native and CRAM-MD5
    // without TLS gives CramMd5.
    static constexpr std::array inClear{
        LoginMethod::CramMd5, LoginMethod::Apop, LoginMethod::Native, LoginMethod::Plain, LoginMethod::Login};
    // The first method in the chosen order that the offer holds wins; SASL names are matched
    // exactly, upper case as LoginOffer keeps them.
    for (const LoginMethod method : tls ? overTls : inClear) {
        switch (method) {
        case LoginMethod::Native:
            if (offer.native)
                return method;
            break;
        case LoginMethod::Apop:
            if (offer.apop)
                return method;
            break;
        case LoginMethod::Plain:
            if (offer.mechanisms.contains("PLAIN"))
                return method;
            break;
        case LoginMethod::Login:
            if (offer.mechanisms.contains("LOGIN"))
                return method;
            break;
        case LoginMethod::CramMd5:
            if (offer.mechanisms.contains("CRAM-MD5"))
                return method;
            break;
        case LoginMethod::None:
            break;
        }
    }
    return LoginMethod::None;
}

bool CommandChannel::open(CurlSession& session,
                          const char* scheme,
                          const MailboxAccount& account,
                          TraceFunction transcript,
                          MailboxError* error)
{
    QString urlError;
    // The path is empty: only the connection is wanted, no mailbox or message.
    if (!session.setUrl(QString::fromLatin1(scheme), account.host, account.port, QString(), &urlError)) {
        setError(error, MailboxFailure::Connect, urlError);
        return false;
    }
    // Connect, TLS and log-in only: the commands are ours.
    curl_easy_setopt(session.handle(), CURLOPT_CONNECT_ONLY, 1L);
    // With CONNECT_ONLY, perform() ends after the connection, TLS and libcurl's own greeting
    // handling, so its failure is a connection-stage failure.
    if (!session.perform()) {
        if (error)
            *error = mailboxError(session, MailboxFailure::Command);
        // The greeting text replaces libcurl's message only when the protocol's refusal pattern
        // matches; otherwise the time-out case may still reword it.
        if (error && refusesSession(session.firstReply(), scheme)) {
            // libcurl only says the reply was unexpected: the server's own words say why.
            error->text = QStringLiteral("The server refused the session in its greeting (%1)")
                              .arg(QString::fromUtf8(session.firstReply().left(maxShownReply)));
        } else if (error && session.curlCode() == CURLE_OPERATION_TIMEDOUT) {
            // libcurl counts no byte of the greeting or the capabilities: say what did come.
            const QByteArray first = session.firstReply();
            const QByteArray last = session.lastReply();
            QString received = QStringLiteral("nothing was received from the server");
            if (!first.isEmpty()) {
                received = QStringLiteral("the server had sent %1").arg(QString::fromUtf8(first.left(maxShownReply)));
                if (!last.isEmpty() && last != first)
                    received += QStringLiteral(", last %1").arg(QString::fromUtf8(last.left(maxShownReply)));
            }
            // The seconds shown are at least 1, so a zero time-out does not read "within 0 s".
            error->text = QStringLiteral("The connection was not ready within %1 s; %2.")
                              .arg(qMax(1, account.connectTimeoutSeconds))
                              .arg(received);
        }
        return false;
    }
    curl_socket_t socket = CURL_SOCKET_BAD;
    // The socket is needed for poll() in wait(); without it no reply could be waited for, so the
    // open fails as a connection failure.
    if (curl_easy_getinfo(session.handle(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD) {
        setError(error, MailboxFailure::Connect, QString::fromUtf8(curl_easy_strerror(CURLE_COULDNT_CONNECT)));
        return false;
    }
    // From here on the transcript is ours; libcurl would only add a note per empty read.
    curl_easy_setopt(session.handle(), CURLOPT_VERBOSE, 0L);
    // useSsl means implicit TLS; usesTls() covers a connection that STARTTLS secured, which
    // pickLogin and passwordGoes rely on.
    m_tls = account.useSsl || session.usesTls();
    m_curl = session.handle();
    m_socket = socket;
    // At least one second, so a zero or negative account value still leaves each reply a deadline
    // in the future.
    m_idleMs = qMax(1, account.idleTimeoutSeconds) * 1000;
    m_rateAfterMs = qint64(qMax(0, account.leastRateAfterSeconds)) * 1000;
    // Clamped to at least 1, as wait() divides by it.
    m_leastRate = qMax<qint64>(1, account.leastBytesPerSecond);
    m_transcript = std::move(transcript);
    // Kept as bytes so trace() can hide any line that carries it, whatever the login method.
    m_password = account.password.toUtf8();
    // Bytes left over from an earlier session would otherwise be read as this session's replies.
    m_buffer.clear();
    m_at = 0;
    // Sets the default bounds and a name for the first reply read on the channel.
    beginReply("the greeting");
    return true;
}

void CommandChannel::beginReply(const QByteArray& name, qsizetype maxBytes, qint64 waitMs)
{
    // The name only words failures; the bounds apply to every read until the next beginReply.
    m_replyName = name;
    m_replyLeft = maxBytes;
    m_replyBound = maxBytes;
    // A waitMs of 0 or less means the account's idle time-out.
    m_replyWaitMs = waitMs > 0 ? waitMs : m_idleMs;
    m_replyStart = steadyMs();
    // The deadline counts from now for the whole reply, not from the last byte, so a server
    // trickling bytes cannot stretch it.
    m_deadline = m_replyStart + m_replyWaitMs;
    // Bytes waiting already came at the reply's start.
    m_arrived = m_buffer.size() - m_at;
    // Each reply starts without the rate check; the caller turns it on with keepLeastRate() after
    // beginReply.
    m_rateKept = false;
    m_pastBound = false;
}

void CommandChannel::allowMore(qsizetype bytes, qint64 moreMs)
{
    // Adds to what is left, so bytes already taken stay counted; the bound shown in a failure
    // grows by the same amount.
    m_replyLeft += bytes;
    m_replyBound += bytes;
    m_replyWaitMs += moreMs;
    m_deadline += moreMs;
}

void CommandChannel::limitRest(qsizetype bytes, qint64 moreMs)
{
    // Replaces what is left rather than adding to it: for a message body, the bound starts fresh
    // at its first byte, whatever the status line took.
    m_replyLeft = bytes;
    m_replyBound = bytes;
    m_replyWaitMs += moreMs;
    m_deadline += moreMs;
}

bool CommandChannel::dropped(const QString& why, MailboxError* error)
{
    // The connection is closed first, so every later read or send fails through isClosed().
    shutDown();
    setError(error, MailboxFailure::Connect, why);
    return false;
}

bool CommandChannel::take(qsizetype bytes, MailboxError* error)
{
    // Nothing is taken on failure, and the connection is dropped.
    if (bytes > m_replyLeft)
        return tooLong(error);
    m_replyLeft -= bytes;
    return true;
}

bool CommandChannel::tooLong(MailboxError* error)
{
    m_pastBound = true;
    // m_replyBound includes every allowMore, so the number shown is the reply's full bound, not
    // what was left.
    return dropped(QStringLiteral("The server's reply to %1 ran past %2 bytes, so the connection was dropped.")
                       .arg(QString::fromUtf8(m_replyName))
                       .arg(m_replyBound),
                   error);
}

void CommandChannel::trace(char direction, const QByteArray& line, bool hidden) const
{
    if (!m_transcript)
        return;
    // An empty password is skipped, as it would match every line and hide the whole transcript.
    const bool hide = hidden || (!m_password.isEmpty() && line.contains(m_password));
    m_transcript(QString(QLatin1Char(direction)) + QLatin1Char(' ') +
                 (hide ? QStringLiteral("(hidden)") : QString::fromUtf8(line)));
}

bool CommandChannel::lost(CURLcode code, MailboxError* error)
{
    // Unlike dropped(), this does not shut the socket down; the caller's failure handling decides
    // what happens to the connection.
    setError(error, MailboxFailure::Connect, QString::fromUtf8(curl_easy_strerror(code)));
    return false;
}

bool CommandChannel::wait(bool forWriting, qint64 deadline, MailboxError* error)
{
    // revents starts at 0; poll fills it, and any ready count above zero is taken as readiness,
    // errors and hang-ups included, which the next send or receive then reports.
    pollfd watched{m_socket, short(forWriting ? POLLOUT : POLLIN), 0};
    // A message's reply that falls behind the least rate ends as its deadline does.
    bool rateFirst = false;
    if (!forWriting && m_rateKept) {
        // The time by which the arrived bytes would meet the least rate after the grace period.
        // Example: a grace of 60,000 ms, 6,553,600 bytes and a rate of 65,536 give start + 60,000
        // + 100,000 ms. Only a rate deadline earlier than the reply's own one replaces it.
        const qint64 behind = m_replyStart + m_rateAfterMs + m_arrived * 1000 / m_leastRate;
        if (behind < deadline) {
            deadline = behind;
            rateFirst = true;
        }
    }
    for (;;) {
        const qint64 left = deadline - steadyMs();
        // A write past its deadline is a plain time-out; a read is dropped with a message naming
        // the bound that ran out.
        if (left <= 0) {
            if (forWriting)
                return lost(CURLE_OPERATION_TIMEDOUT, error);
            if (rateFirst)
                return dropped(QStringLiteral("The server's reply to %1 came slower than %2 bytes a second after its "
                                              "first %3 s (%4 bytes in %5 s), so the connection was dropped.")
                                   .arg(QString::fromUtf8(m_replyName), countText(m_leastRate))
                                   .arg(double(m_rateAfterMs) / 1000.0)
                                   .arg(countText(m_arrived))
                                   .arg(double(steadyMs() - m_replyStart) / 1000.0, 0, 'f', 1),
                               error);
            return dropped(QStringLiteral("The server's reply to %1 did not end within %2 s of the command, so the "
                                          "connection was dropped.")
                               .arg(QString::fromUtf8(m_replyName))
                               .arg(double(m_replyWaitMs) / 1000.0),
                           error);
        }
        // The poll time-out is capped at 2^30 ms so it fits in an int; the loop comes back to the
        // deadline check after each time-out.
        const int ready = ::poll(&watched, 1, int(qMin<qint64>(left, 1 << 30)));
        if (ready > 0)
            return true;
        // A signal interrupting poll only restarts the wait; the deadline is measured again.
        if (ready < 0 && errno != EINTR)
            return lost(forWriting ? CURLE_SEND_ERROR : CURLE_RECV_ERROR, error);
    }
}

bool CommandChannel::isClosed(MailboxError* error) const
{
    // m_curl is null before open() and after shutDown().
    if (m_curl)
        return false;
    setError(error, MailboxFailure::Command, QStringLiteral("The mailbox session is closed."));
    return true;
}

bool CommandChannel::send(const QByteArray& command, MailboxError* error)
{
    if (isClosed(error))
        return false;
    trace('>', command);
    // Each command resets the reply bounds to a status line's defaults, named by the command's
    // first word (after an IMAP tag).
    beginReply(commandName(command));
    return write(command + "\r\n", error);
}

bool CommandChannel::sendSecret(const QByteArray& command, const QByteArray& shown, MailboxError* error)
{
    if (isClosed(error))
        return false;
    trace('>', shown);
    // With "(hidden)" as the shown text, the earlier reply name stays, so a failure on a SASL
    // response is named by the command that started the exchange.
    beginReply(shown == "(hidden)" ? m_replyName : commandName(shown));
    return write(command + "\r\n", error);
}

bool CommandChannel::sendAll(const QList<QByteArray>& commands, MailboxError* error)
{
    if (isClosed(error))
        return false;
    // All commands go in one write, but no reply is begun here, so the bounds stay those of
    // whatever reply came before.
    QByteArray bytes;
    for (const QByteArray& command : commands) {
        trace('>', command);
        bytes += command;
        bytes += "\r\n";
    }
    return write(bytes, error);
}

bool CommandChannel::write(const QByteArray& bytes, MailboxError* error)
{
    // One deadline covers the whole write, so a server that accepts a few bytes at a time still
    // has only the idle time for all of them.
    const qint64 deadline = steadyMs() + m_idleMs;
    qsizetype sent = 0;
    while (sent < bytes.size()) {
        size_t n = 0;
        const CURLcode code = curl_easy_send(m_curl, bytes.constData() + sent, size_t(bytes.size() - sent), &n);
        if (code == CURLE_AGAIN) {
            if (!wait(true, deadline, error))
                return false;
            continue;
        }
        // Every failure but CURLE_AGAIN is reported as a send error, whatever code libcurl gave.
        if (code != CURLE_OK)
            return lost(CURLE_SEND_ERROR, error);
        sent += qsizetype(n);
    }
    return true;
}

bool CommandChannel::fill(MailboxError* error)
{
    // Consumed bytes are dropped before appending, so the buffer holds only unread data, and
    // offsets kept relative to m_at stay valid while absolute ones do not.
    if (m_at > 0) {
        m_buffer.remove(0, m_at);
        m_at = 0;
    }
    char chunk[16384];
    for (;;) {
        size_t n = 0;
        const CURLcode code = curl_easy_recv(m_curl, chunk, sizeof chunk, &n);
        // The non-blocking socket has nothing yet; the wait uses the reply's deadline, so repeated
        // short reads cannot extend it.
        if (code == CURLE_AGAIN) {
            if (!wait(false, m_deadline, error))
                return false;
            continue;
        }
        // Nothing at all: the server closed the connection.
        if (code != CURLE_OK || n == 0)
            return lost(CURLE_RECV_ERROR, error);
        // At most one chunk per call: the callers test their bounds again between fills.
        m_buffer.append(chunk, qsizetype(n));
        m_arrived += qint64(n);
        return true;
    }
}

bool CommandChannel::readLine(QByteArray* line, MailboxError* error, bool traced)
{
    if (isClosed(error))
        return false;
    for (;;) {
        // A line ends at CR LF or a bare LF, as an SMTP reply's does.
        const qsizetype end = m_buffer.indexOf('\n', m_at);
        if (end >= 0) {
            // The bound is charged with the line end too, so a 10-byte line ending in CR LF takes
            // 12.
            if (!take(end + 1 - m_at, error))
                return false;
            *line = m_buffer.mid(m_at, end - m_at);
            if (line->endsWith('\r'))
                line->chop(1);
            m_at = end + 1;
            if (traced)
                trace('<', *line);
            return true;
        }
        // A partial line already longer than what the reply may take is refused before reading
        // more.
        if (m_buffer.size() - m_at > m_replyLeft)
            return tooLong(error);
        if (!fill(error))
            return false;
    }
}

bool CommandChannel::readDotTerminated(QByteArray* body, MailboxError* error)
{
    if (isClosed(error))
        return false;
    // The body ends at the first "." line, ended by CR LF or a bare LF. Offsets count from m_at,
    // which fill() keeps where it is.
    qsizetype lineStart = 0; // the line not yet known to be a body line
    // Kept so that, after a fill, the search for the line's end resumes where it stopped instead
    // of rescanning.
    qsizetype searched = 0; // bytes after m_at already searched for that line's end
    qsizetype closing = 0; // the length of the "." line, once found
    for (;;) {
        const char* at = m_buffer.constData() + m_at;
        const qsizetype available = m_buffer.size() - m_at;
        // Each pass checks whether the line at lineStart is the "." line, then moves lineStart
        // past the next LF. Example: for "a\r\n..b\r\n.\r\n", lineStart goes 0, 3, 8, and at 8 the
        // closing line of 3 bytes is found.
        while (closing == 0 && lineStart < available) {
            const qsizetype left = available - lineStart;
            if (at[lineStart] == '.') {
                // A stuffed line such as "..b" has a second byte that is neither LF nor CR, so it
                // goes on as an ordinary body line.
                if (left >= 2 && at[lineStart + 1] == '\n')
                    closing = 2;
                else if (left >= 3 && at[lineStart + 1] == '\r' && at[lineStart + 2] == '\n')
                    closing = 3;
                else if (left < 3)
                    break; // the line's end decides
                if (closing)
                    break;
            }
            const qsizetype end = m_buffer.indexOf('\n', m_at + qMax(lineStart, searched));
            if (end < 0) {
                searched = available;
                break;
            }
            lineStart = end + 1 - m_at;
            searched = lineStart;
        }
        if (closing) {
            // The body and the "." line are charged together: 8 + 3 = 11 bytes in the example
            // above.
            if (!take(lineStart + closing, error))
                return false;
            break;
        }
        // Nothing past the bound is read; the unfinished body already holds more than the reply
        // may take.
        if (available > m_replyLeft)
            return tooLong(error);
        if (!fill(error))
            return false;
    }
    // Lines that start with a dot lose it; everything else, line ends as sent, is copied in runs.
    const char* data = m_buffer.constData();
    const qsizetype last = m_at + lineStart; // the body with its last line end
    qsizetype from = m_at;
    // The first line has no LF before it, so its stuffing dot is removed here rather than by the
    // search below.
    if (from < last && data[from] == '.')
        ++from;
    for (;;) {
        // Each LF followed by a dot starts a stuffed line. Its text up to the LF is copied, and
        // the copy resumes after the dot.
        const qsizetype dot = m_buffer.indexOf("\n.", from);
        // The search can find "\n." in bytes buffered past the body; a match at or beyond last
        // ends the copy instead. In the example, the match at 7 has 7 + 1 = 8 = last, so ".b\r\n"
        // is copied whole with its second dot.
        if (dot < 0 || dot + 1 >= last) {
            body->append(data + from, last - from);
            break;
        }
        body->append(data + from, dot + 1 - from);
        from = dot + 2;
    }
    // The read position moves past the "." line, leaving any pipelined bytes after it for the next
    // read.
    m_at = last + closing;
    return true;
}

bool CommandChannel::readBytes(qsizetype count, QByteArray* bytes, MailboxError* error)
{
    if (isClosed(error))
        return false;
    // The whole count is charged before any byte is read, so a literal larger than the bound fails
    // at once without being received.
    if (!take(count, error))
        return false;
    while (m_buffer.size() - m_at < count) {
        if (!fill(error))
            return false;
    }
    bytes->append(m_buffer.constData() + m_at, count);
    m_at += count;
    return true;
}

void CommandChannel::shutDown()
{
    // The socket is only shut down, not closed; the curl handle stays with its CurlSession, and
    // clearing m_curl is what makes the channel read as closed.
    if (m_socket != CURL_SOCKET_BAD)
        ::shutdown(m_socket, SHUT_RDWR);
    m_curl = nullptr;
    m_socket = CURL_SOCKET_BAD;
    // Cleared so isTls() reports false once the channel is closed.
    m_tls = false;
}

QString CommandChannel::refusedText(const QByteArray& reply)
{
    // libcurl's text for an unexpected reply, followed by the server's own words in parentheses.
    return QStringLiteral("%1 (%2)").arg(QString::fromUtf8(curl_easy_strerror(CURLE_WEIRD_SERVER_REPLY)),
                                         QString::fromUtf8(reply));
}

ChannelMailbox::ChannelMailbox(MailboxAccount account,
                               TraceFunction transcript,
                               const char* protocol,
                               const char* scheme)
    : m_account(std::move(account))
    , m_session(mailboxSession(m_account, transcript))
    , m_transcript(std::move(transcript))
    , m_protocol(protocol)
    , m_scheme(scheme)
{}

ChannelMailbox::~ChannelMailbox() = default;

bool ChannelMailbox::isBroken(MailboxError* error) const
{
    // The stored failure is given again on every call, so callers see why the session broke.
    if (m_broken && error)
        *error = m_brokenError;
    return m_broken;
}

bool ChannelMailbox::usable(MailboxError* error) const
{
    if (isBroken(error))
        return false;
    // A null session happens only when a subclass or ready() leaves none; either way no command
    // can go.
    if (!m_session || !m_channel.isOpen()) {
        setError(
            error, MailboxFailure::Command, QStringLiteral("The %1 session is closed.").arg(QLatin1String(m_protocol)));
        return false;
    }
    return true;
}

bool ChannelMailbox::broken(const MailboxError& failure, MailboxError* error)
{
    // Only connection failures break the session; a refused login or command leaves it able to log
    // in again.
    if (failure.failure == MailboxFailure::Connect) {
        m_broken = true;
        m_brokenError = failure;
    }
    if (error)
        *error = failure;
    return false;
}

bool ChannelMailbox::connectAndLogIn(MailboxError* failure)
{
    // An "s" asks libcurl for implicit TLS: "imap" becomes "imaps".
    const QByteArray scheme = QByteArray(m_scheme) + (m_account.useSsl ? "s" : "");
    if (!m_channel.open(*m_session, scheme.constData(), m_account, m_transcript, failure))
        return false;
    // Without a user name the session goes on without a login, as the server allows.
    if (m_account.user.isEmpty() || logIn(failure))
        return true;
    // A refused login has closed the channel; any other failure closes it here.
    if (m_channel.isOpen())
        m_channel.shutDown();
    return false;
}

bool ChannelMailbox::login(MailboxError* error)
{
    // Logged in already, or past being able to: usable() tells which.
    if (m_channel.isOpen() || m_broken || m_outOfStep || !m_session)
        return usable(error);
    // Checked before connecting, so bad credentials never open a connection.
    if (!checkCredentials(error))
        return false;
    MailboxError failure;
    if (connectAndLogIn(&failure))
        return true;
    // A lost connection leaves the session broken.
    return broken(failure, error);
}

bool ChannelMailbox::cutOff(const QString& why, MailboxError* error)
{
    if (m_channel.isOpen())
        m_channel.shutDown();
    // The session object is kept; ready() replaces it before the next command.
    m_outOfStep = true;
    // Unreadable, not Connect: the message stays in the mailbox, and the session itself is not
    // broken.
    setError(error, MailboxFailure::Unreadable, why);
    return false;
}

bool ChannelMailbox::ready(MailboxError* error)
{
    // Nothing was cut off, or the session cannot go on anyway: usable() reports which.
    if (!m_outOfStep || m_broken || !m_session)
        return usable(error);
    // Cleared first, so a second failure below does not leave ready() retrying on the next call.
    m_outOfStep = false;
    // A fresh CurlSession replaces the old one, whose connection is out of step.
    m_session = mailboxSession(m_account, m_transcript);
    MailboxError failure;
    if (connectAndLogIn(&failure) && reopen(&failure))
        return true;
    // Whatever failed, the messages of the first session are not found again: nothing more is done.
    if (m_channel.isOpen())
        m_channel.shutDown();
    // Marked broken whatever the failure kind, so every later command fails with this text.
    m_broken = true;
    m_brokenError =
        MailboxError{MailboxFailure::Connect,
                     QStringLiteral("A new session after a message cut off could not go on: ") + failure.text};
    if (error)
        *error = m_brokenError;
    return false;
}

bool ChannelMailbox::checkCredentials(MailboxError* error) const
{
    for (const QString& value : {m_account.user, m_account.password}) {
        // A CR or LF would end the command line early, and a null character would split the
        // NUL-separated fields of a PLAIN response.
        if (value.contains('\r') || value.contains('\n') || value.contains(QChar(0))) {
            setError(error,
                     MailboxFailure::Login,
                     QStringLiteral("The user name or password holds a line break or a null character."));
            return false;
        }
    }
    return true;
}

bool ChannelMailbox::notEncrypted(MailboxError* error)
{
    setError(error,
             MailboxFailure::Connect,
             QStringLiteral("The server offers STARTTLS, but the connection was not encrypted."));
    return false;
}

bool ChannelMailbox::pickLogin(const LoginOffer& offer, LoginMethod* method, MailboxError* error)
{
    *method = chooseLogin(offer, m_channel.isTls());
    // Recorded even when None, so loginRefused judges the method actually tried last.
    m_method = *method;
    if (*method != LoginMethod::None)
        return true;
    setError(error,
             MailboxFailure::Login,
             QStringLiteral("The server offers no login method this program knows (%1).")
                 .arg(QString::fromUtf8(offer.mechanisms.join(' '))));
    return false;
}

bool ChannelMailbox::answerChallenges(LoginMethod method,
                                      const std::function<bool(const QByteArray&)>& isFinal,
                                      QByteArray* reply,
                                      MailboxError* error)
{
    // Converted once, before the loop, for every response that follows.
    const QByteArray user = m_account.user.toUtf8();
    const QByteArray password = m_account.password.toUtf8();
    MailboxError failure;
    bool cancelled = false;
    for (int step = 0;; ++step) {
        QByteArray line;
        // Lines are read untraced here; the trace below hides each challenge line.
        if (!m_channel.readLine(&line, &failure, false))
            return broken(failure, error);
        // isFinal is asked first, so a final reply that starts like a challenge still ends the
        // exchange.
        const bool challenge = (line == "+" || line.startsWith("+ ")) && !isFinal(line);
        m_channel.trace('<', line, challenge);
        if (!challenge) {
            // Lines that are neither a challenge nor final are skipped.
            if (!isFinal(line))
                continue; // an untagged IMAP line
            *reply = line;
            return true;
        }
        QByteArray response;
        if (method == LoginMethod::Plain && step == 0) {
            passwordGoes(method);
            // PLAIN's single response is an empty authorization ID, NUL, user, NUL, password.
            response = QByteArray(1, '\0') + user + QByteArray(1, '\0') + password;
        } else if (method == LoginMethod::Login && step < 2) {
            if (step == 1)
                passwordGoes(method);
            // LOGIN answers the user name first, then the password.
            response = step == 0 ? user : password;
        } else if (method == LoginMethod::CramMd5 && step == 0) {
            // The challenge is the base64 text after "+ ". The answer is the user, a space, and
            // the hex HMAC-MD5 of the decoded challenge keyed with the password.
            const QByteArray text = QByteArray::fromBase64(line.mid(2).trimmed());
            response = user + ' ' + QMessageAuthenticationCode::hash(text, password, QCryptographicHash::Md5).toHex();
        } else if (!cancelled) {
            // More challenges than the mechanism has: "*" cancels the exchange.
            cancelled = true;
            // The cancel gets its own reply name and default bounds from send().
            if (!m_channel.send("*", &failure))
                return broken(failure, error);
            continue;
        } else {
            // Still challenging after the cancel: a server that would keep this up forever.
            m_channel.shutDown();
            setError(error,
                     MailboxFailure::Login,
                     QStringLiteral("The server went on with its login challenges after they were cancelled."));
            return false;
        }
        // Every response goes base64-encoded as one line, hidden in the transcript, with the reply
        // name kept.
        if (!m_channel.sendSecret(response.toBase64(), QByteArrayLiteral("(hidden)"), &failure))
            return broken(failure, error);
    }
}

bool ChannelMailbox::loginRefused(const QByteArray& reply, MailboxError* error)
{
    // In clear CRAM-MD5 came first; a server that keeps only hashes of passwords cannot check it.
    const bool cramInClear = m_method == LoginMethod::CramMd5 && !m_channel.isTls();
    m_channel.shutDown();
    QString text = QStringLiteral("%1 (%2)").arg(QString::fromUtf8(curl_easy_strerror(CURLE_LOGIN_DENIED)),
                                                 QString::fromUtf8(reply));
    if (cramInClear)
        text += QStringLiteral(". The server may keep passwords that CRAM-MD5 cannot check; an encrypted connection "
                               "lets the plain login be used.");
    setError(error, MailboxFailure::Login, text);
    return false;
}

void ChannelMailbox::passwordGoes(LoginMethod method)
{
    // CRAM-MD5 and APOP are never flagged, as they send a digest, not the password; over TLS
    // nothing is flagged.
    if (!m_channel.isTls() &&
        (method == LoginMethod::Native || method == LoginMethod::Plain || method == LoginMethod::Login))
        m_passwordInClear = true;
}

bool ChannelMailbox::tooLargeToRead(qint64 announced, MailboxError* error)
{
    // A negative announcement means none was given, so it is never too large here.
    if (announced <= CommandChannel::maxMessageBytes)
        return false;
    setError(error,
             MailboxFailure::Unreadable,
             QStringLiteral("it is larger than this program reads (the server announced %1 bytes, the most is %2)")
                 .arg(countText(announced), countText(CommandChannel::maxMessageBytes)));
    return true;
}

QString ChannelMailbox::pastItsBound(qint64 sent, qsizetype bound, qint64 announced)
{
    // A negative sent means the count is unknown beyond the bound: with a bound of 1,000, "more
    // than 1,000" is shown.
    const QString bytes = sent >= 0 ? countText(sent) : QStringLiteral("more than ") + countText(bound);
    if (announced < 0)
        return QStringLiteral("the server sent %1 bytes for a message, more than this program reads").arg(bytes);
    return QStringLiteral("the server sent %1 bytes for a message it announced as %2").arg(bytes, countText(announced));
}

QString ChannelMailbox::sharedId(const char* kind)
{
    // Only words the reason; the caller decides which message it is kept for.
    return QStringLiteral("the server gives its unique ID (%1) to another message too").arg(QLatin1String(kind));
}

QString ChannelMailbox::otherSize(const char* kind, qint64 listed, qint64 announced)
{
    return QStringLiteral("a new session lists its %1 for a message of another size (%2 bytes, not %3)")
        .arg(QLatin1String(kind), countText(listed), countText(announced));
}

QString ChannelMailbox::sentEmpty(qint64 announced)
{
    return QStringLiteral("the server sent no byte of a message it announced as %1 bytes").arg(countText(announced));
}

QByteArray ChannelMailbox::greeting() const
{
    // The first reply of the current CurlSession, so after ready() it is the new session's
    // greeting.
    return m_session ? m_session->firstReply() : QByteArray();
}

} // namespace mail
