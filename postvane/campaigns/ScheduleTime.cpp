/*
 * Converts a campaign's schedule between its stored texts and Qt dates and times, and works out
 * when a repeating schedule starts next. Reading is forgiving: it takes 12- or 24-hour times and
 * either date order. Writing uses one form: "HH:NN AM/PM" and the user's date order without
 * leading zeros. scheduledStart joins the two stored texts into a local start that isScheduleDue
 * compares with now. NextScheduleTime gives the texts a repeat is moved to, counted from now
 * rather than from the old start.
 */
#include "postvane/campaigns/ScheduleTime.h"

#include "common/core/LeadingNumber.h"

#include <QRegularExpression>

#include <cmath>

namespace campaigns {

namespace {

std::optional<QDate> dateInOrder(int first, int second, int year, DateOrder order)
{
    // E.g. "13/5/2026" month first gives month 13, which QDate rejects, so the caller can retry
    // day first.
    const int month = order == DateOrder::MonthFirst ? first : second;
    const int day = order == DateOrder::MonthFirst ? second : first;
    const QDate date(year, month, day);
    if (!date.isValid())
        return std::nullopt;
    return date;
}

// A local date and time; a time the clocks skipped (the spring change) is taken an hour later.
QDateTime localDateTime(const QDate& date, const QTime& time)
{
    QDateTime when(date, time);
    // An invalid value here comes from a local time the clocks skip, so 02:30 on that day becomes
    // 03:30.
    if (!when.isValid())
        when = QDateTime(date, time.addSecs(3600));
    return when;
}

} // namespace

QString scheduleTimeText(const QTime& time)
{
    // Hour 0 shows as 12 AM and hour 12 as 12 PM; 14:05 gives 02:05 PM.
    const int hour12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
    return QStringLiteral("%1:%2 %3")
        .arg(hour12, 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.hour() < 12 ? QStringLiteral("AM") : QStringLiteral("PM"));
}

QString scheduleDateText(const QDate& date, DateOrder order)
{
    const int first = order == DateOrder::MonthFirst ? date.month() : date.day();
    const int second = order == DateOrder::MonthFirst ? date.day() : date.month();
    return QStringLiteral("%1/%2/%3").arg(first).arg(second).arg(date.year());
}

std::optional<QTime> parseScheduleTime(const QString& text)
{
    // An optional date ("5/14/2010 " or "2010-05-14 "), then hours, optional minutes and
    // seconds, and AM/PM; hours alone need AM/PM.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^\s*(?:\d{1,4}[/-]\d{1,2}[/-]\d{1,4}\s+)?(\d{1,2})(?::(\d{1,2}))?(?::(\d{1,2}))?\s*([AaPp][Mm])?\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    int hour = match.captured(1).toInt();
    // An optional group that took no part captures nothing, so both the capture test and the empty
    // check make the minute 0.
    const bool hasMinute = match.hasCaptured(2) && !match.captured(2).isEmpty();
    const int minute = hasMinute ? match.captured(2).toInt() : 0;
    const int second = match.hasCaptured(3) && !match.captured(3).isEmpty() ? match.captured(3).toInt() : 0;
    const QString half = match.captured(4).toUpper();
    // Without AM/PM only a 24-hour time with minutes is taken, so a bare "14" is refused. With
    // AM/PM the hour must be 1 to 12: 12 AM gives 0, 12 PM gives 12 and 2 PM gives 14.
    if (half.isEmpty()) {
        if (!hasMinute || hour > 23)
            return std::nullopt;
    } else {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        hour = hour % 12 + (half == QLatin1String("PM") ? 12 : 0);
    }
    const QTime time(hour, minute, second);
    // Minutes or seconds beyond 59, such as "10:75", fail here.
    if (!time.isValid())
        return std::nullopt;
    return time;
}

std::optional<QDate> parseScheduleDate(const QString& text, DateOrder order)
{
    static const QRegularExpression pattern(QStringLiteral(R"(^\s*(\d{1,2})/(\d{1,2})/(\d{4})\s*$)"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    const int first = match.captured(1).toInt();
    const int second = match.captured(2).toInt();
    const int year = match.captured(3).toInt();
    // An ambiguous text like "5/12/2026" keeps the given order (12 May when day first); only a
    // date that is invalid in that order is read in the other.
    if (const auto date = dateInOrder(first, second, year, order))
        return date;
    const DateOrder other = order == DateOrder::MonthFirst ? DateOrder::DayFirst : DateOrder::MonthFirst;
    return dateInOrder(first, second, year, other);
}

std::optional<QDateTime>
scheduledStart(const QString& startDate, const QString& startTime, DateOrder order, QString* error)
{
    const auto date = parseScheduleDate(startDate, order);
    const auto time = parseScheduleTime(startTime);
    if (!date || !time) {
        if (error)
            *error = QStringLiteral("The schedule \"%1 %2\" is no valid date and time").arg(startDate, startTime);
        return std::nullopt;
    }
    return localDateTime(*date, *time);
}

bool isScheduleDue(const QDateTime& start, const std::optional<QDateTime>& lastRunOn, const QDateTime& now)
{
    // A campaign last run at or after now is not due again, even when its start has passed.
    return start <= now && (!lastRunOn || *lastRunOn < now);
}

std::optional<NextStart> NextScheduleTime(const QString& startDate,
                                          const QString& startTime,
                                          int repeatEvery,
                                          const QString& repeatInterval,
                                          const QDateTime& now,
                                          DateOrder order,
                                          QString* error)
{
    const auto fail = [error](const QString& why) -> std::optional<NextStart> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    const int n = repeatEvery;
    const QString interval = repeatInterval.trimmed();
    const auto matches = [&interval](const char* name) {
        return interval.compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
    };

    // Minute repeats ignore the start time, so an unreadable one does not stop them. For the other
    // intervals a blank time means midnight.
    const bool needsStartTime = !matches("Minute(s)");
    QTime start(0, 0);
    if (needsStartTime && !startTime.trimmed().isEmpty()) {
        const auto parsed = parseScheduleTime(startTime);
        if (!parsed)
            return fail(QStringLiteral("The start time \"%1\" cannot be read").arg(startTime));
        start = *parsed;
    }

    QDateTime when;
    if (matches("Minute(s)")) {
        when = now.addSecs(qint64(n) * 60);
    } else if (matches("Hour(s)")) {
        const QDateTime later = now.addSecs(qint64(n) * 3600);
        // Keeps the start's minute on the hour reached: now 10:47, n 2 and start 09:15 give 12:15
        // today.
        when = localDateTime(later.date(), QTime(later.time().hour(), start.minute()));
    } else if (matches("Day(s)")) {
        when = localDateTime(now.date().addDays(n), start);
    } else if (matches("Week(s)")) {
        when = localDateTime(now.date().addDays(qint64(n) * 7), start);
    } else if (matches("Month(s)")) {
        const auto date = parseScheduleDate(startDate, order);
        if (!date)
            return fail(QStringLiteral("The start date \"%1\" cannot be read").arg(startDate));
        // The month is counted from today, not from the stored date; only the stored day of the
        // month is kept.
        const QDate target = now.date().addMonths(n);
        // A day the target month lacks (the 31st in a 30-day month) becomes its last day.
        const int day = std::min(date->day(), QDate(target.year(), target.month(), 1).daysInMonth());
        when = localDateTime(QDate(target.year(), target.month(), day), start);
    } else {
        // An interval the rule does not know returns empty texts, which clear the schedule when
        // stored.
        return NextStart{};
    }
    if (!when.isValid())
        return fail(QStringLiteral("The next start of this schedule is no valid date"));
    // The time text drops the seconds, and the date is written in the user's order.
    return NextStart{scheduleTimeText(when.time()), scheduleDateText(when.date(), order)};
}

int repeatEveryNumber(const QString& text)
{
    core::LeadingNumberOptions options;
    options.blanks = core::LeadingNumberOptions::Blanks::Leading;
    options.exponent = false;
    options.whole = true;
    return int(core::readLeadingNumber(text, options).value);
}

} // namespace campaigns
