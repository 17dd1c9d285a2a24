#pragma once

#include <QString>

#include <functional>

// Types shared by the mail clients of this folder and their users.
namespace mail {

// Receives the protocol transcript one line at a time ("> " sent, "< " received, "* " libcurl's
// own notes), with AUTH exchanges and anything holding the password already replaced by "(hidden)".
using TraceFunction = std::function<void(const QString& line)>;

// What went wrong in a failed transfer; callers treat a server that cannot be reached differently
// from one that answered no.
enum class FailureKind
{
    None,
    Connect, // refused, unknown host, network down, connection lost
    Timeout, // no answer in time (connect or inactivity)
    Tls, // handshake failed, certificate not trusted, or TLS required but not offered
    Login, // the server refused the user name or password
    Rejected, // the server refused a command (sender, recipient, message, mailbox) with a reply
    SessionRefused, // the server refused the session for good before any mail (greeting, EHLO, STARTTLS)
    Other, // a bad setting, a message that could not be built, an internal fault
};

enum class TlsMode
{
    Opportunistic, // plain connection upgraded with STARTTLS whenever the server offers it
    Required, // STARTTLS must succeed; never falls back to plain
    Implicit, // TLS from the first byte (smtps, pop3s, imaps)
};

struct Timeouts
{
    int connectSeconds = 30; // TCP, and TLS from the first byte
    int greetingSeconds = 300; // the greeting may come late: a server may look the client up first
    int inactivitySeconds = 60; // longest wait for a whole reply, or for the server to take more data
    int messageEndSeconds = 600; // longest wait for the reply to a message's end (a server may scan it first)

    bool operator==(const Timeouts&) const = default;
};

} // namespace mail
