// The SMTP server of bench_sender: plain SMTP on 127.0.0.1 (a free port), a thread per session, every
// message accepted and counted. It answers at the wire's pace: whatever one read brought is answered in
// one write, so a client that pipelines is never held back by it. It times a client itself: from the
// connection's acceptance to the reply to the client's last message, with the client's CPU over the
// same span.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

class BenchSink
{
public:
    struct Options
    {
        bool offerPipelining = false;
        // Each reply in a write of its own, Nagle's algorithm on, and every reply but the first one
        // since a read only `replyGapMs` after the one before (a server looking each recipient up):
        // the shape that stalls a client that delays its acknowledgements.
        bool writeRepliesApart = false;
        int replyGapMs = 2;
        // Set: the bytes the first session's client sent, exactly, are written to this file.
        std::string recordFile;
    };
    // What watch() measured.
    struct Span
    {
        double seconds = 0; // from the connection's acceptance to the reply to the last message
        double cpuSeconds = -1; // the client's CPU (user and system, all threads) over that span; -1: not read
    };

    explicit BenchSink(Options options);
    ~BenchSink();
    BenchSink(const BenchSink&) = delete;
    BenchSink& operator=(const BenchSink&) = delete;

    [[nodiscard]] bool start(std::string* error);
    int port() const { return m_port; }
    int messageCount() const { return m_messages.load(); }

    // Times the next client: the first connection accepted from now on, until the reply to the
    // `messages`-th message received from now on. With `withCpu`, the span's CPU of the process that
    // setClient() names (the client connects only after it is named, or its start is not read).
    void watch(int messages, bool withCpu);
    void setClient(pid_t pid);
    // The span of the client watched; seconds 0 when it did not send its messages.
    Span span() const;

private:
    void acceptLoop();
    void serve(int socket, bool record);
    // Called as a message ends, before its reply is written.
    void messageEnded();
    double clientCpu() const;

    Options m_options;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_messages{0};
    std::atomic<bool> m_recorded{false};

    // The watch: set by watch() and setClient(), read by the session threads.
    std::atomic<int> m_lastMessage{0}; // the message count that ends the span; 0: nothing watched
    std::atomic<bool> m_withCpu{false};
    std::atomic<bool> m_clockSet{false};
    clockid_t m_clientClock = 0;
    std::atomic<bool> m_opened{false};
    std::int64_t m_openedNs = 0;
    double m_openedCpu = -1;
    std::atomic<bool> m_ended{false};
    std::int64_t m_endedNs = 0;
    double m_endedCpu = -1;

    std::thread m_acceptThread;
    std::mutex m_mutex;
    std::vector<std::thread> m_sessions;
    std::vector<int> m_sockets;
};
