#include "sender/SenderTrace.h"

#include "common/core/Trace.h"

namespace sender {

void WriteTraceSmtp(const QString& text, bool force)
{
    TraceFile::smtp().write(text, force);
}

} // namespace sender
