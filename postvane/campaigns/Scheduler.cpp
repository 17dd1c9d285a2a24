/*
 * Runs one pass of the campaign scheduler. It reads every row with a start time, tests each one
 * for being due, and hands the first due one to RunProject after moving its schedule on.
 * readScheduledCampaigns, isCampaignDue and moveScheduleOn are the steps runScheduleTick takes, in
 * that order. A row whose texts cannot be read, or whose update fails, is traced through
 * traceTickFailure and skipped. One now is taken per tick and used for every row.
 */
#include "postvane/campaigns/Scheduler.h"

#include "common/core/Misc.h"
#include "common/core/Processes.h"
#include "common/core/Trace.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "postvane/campaigns/RunCampaign.h"

#include <cmath>

namespace campaigns {

namespace {

// Null, non-finite and out-of-int-range values give 0, which means once. Other values round to the
// nearest whole number, e.g. 2.6 gives 3.
int wholeNumber(const QVariant& value)
{
    const double number = NullTo<double>(value, 0.0);
    if (!std::isfinite(number) || std::fabs(number) > 2147483647.0)
        return 0;
    return int(std::nearbyint(number));
}

// The campaign is null when the whole read failed, so its name and start are left blank in the
// trace.
void traceTickFailure(const QString& error, const ScheduledCampaign* campaign, const NextStart& lastComputed)
{
    const QString crlf = QStringLiteral("\r\n");
    TraceLog(QStringLiteral("An error has occurred in the schedule event.") + crlf + QStringLiteral("ERROR: ") + error +
                 crlf + QStringLiteral("CAMPAIGN: ") + (campaign ? campaign->name : QString()) + crlf +
                 QStringLiteral("NEW TIME: ") + lastComputed.time + crlf + QStringLiteral("NEW DATE: ") +
                 lastComputed.date + crlf + QStringLiteral("START/END: ") +
                 (campaign ? campaign->startDate + QLatin1Char(' ') + campaign->startTime : QString()),
             true);
}

} // namespace

std::optional<std::vector<ScheduledCampaign>> readScheduledCampaigns(db::Connection& master, QString* error)
{
    // StartTime > '' picks only rows with a non-empty start time; a NULL compares as unknown and
    // is left out as well.
    db::Statement query(master,
                        QStringLiteral("SELECT CampaignID, CampaignName, StartDate, StartTime, RepeatEvery, "
                                       "RepeatInterval, LastRunOn FROM tblCampaigns WHERE StartTime > ''"));
    std::vector<ScheduledCampaign> campaigns;
    while (query.next()) {
        ScheduledCampaign campaign;
        campaign.id = query.integer(0);
        campaign.name = NullToEmpty(query.value(1));
        campaign.startDate = NullToEmpty(query.value(2));
        campaign.startTime = NullToEmpty(query.value(3));
        campaign.repeatEvery = wholeNumber(query.value(4));
        campaign.repeatInterval = NullToEmpty(query.value(5));
        campaign.lastRunOn = query.value(6);
        campaigns.push_back(std::move(campaign));
    }
    // An error after some rows drops them all, so a partial list is never acted on.
    if (query.hasError()) {
        if (error)
            *error = query.error();
        return std::nullopt;
    }
    return campaigns;
}

std::optional<bool>
isCampaignDue(const ScheduledCampaign& campaign, const QDateTime& now, DateOrder order, QString* error)
{
    const std::optional<QDateTime> start = scheduledStart(campaign.startDate, campaign.startTime, order, error);
    if (!start)
        return std::nullopt;
    std::optional<QDateTime> lastRun;
    // A Null or empty LastRunOn means never run. Any other text must parse as a date, or the row
    // is not judged.
    if (!campaign.lastRunOn.isNull() && !campaign.lastRunOn.toString().isEmpty()) {
        lastRun = db::parseDateTime(campaign.lastRunOn.toString());
        if (!lastRun) {
            if (error)
                *error = QStringLiteral("LastRunOn \"%1\" is no date").arg(campaign.lastRunOn.toString());
            return std::nullopt;
        }
    }
    return isScheduleDue(*start, lastRun, now);
}

bool moveScheduleOn(db::Connection& master,
                    const ScheduledCampaign& campaign,
                    const QDateTime& now,
                    DateOrder order,
                    NextStart* moved,
                    QString* error)
{
    // Only a positive count repeats; 0 or a negative count clears the schedule.
    if (campaign.repeatEvery > 0) {
        const std::optional<NextStart> next = NextScheduleTime(
            campaign.startDate, campaign.startTime, campaign.repeatEvery, campaign.repeatInterval, now, order, error);
        if (!next)
            return false;
        // Set before the UPDATE, so a failed write still reports the start it tried to store.
        if (moved)
            *moved = *next;
        return db::execute(master,
                           QStringLiteral("UPDATE tblCampaigns SET StartTime = ?, StartDate = ? WHERE CampaignID = ?"),
                           {next->time, next->date, campaign.id},
                           error);
    }
    if (moved)
        *moved = NextStart{};
    return db::execute(
        master, QStringLiteral("UPDATE tblCampaigns SET StartTime = '' WHERE CampaignID = ?"), {campaign.id}, error);
}

ScheduleTickResult runScheduleTick(const CampaignContext& context, UserPrompts& prompts)
{
    ScheduleTickResult result;
    // A running sender stops the tick before any database read.
    if (IsEXEInTaskList(context.dataPath) > 0) {
        result.outcome = ScheduleTickResult::Outcome::SenderRunning;
        return result;
    }
    TraceLog(QStringLiteral("Checking to see if a campaign is scheduled to run"), false);

    QString error;
    NextStart lastComputed;
    const auto campaigns = readScheduledCampaigns(context.master, &error);
    if (!campaigns) {
        traceTickFailure(error, nullptr, lastComputed);
        // A failed read is traced and leaves the outcome as NothingDue.
        return result;
    }
    const QDateTime now = context.currentTime();
    for (const ScheduledCampaign& campaign : *campaigns) {
        const std::optional<bool> due = isCampaignDue(campaign, now, context.dateOrder, &error);
        if (!due) {
            traceTickFailure(error, &campaign, lastComputed);
            continue;
        }
        if (!*due)
            continue;
        // Moved or cleared before the start, so a start RunProject refuses is not retried.
        if (!moveScheduleOn(context.master, campaign, now, context.dateOrder, &lastComputed, &error)) {
            traceTickFailure(error, &campaign, lastComputed);
            continue;
        }
        // Started is reported whether or not RunProject starts the sender; senderStarted tells
        // which. The tick ends after this one campaign.
        result.outcome = ScheduleTickResult::Outcome::Started;
        result.campaignId = campaign.id;
        result.senderStarted = RunProject(campaign.id, context, prompts);
        return result;
    }
    return result;
}

} // namespace campaigns
