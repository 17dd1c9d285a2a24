#pragma once

#include "common/core/RunProgress.h"
#include "platform/db/Connection.h"
#include "sender/SendRun.h"

#include <optional>

namespace sender {

// The recipients a run of the campaign will read: its lists (one, or those of a multiple-list
// campaign) under its filter. nullopt (with why) when they cannot be counted.
std::optional<qint64>
countCampaignRecipients(db::Connection& master, db::Connection& lists, qint64 campaignId, QString* error = nullptr);

// Turns a run's counters into what the window and the campaign list show: sent, failed, passed
// over, left, the pace and the time left at that pace.
class RunMeter
{
public:
    // total: the recipients counted before the run; -1 when unknown.
    RunMeter(qint64 campaignId, QString campaignName, qint64 total);

    // The clock starts at the first call.
    RunProgress progress(const RunCounters& counters, qint64 nowMs);

private:
    RunProgress m_base;
    qint64 m_total;
    std::optional<qint64> m_startMs;
};

} // namespace sender
