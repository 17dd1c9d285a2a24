#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

// The stored form of a campaign's schedule and the repeat rule. tblCampaigns keeps the schedule as
// text: StartTime "HH:NN AM/PM" (empty = not scheduled), StartDate "M/D/YYYY" or "D/M/YYYY" by the
// user's date order, RepeatEvery (0 = once) and RepeatInterval.
namespace campaigns {

// The user's date order: month first ("12/5/2026") or day first ("5/12/2026").
enum class DateOrder
{
    MonthFirst = 0,
    DayFirst = 1,
};

// The texts of RepeatInterval, in the order the schedule dialog offers them.
inline constexpr const char* repeatIntervals[] = {"Minute(s)", "Hour(s)", "Day(s)", "Week(s)", "Month(s)"};

// "02:30 PM", "12:00 AM" (seconds dropped).
QString scheduleTimeText(const QTime& time);
// "12/5/2026" (month first) or "5/12/2026" (day first); no leading zeros.
QString scheduleDateText(const QDate& date, DateOrder order);

// Reads a time typed or stored: 12-hour with AM/PM ("12:30PM", "2 PM", "02:30:15 pm") or 24-hour
// ("14:05"); a date before the time is allowed and ignored. nullopt when it is no time.
std::optional<QTime> parseScheduleTime(const QString& text);
// Reads a stored date in the given order; a text that is no valid date in that order is read in
// the other. One or two digits for day and month, a four-digit year.
std::optional<QDate> parseScheduleDate(const QString& text, DateOrder order);
// StartDate and StartTime read together; nullopt (with the reason) when either cannot be read.
std::optional<QDateTime>
scheduledStart(const QString& startDate, const QString& startTime, DateOrder order, QString* error = nullptr);

// The due test of the scheduler and of the start-up check: the start has come and the campaign
// has not run since now.
bool isScheduleDue(const QDateTime& start, const std::optional<QDateTime>& lastRunOn, const QDateTime& now);

// The texts a repeating schedule is moved to. Both empty for an interval the rule does not know:
// the schedule is then cleared.
struct NextStart
{
    QString time;
    QString date;
};

// The next start of a repeating schedule, counted from now. A "Month(s)" repeat on a day that the
// target month lacks moves to that month's last day. nullopt (with the reason) when a stored text
// the interval needs cannot be read.
std::optional<NextStart> NextScheduleTime(const QString& startDate,
                                          const QString& startTime,
                                          int repeatEvery,
                                          const QString& repeatInterval,
                                          const QDateTime& now,
                                          DateOrder order,
                                          QString* error = nullptr);

// The number the "repeat every" box begins with: blanks skipped, an optional sign,
// digits with an optional fraction rounded to the nearest whole number; 0 when there is none.
int repeatEveryNumber(const QString& text);

} // namespace campaigns
