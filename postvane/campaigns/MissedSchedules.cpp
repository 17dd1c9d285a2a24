/*
 * Finds scheduled campaigns whose start passed while the program was closed, and carries out the
 * user's choice about them. CheckScheduleAtStartup gets the due list from findMissedSchedules and
 * shows the dialog only when that list is not empty. The dialog's Continue then calls
 * applyMissedScheduleChoices, which rereads each unticked campaign and lets moveScheduleOn store
 * its next start.
 */
#include "postvane/campaigns/MissedSchedules.h"

#include "common/core/Misc.h"
#include "common/core/Trace.h"
#include "platform/db/Statement.h"
#include "postvane/campaigns/Scheduler.h"

#include <cmath>

namespace campaigns {

std::optional<std::vector<MissedCampaign>>
findMissedSchedules(db::Connection& master, const QDateTime& now, DateOrder order, QString* error)
{
    // A failed read of the schedules ends the search with nullopt; a single schedule that cannot
    // be judged below only skips itself.
    const auto campaigns = readScheduledCampaigns(master, error);
    if (!campaigns)
        return std::nullopt;
    std::vector<MissedCampaign> missed;
    for (const ScheduledCampaign& campaign : *campaigns) {
        QString why;
        const std::optional<bool> due = isCampaignDue(campaign, now, order, &why);
        if (!due) {
            TraceLog(QStringLiteral("basPostvaneSpecific/CheckScheduleAtStartup: ") + campaign.name +
                         QStringLiteral(": ") + why,
                     true);
            continue;
        }
        if (*due)
            missed.push_back({campaign.id, campaign.name});
    }
    return missed;
}

bool applyMissedScheduleChoices(db::Connection& master,
                                const std::vector<MissedChoice>& choices,
                                const QDateTime& now,
                                DateOrder order,
                                QString* error)
{
    for (const MissedChoice& choice : choices) {
        // Ticked campaigns stay as they are, so the scheduler still finds them due.
        if (choice.run)
            continue;
        ScheduledCampaign campaign;
        {
            db::Statement row(master,
                              QStringLiteral("SELECT CampaignID, CampaignName, StartDate, StartTime, RepeatEvery, "
                                             "RepeatInterval FROM tblCampaigns WHERE CampaignID = ?"));
            row.bind(1, choice.campaignId);
            // Only a database error stops the loop; no row without an error means the campaign is
            // gone.
            if (!row.next()) {
                if (row.hasError()) {
                    if (error)
                        *error = row.error();
                    return false;
                }
                continue; // deleted meanwhile: nothing to move
            }
            campaign.id = row.integer(0);
            campaign.name = NullToEmpty(row.value(1));
            campaign.startDate = NullToEmpty(row.value(2));
            campaign.startTime = NullToEmpty(row.value(3));
            const double repeat = NullTo<double>(row.value(4), 0.0);
            // A value outside int range or not finite becomes 0; others round to a whole number,
            // so 2.6 gives 3.
            campaign.repeatEvery =
                std::isfinite(repeat) && std::fabs(repeat) < 2147483647.0 ? int(std::nearbyint(repeat)) : 0;
            campaign.repeatInterval = NullToEmpty(row.value(5));
        }
        // The braces above closed the statement before this call on the same connection.
        if (!moveScheduleOn(master, campaign, now, order, nullptr, error))
            return false;
    }
    return true;
}

void CheckScheduleAtStartup(const CampaignContext& context, MissedScheduleDialog& dialog)
{
    QString error;
    const auto missed = findMissedSchedules(context.master, context.currentTime(), context.dateOrder, &error);
    if (!missed) {
        TraceLog(QStringLiteral("basPostvaneSpecific/CheckScheduleAtStartup: ") + error, true);
        return;
    }
    if (!missed->empty())
        dialog.exec(*missed);
}

} // namespace campaigns
