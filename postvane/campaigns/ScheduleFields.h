#pragma once

#include "platform/db/Connection.h"
#include "postvane/campaigns/ScheduleTime.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

// The logic of the schedule dialog frmSchedule: what it shows when it loads, how the time box
// reads what was typed, the warning on a start in the past and what OK stores.
namespace campaigns {

struct ScheduleFields
{
    QString caption; // "Schedule - <CampaignName>"
    QString repeatInterval; // one of repeatIntervals, or empty when none is chosen
    QString startTime; // txtStartTime
    QDate startDate; // MonthView1: the stored date, today when there is none
    QString repeatEvery; // txtRepeatEvery; "0" when runOneTimeOnly
    bool runOneTimeOnly = true; // cbRunOneTimeOnly
};

// Reads the campaign's schedule for the dialog.
std::optional<ScheduleFields> loadScheduleFields(
    db::Connection& master, qint64 campaignId, const QDate& today, DateOrder order, QString* error = nullptr);

// What the dialog says when the schedule could not be read (the reason follows); OK then refuses.
inline constexpr const char* scheduleNotLoadedText =
    "The campaign's schedule could not be read, so it cannot be changed:";

// The typed time in "HH:NN AM/PM" ("12:30PM" -> "12:30 PM", "14:05" -> "02:05 PM"), empty text
// for a box holding only blanks (no schedule), nullopt for a text that is no time.
std::optional<QString> readStartTime(const QString& typed);

// What OK says when the time box holds a text that is no time; %1 is that text.
inline constexpr const char* unreadableTimeText =
    "The time to start the campaign cannot be read: \"%1\".  Type a time such as 12:30PM or 14:05, or clear "
    "the box to cancel the schedule.";

// The repeat box's text when "Run one time only" is ticked ("0") or unticked ("1").
inline QString repeatTextForOneTime(bool ticked)
{
    return ticked ? QStringLiteral("0") : QStringLiteral("1");
}

// True when OK must ask "You have selected a date in the past...": a time is set and the chosen
// date at that time lies before now.
bool scheduleStartIsPast(const QDate& date, const QString& startTime, const QDateTime& now);

// The question OK asks for a start in the past (Yes keeps the dialog open).
inline constexpr const char* pastStartQuestion =
    "You have selected a date in the past.  This will cause the Campaign to be started immediately.  Do you want "
    "to change the date?";

// OK: stores the interval, the normalised time (empty = unscheduled), the date in the user's order
// and the number at the start of the repeat box. A time that cannot be read is refused, never
// stored as "no time".
[[nodiscard]] bool saveScheduleFields(db::Connection& master,
                                      qint64 campaignId,
                                      const QString& repeatInterval,
                                      const QString& startTime,
                                      const QDate& startDate,
                                      const QString& repeatEvery,
                                      DateOrder order,
                                      QString* error = nullptr);

} // namespace campaigns
