#pragma once

#include "sender/SendRun.h"

#include <QString>

class ProcessStatus;

namespace sender {

// How a run ended: the program's exit status, so a script or scheduler can tell (README lists them).
enum class RunOutcome
{
    Complete = 0,
    Error = 1, // the run could not take place or ended on an error
    Stopped = 2, // stopped by the user (Stop, closing the window, SIGTERM)
    RecipientsLeft = 3, // every list gone through, recipients refused for now or not reached left for the next run
};

struct WindowRunEnd
{
    bool programEnds = false; // no chain step follows
    RunOutcome outcome = RunOutcome::Complete;
    QString failure; // why the run did not finish; empty when it did or the user stopped it
};

// One run of a campaign with the window showing it: the campaign, its counts, pace and time left
// (also written for the campaign list to show), and at the end the reason when the run did not
// finish. environment.view and environment.stopRequested are the window's; the title lock of the
// run is given up before this returns.
WindowRunEnd runInWindow(RunEnvironment environment, ProcessStatus& window, qint64 campaignId);

} // namespace sender
