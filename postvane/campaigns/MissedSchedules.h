#pragma once

#include "postvane/campaigns/CampaignContext.h"

#include <QString>

#include <optional>
#include <vector>

// Schedules that came due while postvane was closed, offered once at start-up: a ticked campaign
// stays due for the scheduler, the others are moved to their next start or unscheduled.
namespace campaigns {

struct MissedCampaign
{
    qint64 id = 0;
    QString name;
};

// The due campaigns, in the order the database returns them. A row whose schedule cannot be read
// is traced and left out, so it never hides the others.
std::optional<std::vector<MissedCampaign>>
findMissedSchedules(db::Connection& master, const QDateTime& now, DateOrder order, QString* error = nullptr);

// One entry of the dialog's list and whether the user ticked it.
struct MissedChoice
{
    qint64 campaignId = 0;
    bool run = false;
};

// Continue: leaves ticked campaigns due; moves each unticked repeating one to its next start by
// the repeat rule, and unschedules each unticked one-time one. Stops at the first row it cannot
// store (the rows before it keep their new schedule) and then returns false: the dialog stays open.
[[nodiscard]] bool applyMissedScheduleChoices(db::Connection& master,
                                              const std::vector<MissedChoice>& choices,
                                              const QDateTime& now,
                                              DateOrder order,
                                              QString* error = nullptr);

// frmScheduleCheckAtStartup as the start-up check sees it: shown modal with the missed campaigns;
// its Continue calls applyMissedScheduleChoices, its close box changes nothing.
class MissedScheduleDialog
{
public:
    virtual ~MissedScheduleDialog() = default;
    virtual void exec(const std::vector<MissedCampaign>& missed) = 0;
};

// The start-up check, called once after the schema upgrade and before the campaign list window
// starts its timers. Shows the dialog only when a campaign was missed; a failure is traced
// ("basPostvaneSpecific/CheckScheduleAtStartup: ...") and the start-up goes on without it.
void CheckScheduleAtStartup(const CampaignContext& context, MissedScheduleDialog& dialog);

} // namespace campaigns
