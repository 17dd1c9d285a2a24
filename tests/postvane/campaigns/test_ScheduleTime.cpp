/*
 * Checks the campaign schedule-time helpers. NextScheduleTime moves a stored start date and time
 * on by a repeat interval, counted from a given now, and returns them as display texts. The
 * smaller helpers read and write time, date and repeat-box texts and decide whether a schedule is
 * due. The table test feeds each case through NextScheduleTime with its own clock and date order,
 * then compares the returned time and date texts with the expected ones. Failed reads must return
 * no value and fill the error text. The last test changes the process time zone.
 */
#include "postvane/campaigns/ScheduleFields.h"
#include "postvane/campaigns/ScheduleTime.h"

#include <QFile>

#include <ctime>
#include <gtest/gtest.h>

using campaigns::DateOrder;

namespace {

// One row of the NextScheduleTime table. what names the case in the trace and now is the clock
// passed in. The start and repeat fields are the stored texts, and newTime and newDate are the
// texts expected back. Both empty means the call succeeds but clears the schedule.
struct NextCase
{
    const char* what;
    QDateTime now;
    const char* startDate;
    const char* startTime;
    int repeatEvery;
    const char* interval;
    DateOrder order;
    const char* newTime;
    const char* newDate;
};

// Builds a local date-time from parts, with seconds defaulting to 0, so each case names its clock
// in one call.
QDateTime at(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s));
}

} // namespace

// Worked example from the first row: now is 11:50:10 PM on 3/10/2026, the start is 11:50 PM,
// repeating every 30 minutes. The next start is 12:20 AM and the date rolls to 3/11/2026. The row
// started on 3/1 shows that days are counted from now's date, giving 3/11 and not 3/2. The
// month-end rows expect the day to be clamped: 1/31 plus one month gives 2/28, or 2/29 in 2028.
TEST(NextScheduleTime, movesEachIntervalFromNow)
{
    // Short aliases keep each table row on one line.
    constexpr DateOrder md = DateOrder::MonthFirst;
    constexpr DateOrder dm = DateOrder::DayFirst;
    // clang-format off
    const NextCase cases[] = {
        {"minutes past midnight", at(2026, 3, 10, 23, 50, 10), "3/10/2026", "11:50 PM", 30, "Minute(s)", md, "12:20 AM", "3/11/2026"},
        {"hours keep the start minute", at(2026, 3, 10, 9, 15, 20), "3/10/2026", "09:15 AM", 2, "Hour(s)", md, "11:15 AM", "3/10/2026"},
        {"hours past midnight", at(2026, 3, 10, 23, 40), "3/10/2026", "11:05 PM", 1, "Hour(s)", md, "12:05 AM", "3/11/2026"},
        {"days keep the start time", at(2026, 3, 10, 9, 0, 40), "3/10/2026", "09:00 AM", 1, "Day(s)", md, "09:00 AM", "3/11/2026"},
        {"days count from now, not from the old start", at(2026, 3, 10, 10, 30), "3/1/2026", "08:00 AM", 1, "Day(s)", md, "08:00 AM", "3/11/2026"},
        {"weeks", at(2026, 3, 10, 9, 0), "3/10/2026", "09:00 AM", 2, "Week(s)", md, "09:00 AM", "3/24/2026"},
        {"months take the start day", at(2026, 1, 20, 22, 0), "1/15/2026", "07:45 PM", 1, "Month(s)", md, "07:45 PM", "2/15/2026"},
        {"month end into February", at(2026, 1, 31, 9, 0), "1/31/2026", "09:00 AM", 1, "Month(s)", md, "09:00 AM", "2/28/2026"},
        {"month end into a leap February", at(2028, 1, 31, 9, 0), "1/31/2028", "09:00 AM", 1, "Month(s)", md, "09:00 AM", "2/29/2028"},
        {"month end into a 30-day month", at(2026, 3, 31, 9, 0), "3/31/2026", "09:00 AM", 1, "Month(s)", md, "09:00 AM", "4/30/2026"},
        {"months over the year end", at(2026, 12, 5, 9, 0), "12/5/2026", "09:00 AM", 1, "Month(s)", md, "09:00 AM", "1/5/2027"},
        {"days over the year end", at(2026, 12, 31, 23, 0), "12/31/2026", "11:00 PM", 1, "Day(s)", md, "11:00 PM", "1/1/2027"},
        {"day first: days", at(2026, 12, 4, 9, 0), "4/12/2026", "09:00 AM", 1, "Day(s)", dm, "09:00 AM", "5/12/2026"},
        {"day first: months", at(2026, 1, 20, 9, 0), "15/1/2026", "09:00 AM", 1, "Month(s)", dm, "09:00 AM", "15/2/2026"},
        {"a date invalid in the user's order is read in the other", at(2026, 1, 26, 9, 0), "25/1/2026", "09:00 AM", 1, "Month(s)", md, "09:00 AM", "2/25/2026"},
        {"an empty start time is midnight", at(2026, 3, 10, 9, 0), "3/10/2026", "", 1, "Day(s)", md, "12:00 AM", "3/11/2026"},
        {"noon", at(2026, 3, 10, 13, 0), "3/10/2026", "12:00 PM", 1, "Day(s)", md, "12:00 PM", "3/11/2026"},
        {"a 24-hour start time", at(2026, 3, 10, 15, 0), "3/10/2026", "14:05", 3, "Day(s)", md, "02:05 PM", "3/13/2026"},
        {"no interval clears", at(2026, 3, 10, 9, 0), "3/10/2026", "09:00 AM", 1, "", md, "", ""},
        {"an unknown interval clears", at(2026, 3, 10, 9, 0), "3/10/2026", "09:00 AM", 1, "Year(s)", md, "", ""},
    };
    // clang-format on
    for (const NextCase& c : cases) {
        // All cases share one loop, so this tags any failure with the case name.
        SCOPED_TRACE(c.what);
        QString error;
        const auto next = campaigns::NextScheduleTime(QString::fromUtf8(c.startDate),
                                                      QString::fromUtf8(c.startTime),
                                                      c.repeatEvery,
                                                      QString::fromUtf8(c.interval),
                                                      c.now,
                                                      c.order,
                                                      &error);
        // ASSERT stops the whole test here, printing the error text, because next is dereferenced
        // on the following lines.
        ASSERT_TRUE(next.has_value()) << error.toStdString();
        EXPECT_EQ(next->time.toStdString(), c.newTime);
        EXPECT_EQ(next->date.toStdString(), c.newDate);
    }
}

