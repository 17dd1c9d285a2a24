#include "BenchSink.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::int64_t steadyNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A case-insensitive prefix match that must be followed by the line's end, a space or a colon:
// "mail FROM:<a>" and "MAIL:" match MAIL, but "MAILX" does not.
bool isVerb(const char* line, std::size_t length, const char* verb)
{
    const std::size_t size = std::strlen(verb);
    return length >= size && strncasecmp(line, verb, size) == 0 &&
           (length == size || line[size] == ' ' || line[size] == ':');
}

// Sends until every byte is out, resuming after partial sends and EINTR. With MSG_NOSIGNAL, a
// closed peer gives a false return instead of SIGPIPE, and a send of 0 also returns false.
bool writeAll(int socket, const char* bytes, std::size_t length)
{
    while (length > 0) {
        const ssize_t sent = ::send(socket, bytes, length, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes += sent;
        length -= std::size_t(sent);
    }
    return true;
}

} // namespace

BenchSink::BenchSink(Options options)
    : m_options(std::move(options))
{}

BenchSink::~BenchSink()
{
    // Not joinable means start never succeeded, so there is no listener or session to stop.
    if (!m_acceptThread.joinable())
        return;
    m_stopping = true;
    ::shutdown(m_listener, SHUT_RDWR); // ends the accept
    // The accept thread is joined before the sessions are taken, so no session can be added after
    // the swap.
    m_acceptThread.join();
    ::close(m_listener);
    std::vector<std::thread> sessions;
    {
        std::lock_guard lock(m_mutex);
        // Shutting down each open socket makes its blocked recv return, which ends that session.
        for (const int socket : m_sockets)
            ::shutdown(socket, SHUT_RDWR);
        sessions.swap(m_sessions);
    }
    // Joined outside the lock: each serve takes m_mutex as it ends, so joining while holding it
    // would deadlock.
    for (std::thread& session : sessions)
        session.join();
}

bool BenchSink::start(std::string* error)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The zeroed port asks the kernel for a free one, which getsockname then reads back; the
    // backlog is 16.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        *error = std::string("the sink cannot listen: ") + std::strerror(errno);
        if (m_listener >= 0)
            ::close(m_listener);
        return false;
    }
    m_port = ntohs(address.sin_port);
    m_acceptThread = std::thread([this] { acceptLoop(); });
    return true;
}

void BenchSink::watch(int messages, bool withCpu)
{
    m_opened = false;
    m_ended = false;
    m_clockSet = false;
    m_withCpu = withCpu;
    // The span ends at the count reached after `messages` more: with 40 received and watch(100),
    // the 140th message ends it. The flags are cleared so a previous client's stamps are not
    // reused.
    m_lastMessage = m_messages.load() + messages;
}

void BenchSink::setClient(pid_t pid)
{
    // On failure m_clockSet stays false, and clientCpu keeps returning -1.
    if (clock_getcpuclockid(pid, &m_clientClock) == 0)
        m_clockSet = true;
}

BenchSink::Span BenchSink::span() const
{
    Span span;
    // A missing stamp, or an end that is not after the start, leaves the defaults: seconds 0 and
    // CPU -1.
    if (!m_opened.load() || !m_ended.load() || m_endedNs <= m_openedNs)
        return span;
    span.seconds = double(m_endedNs - m_openedNs) / 1e9;
    // The CPU is set only when both readings succeeded.
    if (m_openedCpu >= 0 && m_endedCpu >= m_openedCpu)
        span.cpuSeconds = m_endedCpu - m_openedCpu;
    return span;
}

double BenchSink::clientCpu() const
{
    timespec used{};
    if (!m_clockSet.load() || clock_gettime(m_clientClock, &used) != 0)
        return -1;
    return double(used.tv_sec) + double(used.tv_nsec) / 1e9;
}

void BenchSink::acceptLoop()
{
    for (;;) {
        int socket = -1;
        // Retried on EINTR until m_stopping is set; any other error, such as the listener's
        // shutdown, ends the loop.
        do
            socket = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        while (socket < 0 && errno == EINTR && !m_stopping);
        if (socket < 0)
            return; // the listener was shut down
        // Only the first connection after watch() stamps the start.
        if (m_lastMessage.load() > 0 && !m_opened.load()) {
            // The client is named just after it was started: a fast one may connect first.
            for (int wait = 0; m_withCpu.load() && !m_clockSet.load() && wait < 1000; ++wait)
                ::usleep(1000);
            // The loop above waits up to 1000 × 1 ms for setClient when CPU is wanted. Without the
            // clock, the start CPU is -1 and span reports no CPU.
            m_openedCpu = clientCpu();
            m_openedNs = steadyNs();
            m_opened = true;
        }
        // The exchange lets only the first session record. With no record file it never runs, so
        // m_recorded stays false.
        const bool record = !m_options.recordFile.empty() && !m_recorded.exchange(true);
        std::lock_guard lock(m_mutex);
        m_sockets.push_back(socket);
        m_sessions.emplace_back([this, socket, record] { serve(socket, record); });
    }
}

void BenchSink::messageEnded()
{
    // The atomic increment gives each message across all sessions its own count, so only one can
    // equal m_lastMessage. Without an opened start, nothing is stamped.
    const int count = ++m_messages;
    if (count == m_lastMessage.load() && m_opened.load()) {
        m_endedCpu = clientCpu();
        m_endedNs = steadyNs();
        m_ended = true;
    }
}

