#pragma once

#include "platform/mail/Email.h"
#include "platform/mail/MailTypes.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace mail {

struct SmtpSettings
{
    QString host;
    int port = 25;
    QString user; // empty: no login; otherwise AUTH with the best method the server offers
    QString password;
    bool ssl = false; // TLS from the first byte (smtps), unless startTls is set
    bool startTls = false; // STARTTLS required; without it STARTTLS is still used whenever offered
    QString heloName; // the EHLO/HELO name; empty: libcurl's default
    Timeouts timeouts;

    bool operator==(const SmtpSettings&) const = default;
};

// What the send run needs of an SMTP client, so tests can put a fake in its place. A client keeps
// one connection open across messages until closeConnection() ends it.
class SmtpClient
{
public:
    virtual ~SmtpClient() = default;

    // Settings for the following messages. Settings that differ from those of the open connection end it
    // first; the same settings again keep it.
    virtual void setSettings(const SmtpSettings& settings) = 0;
    // The protocol transcript for debug mode (AUTH and the password hidden); an empty function: none.
    virtual void setTrace(TraceFunction trace) = 0;

    // Sends one message, opening the connection when none is open. True: the server accepted it.
    [[nodiscard]] virtual bool
    sendMessage(const QString& envelopeFrom, const QStringList& recipients, const QByteArray& message) = 0;
    // Builds the e-mail's MIME text and sends it to its To and Cc addresses, with its bounce address
    // (or From address) as envelope sender.
    [[nodiscard]] virtual bool send(const Email& email) = 0;
    // The same e-mail to other envelope recipients than its To and Cc (a copy sent again alone).
    [[nodiscard]] virtual bool sendTo(const Email& email, const QStringList& envelopeRecipients)
    {
        QString error;
        const std::optional<QByteArray> mime = email.toMime(&error);
        return mime && sendMessage(email.envelopeFrom(), envelopeRecipients, *mime);
    }

    // About the last failed send (cleared by a successful one). When a message has several
    // recipients, a refused copy recipient does not fail it (see refusedRecipients()); a refused
    // first recipient does, and then nobody gets the message.
    virtual FailureKind lastFailure() const = 0;
    // The server's reply code of the failed command (for example 550, 535); 0 when there was no reply.
    virtual int lastStatus() const = 0;
    virtual QString lastErrorText() const = 0;
    // The server's reply line to the failed command (or to the connection); empty when there was none.
    virtual QString lastReply() const { return {}; }
    // The last send failed because the server refused the connection for now: a 421 at any
    // point, or a greeting, EHLO, STARTTLS or login answered 4xx. Another connection at once
    // would fare no better.
    virtual bool lastRefusedConnectionForNow() const { return false; }
    // The recipients after the first that the server refused for good (5xx) in the last send, each
    // as "address (reply)".
    virtual QStringList refusedRecipients() const { return {}; }
    // The recipients after the first that the server refused for now (4xx) in the last send, each
    // as "address (reply)": they did not get the message.
    virtual QStringList deferredRecipients() const { return {}; }
    // A login line holding the user name or password went out without TLS on the open (or last)
    // connection, whatever the server answered: it offered no STARTTLS.
    virtual bool sentSecretWithoutTls() const { return false; }
    // Of those lines, one held the password itself (PLAIN, LOGIN); a CRAM-MD5 login sends only the
    // user name and a digest.
    virtual bool sentPasswordWithoutTls() const { return sentSecretWithoutTls(); }
    // The login mechanism of the open (or last) connection ("CRAM-MD5"); empty: no login.
    virtual QString loginMechanism() const { return {}; }
    // The open (or last) connection has no login although a user name is set: the server
    // offered none.
    virtual bool loginNotOffered() const { return false; }
    // The last send failed because the server's certificate did not verify (its chain, name or
    // dates): this side refused the server.
    virtual bool lastCertificateUnverified() const { return false; }
    // The last send was interrupted after the server had the whole message, before it answered:
    // it may have accepted it.
    virtual bool lastSendMayHaveArrived() const { return false; }

    // Ends the connection with QUIT. True when it ended cleanly, or when no connection was open and
    // the last one was not lost to a connection, TLS or timeout failure.
    virtual bool closeConnection() = 0;

    // Called during every later send() / sendMessage() once DATA is on its way, while the server
    // answers and before the message and its end go out, so before the server can accept it; lets
    // a caller finish a write meanwhile.
    // The gate answering false aborts that message unaccepted. False: this client has no such
    // point, and the caller must finish before sending.
    virtual bool setMessageEndGate(std::function<bool()> gate)
    {
        (void)gate;
        return false;
    }
    // Asked at least once a second while a send waits on the server; true abandons the send at
    // once (the message counts as not accepted). False: not supported.
    virtual bool setInterruptCheck(std::function<bool()> check)
    {
        (void)check;
        return false;
    }

    // Sends one plain-text message over a connection of its own, leaving the open one alone.
    [[nodiscard]] virtual bool quickSend(const SmtpSettings& settings,
                                         const QString& from,
                                         const QString& to,
                                         const QString& subject,
                                         const QString& body) = 0;
};

} // namespace mail
