/*
 * Implements LineConnection on a QSslSocket: each blocking call starts an action on the socket and
 * then hands control to waitUntil, which runs a private event loop until a condition holds, the
 * time-out passes, the cancel flag is set or the socket drops. connectTo replaces any earlier
 * socket and sets up peer verification, then waits for encryption (Tls) or for the connected state
 * (Plain). startTls later upgrades that same plain socket. readLine waits for a whole line and
 * refuses one past the size limit. close aborts and frees the socket, so later calls report a
 * closed connection.
 */
#include "platform/mail/line/SslLineConnection.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

namespace mail {

namespace {

// Interval of the wake-up tick: a cancel flag set on another thread emits no signal, so the loop
// only notices it on this tick.
constexpr int sliceMs = 100;
// A server that sends a line without end is not a server we talk to.
constexpr qint64 maxLineBytes = 64 * 1024;

bool setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The trust store every TLS peer check of the programs uses.
QSslConfiguration verifyingConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // A non-empty SSL_CERT_FILE replaces the CA list with that PEM file's certificates; unset or
    // empty keeps the default store.
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    if (!caFile.isEmpty())
        configuration.setCaCertificates(QSslCertificate::fromPath(QFile::decodeName(caFile), QSsl::Pem));
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    return configuration;
}

QString handshakeFailure(const QSslSocket& socket)
{
    QStringList reasons;
    for (const QSslError& sslError : socket.sslHandshakeErrors())
        reasons << sslError.errorString();
    // The same error can be reported once per certificate of the chain, so duplicates go before
    // joining.
    reasons.removeDuplicates();
    if (reasons.isEmpty())
        return QStringLiteral("The encrypted connection could not be set up: %1").arg(socket.errorString());
    return QStringLiteral("The server's certificate was refused: %1").arg(reasons.join(QStringLiteral("; ")));
}

QString seconds(int ms)
{
    // For example 10000 gives "10" and 2500 gives "2.5".
    return QString::number(ms / 1000.0);
}

} // namespace

SslLineConnection::SslLineConnection(int timeoutMs, const std::atomic<bool>* cancelled)
    : m_timeoutMs(timeoutMs)
    , m_cancelled(cancelled)
{}

SslLineConnection::~SslLineConnection()
{
    close();
}

bool SslLineConnection::waitUntil(const std::function<bool()>& done, QString* error, const QString& silence)
{
    // Counted once per call, so the whole wait is bounded by m_timeoutMs, not each wake-up.
    const QDeadlineTimer deadline(m_timeoutMs);
    QEventLoop loop;
    QTimer tick;
    const auto wake = [&loop] { loop.quit(); };
    QSslSocket* socket = m_socket.get();
    // Each signal that can change done()'s answer or the socket's state wakes the loop, and the
    // timer wakes it when nothing arrives.
    const QMetaObject::Connection links[] = {
        QObject::connect(socket, &QAbstractSocket::connected, &loop, wake),
        QObject::connect(socket, &QSslSocket::encrypted, &loop, wake),
        QObject::connect(socket, &QAbstractSocket::readyRead, &loop, wake),
        QObject::connect(socket, &QAbstractSocket::bytesWritten, &loop, wake),
        QObject::connect(socket, &QSslSocket::encryptedBytesWritten, &loop, wake),
        QObject::connect(socket, &QAbstractSocket::disconnected, &loop, wake),
        QObject::connect(socket, &QAbstractSocket::errorOccurred, &loop, wake),
        QObject::connect(&tick, &QTimer::timeout, &loop, wake),
    };
    tick.start(sliceMs);
    // A condition that already holds returns at once, without running the loop.
    while (!done()) {
        if (isCancelled())
            return setError(error, QStringLiteral("The test was stopped"));
        // UnconnectedState means the socket gave up; handshake errors are checked first, so a
        // refused certificate is reported as such rather than as a plain close.
        if (socket->state() == QAbstractSocket::UnconnectedState) {
            if (!socket->sslHandshakeErrors().isEmpty() || socket->error() == QAbstractSocket::SslHandshakeFailedError)
                return setError(error, handshakeFailure(*socket));
            if (socket->error() == QAbstractSocket::RemoteHostClosedError)
                return setError(error, QStringLiteral("The server closed the connection"));
            return setError(error, socket->errorString());
        }
        if (deadline.hasExpired())
            return setError(error, silence.arg(seconds(m_timeoutMs)));
        loop.exec();
    }
    for (const QMetaObject::Connection& link : links)
        QObject::disconnect(link);
    return true;
}

