#include "postvane/StartupBackups.h"

#include "platform/db/Connection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMetaObject>
#include <QObject>
#include <QPointer>

#include <algorithm>
#include <sqlite3.h>

namespace startup {

struct StartupBackups::Copy
{
    QString dataPath;
    QString fileName;
    QByteArray stamp;
    sqlite3* handle = nullptr;
    // Under the owner's mutex:
    bool held = false; // the copy has its snapshot and waits for `go`
    bool go = false;
    bool ended = false;
    BackupResult result = BackupResult::Done;
    QString error;
    std::thread thread;
};

struct StartupBackups::Gate
{
    Copy* copy;
    std::mutex* mutex;
    std::condition_variable* changed;
    bool passed = false; // only the copy's thread reads and sets it
};

// SQLite calls this every so many steps of the copy; the first call inside the read transaction
// means the snapshot is taken, and the copy waits there until it may go on.
int StartupBackups::holdAtSnapshot(void* arg)
{
    auto* gate = static_cast<Gate*>(arg);
    // Called at every step (a small database is copied within a few), so the way on is cheap.
    if (gate->passed || sqlite3_txn_state(gate->copy->handle, "main") == SQLITE_TXN_NONE)
        return 0;
    gate->passed = true;
    std::unique_lock lock(*gate->mutex);
    gate->copy->held = true;
    gate->changed->notify_all();
    gate->changed->wait(lock, [gate] { return gate->copy->go; });
    return 0;
}

StartupBackups::StartupBackups() = default;

StartupBackups::~StartupBackups()
{
    finish();
}

void StartupBackups::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_report = {}; // the window is gone or going
        for (auto& copy : m_copies)
            copy->go = true;
        m_changed.notify_all();
    }
    for (auto& copy : m_copies) {
        if (copy->thread.joinable())
            copy->thread.join();
    }
    m_copies.clear();
}

BackupResult StartupBackups::hold(const QString& dataPath, const QString& fileName, QString* error)
{
    const QString source = QDir(dataPath).filePath(fileName);
    if (!QFileInfo::exists(source))
        return backupDatabase(dataPath, fileName, error); // its missing-file failure
    const QByteArray stamp = databaseStamp(source);
    if (backupIsCurrent(dataPath, fileName, stamp))
        return BackupResult::Done;

    auto copy = std::make_unique<Copy>();
    copy->dataPath = dataPath;
    copy->fileName = fileName;
    copy->stamp = stamp;
    Copy* c = copy.get();
    c->thread = std::thread([this, c] {
        Gate gate{c, &m_mutex, &m_changed};
        QString why;
        const BackupResult result = copyDatabase(c->dataPath, c->fileName, c->stamp, &why, [&](db::Connection& conn) {
            c->handle = conn.handle();
            sqlite3_progress_handler(conn.handle(), 1, holdAtSnapshot, &gate);
        });
        std::lock_guard lock(m_mutex);
        c->result = result;
        c->error = why;
        c->ended = true;
        m_changed.notify_all();
        if (c->go)
            finished(*c);
    });

    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [c] { return c->held || c->ended; });
    if (!c->held) {
        // It ended before reading anything: the database cannot be opened or read. The same
        // failure as a copy made here; a small database may also have been copied already.
        lock.unlock();
        c->thread.join();
        if (c->result != BackupResult::Done && error)
            *error = c->error;
        return c->result;
    }
    m_copies.push_back(std::move(copy));
    return BackupResult::Done;
}

void StartupBackups::run(QObject* context, Report report)
{
    std::lock_guard lock(m_mutex);
    if (m_running)
        return;
    m_running = true;
    // Checked on the UI thread, where the window would be deleted.
    m_report = [window = QPointer<QObject>(context), report = std::move(report)](BackupResult result,
                                                                                 const QString& error) {
        if (window)
            report(result, error);
    };
    if (!m_copies.empty()) {
        m_copies.front()->go = true;
        m_changed.notify_all();
    }
}

void StartupBackups::wait()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] {
        return std::all_of(m_copies.begin(), m_copies.end(), [](const auto& copy) { return copy->ended || !copy->go; });
    });
}

// On the copy's thread, under the mutex.
void StartupBackups::finished(Copy& copy)
{
    if (copy.result != BackupResult::Done && m_report && QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [report = m_report, result = copy.result, error = copy.error] { report(result, error); },
            Qt::QueuedConnection);
    }
    const auto at = std::find_if(m_copies.begin(), m_copies.end(), [&](const auto& c) { return c.get() == &copy; });
    if (at != m_copies.end() && std::next(at) != m_copies.end())
        (*std::next(at))->go = true;
    m_changed.notify_all();
}

} // namespace startup
