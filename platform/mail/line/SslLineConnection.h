#pragma once

#include "platform/mail/line/LineConnection.h"

#include <atomic>
#include <functional>
#include <memory>

class QSslSocket;

namespace mail {

// LineConnection over QSslSocket. The peer is verified (chain and host name) against the system
// CA store, or against the PEM file named by SSL_CERT_FILE when that is set. Used on one thread;
// the flag `cancelled`, set from any thread, ends a waiting call within a tenth of a second.
class SslLineConnection final : public LineConnection
{
public:
    explicit SslLineConnection(int timeoutMs = 10000, const std::atomic<bool>* cancelled = nullptr);
    ~SslLineConnection() override;
    SslLineConnection(const SslLineConnection&) = delete;
    SslLineConnection& operator=(const SslLineConnection&) = delete;

    bool connectTo(const QString& host, int port, Security security, QString* error) override;
    bool startTls(QString* error) override;
    bool send(const QByteArray& bytes, QString* error) override;
    std::optional<QString> readLine(QString* error) override;
    void close() override;
    bool isEncrypted() const override;

private:
    // Runs the socket's events until `done` holds; false (with why) on time-out, cancel or a
    // closed connection. `silence` is the time-out text, %1 the seconds.
    bool waitUntil(const std::function<bool()>& done, QString* error, const QString& silence);
    bool waitEncrypted(QString* error);
    bool isCancelled() const { return m_cancelled && m_cancelled->load(); }

    int m_timeoutMs;
    QString m_host;
    std::unique_ptr<QSslSocket> m_socket;
    const std::atomic<bool>* m_cancelled;
};

} // namespace mail
