#pragma once

#include "common/core/Trace.h"

#include <QString>

#include <functional>

namespace mailsift {

// The two reporting channels of a run: status lines (the window's list, mailsift.tmp and the
// trace) and trace lines (debug/tracepop.log, written when forced or in debug mode).
class RunLog
{
public:
    RunLog(QString dataPath, bool debugMode);

    // Receives each status line ("<date> - <text>") for the window's list.
    void setStatusSink(std::function<void(const QString& line)> sink) { m_sink = std::move(sink); }

    void logStatus(const QString& text) const;
    void trace(const QString& text, bool force = false) const;

    // Deletes mailsift.tmp and mailsift.txt (a run starts with neither).
    void removeStatusFiles() const;
    // mailsift.tmp becomes mailsift.txt (nothing changes when that fails).
    void finishStatusFile() const;

    QString statusFilePath() const;
    QString finishedStatusFilePath() const;
    QString traceFilePath() const;
    const QString& dataPath() const { return m_dataPath; }
    bool debugMode() const { return m_debugMode; }

private:
    QString m_dataPath;
    bool m_debugMode;
    TraceFile m_trace;
    std::function<void(const QString&)> m_sink;
};

} // namespace mailsift
