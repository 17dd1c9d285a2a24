#pragma once

#include "common/core/Trace.h"
#include "common/widgets/Prompt.h"

// A command of the editor's windows that failed: the reason goes to the trace, forced, and the
// user is told in an error box, `what` first ("The filter could not be saved:").
inline void ReportFailure(QWidget* parent, const QString& what, const QString& error)
{
    TraceLog(error, true);
    Prompt::message(parent,
                    what + QStringLiteral("\r\n\r\n") + error,
                    QMessageBox::Ok,
                    QMessageBox::Critical,
                    QStringLiteral("Error"));
}
