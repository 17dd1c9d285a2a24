/*
 * Wraps one libcurl easy handle for the mail protocols. The constructor sets TLS verification,
 * timeouts and callbacks; setUrl and setCredentials set the target and the login; perform runs a
 * transfer and records a classified failure with the server's reply. Each protocol line libcurl
 * reports passes through debugCallback, onDebug and onLine. These hide credentials, follow AUTH
 * exchanges, note whether TLS records appeared, keep the first and last reply, and hand redacted
 * lines to the trace callback when one is set. connectOnly opens a bare connection, optionally
 * over a socket connected elsewhere, which the session owns until libcurl takes it. Only lines
 * seen after setCredentials can be matched against the password.
 */
#include "platform/mail/CurlSession.h"

#include <cstring>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace mail {

namespace {

void globalInit()
{
    // call_once makes curl_global_init run once per process, even when sessions are created on
    // several threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool isHostCharacter(QChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// A host name, an IPv4 address or a bracketed IPv6 address; nothing that could add a user,
// a path or a second URL.
bool isValidHost(const QString& host)
{
    // 253 characters is the longest DNS name in text form.
    if (host.isEmpty() || host.size() > 253)
        return false;
    // Between brackets only hex digits, colons and dots (for an IPv4 tail) are accepted; "[]" is
    // refused by the size test.
    if (host.startsWith('[') && host.endsWith(']')) {
        for (const QChar c : QStringView(host).mid(1, host.size() - 2))
            if (!(c.isDigit() || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
                return false;
        return host.size() > 2;
    }
    // A host such as "user@host" fails on '@'; '/', ':' and spaces fail too, so nothing past the
    // host can reach the URL.
    for (const QChar c : host)
        if (!isHostCharacter(c))
            return false;
    return true;
}

// The command word of a line we sent that carries credentials, or nullptr. IMAP puts a tag
// before the command, so the first two words are looked at.
const char* sensitiveCommand(const QByteArray& line)
{
    static constexpr const char* commands[] = {"AUTH", "AUTHENTICATE", "LOGIN", "PASS", "APOP"};
    // simplified collapses whitespace and toUpper makes matching case-free. "AUTH PLAIN" matches
    // on the first word and IMAP's "A1 LOGIN" on the second; later words never count.
    const QList<QByteArray> words = line.simplified().toUpper().split(' ');
    for (qsizetype i = 0; i < qMin<qsizetype>(2, words.size()); ++i)
        for (const char* command : commands)
            if (words.at(i) == command)
                return command;
    return nullptr;
}

// A reply that carries on an AUTH exchange rather than ending it.
bool isContinuation(const QByteArray& line)
{
    // 334 is SMTP's go-on reply during AUTH; a "+" line is the IMAP and POP3 continuation.
    return line.startsWith("334") || line == "+" || line.startsWith("+ ");
}

constexpr const char* hiddenText = "(hidden)";

} // namespace

CurlSession::CurlSession()
{
    globalInit();
    m_curl = curl_easy_init();
    if (!m_curl)
        return;
    // NOSIGNAL keeps libcurl's timeouts from using signals, which a threaded program needs.
    curl_easy_setopt(m_curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(m_curl, CURLOPT_ERRORBUFFER, m_errorBuffer);
    // Verbose only feeds our debug callback, which redacts and forwards; nothing goes to stderr.
    // It stays on without a trace too: the server's last reply goes into the error texts.
    curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, &CurlSession::debugCallback);
    curl_easy_setopt(m_curl, CURLOPT_DEBUGDATA, this);
    curl_easy_setopt(m_curl, CURLOPT_WRITEFUNCTION, &CurlSession::writeCallback);
    curl_easy_setopt(m_curl, CURLOPT_WRITEDATA, this);
    // Both the certificate chain and the host name are checked; 2 is the VERIFYHOST value that
    // enforces the name match.
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(m_curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // When SSL_CERT_FILE is set, it names the CA bundle in place of libcurl's default; libcurl
    // copies string options, so the temporary may go.
    const QByteArray caFile = qgetenv("SSL_CERT_FILE");
    if (!caFile.isEmpty())
        curl_easy_setopt(m_curl, CURLOPT_CAINFO, caFile.constData());
    // libcurl would drop a connection idle for two minutes; a paced run keeps its connection as long
    // as the server does.
    curl_easy_setopt(m_curl, CURLOPT_MAXAGE_CONN, 24L * 3600L);
    // Default timeouts apply even if setTimeouts is never called.
    setTimeouts(Timeouts());
}

CurlSession::~CurlSession()
{
    // A socket that was handed in but never taken by libcurl is still ours to close.
    if (m_adopted != CURL_SOCKET_BAD)
        ::close(m_adopted);
    if (m_curl) {
        // libcurl may still write its goodbye to a closing connection; nothing of it is ours to report.
        curl_easy_setopt(m_curl, CURLOPT_DEBUGFUNCTION, nullptr);
        curl_easy_setopt(m_curl, CURLOPT_VERBOSE, 0L);
        curl_easy_cleanup(m_curl);
    }
}

bool CurlSession::setUrl(const QString& scheme, const QString& host, int port, const QString& path, QString* error)
{
    if (!m_curl) {
        if (error)
            *error = QStringLiteral("The mail library could not be initialised.");
        return false;
    }
    if (!isValidHost(host)) {
        if (error)
            *error = QStringLiteral("The server name \"%1\" is not valid.").arg(host);
        return false;
    }
    if (port < 0 || port > 65535) {
        if (error)
            *error = QStringLiteral("The port %1 is not valid.").arg(port);
        return false;
    }
    QByteArray url = scheme.toLatin1() + "://" + host.toLatin1() + ':' + QByteArray::number(port) + '/';
    if (!path.isEmpty()) {
        const QByteArray raw = path.toUtf8();
        // curl_easy_escape percent-encodes everything but unreserved characters, '/' included, so
        // the path stays a single segment.
        char* escaped = curl_easy_escape(m_curl, raw.constData(), static_cast<int>(raw.size()));
        if (escaped) {
            url += escaped;
            curl_free(escaped);
        }
    }
    m_url = url;
    curl_easy_setopt(m_curl, CURLOPT_URL, m_url.constData());
    // Protocols are limited to the scheme's plain and TLS forms, e.g. "imaps" gives "imap,imaps"
    // and "smtp" gives "smtp,smtps"; libcurl refuses any other protocol on this handle.
    const QByteArray plain = scheme.toLatin1().chopped(scheme.endsWith('s') ? 1 : 0);
    const QByteArray allowed = plain + ',' + plain + 's';
    curl_easy_setopt(m_curl, CURLOPT_PROTOCOLS_STR, allowed.constData());
    return true;
}

void CurlSession::setCredentials(const QString& user, const QString& password)
{
    if (!m_curl)
        return;
    m_user = user.toUtf8();
    m_password = password.toUtf8();
    m_secrets.clear();
    if (!m_password.isEmpty()) {
        // The redaction list holds the password raw and in base64, plus the base64 PLAIN messages
        // with an empty or a user authorisation id ("\0user\0pw", "user\0user\0pw"). An empty
        // password adds nothing, since an empty pattern would match every line.
        m_secrets << m_password << m_password.toBase64();
        m_secrets << (QByteArray(1, '\0') + m_user + QByteArray(1, '\0') + m_password).toBase64();
        m_secrets << (m_user + QByteArray(1, '\0') + m_user + QByteArray(1, '\0') + m_password).toBase64();
    }
    // An empty user clears both options, so no login is attempted.
    if (m_user.isEmpty()) {
        curl_easy_setopt(m_curl, CURLOPT_USERNAME, nullptr);
        curl_easy_setopt(m_curl, CURLOPT_PASSWORD, nullptr);
    } else {
        curl_easy_setopt(m_curl, CURLOPT_USERNAME, m_user.constData());
        curl_easy_setopt(m_curl, CURLOPT_PASSWORD, m_password.constData());
    }
}

bool CurlSession::connectOnly(const QString& host, int port, bool tls, curl_socket_t adopt, QString* error)
{
    // A previously adopted socket not yet taken is closed; the new one is owned from here on, even
    // when setUrl fails below.
    if (m_adopted != CURL_SOCKET_BAD)
        ::close(m_adopted);
    m_adopted = adopt;
    // libcurl's connect-only mode speaks nothing after the handshake for these schemes.
    if (!setUrl(tls ? QStringLiteral("https") : QStringLiteral("http"), host, port, QString(), error))
        return false;
    // The transfer stops after the connect and TLS handshake; an empty proxy turns off any proxy,
    // and ALPN off keeps TLS from offering HTTP protocols.
    curl_easy_setopt(m_curl, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(m_curl, CURLOPT_PROXY, "");
    curl_easy_setopt(m_curl, CURLOPT_SSL_ENABLE_ALPN, 0L);
    // The callbacks are installed only when a socket is given: libcurl takes the socket from
    // openSocketCallback and is told it is already connected, so it does not connect again.
    if (adopt != CURL_SOCKET_BAD) {
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETFUNCTION, &CurlSession::openSocketCallback);
        curl_easy_setopt(m_curl, CURLOPT_OPENSOCKETDATA, this);
        curl_easy_setopt(m_curl, CURLOPT_SOCKOPTFUNCTION, &CurlSession::socketOptionCallback);
        curl_easy_setopt(m_curl, CURLOPT_SOCKOPTDATA, this);
    }
    if (perform())
        return true;
    if (error)
        *error = m_errorText;
    return false;
}

// The adopted socket goes to the first request only: a second address family tried alongside
// gets none.
curl_socket_t CurlSession::openSocketCallback(void* self, curlsocktype, curl_sockaddr*)
{
    auto* session = static_cast<CurlSession*>(self);
    // Setting the member to CURL_SOCKET_BAD passes ownership to libcurl, so the destructor will
    // not close the socket too.
    return std::exchange(session->m_adopted, CURL_SOCKET_BAD);
}

int CurlSession::socketOptionCallback(void*, curl_socket_t, curlsocktype)
{
    return CURL_SOCKOPT_ALREADY_CONNECTED;
}

void CurlSession::setTls(TlsMode mode)
{
    if (!m_curl)
        return;
    // Implicit TLS comes from the URL scheme; "all" there too keeps libcurl from ever going plain.
    const long level = mode == TlsMode::Opportunistic ? CURLUSESSL_TRY : CURLUSESSL_ALL;
    curl_easy_setopt(m_curl, CURLOPT_USE_SSL, level);
}

void CurlSession::setTimeouts(const Timeouts& timeouts)
{
    if (!m_curl)
        return;
    // Values below 1 are raised to 1 second, so a zero or negative setting still yields a limit.
    curl_easy_setopt(m_curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(qMax(1, timeouts.connectSeconds)));
    const long inactivity = qMax(1, timeouts.inactivitySeconds);
    curl_easy_setopt(m_curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, inactivity);
    // The inactivity limit is used twice: as the wait for a server reply, and as low-speed abort
    // when a transfer moves under 1 byte per second for that long. With 60, a transfer stalled for
    // 60 seconds fails.
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(m_curl, CURLOPT_LOW_SPEED_TIME, inactivity);
}

void CurlSession::setInterruptCheck(std::function<bool()> check)
{
    m_interruptCheck = std::move(check);
    if (!m_curl)
        return;
    // The progress callback is set only when a check exists; NOPROGRESS must be 0 for libcurl to
    // call it at all.
    curl_easy_setopt(m_curl, CURLOPT_XFERINFOFUNCTION, m_interruptCheck ? &CurlSession::progressCallback : nullptr);
    curl_easy_setopt(m_curl, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(m_curl, CURLOPT_NOPROGRESS, m_interruptCheck ? 0L : 1L);
}

bool CurlSession::perform()
{
    // Each run starts with no failure and no replies, AUTH tracking off and m_usesTls false, so
    // these describe only this transfer.
    clearFailure();
    if (!m_curl) {
        m_failure = FailureKind::Other;
        m_errorText = QStringLiteral("The mail library could not be initialised.");
        return false;
    }
    m_errorBuffer[0] = '\0';
    m_inAuth = false;
    m_usesTls = false;
    const CURLcode code = curl_easy_perform(m_curl);
    if (code == CURLE_OK)
        return true;
    long response = 0;
    curl_easy_getinfo(m_curl, CURLINFO_RESPONSE_CODE, &response);
    m_code = code;
    // Codes under 400 are dropped, so only a refusal counts; an SMTP 535 with CURLE_LOGIN_DENIED
    // classifies as Login.
    m_responseCode = response >= 400 ? response : 0;
    m_failure = classify(code, m_responseCode);
    // libcurl's detailed buffer text is preferred over the generic text for the code.
    m_errorText = QString::fromUtf8(m_errorBuffer[0] ? m_errorBuffer : curl_easy_strerror(code)).trimmed();
    // A refusal or login failure gets the server's words appended, e.g. "Login denied (535
    // Authentication failed)".
    if (!m_lastReply.isEmpty() && (m_failure == FailureKind::Rejected || m_failure == FailureKind::Login))
        m_errorText += QStringLiteral(" (%1)").arg(QString::fromUtf8(m_lastReply));
    return false;
}

void CurlSession::clearFailure()
{
    m_failure = FailureKind::None;
    m_code = CURLE_OK;
    m_responseCode = 0;
    m_errorText.clear();
    m_lastReply.clear();
    m_firstReply.clear();
}

bool CurlSession::hasOpenConnection() const
{
    if (!m_curl)
        return false;
    curl_socket_t socket = CURL_SOCKET_BAD;
    // ACTIVESOCKET gives the connection's socket, or CURL_SOCKET_BAD when there is none.
    if (curl_easy_getinfo(m_curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK)
        return false;
    return socket != CURL_SOCKET_BAD;
}

FailureKind CurlSession::classify(CURLcode code, long responseCode)
{
    switch (code) {
    case CURLE_OK:
        return FailureKind::None;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
        // libcurl also reports some refused SMTP commands as send errors; a reply code tells them apart.
        return responseCode >= 400 ? FailureKind::Rejected : FailureKind::Connect;
    case CURLE_OPERATION_TIMEDOUT:
        return FailureKind::Timeout;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_SHUTDOWN_FAILED:
        return FailureKind::Tls;
    case CURLE_LOGIN_DENIED:
        return FailureKind::Login;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_QUOTE_ERROR:
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_FILE_NOT_FOUND:
        // WEIRD_SERVER_REPLY is Rejected only with a reply code of 400 or more; the other codes in
        // this group are always Rejected.
        return responseCode >= 400 || code != CURLE_WEIRD_SERVER_REPLY ? FailureKind::Rejected : FailureKind::Other;
    default:
        return responseCode >= 400 ? FailureKind::Rejected : FailureKind::Other;
    }
}

bool CurlSession::isSensitiveCommand(const QByteArray& line)
{
    return sensitiveCommand(line) != nullptr;
}

int CurlSession::debugCallback(CURL*, curl_infotype type, char* data, size_t size, void* self)
{
    static_cast<CurlSession*>(self)->onDebug(type, QByteArrayView(data, static_cast<qsizetype>(size)));
    return 0;
}

size_t CurlSession::writeCallback(char* buffer, size_t size, size_t count, void* self)
{
    auto* session = static_cast<CurlSession*>(self);
    const size_t bytes = size * count;
    // Received data is appended to m_download when one is set and dropped otherwise; returning the
    // full count tells libcurl all of it was taken.
    if (session->m_download)
        session->m_download->append(buffer, static_cast<qsizetype>(bytes));
    return bytes;
}

int CurlSession::progressCallback(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    auto* session = static_cast<CurlSession*>(self);
    // A non-zero return makes libcurl abort the transfer.
    return session->m_interruptCheck && session->m_interruptCheck() ? 1 : 0;
}

void CurlSession::onDebug(curl_infotype type, QByteArrayView data)
{
    char direction = 0;
    switch (type) {
    case CURLINFO_TEXT:
        if (!m_trace)
            return; // only the replies matter when nobody reads the transcript
        direction = '*';
        break;
    case CURLINFO_HEADER_IN:
        direction = '<';
        break;
    case CURLINFO_HEADER_OUT:
        direction = '>';
        break;
    case CURLINFO_SSL_DATA_IN:
    case CURLINFO_SSL_DATA_OUT:
        // TLS records on the connection: it is encrypted, from the first byte or after STARTTLS.
        m_usesTls = true;
        return;
    default:
        return; // message data and TLS records stay out of the transcript
    }
    // One report may hold several lines; each is split on LF, loses a trailing CR, and is skipped
    // when empty.
    for (QByteArray line : data.toByteArray().split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            onLine(direction, std::move(line));
    }
}

void CurlSession::onLine(char direction, QByteArray line)
{
    // A line containing a secret is hidden in either direction.
    bool hide = holdsSecret(line);
    if (direction == '>') {
        // During AUTH every sent line is hidden, since each carries part of the login.
        if (m_inAuth) {
            hide = true;
        } else if (const char* command = sensitiveCommand(line)) {
            hide = true;
            // AUTH goes on over several lines until a reply that is not a continuation.
            m_inAuth = std::strncmp(command, "AUTH", 4) == 0;
        }
    } else if (direction == '<') {
        // A continuation during AUTH is hidden. Any other reply ends the exchange and, if not
        // hidden, becomes the last reply (and the first if none was kept) that perform adds to its
        // error text.
        if (m_inAuth && isContinuation(line)) {
            hide = true;
        } else {
            m_inAuth = false;
            if (!hide)
                m_lastReply = line;
            if (!hide && m_firstReply.isEmpty())
                m_firstReply = line;
        }
    }
    // Replies are recorded before this return, so error texts work without a trace.
    if (!m_trace)
        return;
    const QString prefix = QString(QLatin1Char(direction)) + QLatin1Char(' ');
    m_trace(prefix + (hide ? QString::fromLatin1(hiddenText) : QString::fromUtf8(line)));
}

void CurlSession::traceLine(char direction, const QByteArray& line)
{
    // This is for lines outside libcurl's transcript: only the secret check applies, with no AUTH
    // tracking.
    if (!m_trace)
        return;
    const QString prefix = QString(QLatin1Char(direction)) + QLatin1Char(' ');
    m_trace(prefix + (holdsSecret(line) ? QString::fromLatin1(hiddenText) : QString::fromUtf8(line)));
}

void CurlSession::traceHidden(char direction)
{
    if (m_trace)
        m_trace(QString(QLatin1Char(direction)) + QLatin1Char(' ') + QString::fromLatin1(hiddenText));
}

bool CurlSession::holdsSecret(const QByteArray& line) const
{
    for (const QByteArray& secret : m_secrets)
        if (line.contains(secret))
            return true;
    return false;
}

} // namespace mail
