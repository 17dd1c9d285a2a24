#pragma once

#include <QString>

namespace sender {

// Appends a line to <data folder>/debug/tracesmtp.log when debug mode is on or force is true;
// a line that cannot be written is dropped.
void WriteTraceSmtp(const QString& text, bool force);

} // namespace sender
