/*
 * A TraceFile holds a file name and the two separators around the version. The three factories
 * give the layouts of the three trace files. write supplies DataPath() and DebugMode() to writeTo,
 * which decides whether to write and appends one line. ProgramTrace hands out a reference to one
 * function-local static that starts as the postvane trace; SetProgramTrace copies a trace into
 * that same object, so references taken earlier see the new file.
 */
#include "common/core/Trace.h"

#include "common/core/DataFolder.h"
#include "common/core/LocaleText.h"
#include "common/core/Version.h"

#include <QFile>

TraceFile::TraceFile(QString fileName, QString beforeVersion, QString afterVersion)
    : m_fileName(std::move(fileName))
    , m_beforeVersion(std::move(beforeVersion))
    , m_afterVersion(std::move(afterVersion))
{}

TraceFile TraceFile::postvane()
{
    // The before and after separators set the spacing around the version; smtp() has no separator
    // before it, and pop() puts "-" before the text.
    return TraceFile(QStringLiteral("trace.log"), QStringLiteral(" "), QStringLiteral(" "));
}

TraceFile TraceFile::smtp()
{
    return TraceFile(QStringLiteral("tracesmtp.log"), QString(), QStringLiteral(" "));
}

TraceFile TraceFile::pop()
{
    return TraceFile(QStringLiteral("tracepop.log"), QStringLiteral(" "), QStringLiteral("-"));
}

QString TraceFile::line(const QString& text, const QDateTime& when) const
{
    // For smtp() the empty separator joins the date straight to the version: date, version, " ",
    // text.
    return GeneralDateText(when) + m_beforeVersion + version::text() + m_afterVersion + text;
}

QString TraceFile::path(const QString& dataPath) const
{
    return dataPath + QStringLiteral("/debug/") + m_fileName;
}

void TraceFile::write(const QString& text, bool force) const
{
    writeTo(DataPath(), text, force, DebugMode());
}

void TraceFile::writeTo(const QString& dataPath, const QString& text, bool force, bool debugMode) const
{
    // A forced line is written even outside debug mode.
    if (!debugMode && !force)
        return;
    // An empty data path writes nothing rather than a path starting at "/debug/".
    if (dataPath.isEmpty())
        return;
    // The folder is not created here: no debug folder means no trace. One unbuffered append per
    // line keeps lines of several processes whole.
    QFile file(path(dataPath));
    // The permissions given apply when the open creates the file; if the open fails, the line is
    // dropped without a report.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered, ownerOnlyFile))
        return;
    // Each line is encoded as UTF-8 with CR LF and written in one call; the write result is not
    // checked.
    file.write((line(text, QDateTime::currentDateTime()) + QStringLiteral("\r\n")).toUtf8());
}

void TraceLog(const QString& text, bool force)
{
    TraceFile::postvane().write(text, force);
}

namespace {
TraceFile& programTrace()
{
    static TraceFile trace = TraceFile::postvane();
    return trace;
}
} // namespace

const TraceFile& ProgramTrace()
{
    return programTrace();
}

void SetProgramTrace(const TraceFile& trace)
{
    programTrace() = trace;
}
