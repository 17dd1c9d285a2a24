#pragma once

#include "platform/mail/MailTypes.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <curl/curl.h>
#include <functional>

// Shared libcurl plumbing for the SMTP, POP3 and IMAP clients of this folder. Internal to
// platform_mail: its users see only the protocol classes.
namespace mail {

// One libcurl easy handle with our common setup: certificate chain and host name always verified
// against the system CA bundle or the PEM file named by SSL_CERT_FILE, timeouts, no signals, and a
// redacting debug transcript. Reusing the session reuses its connection, so keep one per connection.
class CurlSession
{
public:
    CurlSession();
    ~CurlSession();
    CurlSession(const CurlSession&) = delete;
    CurlSession& operator=(const CurlSession&) = delete;

    bool isValid() const { return m_curl != nullptr; }
    CURL* handle() const { return m_curl; }

    // "scheme://host:port/path" with the path escaped; host names that would change the URL's
    // meaning (slashes, "@", blanks, control characters) are refused. Also limits the handle to the scheme.
    [[nodiscard]] bool
    setUrl(const QString& scheme, const QString& host, int port, const QString& path, QString* error = nullptr);
    // Empty user: no login. The password also feeds the transcript's redaction.
    void setCredentials(const QString& user, const QString& password);
    // Connects without speaking any protocol above it: TCP, and TLS from the first byte when `tls`
    // is set (chain and host name verified, SNI sent). With `adopt`, a connected socket the
    // session takes over, TLS is started on it instead (the STARTTLS upgrade). No proxy is used.
    [[nodiscard]] bool connectOnly(const QString& host, int port, bool tls, curl_socket_t adopt, QString* error);
    void setTls(TlsMode mode);
    void setTimeouts(const Timeouts& timeouts);
    // An empty function switches the transcript off.
    void setTrace(TraceFunction trace) { m_trace = std::move(trace); }

    // Asked at least once a second during a transfer, also while the server is silent; true
    // aborts the transfer at once (a stop request). Empty: none.
    void setInterruptCheck(std::function<bool()> check);
    // Received body bytes (POP3 RETR, IMAP FETCH) are appended here; nullptr discards them.
    void setDownloadTarget(QByteArray* target) { m_download = target; }

    // Runs the transfer set up on the handle; on failure failure(), responseCode() and errorText()
    // describe it, on success they are cleared.
    [[nodiscard]] bool perform();

    FailureKind failure() const { return m_failure; }
    CURLcode curlCode() const { return m_code; }
    // The server's reply code of the failed command (CURLINFO_RESPONSE_CODE); 0 when there was none.
    long responseCode() const { return m_responseCode; }
    // libcurl's description of the failure, followed by the server's last reply when there was one.
    const QString& errorText() const { return m_errorText; }
    // The last reply line the server sent (AUTH challenges excepted).
    const QByteArray& lastReply() const { return m_lastReply; }
    // The first reply line of the last transfer (a greeting, when it opened the connection).
    const QByteArray& firstReply() const { return m_firstReply; }
    // True when the last transfer spoke TLS on its connection (implicit TLS or STARTTLS). Told by
    // the TLS records it passed, which libcurl hands to the debug callback.
    bool usesTls() const { return m_usesTls; }
    // Adds a line of a conversation held outside libcurl to the transcript, hidden like libcurl's
    // own when it holds a secret. ('>' sent, '<' received.)
    void traceLine(char direction, const QByteArray& line);
    void traceHidden(char direction);
    bool isTracing() const { return bool(m_trace); }
    void clearFailure();

    // True while libcurl still holds an open connection from the last transfer.
    bool hasOpenConnection() const;

    static FailureKind classify(CURLcode code, long responseCode);

    // The redaction on its own, for tests and for callers tracing their own lines.
    static bool isSensitiveCommand(const QByteArray& line);

private:
    static int debugCallback(CURL* handle, curl_infotype type, char* data, size_t size, void* self);
    static size_t writeCallback(char* buffer, size_t size, size_t count, void* self);
    static int progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static curl_socket_t openSocketCallback(void* self, curlsocktype purpose, curl_sockaddr* address);
    static int socketOptionCallback(void* self, curl_socket_t socket, curlsocktype purpose);
    void onDebug(curl_infotype type, QByteArrayView data);
    void onLine(char direction, QByteArray line);
    bool holdsSecret(const QByteArray& line) const;

    CURL* m_curl = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    TraceFunction m_trace;
    QByteArray m_url;
    QByteArray m_user;
    QByteArray m_password;
    QList<QByteArray> m_secrets;
    bool m_inAuth = false;
    bool m_usesTls = false;
    std::function<bool()> m_interruptCheck;
    QByteArray* m_download = nullptr;
    curl_socket_t m_adopted = CURL_SOCKET_BAD; // handed to libcurl at its first socket request

    FailureKind m_failure = FailureKind::None;
    CURLcode m_code = CURLE_OK;
    long m_responseCode = 0;
    QString m_errorText;
    QByteArray m_lastReply;
    QByteArray m_firstReply;
};

} // namespace mail
