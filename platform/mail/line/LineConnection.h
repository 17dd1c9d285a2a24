#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace mail {

// A conversation of text lines with a server, as the server tests hold it. Every call blocks for
// at most the connection's time-out; failures come back as false or nullopt with the reason.
class LineConnection
{
public:
    enum class Security
    {
        Plain,
        Tls, // encrypted from the connect on
    };

    virtual ~LineConnection() = default;

    [[nodiscard]] virtual bool connectTo(const QString& host, int port, Security security, QString* error) = 0;
    // Starts TLS on the open plain connection (after the server agreed to STARTTLS or STLS).
    [[nodiscard]] virtual bool startTls(QString* error) = 0;
    // Sends the bytes as given; the caller ends a command with CR LF.
    [[nodiscard]] virtual bool send(const QByteArray& bytes, QString* error) = 0;
    // The next line the server sent, without its CR LF.
    [[nodiscard]] virtual std::optional<QString> readLine(QString* error) = 0;
    virtual void close() = 0;
    virtual bool isEncrypted() const = 0;
};

} // namespace mail
