#pragma once

#include "common/core/Trace.h"

#include <QFile>
#include <QString>

#include <functional>
#include <memory>

namespace mailsift {

// The two reporting channels of a run: status lines (the window's list, mailsift.tmp and the
// trace) and trace lines (debug/tracepop.log, written when forced or in debug mode).
// mailsift.tmp stays open from its first line to the rename at the end; each line reaches the file
// with one unbuffered append, so readers see it at once and a crash loses none.
class RunLog
{
public:
    RunLog(QString dataPath, bool debugMode);

    // Receives each status line ("<date> - <text>") for the window's list.
    void setStatusSink(std::function<void(const QString& line)> sink) { m_sink = std::move(sink); }

    void logStatus(const QString& text) const;
    void trace(const QString& text, bool force = false) const;

    // Closes mailsift.tmp and deletes it and mailsift.txt (a run starts with neither).
    void removeStatusFiles() const;
    // Closes mailsift.tmp, which becomes mailsift.txt (nothing changes when that fails).
    void finishStatusFile() const;

    QString statusFilePath() const;
    QString finishedStatusFilePath() const;
    QString traceFilePath() const;
    const QString& dataPath() const { return m_dataPath; }
    bool debugMode() const { return m_debugMode; }

private:
    // The general date text of now; made again only when the second has changed.
    const QString& nowText() const;
    void closeStatusFile() const;

    QString m_dataPath;
    bool m_debugMode;
    TraceFile m_trace;
    std::function<void(const QString&)> m_sink;
    mutable std::unique_ptr<QFile> m_statusFile;
    mutable qint64 m_nowSecond = -1;
    mutable QString m_nowText;
};

} // namespace mailsift
