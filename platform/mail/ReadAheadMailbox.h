#pragma once

#include "platform/mail/Mailbox.h"

#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace mail {

// Transcript lines written on any thread, handed to `sink` only when the thread that owns the sink
// calls flush(): the sink (a log file) need not be thread-safe.
class TranscriptRelay
{
public:
    explicit TranscriptRelay(TraceFunction sink);

    // The function to give the session; it keeps the relay alive and may be called from any thread.
    static TraceFunction entry(const std::shared_ptr<TranscriptRelay>& relay);
    void flush();

private:
    TraceFunction m_sink;
    std::mutex m_mutex;
    QStringList m_lines;
};

// A session whose messages are read on a thread of their own: while the caller examines one
// message, the next ones are fetched, so the server's work, the transfer and the caller's work
// run side by side. From construction on only that thread touches the inner session. Nothing is
// read beyond the range given to fetchAhead, and nothing is deleted that the caller did not
// remove: removals are passed on in order and take effect at the close, as in the inner session.
class ReadAheadMailbox final : public Mailbox
{
public:
    // `relay` (may be null) is the one the inner session writes its transcript to.
    explicit ReadAheadMailbox(std::unique_ptr<Mailbox> inner, std::shared_ptr<TranscriptRelay> relay = {});
    ~ReadAheadMailbox() override;
    ReadAheadMailbox(const ReadAheadMailbox&) = delete;
    ReadAheadMailbox& operator=(const ReadAheadMailbox&) = delete;

    bool login(MailboxError* error) override;
    bool sentPasswordInClear() const override { return m_passwordInClear; }
    bool openFolder(const QString& folder, MailboxError* error) override;
    int messageCount() const override;
    std::optional<QByteArray> fetch(int number, MailboxError* error) override;
    bool remove(int number, MailboxError* error) override;
    void fetchAhead(int first, int last) override;
    bool close(MailboxError* error) override;
    std::map<int, TakenByClose> takenByClose() const override { return m_taken; }
    void closeKeepingAll() override;

private:
    // Messages held ahead of the caller, the most, and their bytes.
    static constexpr std::size_t maxAhead = 256;
    static constexpr qsizetype maxAheadBytes = 32 * 1024 * 1024;

    struct Reply
    {
        std::optional<QByteArray> message;
        MailboxError error;
    };

    void readLoop();
    // Runs `job` on the reading thread before its next read, and waits for it.
    void runThere(std::function<void()> job);
    // Queues `job` for the reading thread without waiting; the lock is held.
    void post(std::function<void()> job);
    bool checkNumber(int number, MailboxError* error) const;
    // Drops the messages read ahead before `number`: the caller will not ask for them. Lock held.
    void dropBefore(int number);
    void flushTranscript() const;
    // Stops reading ahead and runs `ending` (the inner session's close) on the reading thread after
    // the removals passed on; the messages read ahead go.
    void endInner(const std::function<void()>& ending);

    std::unique_ptr<Mailbox> m_inner;
    std::shared_ptr<TranscriptRelay> m_relay;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::function<void()>> m_jobs;
    quint64 m_jobsPosted = 0;
    quint64 m_jobsDone = 0;
    bool m_stop = false;
    int m_count = 0;
    int m_next = 1; // the next message to read ahead
    int m_last = 0; // the last message to read ahead
    int m_reading = 0; // the message being read now, or 0
    int m_floor = 1; // the caller has asked for this one: nothing before it is kept
    std::map<int, Reply> m_ready; // read ahead, not yet taken
    qsizetype m_readyBytes = 0;
    std::optional<MailboxError> m_lost; // the connection is gone: nothing more is read ahead
    std::optional<MailboxError> m_refusedRemove; // the first removal the session refused
    std::map<int, QString> m_refusedRemoves; // every removal the session refused, with why
    bool m_passwordInClear = false; // written by login's job, read after it
    std::map<int, TakenByClose> m_taken; // written by close's job, read after it
    std::thread m_reader;
};

} // namespace mail
