/*
 * Carries the two reporting channels of a run: each status line goes to the window's sink, then to
 * mailsift.tmp, and also to the trace in debug mode, while trace lines go through the TraceFile.
 * The status file is opened only when the first status line arrives and stays open until it is
 * closed, removed or renamed to mailsift.txt. That rename is the step that marks a run's status as
 * finished.
 */
#include "mailsift/RunLog.h"

#include "common/core/DataFolder.h"
#include "common/core/LocaleText.h"

#include <QDateTime>

namespace mailsift {

RunLog::RunLog(QString dataPath, bool debugMode)
    : m_dataPath(std::move(dataPath))
    , m_debugMode(debugMode)
    , m_trace(TraceFile::pop())
{}

QString RunLog::statusFilePath() const
{
    return m_dataPath + QStringLiteral("/mailsift.tmp");
}

QString RunLog::finishedStatusFilePath() const
{
    return m_dataPath + QStringLiteral("/mailsift.txt");
}

QString RunLog::traceFilePath() const
{
    return m_trace.path(m_dataPath);
}

const QString& RunLog::nowText() const
{
    // The text shows whole seconds: within one second it stays the same.
    const qint64 second = QDateTime::currentSecsSinceEpoch();
    // Formatting the date is done only once per second; later lines within the same second reuse
    // the cached text.
    if (second != m_nowSecond) {
        m_nowText = GeneralDateText(QDateTime::fromSecsSinceEpoch(second));
        m_nowSecond = second;
    }
    return m_nowText;
}

void RunLog::logStatus(const QString& text) const
{
    const QString line = nowText() + QStringLiteral(" - ") + text;
    // The sink gets the line before the file is opened, so the window shows it even when the file
    // cannot be written.
    if (m_sink)
        m_sink(line);
    // If the open fails, the failure is traced with force and nothing is kept, so the next status
    // line tries to open the file again.
    if (!m_statusFile) {
        auto file = std::make_unique<QFile>(statusFilePath());
        if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, ownerOnlyFile)) {
            trace(QStringLiteral("LogStatus: Error ") + file->errorString(), true);
            return;
        }
        m_statusFile = std::move(file);
    }
    // Each line ends in CR LF and is written as UTF-8 in one write on the unbuffered handle.
    m_statusFile->write((line + QStringLiteral("\r\n")).toUtf8());
    if (m_debugMode)
        trace(line, false);
}

void RunLog::closeStatusFile() const
{
    m_statusFile.reset();
}

void RunLog::trace(const QString& text, bool force) const
{
    m_trace.writeTo(m_dataPath, text, force, m_debugMode);
}

void RunLog::removeStatusFiles() const
{
    closeStatusFile();
    QFile::remove(statusFilePath());
    QFile::remove(finishedStatusFilePath());
}

void RunLog::finishStatusFile() const
{
    closeStatusFile();
    // The file is closed first because it is still open for writing; when the rename fails, for
    // example because mailsift.txt already exists, mailsift.tmp stays as it is.
    QFile::rename(statusFilePath(), finishedStatusFilePath());
}

} // namespace mailsift