bool SslLineConnection::connectTo(const QString& host, int port, Security security, QString* error)
{
    // Any earlier connection is dropped first, so a failed check below leaves no socket.
    close();
    if (port <= 0 || port > 65535)
        return setError(error, QStringLiteral("%1 is not a port number").arg(port));
    if (host.trimmed().isEmpty())
        return setError(error, QStringLiteral("No server name was given"));
    m_socket = std::make_unique<QSslSocket>();
    m_socket->setSslConfiguration(verifyingConfiguration());
    // The certificate must match the host name exactly as given.
    m_socket->setPeerVerifyName(host);
    if (security == Security::Tls) {
        m_socket->connectToHostEncrypted(host, quint16(port));
        return waitEncrypted(error);
    }
    m_socket->connectToHost(host, quint16(port));
    return waitUntil([this] { return m_socket->state() == QAbstractSocket::ConnectedState; },
                     error,
                     QStringLiteral("The server did not answer within %1 seconds"));
}

bool SslLineConnection::waitEncrypted(QString* error)
{
    return waitUntil([this] { return m_socket->isEncrypted(); },
                     error,
                     QStringLiteral("The encrypted connection was not set up within %1 seconds"));
}

bool SslLineConnection::startTls(QString* error)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return setError(error, QStringLiteral("The connection is closed"));
    m_socket->startClientEncryption();
    return waitEncrypted(error);
}

bool SslLineConnection::send(const QByteArray& bytes, QString* error)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return setError(error, QStringLiteral("The connection is closed"));
    // A short write count means the socket refused the bytes outright, not that they are still
    // pending.
    if (m_socket->write(bytes) != bytes.size())
        return setError(error, m_socket->errorString());
    // Waits for both the plain and the encrypted buffers to drain, so true means the bytes reached
    // the operating system, not that the server read them.
    return waitUntil([this] { return m_socket->bytesToWrite() == 0 && m_socket->encryptedBytesToWrite() == 0; },
                     error,
                     QStringLiteral("The server took no data for %1 seconds"));
}

std::optional<QString> SslLineConnection::readLine(QString* error)
{
    if (!m_socket) {
        setError(error, QStringLiteral("The connection is closed"));
        return std::nullopt;
    }
    bool tooLong = false;
    const bool ready = waitUntil(
        [this, &tooLong] {
            // Without a line end, more than 64 KiB buffered ends the wait as too long; 70000 bytes
            // with no newline fail, 60000 keep waiting.
            tooLong = !m_socket->canReadLine() && m_socket->bytesAvailable() > maxLineBytes;
            return tooLong || m_socket->canReadLine();
        },
        error,
        QStringLiteral("The server did not answer within %1 seconds"));
    if (!ready)
        return std::nullopt;
    if (tooLong) {
        setError(error, QStringLiteral("The server sent a line of more than %1 bytes").arg(maxLineBytes));
        return std::nullopt;
    }
    QByteArray line = m_socket->readLine(maxLineBytes + 1);
    // Removes every trailing CR and LF, so CR LF, a bare LF and stray CRs all go.
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    return QString::fromUtf8(line);
}

void SslLineConnection::close()
{
    if (!m_socket)
        return;
    // abort drops the connection at once without flushing pending writes.
    m_socket->abort();
    m_socket.reset();
}

bool SslLineConnection::isEncrypted() const
{
    return m_socket && m_socket->isEncrypted();
}

} // namespace mail
