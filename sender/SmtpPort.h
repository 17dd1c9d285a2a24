#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

namespace sender {

// Where and how to reach the SMTP server, set again before every message.
struct SmtpSettings
{
    QString host;
    int port = 25;
    bool ssl = false; // TLS from the first byte
    bool startTls = false; // always upgrade the plain connection
    QString user;
    QString password; // clear text, never traced
    QString heloName;
    bool debug = false;
};

struct RelatedFile
{
    QString path;
    QString contentId;
};

// One outgoing message as the sender builds it.
struct OutgoingMail
{
    QString bounceAddress; // "<address>" form, the envelope sender
    QString subject;
    QString replyTo;
    QString fromName;
    QString fromAddress;
    QString charset;
    // A marked page's: htmlBody as sent but for its charset's name, which goes at htmlCharsetPlaces.
    bool htmlCharsetMarked = false;
    QList<qsizetype> htmlCharsetPlaces;
    QString to;
    QString cc;
    QList<QPair<QString, QString>> headers;
    QList<RelatedFile> related;
    QString attachment; // empty: none
    QString htmlBody;
    QString plainBody;
    bool plainOnly = false;
    bool copyOnly = false; // the message goes to the copy (cc) address alone: its To has it already
};

enum class SendStatus
{
    Accepted,
    Rejected, // the server answered no; status holds its reply code
    Unreachable, // no connection (refused, timed out, TLS failed, login refused)
    Deferred, // the server refused it for now (a 4xx reply, 421 included): it may take it later
    SessionRefused, // the server refused the session for good before any mail (greeting, EHLO, STARTTLS,
                    // login), or this side ended it (TLS): no recipient is to blame and no other message
                    // fares better
};
// Unreachable also covers a conversation that broke (a reply the command cannot have, one that
// never ends): the connection is dropped and the recipient stays due.

struct SendOutcome
{
    SendOutcome(SendStatus status = SendStatus::Rejected, int code = 0, QString errorText = {})
        : status(status)
        , code(code)
        , errorText(std::move(errorText))
    {}

    SendStatus status = SendStatus::Rejected;
    int code = 0; // reply code of the failed command; 0 when there was none
    QString errorText;
    QString reply; // the server's reply line to the failed command, when there was one
    // Deferred because the server refused the connection for now (421, a greeting refused for
    // now): no other connection fares better until it has had a pause.
    bool connectionRefusedForNow = false;
    QStringList refusedCopies; // copy recipients the server refused for good, "address (reply)"; the message still went
    QStringList deferredCopies; // copy recipients refused for now, "address (reply)": they did not get it yet
    bool secretWithoutTls = false; // a login line went out without TLS (the server offers no STARTTLS)
    bool passwordWithoutTls = false; // one of them held the password itself (not so with CRAM-MD5)
    QString loginMechanism; // of the connection's login ("CRAM-MD5"); empty: none
    bool loginNotOffered = false; // a user name is set, but the server offers no login: none was made
    bool certificateUnverified = false; // the server's certificate did not verify (chain, name or dates)
    bool endedHere = false; // SessionRefused by this side: TLS could not be set up safely, the server refused nothing
    bool mayHaveArrived = false; // abandoned or cut off after the server had the whole message, before its answer
};

// The mail component as the run uses it: one connection kept open across messages until
// closeConnection().
class SmtpPort
{
public:
    virtual ~SmtpPort() = default;
    virtual SendOutcome send(const SmtpSettings& settings, const OutgoingMail& mail) = 0;
    // Ends the open connection; false when it did not end cleanly. No connection: true.
    virtual bool closeConnection() = 0;
    // A plain text message on a connection of its own (the completion mail).
    virtual SendOutcome sendSimple(const SmtpSettings& settings,
                                   const QString& from,
                                   const QString& to,
                                   const QString& subject,
                                   const QString& body) = 0;
    virtual QString lastErrorText() const = 0;
    // Called in every later send() before the message's end goes to the server (so before it can be
    // accepted); the gate answering false abandons the message unaccepted. False: not supported,
    // and the caller must finish its work before send().
    virtual bool setMessageEndGate(std::function<bool()> gate)
    {
        (void)gate;
        return false;
    }
    // Asked at least once a second while a send or close waits on the server; true abandons it.
    virtual void setInterruptCheck(std::function<bool()> check) { (void)check; }
};

} // namespace sender
