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

// A count of bytes or messages as the user reads it ("301,446").
QString countText(qint64 count);

// The command line of a mailbox session. libcurl opens the connection and secures it (TLS, STARTTLS
// whenever offered, peer verified); the login and the session's commands then go straight over that
// connection, one line and one round trip each, without a libcurl transfer per command.
class CommandChannel
{
public:
    // What a server can make the session hold: a status line, a capability list or the untagged
    // lines of a command; a listing of the messages expunged; one message, whatever size the
    // server announces for it.
    static constexpr qsizetype maxReplyBytes = 64 * 1024;
    static constexpr qsizetype maxListingBytes = 16 * 1024 * 1024;
    // A listing of `lines` messages (their sizes and IDs) may take this much.
    static qsizetype listingBound(qsizetype lines) { return maxReplyBytes + lines * 256; }
    static constexpr qsizetype maxMessageBytes = 64 * 1024 * 1024;
    // A message's fetch is given its size at this rate on top of the wait for a reply.
    static constexpr qint64 minBytesPerSecond = 64 * 1024;
    // A server's line quoted in a failure, the most.
    static constexpr qsizetype maxShownReply = 200;

    // The most a message announced as `announced` bytes (-1: not announced) may take: the server's
    // count may miss line ends and dot-stuffing, so it gets a margin.
    static qsizetype messageBound(qint64 announced);

    // Connects and secures the connection (no login); a failure is told apart as before (Connect, ...).
    [[nodiscard]] bool open(CurlSession& session,
                            const char* scheme,
                            const MailboxAccount& account,
                            TraceFunction transcript,
                            MailboxError* error);
    bool isOpen() const { return m_curl != nullptr; }
    // True when the connection is encrypted (implicit TLS or after STARTTLS).
    bool isTls() const { return m_tls; }

    // Sends one command; CR LF is added. Its reply is the one read next (beginReply with the bounds
    // of a status line).
    [[nodiscard]] bool send(const QByteArray& command, MailboxError* error);
    // Sends a command that carries a secret; the transcript gets `shown` instead, and a failure
    // names the command by `shown` too ("(hidden)": by the command before).
    [[nodiscard]] bool sendSecret(const QByteArray& command, const QByteArray& shown, MailboxError* error);
    // Sends several commands in one write (pipelined); CR LF is added to each. The caller begins
    // the reply of each before reading it.
    [[nodiscard]] bool sendAll(const QList<QByteArray>& commands, MailboxError* error);
    // The reply read from here on, named `name` in a failure ("CAPA", "RETR 3"): it must end within
    // `waitMs` (0: the account's idle time-out) of now, however the server spaces its bytes, and
    // take at most `maxBytes`. A reply past either bound is a broken conversation: the connection
    // is dropped and the failure (Connect) says which bound.
    void beginReply(const QByteArray& name, qsizetype maxBytes = maxReplyBytes, qint64 waitMs = 0);
    int idleMs() const { return m_idleMs; }
    // The reply carries `bytes` more (a listing, a message within its bound), given `moreMs` more:
    // its bound and deadline grow to hold them.
    void allowMore(qsizetype bytes, qint64 moreMs);
    // The rest of the reply (a message's body, from its first byte) takes at most `bytes`, given
    // `moreMs` more.
    void limitRest(qsizetype bytes, qint64 moreMs);
    // The time a message of `bytes` is given on top of the reply's wait, in ms.
    static qint64 transferMs(qsizetype bytes) { return qint64(bytes) * 1000 / minBytesPerSecond; }
    // The reply read now is a message's: past the account's first seconds it must keep up the
    // least rate over the bytes received since its start, or the connection is dropped.
    void keepLeastRate() { m_rateKept = true; }
    // The bytes the reply may still take.
    qsizetype replyLeft() const { return m_replyLeft; }
    // True when the connection was dropped for a reply that ran past its size bound.
    bool ranPastBound() const { return m_pastBound; }
    // Drops the connection of a broken conversation, with why. Always false.
    bool dropped(const QString& why, MailboxError* error);
    const QByteArray& replyName() const { return m_replyName; }
    // The next line without its line end (CR LF or a bare LF); `traced` puts it into the transcript
    // (message lines stay out).
    [[nodiscard]] bool readLine(QByteArray* line, MailboxError* error, bool traced = true);
    // The lines up to the closing "." line (POP3), appended to `body` with their line ends as the
    // server sent them (CR LF or a bare LF); a line that starts with "." loses that dot (dot-stuffing
    // undone). Message lines stay out of the transcript.
    [[nodiscard]] bool readDotTerminated(QByteArray* body, MailboxError* error);
    // The next `count` bytes (an IMAP literal), appended to `bytes`; none are read when they would
    // take the reply past its bound.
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
    // Until the socket is ready, or the steady clock (ms) reaches `deadline`.
    bool wait(bool forWriting, qint64 deadline, MailboxError* error);
    bool lost(CURLcode code, MailboxError* error);
    // Takes `bytes` of the reply's bound; false (dropped) when they go past it.
    bool take(qsizetype bytes, MailboxError* error);
    bool tooLong(MailboxError* error);

