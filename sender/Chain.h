#pragma once

#include "platform/db/Connection.h"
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

} // namespace sender
