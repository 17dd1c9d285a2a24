/*
 * Wraps an inner mailbox session so that one reader thread does all of its work. The caller's
 * requests become jobs on m_jobs: runThere waits for its job by ticket, post does not. Between
 * jobs the thread reads messages from m_next to m_last into m_ready, limited by count and by
 * bytes. fetch takes a message from m_ready, waits while it is still coming, or else runs the
 * fetch as a job. One mutex and one condition variable guard everything both threads touch, and
 * each public call flushes the transcript relay on the caller's thread afterwards.
 */
#include "platform/mail/ReadAheadMailbox.h"

#include "platform/mail/MailboxSupport.h"

#include <utility>

namespace mail {

TranscriptRelay::TranscriptRelay(TraceFunction sink)
    : m_sink(std::move(sink))
{}

TraceFunction TranscriptRelay::entry(const std::shared_ptr<TranscriptRelay>& relay)
{
    // The lambda holds its own shared_ptr copy, so the relay lives as long as the session keeps
    // this function, whoever else lets go of it.
    return [relay](const QString& line) {
        const std::lock_guard lock(relay->m_mutex);
        relay->m_lines << line;
    };
}

void TranscriptRelay::flush()
{
    QStringList lines;
    {
        const std::lock_guard lock(m_mutex);
        // Swapping under the lock and calling the sink outside it means a thread adding a line
        // never waits while the sink writes.
        lines.swap(m_lines);
    }
    if (m_sink) {
        for (const QString& line : std::as_const(lines))
            m_sink(line);
    }
}

ReadAheadMailbox::ReadAheadMailbox(std::unique_ptr<Mailbox> inner, std::shared_ptr<TranscriptRelay> relay)
    : m_inner(std::move(inner))
    , m_relay(std::move(relay))
    , m_count(m_inner->messageCount())
{
    // The thread starts only after every field is initialised; from here on the inner session is
    // used only from it.
    m_reader = std::thread([this] { readLoop(); });
}

ReadAheadMailbox::~ReadAheadMailbox()
{
    {
        const std::lock_guard lock(m_mutex);
        // readLoop checks m_jobs before m_stop, so removals posted before destruction still run
        // before the thread returns.
        m_stop = true;
    }
    m_changed.notify_all();
    m_reader.join();
    flushTranscript();
}

void ReadAheadMailbox::flushTranscript() const
{
    if (m_relay)
        m_relay->flush();
}

void ReadAheadMailbox::readLoop()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The caller's own requests come before the next message read ahead.
        if (!m_jobs.empty()) {
            const std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            // The job runs unlocked because it may take m_mutex itself, as remove's job does.
            job();
            lock.lock();
            ++m_jobsDone;
            m_changed.notify_all();
            continue;
        }
        if (m_stop)
            return;
        // Room is checked before a read, so one large message can push m_readyBytes past
        // maxAheadBytes.
        const bool room = m_ready.size() < maxAhead && m_readyBytes < maxAheadBytes;
        if (!m_lost && m_next <= m_last && room) {
            const int number = m_next++;
            const int last = m_last;
            m_reading = number;
            lock.unlock();
            // The inner session is told the whole range still wanted, so it may ask for later
            // messages before this one arrives.
            m_inner->fetchAhead(number, last);
            Reply reply;
            reply.message = m_inner->fetch(number, &reply.error);
            lock.lock();
            m_reading = 0;
            // The failed reply is still stored below, so the caller gets this error for this
            // number.
            if (!reply.message && reply.error.failure == MailboxFailure::Connect)
                m_lost = reply.error;
            // The caller has moved on past it meanwhile: it would only take room.
            if (number < m_floor) {
                m_changed.notify_all();
                continue;
            }
            if (reply.message)
                m_readyBytes += reply.message->size();
            m_ready[number] = std::move(reply);
            m_changed.notify_all();
            continue;
        }
        // Woken by post, fetchAhead, fetch and the destructor.
        m_changed.wait(lock);
    }
}

void ReadAheadMailbox::post(std::function<void()> job)
{
    m_jobs.push_back(std::move(job));
    ++m_jobsPosted;
    m_changed.notify_all();
}

void ReadAheadMailbox::runThere(std::function<void()> job)
{
    std::unique_lock lock(m_mutex);
    post(std::move(job));
    // Jobs run in order, so once m_jobsDone reaches this ticket this job and every earlier one are
    // done: with 3 posted and 1 done, this job's ticket is 4.
    const quint64 ticket = m_jobsPosted;
    m_changed.wait(lock, [&] { return m_jobsDone >= ticket; });
}

bool ReadAheadMailbox::login(MailboxError* error)
{
    bool ok = false;
    MailboxError failure;
    runThere([&] {
        ok = m_inner->login(&failure);
        m_passwordInClear = m_inner->sentPasswordInClear();
    });
    flushTranscript();
    if (!ok && error)
        *error = failure;
    return ok;
}

bool ReadAheadMailbox::openFolder(const QString& folder, MailboxError* error)
{
    bool ok = false;
    int count = 0;
    MailboxError failure;
    runThere([&] {
        // ok, failure and count are written on the reader thread and read only after runThere
        // returns, which the wait on m_mutex orders.
        ok = m_inner->openFolder(folder, &failure);
        count = m_inner->messageCount();
    });
    {
        const std::lock_guard lock(m_mutex);
        m_count = count;
    }
    flushTranscript();
    if (!ok && error)
        *error = failure;
    return ok;
}

