#pragma once

#include <QList>
#include <QString>

namespace sender {

// The command line of sender: six digits of campaign ID, the debug digit, and after a chained
// start "0" followed by the IDs already run in this chain (",12,7"), so a chain never returns to
// a campaign it has run.
struct CommandLine
{
    qint64 campaignId = 0;
    bool debugMode = false;
    QList<qint64> chain; // campaigns run before this one in the chain
};

CommandLine parseCommandLine(const QString& text);

// The single argument of a chained start of `next` after `current`.
QString chainedArgument(qint64 next, bool debugMode, const CommandLine& current);

// The data folder of sender: the program folder when it holds velmoran.sto, else the Postvane
// folder under the application-data folder (created when missing).
QString GetSenderDataPath(const QString& programFolder);

} // namespace sender
