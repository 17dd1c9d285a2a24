#pragma once

#include "platform/mail/CurlSession.h"
#include "platform/mail/Mailbox.h"

#include <QList>

#include <functional>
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

// How a mailbox session logs in. `Native` is the protocol's own user and password commands (POP3
// USER/PASS, IMAP LOGIN); the others are SASL mechanisms, and APOP.
enum class LoginMethod
{
    None,
    Native,
    Plain,
    Login,
    CramMd5,
    Apop,
};

// What a server offers for the login.
struct LoginOffer
{
    bool native = false;
    bool apop = false;
    QList<QByteArray> mechanisms; // SASL names, upper case
};

// The login for what the server offers. Over TLS the password itself may go, so a server that keeps
// only hashes of passwords can check it: the plain kinds first, CRAM-MD5 last. In clear CRAM-MD5 (or
// APOP) comes first, so the password stays off the wire. None when nothing known is offered.
LoginMethod chooseLogin(const LoginOffer& offer, bool tls);

inline void setError(MailboxError* error, MailboxFailure failure, const QString& text)
{
    if (error)
        *error = MailboxError{failure, text};
}

// The command line of a mailbox session. libcurl opens the connection and secures it (TLS, STARTTLS
// whenever offered, peer verified); the login and the session's commands then go straight over that
// connection, one line and one round trip each, without a libcurl transfer per command.
class CommandChannel
{
public:
    // Connects and secures the connection (no login); a failure is told apart as before (Connect, ...).
    [[nodiscard]] bool open(CurlSession& session,
                            const char* scheme,
                            const MailboxAccount& account,
                            TraceFunction transcript,
                            MailboxError* error);
    bool isOpen() const { return m_curl != nullptr; }
    // True when the connection is encrypted (implicit TLS or after STARTTLS).
    bool isTls() const { return m_tls; }

    // Sends one command; CR LF is added.
    [[nodiscard]] bool send(const QByteArray& command, MailboxError* error);
    // Sends a command that carries a secret; the transcript gets `shown` instead.
    [[nodiscard]] bool sendSecret(const QByteArray& command, const QByteArray& shown, MailboxError* error);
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
    // Adds a line to the transcript, hidden when it holds the password; `hidden` hides it anyway.
    void trace(char direction, const QByteArray& line, bool hidden = false) const;

    // The text of a command the server refused, with its reply.
    static QString refusedText(const QByteArray& reply);

private:
    // True (with why) when the channel is not open.
    bool isClosed(MailboxError* error) const;
    bool write(const QByteArray& bytes, MailboxError* error);
    bool fill(MailboxError* error);
    bool wait(bool forWriting, MailboxError* error);
    bool lost(CURLcode code, MailboxError* error);

    CURL* m_curl = nullptr;
    curl_socket_t m_socket = CURL_SOCKET_BAD;
    bool m_tls = false;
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

    // The protocol's login on the open channel, with what the server offers; false (with why) when
    // it is refused.
    virtual bool logIn(MailboxError* error) = 0;
    // Offered STARTTLS, yet the connection is in clear (libcurl goes on in clear when the server
    // refuses it): the session is not used. Always false.
    bool notEncrypted(MailboxError* error);
    // The method for `offer` on this connection, or false (with why) when there is none.
    bool pickLogin(const LoginOffer& offer, LoginMethod* method, MailboxError* error);
    // A SASL exchange: `start` has gone; the challenges the server sends ("+ ...") are answered for
    // `method` until a line comes that `isFinal` takes as the end, which is returned in `reply`.
    bool answerChallenges(LoginMethod method,
                          const std::function<bool(const QByteArray&)>& isFinal,
                          QByteArray* reply,
                          MailboxError* error);
    // A refused login: the connection goes, the session can log in again. Always false.
    bool loginRefused(const QByteArray& reply, MailboxError* error);
    // The first line the server sent (POP3: its greeting, which holds the APOP timestamp).
    QByteArray greeting() const;
    // False (with why) when the user name or password cannot go in a command line.
    bool checkCredentials(MailboxError* error) const;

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