int ReadAheadMailbox::messageCount() const
{
    const std::lock_guard lock(m_mutex);
    return m_count;
}

bool ReadAheadMailbox::checkNumber(int number, MailboxError* error) const
{
    // messageCount takes m_mutex, so this is called before fetch or remove take the lock.
    if (number >= 1 && number <= messageCount())
        return true;
    setError(error, MailboxFailure::Command, QStringLiteral("There is no message %1 in the mailbox.").arg(number));
    return false;
}

void ReadAheadMailbox::dropBefore(int number)
{
    while (!m_ready.empty() && m_ready.begin()->first < number) {
        if (const std::optional<QByteArray>& message = m_ready.begin()->second.message)
            m_readyBytes -= message->size();
        m_ready.erase(m_ready.begin());
    }
}

void ReadAheadMailbox::fetchAhead(int first, int last)
{
    {
        const std::lock_guard lock(m_mutex);
        // m_next and m_last only grow: with 10..40 pending, fetchAhead(5, 20) adds nothing.
        last = qMin(last, m_count);
        if (first < 1 || first > last)
            return;
        m_next = qMax(m_next, first);
        m_last = qMax(m_last, last);
    }
    m_changed.notify_all();
}

std::optional<QByteArray> ReadAheadMailbox::fetch(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return std::nullopt;
    Reply reply;
    bool found = false;
    {
        std::unique_lock lock(m_mutex);
        // Messages before it were either taken or will not be: they make room for the next. A
        // message further on than the reader has come is read next, skipping those between, and
        // the reader is woken for it: its window may be full of messages nobody will take.
        m_floor = qMax(m_floor, number);
        dropBefore(number);
        // Example: 5..20 pending, the caller asks for 9: 5..8 already ready are dropped, the
        // reader goes to 9 next, and a 5 it is reading now is discarded on arrival as below
        // m_floor.
        if (number > m_next && number <= m_last)
            m_next = number;
        m_changed.notify_all();
        for (;;) {
            if (const auto ready = m_ready.find(number); ready != m_ready.end()) {
                reply = std::move(ready->second);
                m_ready.erase(ready);
                if (reply.message)
                    m_readyBytes -= reply.message->size();
                found = true;
                break;
            }
            // Waits only while the reader is reading this message or will still reach it;
            // otherwise the loop ends and the message is fetched below.
            const bool coming = number == m_reading || (!m_lost && number >= m_next && number <= m_last);
            if (!coming)
                break;
            m_changed.wait(lock);
        }
    }
    // Taking a reply frees room, so the reader may go on.
    m_changed.notify_all();
    if (!found) {
        // Queued as a job, so it runs before the reader's next read ahead.
        runThere([&] { reply.message = m_inner->fetch(number, &reply.error); });
        if (!reply.message && reply.error.failure == MailboxFailure::Connect) {
            const std::lock_guard lock(m_mutex);
            m_lost = reply.error;
        }
    }
    flushTranscript();
    if (!reply.message && error)
        *error = reply.error;
    return std::move(reply.message);
}

bool ReadAheadMailbox::remove(int number, MailboxError* error)
{
    if (!checkNumber(number, error))
        return false;
    const std::lock_guard lock(m_mutex);
    // After a lost connection a removal fails at once instead of being queued.
    if (m_lost) {
        if (error)
            *error = *m_lost;
        return false;
    }
    // Only marks the message in the inner session, which does nothing with it before its next
    // command: the caller need not wait for the message being read.
    post([this, number] {
        MailboxError refused;
        if (m_inner->remove(number, &refused))
            return;
        const std::lock_guard lock(m_mutex);
        // The first refusal is kept for close's error; every refused number goes into
        // m_refusedRemoves with its text.
        if (!m_refusedRemove)
            m_refusedRemove = refused;
        m_refusedRemoves.emplace(number, refused.text);
        if (refused.failure == MailboxFailure::Connect && !m_lost)
            m_lost = refused;
    });
    return true;
}

void ReadAheadMailbox::endInner(const std::function<void()>& ending)
{
    {
        const std::lock_guard lock(m_mutex);
        // With m_last 0 the condition m_next <= m_last fails, so only jobs run from now.
        m_last = 0; // nothing more is read ahead
    }
    // Queued after the removals, so the inner session has them all before it closes.
    runThere(ending);
    const std::lock_guard lock(m_mutex);
    m_ready.clear();
    m_readyBytes = 0;
}

bool ReadAheadMailbox::close(MailboxError* error)
{
    bool ok = false;
    MailboxError failure;
    endInner([&] {
        ok = m_inner->close(&failure);
        m_taken = m_inner->takenByClose();
    });
    {
        // A removal the session refused was not made, though the close went well: its message is
        // named with the session's words, whatever the close said.
        const std::lock_guard lock(m_mutex);
        // A close that succeeded still fails when any queued removal was refused.
        if (ok && m_refusedRemove) {
            ok = false;
            failure = *m_refusedRemove;
        }
        if (!ok)
            failure.kept.insert(m_refusedRemoves.cbegin(), m_refusedRemoves.cend());
    }
    flushTranscript();
    if (!ok && error)
        *error = failure;
    return ok;
}

void ReadAheadMailbox::closeKeepingAll()
{
    // Goes through endInner too, so removals already queued reach the inner session before it
    // closes.
    endInner([this] { m_inner->closeKeepingAll(); });
    flushTranscript();
}

} // namespace mail
