#include "mailsift/RunLog.h"

#include "common/core/LocaleText.h"

#include <QFile>

namespace mailsift {

namespace {
QString statusLine(const QString& text)
{
    return GeneralDateText() + QStringLiteral(" - ") + text;
}
} // namespace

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

void RunLog::logStatus(const QString& text) const
{
    if (m_sink)
        m_sink(statusLine(text));
    QFile file(statusFilePath());
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        file.write((statusLine(text) + QStringLiteral("\r\n")).toUtf8());
        file.close();
    } else {
        trace(QStringLiteral("LogStatus: Error ") + file.errorString(), true);
        return;
    }
    trace(statusLine(text), false);
}

void RunLog::trace(const QString& text, bool force) const
{
    m_trace.writeTo(m_dataPath, text, force, m_debugMode);
}

void RunLog::removeStatusFiles() const
{
    QFile::remove(statusFilePath());
    QFile::remove(finishedStatusFilePath());
}

void RunLog::finishStatusFile() const
{
    QFile::rename(statusFilePath(), finishedStatusFilePath());
}

} // namespace mailsift
