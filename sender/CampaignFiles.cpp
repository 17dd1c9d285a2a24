#include "sender/CampaignFiles.h"

#include "common/core/DataFolder.h"
#include "common/core/ResumeTableCheck.h"
#include "sender/SenderTrace.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace sender {

QString campaignIdText(qint64 id)
{
    return QString::number(id);
}

QString fullCampaignIdText(qint64 id)
{
    return id < 0 ? QString::number(id) : QStringLiteral("%1").arg(id, 6, 10, QLatin1Char('0'));
}

QString fileStamp(const QDateTime& when)
{
    return when.toString(QStringLiteral("yyyyMMddHHmmss"));
}

QString campaignLogPath(const QString& dataPath, qint64 id, const QDateTime& when)
{
    return dataPath + QStringLiteral("/logs/CampaignID") + fullCampaignIdText(id) + QStringLiteral("-LogFile-") +
           fileStamp(when) + QStringLiteral(".TXT");
}

QString successFilePath(const QString& dataPath, qint64 id, const QDateTime& when)
{
    return dataPath + QStringLiteral("/logs/CampaignID") + campaignIdText(id) + QStringLiteral("-Success-") +
           fileStamp(when) + QStringLiteral(".TXT");
}

QString failedFilePath(const QString& dataPath, qint64 id, const QDateTime& when)
{
    return dataPath + QStringLiteral("/logs/CampaignID") + campaignIdText(id) + QStringLiteral("-Failed-") +
           fileStamp(when) + QStringLiteral(".TXT");
}

static QString resumeBase(const QString& dataPath, qint64 id)
{
    return dataPath + QStringLiteral("/temporary/camp") + QStringLiteral("%1").arg(id, 4, 10, QLatin1Char('0'));
}

QString resumeTablePath(const QString& dataPath, qint64 id)
{
    return resumeBase(dataPath, id) + QStringLiteral(".dbf");
}

QString resumeIndexPath(const QString& dataPath, qint64 id)
{
    return resumeBase(dataPath, id) + QStringLiteral(".mdx");
}

CampaignLog::CampaignLog(QString path)
    : m_path(std::move(path))
{}

void CampaignLog::WriteCampaignLog(const QString& text) const
{
    QFile file(m_path);
    const QByteArray line = text.toUtf8() + "\r\n";
    if (m_path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnlyFile) ||
        file.write(line) != line.size() || !file.flush()) {
        WriteTraceSmtp(QStringLiteral("Error write to log file"), true);
        if (!m_path.isEmpty())
            ReportWriteFailure(m_path, file.errorString());
        return;
    }
    ReportWriteSuccess(m_path);
}

bool SuccessFile::open(const QString& path, QString* error)
{
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append, ownerOnlyFile)) {
        if (error)
            *error = QStringLiteral("Cannot open %1: %2").arg(path, m_file.errorString());
        return false;
    }
    return true;
}

void SuccessFile::writeLine(const QString& line)
{
    if (!m_file.isOpen())
        return;
    const QByteArray bytes = line.toUtf8() + "\r\n";
    if (m_file.write(bytes) != bytes.size() || !m_file.flush())
        ReportWriteFailure(m_file.fileName(), m_file.errorString());
    else
        ReportWriteSuccess(m_file.fileName());
}

void SuccessFile::close()
{
    m_file.close();
}

// One thread that syncs the resume table on request, so the run need not wait for the disk
// while it merges and sends the next messages. Records added while a sync runs share the next one.
class ResumeFile::Syncer
{
public:
    using Clock = std::chrono::steady_clock;

    Syncer();
    ~Syncer();

    // The table must stay open until wait() has returned.
    void request(dbase::Table* table);
    // Waits until every record requested at least `window` ago is synced (zero: every record). A
    // window above zero grows to three times the slowest recent sync (a record may wait for the sync
    // in flight and the one that takes it), so a busy disk does not gate sending, up to
    // maxSyncWindowMs and maxUnsyncedRecords; it is that long until the first sync is done, which
    // also puts a new file and its folder entry on the disk.
    bool wait(QString* error, Clock::duration window = Clock::duration::zero());

private:
    void run();
    // Syncs the table for every request up to now; called and returning with the lock held.
    void syncOnce(std::unique_lock<std::mutex>& lock);

    static constexpr std::chrono::milliseconds gathering{5};

    std::mutex m_mutex;
    std::condition_variable m_work; // the thread waits here for records
    std::condition_variable m_syncDone; // callers wait here for syncs
    dbase::Table* m_table = nullptr;
    quint64 m_requested = 0;
    quint64 m_synced = 0;
    std::deque<std::pair<quint64, Clock::time_point>> m_waiting; // requests not yet synced, oldest first
    std::array<Clock::duration, 8> m_recentSyncs{}; // how long the last syncs took
    size_t m_syncCount = 0;
    int m_waiters = 0;
    bool m_idle = false;
    bool m_stopping = false;
    QString m_error;
    std::thread m_thread; // last: starts once the members above exist
};

ResumeFile::Syncer::Syncer()
    : m_thread([this] { run(); })
{}

ResumeFile::Syncer::~Syncer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    m_thread.join();
}

void ResumeFile::Syncer::request(dbase::Table* table)
{
    std::lock_guard lock(m_mutex);
    m_table = table;
    m_waiting.push_back({++m_requested, Clock::now()});
    // A thread that is gathering or syncing comes back for this record by itself.
    if (m_idle)
        m_work.notify_one();
}

