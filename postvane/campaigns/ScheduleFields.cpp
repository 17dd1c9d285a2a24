/*
 * Moves a campaign's schedule between its tblCampaigns row and the schedule dialog's fields.
 * loadScheduleFields turns the stored texts into what the boxes show. readStartTime and
 * scheduleStartIsPast check the typed time before OK. saveScheduleFields writes the boxes back and
 * refuses a time that cannot be read. The stored texts are read and written through the
 * ScheduleTime helpers, so the dialog and the scheduler agree on their form.
 */
#include "postvane/campaigns/ScheduleFields.h"

#include "common/core/Misc.h"
#include "platform/db/Statement.h"

namespace campaigns {

std::optional<ScheduleFields>
loadScheduleFields(db::Connection& master, qint64 campaignId, const QDate& today, DateOrder order, QString* error)
{
    db::Statement row(master,
                      QStringLiteral("SELECT CampaignName, RepeatInterval, StartTime, StartDate, RepeatEvery "
                                     "FROM tblCampaigns WHERE CampaignID = ?"));
    row.bind(1, campaignId);
    // A missing row and a failed query both end here. The query's own error is used when there is
    // one; otherwise the campaign is reported as not existing.
    if (!row.next()) {
        if (error)
            *error = row.hasError() ? row.error() : QStringLiteral("Campaign %1 does not exist").arg(campaignId);
        return std::nullopt;
    }
    ScheduleFields fields;
    fields.caption = QStringLiteral("Schedule - ") + NullToEmpty(row.value(0));
    fields.repeatInterval = NullToEmpty(row.value(1));
    fields.startTime = NullToEmpty(row.value(2));
    // A stored date that cannot be read in either order falls back to today.
    fields.startDate = parseScheduleDate(NullToEmpty(row.value(3)), order).value_or(today);
    fields.repeatEvery = NullToEmpty(row.value(4));
    // Any count that is not positive means once, so "0", "" and "-2" all tick the box and show
    // "0".
    fields.runOneTimeOnly = repeatEveryNumber(fields.repeatEvery) <= 0;
    if (fields.runOneTimeOnly)
        fields.repeatEvery = repeatTextForOneTime(true);
    return fields;
}

std::optional<QString> readStartTime(const QString& typed)
{
    // Blanks alone mean no schedule, so they become empty text rather than a failed read.
    if (typed.trimmed().isEmpty())
        return QString();
    const std::optional<QTime> time = parseScheduleTime(typed);
    if (!time)
        return std::nullopt;
    return scheduleTimeText(*time);
}

bool scheduleStartIsPast(const QDate& date, const QString& startTime, const QDateTime& now)
{
    // Read as the scheduler reads it, so a time the clocks skip is no start in the past.
    const std::optional<QDateTime> start =
        scheduledStart(scheduleDateText(date, DateOrder::MonthFirst), startTime, DateOrder::MonthFirst);
    return start && *start < now;
}

bool saveScheduleFields(db::Connection& master,
                        qint64 campaignId,
                        const QString& repeatInterval,
                        const QString& startTime,
                        const QDate& startDate,
                        const QString& repeatEvery,
                        DateOrder order,
                        QString* error)
{
    const std::optional<QString> time = readStartTime(startTime);
    if (!time) {
        if (error)
            *error = QString::fromUtf8(unreadableTimeText).arg(startTime);
        return false;
    }
    // The repeat box is stored as its leading number, so "3" stores 3. The date is written in the
    // user's order, e.g. 14 May 2010 as "14/5/2010" day first.
    return db::execute(
        master,
        QStringLiteral("UPDATE tblCampaigns SET RepeatInterval = ?, StartTime = ?, StartDate = ?, "
                       "RepeatEvery = ? WHERE CampaignID = ?"),
        {repeatInterval, *time, scheduleDateText(startDate, order), repeatEveryNumber(repeatEvery), campaignId},
        error);
}

} // namespace campaigns
