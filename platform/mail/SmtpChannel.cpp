/*
 * Runs an SMTP exchange over the socket libcurl connected. attach takes the session's active
 * socket; commands and message data leave through curl_easy_send, replies arrive through
 * curl_easy_recv into m_buffer, where m_at marks the first unread byte and readLines cuts out one
 * reply at a time. Every wait is a poll against a deadline, with an optional interrupt check. A
 * failure sets m_failure and m_errorText and returns false. While message data is sent, any reply
 * bytes end the transfer, and shutDown detaches the channel from the session.
 */
#include "platform/mail/SmtpChannel.h"

#include "platform/mail/CurlSession.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

namespace mail {

namespace {

bool isDigit(char c)
{
    // Plain ASCII digits only, with no locale involved.
    return c >= '0' && c <= '9';
}

} // namespace

qint64 steadyMs()
{
    // A steady clock, so deadlines do not move when the wall clock is changed.
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Dot-stuffs the message and appends the end marker: "a\r\n.b" becomes "a\r\n..b\r\n.\r\n", and an
// empty message becomes ".\r\n" alone.
QByteArray smtpDataOf(const QByteArray& message)
{
    const char* const begin = message.constData();
    const char* const end = begin + message.size();
    QByteArray out;
    out.reserve(message.size() + 8);
    const char* from = begin;
    // A dot at the very start has no CR LF before it, so the loop would miss it.
    if (from < end && *from == '.')
        out += '.';
    // Line by line: memchr finds each LF far quicker than memmem finds CR LF ".".
    for (const char* at = begin; at < end;) {
        const char* lf = static_cast<const char*>(std::memchr(at, '\n', size_t(end - at)));
        if (!lf)
            break;
        // Only a dot after CR LF is doubled; a dot after a bare LF is left as it is. lf > begin
        // keeps lf[-1] inside the message.
        if (lf > begin && lf[-1] == '\r' && lf + 1 < end && lf[1] == '.') {
            out.append(from, lf + 1 - from);
            out += '.';
            from = lf + 1;
        }
        at = lf + 1;
    }
    out.append(from, end - from);
    // A message already ending in CR LF needs only ".\r\n"; otherwise its last line is ended
    // first.
    out += message.isEmpty() || message.endsWith("\r\n") ? QByteArrayView(".\r\n") : QByteArrayView("\r\n.\r\n");
    return out;
}

bool SmtpChannel::attach(CurlSession& session, int inactivitySeconds, bool tls)
{
    curl_socket_t socket = CURL_SOCKET_BAD;
    // Without an active socket there is nothing to poll or send on, so the channel stays
    // unattached.
    if (curl_easy_getinfo(session.handle(), CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
        return fail(FailureKind::Connect, CURLE_COULDNT_CONNECT);
    // A plain connection holds nothing unread outside the socket, so a reply can be waited for
    // before it is read; TLS may hold a record already taken off the socket.
    m_tls = tls;
    m_session = &session;
    m_curl = session.handle();
    m_socket = socket;
    // At least one second: an inactivity of 0 gives 1000 ms.
    m_idleMs = qMax(1, inactivitySeconds) * 1000;
    // Every per-connection field is reset, so a channel can be attached to a new session.
    m_buffer.clear();
    m_at = 0;
    m_unacknowledged = false;
    m_failure = FailureKind::None;
    m_errorText.clear();
    m_interrupted = false;
    return true;
}

bool SmtpChannel::fail(FailureKind kind, CURLcode code)
{
    return fail(kind, QString::fromUtf8(curl_easy_strerror(code)));
}

bool SmtpChannel::fail(FailureKind kind, const QString& text)
{
    m_failure = kind;
    m_errorText = text;
    return false;
}

bool SmtpChannel::wait(bool forWriting, qint64 deadline, bool watchReplies)
{
    // While sending data, POLLIN is watched too, so a server reply or close is seen before the
    // send completes.
    pollfd watched{m_socket, short((forWriting ? POLLOUT : POLLIN) | (watchReplies ? POLLIN : 0)), 0};
    for (;;) {
        if (m_interruptCheck && m_interruptCheck()) {
            m_interrupted = true;
            return fail(FailureKind::Other, CURLE_ABORTED_BY_CALLBACK);
        }
        const qint64 left = deadline - steadyMs();
        if (left <= 0)
            return fail(FailureKind::Timeout, CURLE_OPERATION_TIMEDOUT);
        // The interrupt check is asked at least once a second.
        const int slice = int(m_interruptCheck ? qMin<qint64>(1000, left) : left);
        const int ready = ::poll(&watched, 1, slice);
        if (ready > 0 && watchReplies && (watched.revents & POLLIN)) {
            const int took = takeAvailable();
            if (took > 0)
                return fail(FailureKind::Connect, QStringLiteral("The server answered before the end of the message."));
            if (took < 0)
                return fail(FailureKind::Connect,
                            QStringLiteral("The server closed the connection before the end of the message."));
            // A read that yielded nothing was TLS housekeeping; the loop polls again unless the
            // socket is also writable.
            if (!(watched.revents & POLLOUT))
                continue; // TLS housekeeping only
        }
        if (ready > 0)
            return true;
        // EINTR and an empty slice both loop back to the interrupt check and the deadline.
        if (ready < 0 && errno != EINTR)
            return fail(FailureKind::Connect, forWriting ? CURLE_SEND_ERROR : CURLE_RECV_ERROR);
    }
}

bool SmtpChannel::write(const char* bytes, qsizetype size, bool watchReplies)
{
    if (!m_curl)
        return fail(FailureKind::Connect, CURLE_SEND_ERROR);
    // A failure left over from an earlier call is cleared.
    m_failure = FailureKind::None;
    qsizetype sent = 0;
    while (sent < size) {
        size_t n = 0;
        const CURLcode code = curl_easy_send(m_curl, bytes + sent, size_t(size - sent), &n);
        if (code == CURLE_AGAIN) {
            // A big message may take long in all; each stall of the server gets the inactivity wait.
            if (!wait(true, steadyMs() + m_idleMs, watchReplies))
                return false;
            continue;
        }
        if (code != CURLE_OK)
            return fail(FailureKind::Connect, CURLE_SEND_ERROR);
        // curl_easy_send may take only part; the loop resends the rest.
        sent += qsizetype(n);
        m_unacknowledged = false; // the segment carries the acknowledgement
    }
    return true;
}

bool SmtpChannel::sendCommands(const QByteArray& commands)
{
    if (m_session && m_session->isTracing()) {
        // Each CR LF separated line is traced on its own; a trailing CR LF leaves at equal to the
        // size, so no empty line is traced.
        for (qsizetype at = 0; at < commands.size();) {
            qsizetype end = commands.indexOf("\r\n", at);
            if (end < 0)
                end = commands.size();
            m_session->traceLine('>', commands.mid(at, end - at));
            at = end + 2;
        }
    }
    return write(commands.constData(), commands.size());
}

bool SmtpChannel::sendSecret(const QByteArray& command)
{
    // Only a hidden marker reaches the transcript, never the command's bytes.
    if (m_session)
        m_session->traceHidden('>');
    return write(command.constData(), command.size());
}

bool SmtpChannel::sendData(QByteArrayView data)
{
    return write(data.constData(), data.size(), true);
}

int SmtpChannel::takeAvailable()
{
    // Returns 1 when bytes came, 0 when nothing was there (CURLE_AGAIN), -1 when the connection is
    // closed or failed.
    if (!m_curl)
        return -1;
    char chunk[16384];
    size_t n = 0;
    const CURLcode code = curl_easy_recv(m_curl, chunk, sizeof chunk, &n);
    if (code == CURLE_AGAIN)
        return 0;
    if (code != CURLE_OK || n == 0)
        return -1;
    // Past maxReplyBytes unread, further bytes are dropped but still count as received.
    if (m_buffer.size() - m_at < maxReplyBytes)
        m_buffer.append(chunk, qsizetype(n));
    m_unacknowledged = true;
    return 1;
}

QString SmtpChannel::unreadLine()
{
    if (!hasUnread())
        (void)takeAvailable();
    // maxShownReply * 4 bytes, so the line can hold maxShownReply characters of up to four UTF-8
    // bytes each.
    QByteArray line = m_buffer.mid(m_at, maxShownReply * 4);
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    QString text = QString::fromUtf8(line).left(maxShownReply);
    for (QChar& c : text) {
        // Control characters become '?' so the server's text cannot break the message it is shown
        // in.
        if (c.category() == QChar::Other_Control)
            c = u'?';
    }
    return text;
}

bool SmtpChannel::fill(qint64 deadline)
{
    if (m_at > 0) {
        // Compacting first keeps m_buffer from growing with replies already read.
        m_buffer.remove(0, m_at);
        m_at = 0;
    }
    // On a plain connection a reply not yet here is waited for first: a read would only say so.
    bool waitFirst = !m_tls;
    char chunk[16384];
    for (;;) {
        if (waitFirst) {
            // The delayed acknowledgement goes out just before the client waits, so the server is
            // not held back during the wait.
            acknowledgeAtOnce();
            if (!wait(false, deadline))
                return false;
        }
        size_t n = 0;
        const CURLcode code = curl_easy_recv(m_curl, chunk, sizeof chunk, &n);
        if (code == CURLE_AGAIN) {
            // TLS may have taken part of a record off the socket.
            m_unacknowledged = m_unacknowledged || m_tls;
            waitFirst = true;
            continue;
        }
        // Nothing at all: the server closed the connection.
        if (code != CURLE_OK || n == 0)
            return fail(FailureKind::Connect, CURLE_RECV_ERROR);
        m_buffer.append(chunk, qsizetype(n));
        m_unacknowledged = true;
        return true;
    }
}

// A server that writes each pipelined reply on its own holds the next one back until this one is
// acknowledged (Nagle), and the kernel would delay that acknowledgement by up to 40 ms. It is sent
// only when the client is about to wait: what it writes next carries the acknowledgement anyway.
void SmtpChannel::acknowledgeAtOnce()
{
    if (!m_unacknowledged)
        return;
    m_unacknowledged = false;
#ifdef TCP_QUICKACK
    // Where TCP_QUICKACK is not defined, only the flag is cleared; the setsockopt result is not
    // checked.
    const int on = 1;
    ::setsockopt(m_socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

bool SmtpChannel::readReply(SmtpReply* reply, int waitMs, qint64 sinceMs)
{
    // The deadline counts from sinceMs, the time the command was sent, when one is given.
    return readLines(reply, waitMs, sinceMs, QStringLiteral("the command"));
}

bool SmtpChannel::readGreeting(SmtpReply* reply, int waitMs)
{
    // A sinceMs of 0 makes the deadline count from now.
    return readLines(reply, waitMs, 0, QStringLiteral("the connection"));
}

bool SmtpChannel::readLines(SmtpReply* reply, int waitMs, qint64 sinceMs, const QString& since)
{
    if (!m_curl)
        return fail(FailureKind::Connect, CURLE_RECV_ERROR);
    m_failure = FailureKind::None;
    // A waitMs of 0 or less falls back to the inactivity wait.
    const int wholeWaitMs = waitMs > 0 ? waitMs : m_idleMs;
    const qint64 deadline = (sinceMs > 0 ? sinceMs : steadyMs()) + wholeWaitMs;
    reply->texts.clear();
    // Counts bytes across all lines of one reply, so a long multiline reply is capped as a whole,
    // not line by line.
    qsizetype taken = 0; // bytes of this reply's lines read so far
    int lines = 0;
    const auto broken = [&](FailureKind kind, const QString& text) {
        if (m_session && lines > maxTracedLines)
            m_session->traceLine('<', "... " + QByteArray::number(lines - maxTracedLines) + " more lines");
        return fail(kind, text);
    };
    for (;;) {
        const qsizetype end = m_buffer.indexOf('\n', m_at);
        // The check counts the line being built too: with no LF yet, all of the unread buffer.
        if (taken + (end < 0 ? m_buffer.size() : end + 1) - m_at > maxReplyBytes)
            return broken(FailureKind::Connect,
                          QStringLiteral("The server's reply ran past %1 bytes, so the connection was dropped.")
                              .arg(maxReplyBytes));
        if (end < 0) {
            if (!fill(deadline)) {
                if (m_failure != FailureKind::Timeout)
                    return broken(m_failure, m_errorText);
                return broken(FailureKind::Timeout,
                              QStringLiteral("The server's reply did not end within %1 s of %2, so the "
                                             "connection was dropped.")
                                  .arg(wholeWaitMs / 1000.0)
                                  .arg(since));
            }
            continue;
        }
        QByteArray line = m_buffer.mid(m_at, end - m_at);
        if (line.endsWith('\r'))
            line.chop(1);
        taken += end + 1 - m_at;
        m_at = end + 1;
        ++lines;
        // Only the first maxTracedLines lines are traced; broken() notes how many more there were.
        if (m_session && lines <= maxTracedLines) {
            // With m_hideChallenges, 334 replies are traced as hidden so authentication exchanges
            // stay out of the transcript.
            if (m_hideChallenges && line.startsWith("334"))
                m_session->traceHidden('<');
            else
                m_session->traceLine('<', line);
        }
        const char* text = line.constData();
        // A line needs three digits and then nothing, a space or a dash; anything else means the
        // stream is not SMTP.
        if (line.size() < 3 || !isDigit(text[0]) || !isDigit(text[1]) || !isDigit(text[2]) ||
            (line.size() > 3 && text[3] != ' ' && text[3] != '-'))
            return broken(FailureKind::Connect,
                          QStringLiteral("The server's reply is not SMTP, so the connection was dropped (%1)")
                              .arg(QString::fromUtf8(line.left(200))));
        const int code = (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
        // "550-" then "250 ": neither code can be trusted.
        if (lines > 1 && code != reply->code)
            return broken(FailureKind::Connect,
                          QStringLiteral("The server's reply mixes the codes %1 and %2, so the connection was dropped.")
                              .arg(reply->code)
                              .arg(code));
        reply->code = code;
        // The text after the code and its separator: "250-SIZE 100" gives "SIZE 100", "250" gives
        // an empty text.
        reply->texts.append(line.size() > 4 ? line.mid(4) : QByteArray());
        // "250-" continues the reply; "250 " or a bare "250" ends it.
        if (line.size() == 3 || text[3] == ' ') {
            (void)broken(FailureKind::None, QString()); // notes the lines left out of the transcript
            reply->line = line;
            return true;
        }
    }
}

bool SmtpChannel::isQuiet()
{
    // Unread bytes in the buffer mean the server has spoken.
    if (!m_curl || m_at < m_buffer.size())
        return false;
    pollfd watched{m_socket, POLLIN, 0};
    if (::poll(&watched, 1, 0) == 0)
        return true;
    // Readable may be only TLS housekeeping (a session ticket), which leaves nothing to read; what
    // else came is kept, for unreadLine().
    return takeAvailable() == 0;
}

void SmtpChannel::shutDown()
{
    if (m_socket != CURL_SOCKET_BAD)
        ::shutdown(m_socket, SHUT_RDWR);
    m_session = nullptr;
    m_curl = nullptr;
    m_socket = CURL_SOCKET_BAD;
    m_buffer.clear();
    m_at = 0;
}

} // namespace mail
