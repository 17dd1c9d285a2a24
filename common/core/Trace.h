#pragma once

#include <QDateTime>
#include <QString>

// One trace file under <data folder>/debug. A line is the general date text, `beforeVersion`,
// the version (5.2.207), `afterVersion` and the caller's text, ended by CR LF. Progress lines
// (force false) are written only in debug mode; forced lines always. A line that cannot be
// written is dropped: tracing never fails its caller. Never pass a password here.
class TraceFile
{
public:
    TraceFile(QString fileName, QString beforeVersion, QString afterVersion);

    // debug/trace.log of postvane and mailsift: "<date> 5.2.207 <text>"
    static TraceFile postvane();
    // debug/tracesmtp.log of sender: "<date>5.2.207 <text>"
    static TraceFile smtp();
    // debug/tracepop.log of mailsift: "<date> 5.2.207-<text>"
    static TraceFile pop();

    // Appends under DataPath() when DebugMode() is on or force is true.
    void write(const QString& text, bool force) const;
    // Same, into another data folder and with an explicit mode (tests, tools).
    void writeTo(const QString& dataPath, const QString& text, bool force, bool debugMode) const;

    QString line(const QString& text, const QDateTime& when) const;
    QString path(const QString& dataPath) const;
    const QString& fileName() const { return m_fileName; }

private:
    QString m_fileName;
    QString m_beforeVersion;
    QString m_afterVersion;
};

// postvane's and mailsift's trace.log.
void TraceLog(const QString& text, bool force);

// The trace of the running program, where shared routines (Base64, the process count) write
// their error lines: trace.log unless the program chose another at its start (sender: smtp()).
const TraceFile& ProgramTrace();
void SetProgramTrace(const TraceFile& trace);