// An empty start date, and a start time of "soon", must each make NextScheduleTime return no
// value. Only the first call's error text is checked.
TEST(NextScheduleTime, refusesTextsItCannotRead)
{
    QString error;
    EXPECT_FALSE(campaigns::NextScheduleTime(
        "", "09:00 AM", 1, "Month(s)", at(2026, 1, 1, 9, 0), DateOrder::MonthFirst, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(campaigns::NextScheduleTime(
        "1/1/2026", "soon", 1, "Day(s)", at(2026, 1, 1, 9, 0), DateOrder::MonthFirst, &error));
}

// An invalid QTime marks a text that must be refused. Accepted forms include 12-hour text with or
// without a space and in either case, 24-hour text, an hour with only AM or PM, seconds, and a
// date before the time. Refused forms include an hour past 23, 13 with PM, a bare number, a word
// and an empty text.
TEST(ScheduleText, readsAndWritesTimes)
{
    const std::pair<const char*, QTime> cases[] = {
        {"12:30PM", QTime(12, 30)},
        {"12:30 pm", QTime(12, 30)},
        {"14:05", QTime(14, 5)},
        {"2 PM", QTime(14, 0)},
        {"12:00 AM", QTime(0, 0)},
        {"02:30:15 PM", QTime(14, 30, 15)},
        {"5/14/2010 08:30 AM", QTime(8, 30)},
        {"25:00", QTime()},
        {"13:00 PM", QTime()},
        {"9", QTime()},
        {"noon", QTime()},
        {"", QTime()},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = campaigns::parseScheduleTime(QString::fromUtf8(text));
        // Presence must match validity, so a wrong acceptance and a wrong refusal both fail; the
        // value is compared only when both sides hold one.
        EXPECT_EQ(parsed.has_value(), expected.isValid());
        if (parsed && expected.isValid()) {
            EXPECT_EQ(*parsed, expected);
        }
    }
    // Midnight is written as 12:00 AM, and seconds are dropped rather than rounded: 14:30:59 gives
    // 02:30 PM.
    EXPECT_EQ(campaigns::scheduleTimeText(QTime(0, 0)), "12:00 AM");
    EXPECT_EQ(campaigns::scheduleTimeText(QTime(14, 30, 59)), "02:30 PM");
    // 5 December 2026 is written without leading zeros in either order.
    EXPECT_EQ(campaigns::scheduleDateText(QDate(2026, 12, 5), DateOrder::DayFirst), "5/12/2026");
    EXPECT_EQ(campaigns::scheduleDateText(QDate(2026, 12, 5), DateOrder::MonthFirst), "12/5/2026");
}

// repeatEveryNumber skips leading spaces, keeps a sign, ignores trailing text and gives 0 when no
// number leads. A fraction is rounded, not cut: 1.6 gives 2.
TEST(ScheduleText, readsTheRepeatBoxAsItsLeadingNumber)
{
    const std::pair<const char*, int> cases[] = {
        {"3", 3},
        {" 12x", 12},
        {"-2", -2},
        {"abc", 0},
        {"", 0},
        {"1.6", 2},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(campaigns::repeatEveryNumber(QString::fromUtf8(text)), expected);
    }
}

// Read from these four calls: a schedule is due when its start is at or before now and there is
// either no last run or one strictly before now. A run one second before now leaves it due; a run
// exactly at now does not.
TEST(ScheduleText, dueTestNeedsTheStartAndNoRunSinceNow)
{
    const QDateTime now = at(2026, 3, 10, 14, 30);
    EXPECT_TRUE(campaigns::isScheduleDue(now, std::nullopt, now));
    EXPECT_FALSE(campaigns::isScheduleDue(now.addSecs(60), std::nullopt, now));
    EXPECT_TRUE(campaigns::isScheduleDue(now.addDays(-1), now.addSecs(-1), now));
    EXPECT_FALSE(campaigns::isScheduleDue(now.addDays(-1), now, now));
}

// On 29 March 2026 in this zone, 02:30 AM does not exist. The daily step from 3/28 is expected to
// land at 03:30 AM, one hour later, and scheduledStart must still give a valid date-time for the
// skipped text.
TEST(NextScheduleTime, takesATimeTheClocksSkippedAnHourLater)
{
    // Without this zone file, setting TZ would not put the test in a zone with the skipped hour,
    // so the test is skipped instead.
    if (!QFile::exists(QStringLiteral("/usr/share/zoneinfo/Europe/Berlin")))
        GTEST_SKIP() << "no time zone data";
    // Each test runs in a process of its own, so the zone is this test's alone.
    qputenv("TZ", "Europe/Berlin");
    // tzset makes the C library re-read TZ, so local-time conversions use the new zone from here
    // on.
    tzset();
    // 29 March 2026: the clocks go from 02:00 to 03:00.
    QString error;
    const auto next = campaigns::NextScheduleTime(
        "3/28/2026", "02:30 AM", 1, "Day(s)", at(2026, 3, 28, 9, 0), DateOrder::MonthFirst, &error);
    ASSERT_TRUE(next.has_value()) << error.toStdString();
    EXPECT_EQ(next->time, "03:30 AM");
    EXPECT_EQ(next->date, "3/29/2026");
    const auto start = campaigns::scheduledStart("3/29/2026", "02:30 AM", DateOrder::MonthFirst);
    ASSERT_TRUE(start.has_value());
    EXPECT_TRUE(start->isValid());
    // Nor does the schedule dialog take that start for one in the past.
    EXPECT_FALSE(campaigns::scheduleStartIsPast(QDate(2026, 3, 29), "02:30 AM", at(2026, 3, 28, 9, 0)));
}
