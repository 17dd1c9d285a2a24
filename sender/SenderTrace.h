#pragma once

#include <QString>

#include <functional>

namespace sender {

// Appends a line to <data folder>/debug/tracesmtp.log when debug mode is on or force is true.
// A line that cannot be written is dropped, and the user is told why (ReportWriteFailure).
void WriteTraceSmtp(const QString& text, bool force);

// A file of the run (the trace, the campaign log) cannot be written: says so on standard error
// and to the handler (the window), once for each file until it can be written again.
void ReportWriteFailure(const QString& path, const QString& reason);
// The file could be written again: a later failure is told anew.
void ReportWriteSuccess(const QString& path);
// Receives each told failure as a sentence, on the program's main thread. Empty: none.
void SetWriteFailureHandler(std::function<void(const QString&)> handler);

} // namespace sender
