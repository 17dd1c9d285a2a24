/*
 * Runs one IMAP session over TLS and reports how many messages it fetched and deleted. TlsLine
 * owns the socket, the TLS context and the session, and keeps one buffer that both line reads and
 * counted byte reads draw from. imapCommand sends a tagged command, then reads until the line
 * carrying that tag, passing untagged lines and any literal back to the caller. PlainImapOneFetch
 * opens and selects through imapOpen, fetches the whole mailbox with one FETCH, then calls
 * imapDeleteAll. A single tag counter is passed by pointer and incremented before each command, so
 * the tags run A1, A2, and so on.
 */
#include "PlainMailClient.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// One TLS connection with a read buffer: lines and counted bytes.
class TlsLine
{
public:
    // Frees the session before its context, then closes the socket; each step runs only if that
    // resource was made, so a half-finished open is still cleaned up.
    ~TlsLine()
    {
        if (m_ssl)
            SSL_free(m_ssl);
        if (m_ctx)
            SSL_CTX_free(m_ctx);
        if (m_fd >= 0)
            ::close(m_fd);
    }

    bool open(const PlainAccount& account, std::string* error)
    {
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        const std::string port = std::to_string(account.port);
        if (getaddrinfo(account.host.c_str(), port.c_str(), &hints, &found) != 0 || !found)
            return fail(error, "cannot resolve " + account.host);
        // Tries each resolved address in turn; the loop stops at the first connect that succeeds,
        // because m_fd then stays non-negative.
        for (addrinfo* a = found; a && m_fd < 0; a = a->ai_next) {
            m_fd = ::socket(a->ai_family, a->ai_socktype, a->ai_protocol);
            if (m_fd >= 0 && ::connect(m_fd, a->ai_addr, a->ai_addrlen) != 0) {
                ::close(m_fd);
                m_fd = -1;
            }
        }
        freeaddrinfo(found);
        if (m_fd < 0)
            return fail(error, "cannot connect");
        const int one = 1;
        // Disables Nagle's algorithm so short command lines are sent at once rather than held back
        // while earlier data is unacknowledged.
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

        m_ctx = SSL_CTX_new(TLS_client_method());
        const char* caFile = std::getenv("SSL_CERT_FILE");
        // Trusts the CA file named by SSL_CERT_FILE if that variable is set, and the system's
        // default paths otherwise.
        if (!m_ctx ||
            !(caFile ? SSL_CTX_load_verify_locations(m_ctx, caFile, nullptr) : SSL_CTX_set_default_verify_paths(m_ctx)))
            return fail(error, "cannot set up TLS");
        SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
        m_ssl = SSL_new(m_ctx);
        SSL_set_fd(m_ssl, m_fd);
        // Sends the host name as SNI and requires the peer certificate to match it; SSL_connect
        // fails if verification fails.
        SSL_set_tlsext_host_name(m_ssl, account.host.c_str());
        SSL_set1_host(m_ssl, account.host.c_str());
        if (SSL_connect(m_ssl) != 1)
            return fail(error, "TLS handshake failed");
        return true;
    }

    bool send(const std::string& line, std::string* error) { return sendRaw(line + "\r\n", error); }

    // Bytes as they are, in one write.
    bool sendRaw(const std::string& bytes, std::string* error)
    {
        if (SSL_write(m_ssl, bytes.data(), int(bytes.size())) != int(bytes.size()))
            return fail(error, "write failed");
        return true;
    }

    // The next line without its CR LF.
    bool readLine(std::string* line, std::string* error)
    {
        for (;;) {
            // Searches only the unread part, from m_at; consumed bytes are not removed until the
            // next fill.
            const std::size_t end = m_buffer.find("\r\n", m_at);
            if (end != std::string::npos) {
                line->assign(m_buffer, m_at, end - m_at);
                m_at = end + 2;
                return true;
            }
            if (!fill(error))
                return false;
        }
    }

    bool readBytes(std::size_t count, std::string* bytes, std::string* error)
    {
        // Keeps reading until count unread bytes are buffered; bytes that arrived together with
        // the preceding line are used first.
        while (m_buffer.size() - m_at < count) {
            if (!fill(error))
                return false;
        }
        bytes->assign(m_buffer, m_at, count);
        m_at += count;
        return true;
    }

private:
    bool fill(std::string* error)
    {
        // Drops the consumed prefix before appending, so the buffer holds only unread data and
        // m_at restarts at 0.
        if (m_at > 0) {
            m_buffer.erase(0, m_at);
            m_at = 0;
        }
        char chunk[16384];
        // Zero or a negative result, whether from a closed connection or an error, counts as a
        // failure.
        const int got = SSL_read(m_ssl, chunk, sizeof chunk);
        if (got <= 0)
            return fail(error, "read failed");
        m_buffer.append(chunk, std::size_t(got));
        return true;
    }

