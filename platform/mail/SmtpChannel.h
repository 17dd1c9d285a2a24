#pragma once

#include "platform/mail/MailTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>
#include <functional>

// The SMTP command line over a connection libcurl opened, secured and logged in (connect-only);
// internal to platform_mail.
namespace mail {

class CurlSession;

// One SMTP reply: its code, its last line, and the text after the code of each line (an EHLO
// reply names the extensions there).
struct SmtpReply
{
    int code = 0;
    QByteArray line;
    QList<QByteArray> texts;

    bool isPositive() const { return code / 100 == 2; }
    // 421: the server closes the connection after this reply.
    bool closes() const { return code == 421; }
};

// Writes commands and message data and reads replies on the session's open connection, without a
// libcurl transfer per command; waits on the socket itself, so a slow server costs one poll a wait.
class SmtpChannel
{
public:
    // Takes over the connection of a session whose connect-only transfer succeeded; false when
    // libcurl holds no open connection.
    [[nodiscard]] bool attach(CurlSession& session, int inactivitySeconds, bool tls);
    void setInterruptCheck(std::function<bool()> check) { m_interruptCheck = std::move(check); }

    // Commands, each ending in CR LF, in one write; every line goes into the transcript.
    [[nodiscard]] bool sendCommands(const QByteArray& commands);
    // A command that carries a secret (a login step): the transcript shows "(hidden)".
    [[nodiscard]] bool sendSecret(const QByteArray& command);
    // Message data in one write, kept out of the transcript. A server that speaks meanwhile ends
    // the write at once (its bytes wait for unreadLine()): whatever it said, it did not answer the
    // message's end.
    [[nodiscard]] bool sendData(QByteArrayView data);
    // The next reply, within `waitMs` (0: the inactivity wait) of `sinceMs` on the steady clock
    // (0: the call) however the server spaces its bytes, and at most maxReplyBytes long. A line
    // ends at CR LF or a bare LF; lines of one reply that carry different codes are no reply.
    [[nodiscard]] bool readReply(SmtpReply* reply, int waitMs = 0, qint64 sinceMs = 0);
    // The server's greeting, within `waitMs` of the call, which follows the connection.
    [[nodiscard]] bool readGreeting(SmtpReply* reply, int waitMs);
    // While set, login challenges (334) show as "(hidden)" in the transcript.
    void setHidingChallenges(bool hide) { m_hideChallenges = hide; }
    // Bytes the server sent that no reply has taken yet.
    bool hasUnread() const { return m_at < m_buffer.size(); }
    // The first line of those bytes (with what the connection holds besides, not waited for), for a
    // log: at most maxShownReply characters, control characters shown as "?"; empty: none came.
    QString unreadLine();
    curl_socket_t socket() const { return m_socket; }
    // False when the server said something unasked or closed the connection since the last
    // reply (a 421 for an idle connection, for example): the connection is no longer usable.
    bool isQuiet();
    // Ends the connection at once; libcurl's own goodbye then fails without waiting.
    void shutDown();

    // Why the last call failed: Connect (lost, closed, a reply that is not SMTP or too long),
    // Timeout (no whole reply in time), or Other (interrupted).
    FailureKind failure() const { return m_failure; }
    const QString& errorText() const { return m_errorText; }
    bool wasInterrupted() const { return m_interrupted; }

    static constexpr qsizetype maxReplyBytes = 64 * 1024;
    static constexpr qsizetype maxShownReply = 200;
    // Lines of one reply that go into the transcript; the rest are only counted there.
    static constexpr int maxTracedLines = 20;

private:
    // readReply, with what the wait is counted from named in the time-out's text.
    bool readLines(SmtpReply* reply, int waitMs, qint64 sinceMs, const QString& since);
    // `watchReplies`: bytes from the server end the write (see sendData).
    bool write(const char* bytes, qsizetype size, bool watchReplies = false);
    bool fill(qint64 deadline);
    // Takes what the connection holds without waiting: 1 when bytes came, 0 when none, -1 when the
    // server closed the connection (or it failed).
    int takeAvailable();
    // Waits until the socket is ready or the steady clock (ms) reaches `deadline`; a writer that
    // watches for replies also wakes when the server speaks (Connect, with its bytes kept).
    bool wait(bool forWriting, qint64 deadline, bool watchReplies = false);
    bool fail(FailureKind kind, CURLcode code);
    bool fail(FailureKind kind, const QString& text);
    void acknowledgeAtOnce();

    CurlSession* m_session = nullptr;
    CURL* m_curl = nullptr;
    curl_socket_t m_socket = CURL_SOCKET_BAD;
    bool m_tls = false;
    int m_idleMs = 60000;
    std::function<bool()> m_interruptCheck;
    QByteArray m_buffer;
    qsizetype m_at = 0;
    bool m_unacknowledged = false; // read data whose acknowledgement the kernel may still delay
    FailureKind m_failure = FailureKind::None;
    QString m_errorText;
    bool m_interrupted = false;
    bool m_hideChallenges = false;
};

// Milliseconds on the steady clock, the clock of readReply's `sinceMs`.
qint64 steadyMs();

// The DATA bytes of a message whose line ends are all CR LF, as libcurl put them on the wire:
// a line starting with "." gets another ".", and "." ends it, after a CR LF of its own when the
// message does not end in one.
QByteArray smtpDataOf(const QByteArray& message);

} // namespace mail
