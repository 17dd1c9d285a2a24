/*
 * Null-checked forwarders from the data routines to the optional Feedback callbacks, so a caller
 * can invoke any of them without first testing the std::function.
 */
#include "postvane/data/Feedback.h"

#include "common/core/Trace.h"

namespace data {

void Feedback::showMessage(const QString& title, const QString& text, MessageIcon icon) const
{
    if (message)
        message(title, text, icon);
}

void Feedback::setBusy(bool on) const
{
    if (busy)
        busy(on);
}

void Feedback::rebind() const
{
    if (rebindGrid)
        rebindGrid();
}

void Feedback::traceLine(const QString& text, bool force) const
{
    // force reaches whichever sink is used unchanged.
    if (trace)
        trace(text, force);
    else
        TraceLog(text, force);
}

} // namespace data
