#include "sender/Chain.h"

#include "common/core/Misc.h"
#include "platform/db/Statement.h"
#include "platform/proc/LockFile.h"
#include "sender/SendRun.h"
#include "sender/SenderTrace.h"

namespace sender {

ChainStep decideChain(db::Connection& master, const QString& dataPath, const CommandLine& line, QString* error)
{
    qint64 next = 0;
    {
        db::Statement row(master, QStringLiteral("select ChainToCampaignID from tblCampaigns where CampaignID=?"));
        row.bind(1, line.campaignId);
        if (row.next())
            next = NullTo<qint64>(row.value(0), 0);
        if (row.hasError()) {
            *error = row.error();
            return {};
        }
    }
    if (next == line.campaignId || next <= 0)
        return {};
    if (line.chain.contains(next)) {
        // A chain that leads back to one of its campaigns would send it again and again.
        WriteTraceSmtp(QStringLiteral("ProcessStatus/SendBatch: campaign ") + QString::number(next) +
                           QStringLiteral(" was run earlier in this chain; not started again"),
                       true);
        return {};
    }
    {
        db::Statement row(master, QStringLiteral("select CampaignID from tblCampaigns where CampaignID=?"));
        row.bind(1, next);
        const bool exists = row.next();
        if (row.hasError()) {
            *error = row.error();
            return {};
        }
        if (!exists)
            return {ChainStep::Kind::EndProgram, next, {}};
    }
    if (proc::isTitleHeld(dataPath, SendRun::titleKey(next)))
        return {};
    return {ChainStep::Kind::Start, next, chainedArgument(next, line.debugMode, line)};
}

} // namespace sender
