#pragma once

#include "postvane/campaigns/CampaignContext.h"
#include "postvane/campaigns/CampaignUi.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <vector>

// The one-minute scheduler behind the ScheduleCheck timer of the campaign list window.
namespace campaigns {

// A scheduled campaign (StartTime not empty) as the scheduler and the start-up check read it.
struct ScheduledCampaign
{
    qint64 id = 0;
    QString name;
    QString startDate;
    QString startTime;
    int repeatEvery = 0; // the nearest whole number of the stored value; 0 = once
    QString repeatInterval;
    QVariant lastRunOn; // stored text or Null
};

// The scheduled campaigns in the order the database returns them.
std::optional<std::vector<ScheduledCampaign>> readScheduledCampaigns(db::Connection& master, QString* error = nullptr);
// The due test; nullopt (with the reason) when the schedule or LastRunOn cannot be read.
std::optional<bool>
isCampaignDue(const ScheduledCampaign& campaign, const QDateTime& now, DateOrder order, QString* error = nullptr);
// Moves a repeating schedule to its next start (stored in `moved`) or clears a one-time one
// (StartTime empty, StartDate kept).
[[nodiscard]] bool moveScheduleOn(db::Connection& master,
                                  const ScheduledCampaign& campaign,
                                  const QDateTime& now,
                                  DateOrder order,
                                  NextStart* moved = nullptr,
                                  QString* error = nullptr);

struct ScheduleTickResult
{
    enum class Outcome
    {
        SenderRunning, // a sender runs: nothing was looked at
        NothingDue,
        Started, // a due campaign was moved on or cleared and handed to RunProject
    };
    Outcome outcome = Outcome::NothingDue;
    qint64 campaignId = 0; // with Started
    bool senderStarted = false; // with Started: RunProject did start sender
};

// One tick. Tests the running senders once; while one runs it does nothing. Otherwise finds the
// first due campaign (its start has come and it has not run since), moves a repeating schedule
// to its next start or clears a one-time one, and then starts the campaign through RunProject:
// at most one campaign a tick. A row that cannot be read or moved is traced and passed over, so
// it never blocks the rows after it. The window stops its timer around the call and reloads the
// grid after a Started result.
ScheduleTickResult runScheduleTick(const CampaignContext& context, UserPrompts& prompts);

} // namespace campaigns
