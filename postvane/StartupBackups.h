#pragma once

#include "postvane/Startup.h"

#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QObject;

namespace startup {

// The start's backups, copied off the UI thread once the main window is up. hold() opens a
// database that changed since its last backup and begins its copy on a thread of its own, which
// stops as soon as it reads the database's snapshot: the copy is the database as the start found
// it, whatever the start writes afterwards (schema upgrade, settings). run() lets the held copies
// go on, one after the other. Each copy still goes to a temporary file that replaces the old
// backup only when complete.
class StartupBackups
{
public:
    StartupBackups();
    StartupBackups(const StartupBackups&) = delete;
    StartupBackups& operator=(const StartupBackups&) = delete;
    // finish(), so no copy outlives the program half done.
    ~StartupBackups();

    // Done when the backup is current or its copy is held; otherwise the failure, at once, as
    // backupDatabase gives it (a database that cannot be opened or read, a missing one).
    BackupResult hold(const QString& dataPath, const QString& fileName, QString* error = nullptr);

    // A copy's failure, handed over on the thread of `context`.
    using Report = std::function<void(BackupResult result, const QString& error)>;
    // Lets the held copies run in the order they were held. A failed copy's report is queued to
    // `context` (dropped when it is gone by then).
    void run(QObject* context, Report report);

    // Waits until every copy that run() let go has ended (its report queued).
    void wait();
    // Lets every held copy run and waits for all; their reports are dropped (the program ends).
    void finish();

private:
    struct Copy;
    struct Gate;
    static int holdAtSnapshot(void* gate);
    void finished(Copy& copy);

    std::vector<std::unique_ptr<Copy>> m_copies;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    Report m_report;
    bool m_running = false;
};

} // namespace startup