bool ResumeFile::Syncer::wait(QString* error, Clock::duration window)
{
    std::unique_lock lock(m_mutex);
    if (window > Clock::duration::zero()) {
        const Clock::duration slowest = *std::max_element(m_recentSyncs.begin(), m_recentSyncs.end());
        const Clock::duration longest = std::max<Clock::duration>(window, std::chrono::milliseconds(maxSyncWindowMs));
        window = m_syncCount == 0 ? longest : std::min(std::max(window, 3 * slowest), longest);
    }
    const auto done = [&] {
        return !m_error.isEmpty() || m_waiting.empty() ||
               (Clock::now() - m_waiting.front().second < window && m_waiting.size() <= size_t(maxUnsyncedRecords));
    };
    if (!done()) {
        ++m_waiters;
        m_work.notify_one(); // someone waits: no more gathering
        m_syncDone.wait(lock, done);
        --m_waiters;
    }
    const bool ok = m_error.isEmpty();
    if (!ok && error)
        *error = m_error;
    return ok;
}

void ResumeFile::Syncer::run()
{
    std::unique_lock lock(m_mutex);
    while (true) {
        m_idle = true;
        m_work.wait(lock, [this] { return m_synced < m_requested || m_stopping; });
        m_idle = false;
        if (m_synced == m_requested)
            return;
        // The records of the next moments share this sync, unless someone waits for it; on a
        // quick disk that spares a wake-up and a sync for every record.
        m_work.wait_for(lock, gathering, [this] { return m_waiters > 0 || m_stopping; });
        syncOnce(lock);
    }
}

void ResumeFile::Syncer::syncOnce(std::unique_lock<std::mutex>& lock)
{
    const quint64 target = m_requested;
    dbase::Table* table = m_table;
    lock.unlock();
    QString error;
    const Clock::time_point started = Clock::now();
    const bool ok = table->writeThrough(&error);
    const Clock::duration took = Clock::now() - started;
    lock.lock();
    m_recentSyncs[m_syncCount++ % m_recentSyncs.size()] = took;
    if (!ok && m_error.isEmpty())
        m_error = error; // kept: every later wait fails, the run must end
    m_synced = target;
    while (!m_waiting.empty() && m_waiting.front().first <= target)
        m_waiting.pop_front();
    if (m_waiters > 0)
        m_syncDone.notify_all();
}

std::atomic<int> ResumeFile::s_syncWindowMs{100};

ResumeFile::ResumeFile() = default;

ResumeFile::~ResumeFile()
{
    close();
}

static const QList<dbase::Tag> resumeTags = {{"UNIQUEID", "UNIQUEID"}, {"EMAIL", "EMAIL"}};

bool ResumeFile::openOrCreate(const QString& dataPath, qint64 campaignId, QString* error)
{
    const QString table = resumeTablePath(dataPath, campaignId);
    // An empty file is a table made by a run that crashed before its first record was synced:
    // nothing in it was recorded.
    if (const QFileInfo file(table); file.exists() && file.size() > 0) {
        m_table = dbase::Table::open(table, error);
    } else {
        QFile::remove(resumeIndexPath(dataPath, campaignId));
        // The syncer puts the new table on the disk with its first record, not the run before its
        // first message: nothing counts as recorded before then.
        m_table = dbase::Table::create(table,
                                       {{"UNIQUEID", uniqueIdWidth}, {"EMAIL", emailWidth}},
                                       resumeTags,
                                       error,
                                       dbase::Table::CreateSync::WithFirstWrite);
    }
    // A table whose index file was lost gets its tags again; the keys come from the table itself.
    if (m_table && !m_table->selectTag("EMAIL") &&
        (!m_table->setTags(resumeTags, error) || !m_table->selectTag("EMAIL")))
        m_table.reset();
    return m_table != nullptr;
}

bool ResumeFile::contains(const QString& address)
{
    const QByteArray key = address.toLower().toUtf8();
    // A key longer than the field was never recorded: its first 254 bytes may be another address.
    return m_table && key.size() <= emailWidth && m_table->seek(key);
}

bool ResumeFile::reserve(QString* error)
{
    if (!m_table) {
        if (error)
            *error = QStringLiteral("The resume file is not open");
        return false;
    }
    return m_table->reserve(1, error);
}

bool ResumeFile::add(const QString& uniqueId, const QString& address, QString* error)
{
    if (!m_table) {
        if (error)
            *error = QStringLiteral("The resume file is not open");
        return false;
    }
    const QByteArray key = address.toLower().toUtf8();
    if (m_table->seek(key))
        return true;
    // A sync that failed already: nothing more goes into a file that may not reach the disk.
    QString syncError;
    if (!waitDue(&syncError)) {
        if (error)
            *error = syncError;
        return false;
    }
    if (!m_table->appendPending({uniqueId.toUtf8(), key}, error))
        return false;
    if (!m_syncer)
        m_syncer = std::make_unique<Syncer>();
    m_syncer->request(m_table.get());
    return true;
}

bool ResumeFile::waitWritten(QString* error)
{
    return !m_syncer || m_syncer->wait(error);
}

bool ResumeFile::waitDue(QString* error)
{
    return !m_syncer || m_syncer->wait(error, std::chrono::milliseconds(s_syncWindowMs.load()));
}

void ResumeFile::setSyncWindow(int milliseconds)
{
    s_syncWindowMs = milliseconds;
}

void ResumeFile::close()
{
    QString error;
    if (!waitWritten(&error))
        WriteTraceSmtp(QStringLiteral("CODEBASE: Error in append - ") + error, true);
    m_syncer.reset();
    m_table.reset();
}

bool ResumeFile::remove(const QString& dataPath, qint64 campaignId, QString* error)
{
    return removeResumeTable(resumeTablePath(dataPath, campaignId), error);
}

} // namespace sender
