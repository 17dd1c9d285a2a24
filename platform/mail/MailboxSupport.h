#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"

#include <QList>

#include <memory>
#include <optional>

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

// The command line of a mailbox session. libcurl opens the connection, secures it (TLS, STARTTLS
// whenever offered, peer verified) and logs in; the session's commands then go straight over that
// connection, one line and one round trip each, without a libcurl transfer per command.
class CommandChannel
{
public:
    // Connects and logs in as the account; a failure is told apart as before (Connect, Login, ...).
    [[nodiscard]] bool open(CurlSession& session,
                            const char* scheme,
                            const MailboxAccount& account,
                            TraceFunction transcript,
                            MailboxError* error);
    bool isOpen() const { return m_curl != nullptr; }

    // Sends one command; CR LF is added.
    [[nodiscard]] bool send(const QByteArray& command, MailboxError* error);
    // Sends several commands in one write (pipelined); CR LF is added to each.
    [[nodiscard]] bool sendAll(const QList<QByteArray>& commands, MailboxError* error);
    // The next line without its CR LF; `traced` puts it into the transcript (message lines stay out).
    [[nodiscard]] bool readLine(QByteArray* line, MailboxError* error, bool traced = true);
    // The lines up to the closing "." line (POP3), appended to `body` with their CR LF; a line
    // that starts with "." loses that dot (dot-stuffing undone). Message lines stay out of the
    // transcript.
    [[nodiscard]] bool readDotTerminated(QByteArray* body, MailboxError* error);
    // The next `count` bytes (an IMAP literal), appended to `bytes`.
    [[nodiscard]] bool readBytes(qsizetype count, QByteArray* bytes, MailboxError* error);
    // Ends the connection at once, without a word to the server.
    void shutDown();

    // The text of a command the server refused, with its reply.
    static QString refusedText(const QByteArray& reply);

private:
    // True (with why) when the channel is not open.
    bool isClosed(MailboxError* error) const;
    bool write(const QByteArray& bytes, MailboxError* error);
    bool fill(MailboxError* error);
    bool wait(bool forWriting, MailboxError* error);
    bool lost(CURLcode code, MailboxError* error);
    void trace(char direction, const QByteArray& line) const;

    CURL* m_curl = nullptr;
    curl_socket_t m_socket = CURL_SOCKET_BAD;
    int m_idleMs = 60000;
    TraceFunction m_transcript;
    QByteArray m_password;
    QByteArray m_buffer;
    qsizetype m_at = 0;
};

// What the POP3 and IMAP4 sessions share: the log-on through a command channel and the broken
// state after a lost connection.
class ChannelMailbox : public Mailbox
{
public:
    bool login(MailboxError* error) override;

protected:
    // `protocol` names the session in its messages ("POP3"), `scheme` is libcurl's for plain
    // connections ("pop3"; an "s" is added for implicit TLS).
    ChannelMailbox(MailboxAccount account, TraceFunction transcript, const char* protocol, const char* scheme);
    ~ChannelMailbox() override;

    // True (with why) after a lost connection.
    bool isBroken(MailboxError* error) const;
    // False (with why) when the session is broken or not open.
    bool usable(MailboxError* error) const;
    // Passes the failure on; a lost connection leaves the session broken, for a new connection
    // would be a new session that knows nothing of ours. Always false.
    bool broken(const MailboxError& failure, MailboxError* error);

    MailboxAccount m_account;
    std::unique_ptr<CurlSession> m_session;
    CommandChannel m_channel;

private:
    TraceFunction m_transcript;
    const char* m_protocol;
    const char* m_scheme;
    bool m_broken = false;
    MailboxError m_brokenError;
};

} // namespace mail