void BenchSink::serve(int socket, bool record)
{
    // When replies are batched, Nagle is turned off so each batch leaves at once;
    // writeRepliesApart keeps Nagle on.
    if (!m_options.writeRepliesApart) {
        const int on = 1;
        ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    std::FILE* recording = record ? std::fopen(m_options.recordFile.c_str(), "wb") : nullptr;
    std::string replies; // to what the last read brought, written together
    bool firstSinceRead = true;
    // Batched mode appends the reply, to be written once the read is handled. Apart mode writes it
    // now, after replyGapMs unless it is the first reply since the last read.
    const auto answer = [&](const char* reply) {
        if (!m_options.writeRepliesApart) {
            replies += reply;
            return true;
        }
        if (!firstSinceRead)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_options.replyGapMs));
        firstSinceRead = false;
        return writeAll(socket, reply, std::strlen(reply));
    };
    const std::string ehlo = std::string("250-localhost\r\n250-8BITMIME\r\n") +
                             (m_options.offerPipelining ? "250-PIPELINING\r\n" : "") + "250 SIZE 104857600\r\n";

    std::vector<char> buffer(1 << 17);
    std::size_t filled = 0;
    std::size_t pos = 0; // the next byte to handle
    bool inData = false;
    // 31 is the greeting's byte length.
    bool open = writeAll(socket, "220 localhost BenchSink ready\r\n", 31);
    while (open) {
        // Handles every complete command and message end the buffer holds.
        while (open) {
            if (inData) {
                // pos stands at the line end before the next data line: the end is "\r\n.\r\n".
                const void* end = memmem(buffer.data() + pos, filled - pos, "\r\n.\r\n", 5);
                if (!end) {
                    // Keeps the last 4 bytes in the search window, so a terminator split across
                    // reads, such as "\r\n.\r" now and "\n" next, is still found. The max keeps
                    // pos from moving back.
                    pos = std::max(pos, filled >= 4 ? filled - 4 : 0);
                    break;
                }
                pos = std::size_t(static_cast<const char*>(end) - buffer.data()) + 5;
                inData = false;
                messageEnded();
                open = answer("250 2.0.0 Ok: queued\r\n");
                continue;
            }
            const void* lineEnd = memmem(buffer.data() + pos, filled - pos, "\r\n", 2);
            if (!lineEnd)
                break;
            const char* line = buffer.data() + pos;
            const std::size_t length = std::size_t(static_cast<const char*>(lineEnd) - line);
            pos += length + 2;
            if (isVerb(line, length, "EHLO")) {
                open = answer(ehlo.c_str());
            } else if (isVerb(line, length, "HELO")) {
                open = answer("250 localhost\r\n");
            } else if (isVerb(line, length, "MAIL")) {
                open = answer("250 2.1.0 Ok\r\n");
            } else if (isVerb(line, length, "RCPT")) {
                open = answer("250 2.1.5 Ok\r\n");
            } else if (isVerb(line, length, "DATA")) {
                open = answer("354 End data with <CR><LF>.<CR><LF>\r\n");
                // Backing over the DATA line's \r\n lets an empty message, ".\r\n" right after it,
                // match "\r\n.\r\n".
                inData = true;
                pos -= 2; // the DATA line's end begins the search for the message's end
            } else if (isVerb(line, length, "RSET") || isVerb(line, length, "NOOP")) {
                open = answer("250 2.0.0 Ok\r\n");
            } else if (isVerb(line, length, "QUIT")) {
                // The flush below runs before the loop ends, so in batched mode this reply is
                // still written.
                answer("221 Bye\r\n");
                open = false;
            } else {
                open = answer("502 5.5.2 Command not recognized\r\n");
            }
        }
        if (!replies.empty()) {
            // Written even when the session is closing, so QUIT's reply goes out; a failed write
            // also ends the session.
            open = writeAll(socket, replies.data(), replies.size()) && open;
            replies.clear();
        }
        if (!open)
            break;
        // Keep only what is not handled yet.
        std::memmove(buffer.data(), buffer.data() + pos, filled - pos);
        filled -= pos;
        pos = 0;
        // Only a command line with no CRLF can fill the buffer, because in data mode at most 4
        // unhandled bytes are kept.
        if (filled == buffer.size())
            buffer.resize(buffer.size() * 2); // a command line that long is no client of ours
        ssize_t got = 0;
        do
            got = ::recv(socket, buffer.data() + filled, buffer.size() - filled, 0);
        while (got < 0 && errno == EINTR);
        // A return of 0 (the peer closed) or an error ends the session.
        if (got <= 0)
            break;
        // Only the newly received bytes are written, so the file holds the client's bytes in
        // order.
        if (recording)
            std::fwrite(buffer.data() + filled, 1, std::size_t(got), recording);
        filled += std::size_t(got);
        // The first reply after this read goes out without the gap.
        firstSinceRead = true;
    }
    if (recording)
        std::fclose(recording);
    // Shut down, closed and removed from m_sockets under the lock, so the destructor never shuts
    // down a socket number that is already closed.
    std::lock_guard lock(m_mutex);
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    std::erase(m_sockets, socket);
}
