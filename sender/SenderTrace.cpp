/*
 * Writes lines to the SMTP trace and keeps track, for each file path, of whether a write failure
 * has already been told. WriteTraceSmtp appends one line and then calls ReportWriteFailure or
 * ReportWriteSuccess. Those two share a set of told paths and the handler installed by
 * SetWriteFailureHandler, all behind one mutex. A path fails are told once, until a success on the
 * same path clears it, so a file that keeps failing gives one message and one that recovers and
 * fails again gives another.
 */
#include "sender/SenderTrace.h"

#include "common/core/DataFolder.h"
#include "common/core/Trace.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <cstdio>
#include <mutex>

namespace sender {

namespace {

struct WriteFailures
{
    std::mutex mutex;
    QSet<QString> told;
    std::function<void(const QString&)> handler;
};

WriteFailures& writeFailures()
{
    // This function-local static is initialised once on first use, and the language makes that
    // initialisation thread-safe, so every thread reports through the same mutex.
    static WriteFailures failures;
    return failures;
}

} // namespace

void WriteTraceSmtp(const QString& text, bool force)
{
    if (!force && !DebugMode())
        return;
    const QString dataPath = DataPath();
    // Without a data folder nothing is written and no failure is told.
    if (dataPath.isEmpty())
        return;
    const TraceFile trace = TraceFile::smtp();
    const QString path = trace.path(dataPath);
    // The trace was asked for: a data folder without its debug folder gets one (only that folder,
    // for the owner alone), rather than a run without its trace.
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkdir(folder, ownerOnlyFolder);
    // One unbuffered append per line keeps the lines of several processes whole.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, ownerOnlyFile)) {
        ReportWriteFailure(path, file.errorString());
        return;
    }
    const QByteArray line = (trace.line(text, QDateTime::currentDateTime()) + QStringLiteral("\r\n")).toUtf8();
    // A short write counts as a failure, and the rest of the line is dropped rather than retried.
    if (file.write(line) != line.size()) {
        ReportWriteFailure(path, file.errorString());
        return;
    }
    ReportWriteSuccess(path);
}

void ReportWriteFailure(const QString& path, const QString& reason)
{
    WriteFailures& failures = writeFailures();
    // The handler is copied under the lock and called after the lock is released, so a handler
    // that calls SetWriteFailureHandler or ReportWriteSuccess does not block on this same mutex.
    std::function<void(const QString&)> handler;
    const QString message = QStringLiteral("Cannot write %1: %2").arg(path, reason);
    {
        std::lock_guard lock(failures.mutex);
        if (failures.told.contains(path))
            return;
        failures.told.insert(path);
        handler = failures.handler;
    }
    std::fprintf(stderr, "sender: %s\n", message.toLocal8Bit().constData());
    std::fflush(stderr);
    const QCoreApplication* app = QCoreApplication::instance();
    // A failure reported off the main thread, or before the application object exists, is still
    // marked as told, so only standard error hears of it until a success clears the path.
    if (handler && app && QThread::currentThread() == app->thread())
        handler(message);
}

void ReportWriteSuccess(const QString& path)
{
    WriteFailures& failures = writeFailures();
    std::lock_guard lock(failures.mutex);
    failures.told.remove(path);
}

void SetWriteFailureHandler(std::function<void(const QString&)> handler)
{
    WriteFailures& failures = writeFailures();
    std::lock_guard lock(failures.mutex);
    failures.handler = std::move(handler);
}

} // namespace sender
