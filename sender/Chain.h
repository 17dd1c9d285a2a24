#pragma once

#include "platform/db/Connection.h"
#include "platform/proc/Launcher.h"
#include "sender/CommandLine.h"

#include <QString>

namespace sender {

// What the end of a run does about the campaign chained to it.
struct ChainStep
{
    enum class Kind
    {
        None, // no chained campaign, or it runs already, or the chain was there before
        EndProgram, // the chained campaign no longer exists
        Start,
    };
    Kind kind = Kind::None;
    qint64 next = 0;
    QString argument; // the command line of the chained sender
};

// Reads ChainToCampaignID of the campaign just run and decides. Errors give None with the text.
ChainStep decideChain(db::Connection& master, const QString& dataPath, const CommandLine& line, QString* error);

// After a run that returned: starts the sender of the campaign chained to this one, then lets it
// take over. This sender keeps its locks until the started one holds its run's title (at most
// 5 s), so postvane never sees a gap in the chain; the wait handles the window's events, so Stop
// and close still answer meanwhile, and a stop ends the wait.
void startChained(db::Connection& master,
                  const QString& dataPath,
                  const CommandLine& line,
                  const bool& stopRequested,
                  proc::Launcher& launcher = proc::systemLauncher());

} // namespace sender