    static bool fail(std::string* error, const std::string& text)
    {
        if (error)
            *error = text;
        return false;
    }

    int m_fd = -1;
    SSL_CTX* m_ctx = nullptr;
    SSL* m_ssl = nullptr;
    std::string m_buffer;
    std::size_t m_at = 0;
};

bool imapCommand(TlsLine& connection,
                 int tag,
                 const std::string& command,
                 std::string* untagged,
                 std::string* literal,
                 std::string* error)
{
    std::string prefix = "A";
    prefix += std::to_string(tag);
    if (!connection.send(prefix + " " + command, error))
        return false;
    std::string line;
    for (;;) {
        if (!connection.readLine(&line, error))
            return false;
        // Only the line beginning with this command's tag, for example "A3 ", ends the command;
        // anything after the space other than OK becomes the error.
        if (line.rfind(prefix + " ", 0) == 0) {
            if (line.compare(prefix.size() + 1, 2, "OK") != 0) {
                *error = "IMAP: " + line;
                return false;
            }
            return true;
        }
        if (untagged)
            *untagged += line + "\n";
        // A line ending in "{1234}" announces 1234 raw bytes, which are read directly. Each
        // literal replaces the one before, so `literal` ends up holding the last one.
        if (!line.empty() && line.back() == '}') {
            const std::size_t open = line.rfind('{');
            const std::size_t size = std::strtoul(line.c_str() + open + 1, nullptr, 10);
            std::string bytes;
            if (!connection.readBytes(size, &bytes, error))
                return false;
            if (literal)
                *literal = std::move(bytes);
        }
    }
}

} // namespace

namespace {
// Connects, logs in and selects INBOX; the message count, or -1.
int imapOpen(TlsLine& connection, const PlainAccount& account, int* tag, std::string* error)
{
    std::string line;
    std::string selected;
    // The server greeting is read and discarded before LOGIN.
    if (!connection.open(account, error) || !connection.readLine(&line, error) ||
        !imapCommand(connection,
                     ++*tag,
                     "LOGIN \"" + account.user + "\" \"" + account.password + "\"",
                     nullptr,
                     nullptr,
                     error) ||
        !imapCommand(connection, ++*tag, "SELECT INBOX", &selected, nullptr, error))
        return -1;
    int count = 0;
    // The count is taken from the "* 1000 EXISTS" line: it finds " EXISTS", steps back to the "* "
    // before it and parses 1000. If that line is missing, the count is 0.
    const std::size_t exists = selected.find(" EXISTS");
    if (exists != std::string::npos)
        count = std::atoi(selected.c_str() + selected.rfind("* ", exists) + 2);
    return count;
}

// Flags messages 1..count deleted, expunges them and logs out.
bool imapDeleteAll(TlsLine& connection, int count, int* tag, std::string* error)
{
    // With an empty mailbox STORE is skipped, but EXPUNGE and LOGOUT still run.
    return (count == 0 || imapCommand(connection,
                                      ++*tag,
                                      "STORE 1:" + std::to_string(count) + " +FLAGS.SILENT (\\Deleted)",
                                      nullptr,
                                      nullptr,
                                      error)) &&
           imapCommand(connection, ++*tag, "EXPUNGE", nullptr, nullptr, error) &&
           imapCommand(connection, ++*tag, "LOGOUT", nullptr, nullptr, error);
}
} // namespace

int PlainImapOneFetch(const PlainAccount& account, std::string* error)
{
    TlsLine connection;
    int tag = 0;
    const int count = imapOpen(connection, account, &tag, error);
    if (count < 0)
        return -1;
    std::string message;
    // BODY.PEEK leaves the \Seen flag unchanged.
    if (count > 0 &&
        !imapCommand(connection, ++tag, "FETCH 1:" + std::to_string(count) + " BODY.PEEK[]", nullptr, &message, error))
        return -1;
    return imapDeleteAll(connection, count, &tag, error) ? count : -1;
}