    CURL* m_curl = nullptr;
    curl_socket_t m_socket = CURL_SOCKET_BAD;
    bool m_tls = false;
    int m_idleMs = 60000;
    QByteArray m_replyName;
    qsizetype m_replyLeft = maxReplyBytes; // what the reply may still take
    qsizetype m_replyBound = maxReplyBytes;
    qint64 m_replyWaitMs = 60000;
    qint64 m_deadline = 0; // steady ms
    qint64 m_replyStart = 0; // steady ms
    qint64 m_arrived = 0; // bytes of the reply received since its start
    bool m_rateKept = false;
    bool m_pastBound = false;
    qint64 m_rateAfterMs = 60000;
    qint64 m_leastRate = 64 * 1024;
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
    bool sentPasswordInClear() const override { return m_passwordInClear; }

protected:
    // `protocol` names the session in its messages ("POP3"), `scheme` is libcurl's for plain
    // connections ("pop3"; an "s" is added for implicit TLS).
    ChannelMailbox(MailboxAccount account, TraceFunction transcript, const char* protocol, const char* scheme);
    ~ChannelMailbox() override;

    // True (with why) after a lost connection.
    bool isBroken(MailboxError* error) const;
    // False (with why) when the session is broken or not open.
    bool usable(MailboxError* error) const;
    // As usable(), after opening a new session when a reply was cut off: the commands that follow
    // then go there.
    bool ready(MailboxError* error);
    // A reply cut off mid-way for one message, which stays in the mailbox (Unreadable, with `why`):
    // the connection is out of step, so it goes, and ready() opens a new session. Always false.
    bool cutOff(const QString& why, MailboxError* error);
    bool isOutOfStep() const { return m_outOfStep; }
    // Passes the failure on; a lost connection leaves the session broken, for a new connection
    // would be a new session that knows nothing of ours. Always false.
    bool broken(const MailboxError& failure, MailboxError* error);

    // The protocol's login on the open channel, with what the server offers; false (with why) when
    // it is refused.
    virtual bool logIn(MailboxError* error) = 0;
    // In a new session after a cut-off reply: opens the folder again and finds the messages of the
    // first session by their unique IDs; false (with why) when it cannot tell them apart.
    virtual bool reopen(MailboxError* error) = 0;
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
    // The password of a `method` login is about to go: in clear, that is told.
    void passwordGoes(LoginMethod method);
    // The first line the server sent (POP3: its greeting, which holds the APOP timestamp).
    QByteArray greeting() const;
    // False (with why) when the user name or password cannot go in a command line.
    bool checkCredentials(MailboxError* error) const;
    // True (with why, Unreadable) for a message announced as `announced` bytes (-1: not announced),
    // when that is more than the session reads: it is never asked for.
    static bool tooLargeToRead(qint64 announced, MailboxError* error);
    // Why a message sent past its bound stays: `sent` bytes (-1: more than the bound) for one
    // announced as `announced` (-1: not announced).
    static QString pastItsBound(qint64 sent, qsizetype bound, qint64 announced);
    // Why a message whose identity (`kind`: "UIDL", "UID") another message has too stays.
    static QString sharedId(const char* kind);
    // Why a message stays whose identity a new session lists for a message of `listed` bytes, not
    // of the `announced` the first listing gave.
    static QString otherSize(const char* kind, qint64 listed, qint64 announced);
    // Why a message sent without a byte stays, when it was announced as `announced` bytes.
    static QString sentEmpty(qint64 announced);

    MailboxAccount m_account;
    std::unique_ptr<CurlSession> m_session;
    CommandChannel m_channel;

private:
    // Connects, secures and logs in on m_session; false (with why) when any of it fails.
    bool connectAndLogIn(MailboxError* failure);

    TraceFunction m_transcript;
    const char* m_protocol;
    const char* m_scheme;
    bool m_broken = false;
    bool m_outOfStep = false;
    MailboxError m_brokenError;
    LoginMethod m_method = LoginMethod::None; // the login tried last
    bool m_passwordInClear = false;
};

} // namespace mail
