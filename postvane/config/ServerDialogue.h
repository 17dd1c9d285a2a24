#pragma once

#include "platform/mail/line/LineConnection.h"

#include <QString>

#include <functional>

namespace config {

// Where a server dialogue reports: each listed line (and whether it becomes the selected one),
// and the progress lines for the trace (written in debug mode only).
struct DialogueOutput
{
    std::function<void(const QString& text, bool select)> list;
    std::function<void(const QString& text)> trace;
};

struct ServerEndpoint
{
    QString host;
    int port = 0;
};

// A server text "host" or "host:port": split at the first colon; the port is the number the (at
// most) five characters after it begin with, rounded; one that does not fit 32 bits is the default.
ServerEndpoint serverEndpoint(const QString& serverText, int defaultPort);

// A user name or password holding CR or LF would smuggle a command into the dialogue.
bool holdsLineBreak(const QString& text);

inline constexpr const char* lineBreakRefused =
    "The user name or password contains a line break; nothing was sent to the server";
inline constexpr const char* plainLoginWarning =
    "Warning: the server offers no encryption; the user name and password are sent as plain text";

// The SMTP server test: greeting, HELO (no user name) or EHLO, STARTTLS when the server offers
// it, AUTH LOGIN. A reply not beginning with 1, 2 or 3, the greeting's included, ends the test
// with "Error detected", never with success. Passwords are never listed or traced.
struct SmtpTestInput
{
    QString server; // as typed, maybe with ":port"
    QString username;
    QString password;
    bool useSsl = false; // encrypted from the connect on
    QString heloName; // the name announced
};
void runSmtpTest(mail::LineConnection& connection, const SmtpTestInput& input, const DialogueOutput& output);

// The mailbox login test: POP3 (USER, PASS) or IMAP4 (LOGIN), STLS or STARTTLS when offered.
struct MailboxTestInput
{
    QString server;
    QString username;
    QString password;
    bool useSsl = false;
    QString serverType; // "POP3" or "IMAP4"; anything else runs no dialogue
};
void runMailboxTest(mail::LineConnection& connection, const MailboxTestInput& input, const DialogueOutput& output);

// "VELMORAN" when the computer has no name.
QString computerName();

} // namespace config
