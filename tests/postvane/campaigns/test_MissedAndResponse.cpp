/*
 * Tests the startup check for missed schedules, the timed and menu start of the response mailbox
 * reader, the loading and saving of schedule fields, and the timer pause guard. The tests set the
 * fixture's clock, configuration rows and fake launcher, then check the campaigns reported, the
 * launch requests and the stored columns. A running reader is imitated by holding the "Mailsift"
 * window title with proc::holdTitle for the length of a scope. RecordingDialog replaces the
 * missed-schedule dialog, counting how often it is shown and keeping the names from the last call.
 */
#include "CampaignFixture.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/MissedSchedules.h"
#include "postvane/campaigns/ResponseCheck.h"
#include "postvane/campaigns/ScheduleFields.h"
#include "postvane/campaigns/TimerPause.h"

#include <stdexcept>

using campaigns::MessageAnswer;
using campaigns::MessageIcon;

namespace {

class RecordingDialog : public campaigns::MissedScheduleDialog
{
public:
    // Each call replaces the names, so names holds only the latest list while shown counts every
    // call.
    void exec(const std::vector<campaigns::MissedCampaign>& missed) override
    {
        ++shown;
        names.clear();
        for (const auto& m : missed)
            names << m.name;
    }
    int shown = 0;
    QStringList names;
};

} // namespace

using MissedSchedules = CampaignTest;

TEST_F(MissedSchedules, listsOnlyCampaignsWhoseStartHasPassed)
{
    // The clock is 10:30 on 3/10/2026; each campaign below falls on one side of it.
    clock = QDateTime(QDate(2026, 3, 10), QTime(10, 30));
    const qint64 yesterday = addCampaign("Yesterday");
    const qint64 later = addCampaign("Later today");
    const qint64 ran = addCampaign("Ran since");
    const qint64 broken = addCampaign("Broken");
    const qint64 daily = addCampaign("Daily");
    addCampaign("Unscheduled");
    schedule(yesterday, "3/9/2026", "02:00 PM");
    schedule(later, "3/10/2026", "11:00 AM");
    schedule(ran, "3/9/2026", "02:00 PM");
    // A run at 10:30 today, after the 2:00 PM start of yesterday, means the schedule was not
    // missed.
    sql("UPDATE tblCampaigns SET LastRunOn = '2026-03-10 10:30:00' WHERE CampaignID = ?", {ran});
    // An unreadable date must be logged to the trace and skipped, not stop the check.
    schedule(broken, "never", "02:00 PM");
    // Daily from 3/8 08:00 is past and repeats, so it is listed.
    schedule(daily, "3/8/2026", "08:00 AM", 1, "Day(s)");

    RecordingDialog dialog;
    campaigns::CheckScheduleAtStartup(*context, dialog);
    EXPECT_EQ(dialog.shown, 1);
    EXPECT_EQ(dialog.names, (QStringList{"Yesterday", "Daily"})) << "a bad row hides none of the others";
    EXPECT_TRUE(traceText().contains("basPostvaneSpecific/CheckScheduleAtStartup: Broken"));

    // Continue with the first ticked: it stays due; the daily one moves to tomorrow 08:00 AM.
    QString error;
    // Yesterday is ticked to continue and keeps its start; daily is not ticked, so it moves to the
    // next 08:00 after the clock, which is 3/11/2026.
    ASSERT_TRUE(campaigns::applyMissedScheduleChoices(
        master, {{yesterday, true}, {daily, false}}, clock, campaigns::DateOrder::MonthFirst, &error))
        << error.toStdString();
    EXPECT_EQ(column(yesterday, "StartTime"), "02:00 PM");
    EXPECT_EQ(column(daily, "StartTime"), "08:00 AM");
    EXPECT_EQ(column(daily, "StartDate"), "3/11/2026");

    // Nothing ticked: a one-time schedule is cleared, its date kept.
    ASSERT_TRUE(campaigns::applyMissedScheduleChoices(
        master, {{yesterday, false}}, clock, campaigns::DateOrder::MonthFirst, &error));
    EXPECT_EQ(column(yesterday, "StartTime"), "");
    EXPECT_EQ(column(yesterday, "StartDate"), "3/9/2026");
}

TEST_F(MissedSchedules, showsNoDialogWhenNothingWasMissed)
{
    const qint64 id = addCampaign("Tomorrow");
    schedule(id, "3/11/2026", "08:00 AM");
    RecordingDialog dialog;
    campaigns::CheckScheduleAtStartup(*context, dialog);
    EXPECT_EQ(dialog.shown, 0);
}

class ResponseCheckTest : public CampaignTest
{
protected:
    void SetUp() override
    {
        CampaignTest::SetUp();
        // The base setup may already have failed fatally, so the configuration update is skipped
        // rather than run on a broken fixture.
        if (HasFatalFailure())
            return;
        // Bounce checking on with a five-minute cycle: the reader is due after more than 300
        // seconds.
        sql("UPDATE tblConfiguration SET EnableBouncedEmail = -1, POPCycleMinutes = 5");
    }
    void advance(int seconds) { clock = clock.addSecs(seconds); }
};

TEST_F(ResponseCheckTest, startsTheReaderOnceACycleHasPassed)
{
    campaigns::ResponseCheck check;
    EXPECT_FALSE(check.tick(*context)) << "the first tick only notes the time";
    ASSERT_TRUE(check.lastResponseCheck().has_value());
    const QDateTime first = *check.lastResponseCheck();

    advance(300);
    // 300 seconds equals the cycle, and the check needs strictly more.
    EXPECT_FALSE(check.tick(*context)) << "exactly one cycle later is not yet more than a cycle";
    EXPECT_EQ(*check.lastResponseCheck(), first);

    advance(1);
    EXPECT_TRUE(check.tick(*context));
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].program, programFolder + "/mailsift");
    EXPECT_TRUE(launcher.requests[0].arguments.isEmpty()) << "no D outside debug mode";
    EXPECT_FALSE(launcher.requests[0].idlePriority);
    EXPECT_EQ(*check.lastResponseCheck(), clock);

    // A reader still running is not started again, and the next try is a full cycle later.
    {
        // While the title is held the reader counts as running: the tick does not launch, but it
        // still restarts the wait from the current clock.
        auto running = proc::holdTitle(dataPath, QStringLiteral("Mailsift"));
        ASSERT_TRUE(running.has_value());
        advance(301);
        EXPECT_FALSE(check.tick(*context));
        EXPECT_EQ(*check.lastResponseCheck(), clock);
    }
    // 60 + 241 = 301 seconds after that reset, one second over the cycle, so the second tick
    // launches.
    advance(60);
    EXPECT_FALSE(check.tick(*context));
    advance(241);
    context->debugMode = true;
    EXPECT_TRUE(check.tick(*context));
    // In debug mode the reader is started with the single argument "D".
    EXPECT_EQ(launcher.requests.back().arguments, QStringList{"D"});
}

TEST_F(ResponseCheckTest, readsTheCycleAndTheSwitches)
{
    // A missing value gives 5 minutes, values above 15 are capped at 15 (40 becomes 15), and 15,
    // 1, 0 and negatives pass through unchanged.
    const std::pair<QVariant, int> cycles[] = {{QVariant(), 5}, {40, 15}, {15, 15}, {0, 0}, {-3, -3}, {1, 1}};
    for (const auto& [stored, minutes] : cycles) {
        SCOPED_TRACE(stored.toString().toStdString());
        EXPECT_EQ(campaigns::responseCycleMinutes(stored), minutes);
    }

    // Both switches off: the timer never starts the reader; on again, the old time counts.
    sql("UPDATE tblConfiguration SET EnableBouncedEmail = 0, EnableUnsubscribeEmail = 0, POPCycleMinutes = 0");
    campaigns::ResponseCheck check;
    EXPECT_FALSE(check.tick(*context));
    advance(3600);
    EXPECT_FALSE(check.tick(*context));
    EXPECT_TRUE(launcher.requests.empty());
    sql("UPDATE tblConfiguration SET EnableUnsubscribeEmail = 1");
    advance(1);
    // The last check time from the first tick is kept while both switches are off; with a cycle of
    // 0, the elapsed 3601 seconds is enough once a switch is on again.
    EXPECT_TRUE(check.tick(*context)) << "a cycle of 0 starts the reader at every later tick";
}

TEST_F(ResponseCheckTest, theMenuCommandAlwaysShowsTheReader)
{
    // The menu command always passes "D" so the reader is visible, whatever the debug setting.
    EXPECT_TRUE(campaigns::checkResponseMailboxNow(*context, prompts));
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].arguments, QStringList{"D"});

    {
        auto running = proc::holdTitle(dataPath, QStringLiteral("Mailsift"));
        ASSERT_TRUE(running.has_value());
        EXPECT_FALSE(campaigns::checkResponseMailboxNow(*context, prompts));
        EXPECT_TRUE(prompts.asked.empty()) << "a running reader ends the command without a message";
    }

    // With both switches off the command refuses with an information message and launches nothing.
    sql("UPDATE tblConfiguration SET EnableBouncedEmail = 0, EnableUnsubscribeEmail = 0");
    prompts.answer(MessageAnswer::Ok);
    EXPECT_FALSE(campaigns::checkResponseMailboxNow(*context, prompts));
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              "You must enable bounce and/or unsubscribe email checking before using this feature.");
    EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Information);
    EXPECT_EQ(prompts.asked[0].title, "");

    sql("UPDATE tblConfiguration SET EnableBouncedEmail = -1");
    // A failed launch result makes the command report the launcher's error, prefixed with the
    // handler's name.
    launcher.result = proc::LaunchResult{false, 0, 2, QStringLiteral("No such file or directory")};
    prompts.answer(MessageAnswer::Ok);
    EXPECT_FALSE(campaigns::checkResponseMailboxNow(*context, prompts));
    EXPECT_TRUE(prompts.asked.back().text.startsWith("menuCheckPOPs_click: "));
}

using ScheduleFields = CampaignTest;

TEST_F(ScheduleFields, loadsNormalisesAndStoresTheSchedule)
{
    const qint64 id = addCampaign("Spring");
    QString error;
    // DayFirst and a given today let the test check the date fallback and the day-first storage
    // format.
    auto fields = campaigns::loadScheduleFields(master, id, QDate(2026, 3, 10), campaigns::DateOrder::DayFirst, &error);
    ASSERT_TRUE(fields.has_value()) << error.toStdString();
    EXPECT_EQ(fields->caption, "Schedule - Spring");
    EXPECT_EQ(fields->startDate, QDate(2026, 3, 10)) << "no date stored: today";
    EXPECT_TRUE(fields->runOneTimeOnly);
    EXPECT_EQ(fields->repeatEvery, "0");

    // Times are normalised to "hh:mm AP": 14:05 becomes 02:05 PM, blanks mean no schedule, and
    // unreadable text gives nullopt rather than empty.
    EXPECT_EQ(campaigns::readStartTime("12:30PM"), "12:30 PM");
    EXPECT_EQ(campaigns::readStartTime("14:05"), "02:05 PM");
    EXPECT_EQ(campaigns::readStartTime("  "), "") << "a cleared box: no schedule";
    EXPECT_EQ(campaigns::readStartTime("later"), std::nullopt) << "no time, and no \"no time\" either";
    // Compared with the fixture's clock, a 2:00 PM start on 3/10 is past, one on 3/11 is not, and
    // an empty time never counts as past.
    EXPECT_TRUE(campaigns::scheduleStartIsPast(QDate(2026, 3, 10), "02:00 PM", clock));
    EXPECT_FALSE(campaigns::scheduleStartIsPast(QDate(2026, 3, 10), "", clock)) << "no time, no warning";
    EXPECT_FALSE(campaigns::scheduleStartIsPast(QDate(2026, 3, 11), "02:00 PM", clock));

    // Saving normalises each part: "14:05" is stored as 02:05 PM, 5 December is written day first
    // as 5/12/2026, and "2x" is stored as 2.
    ASSERT_TRUE(campaigns::saveScheduleFields(
        master, id, "Week(s)", "14:05", QDate(2026, 12, 5), "2x", campaigns::DateOrder::DayFirst, &error))
        << error.toStdString();
    EXPECT_EQ(column(id, "StartTime"), "02:05 PM");
    EXPECT_EQ(column(id, "StartDate"), "5/12/2026");
    EXPECT_EQ(column(id, "RepeatEvery"), "2");
    EXPECT_EQ(column(id, "RepeatInterval"), "Week(s)");

    fields = campaigns::loadScheduleFields(master, id, QDate(2026, 3, 10), campaigns::DateOrder::DayFirst, &error);
    ASSERT_TRUE(fields.has_value());
    EXPECT_EQ(fields->startDate, QDate(2026, 12, 5));
    EXPECT_FALSE(fields->runOneTimeOnly);
    EXPECT_EQ(fields->repeatEvery, "2");
    EXPECT_EQ(fields->repeatInterval, "Week(s)");
    EXPECT_EQ(fields->startTime, "02:05 PM");

    // A negative repeat is a one-time schedule.
    ASSERT_TRUE(campaigns::saveScheduleFields(
        master, id, "", "", QDate(2026, 12, 5), "-1", campaigns::DateOrder::DayFirst, &error));
    EXPECT_EQ(column(id, "StartTime"), "") << "an empty time unschedules";
    fields = campaigns::loadScheduleFields(master, id, QDate(2026, 3, 10), campaigns::DateOrder::DayFirst, &error);
    ASSERT_TRUE(fields.has_value());
    EXPECT_TRUE(fields->runOneTimeOnly);
    EXPECT_EQ(fields->repeatEvery, "0");
}

TEST(TimerPause, resumesBothTimersOnEveryWayOutAnExceptionIncluded)
{
    FakeWindows windows;
    // Two nested guards pause twice; the exception unwinds both, and their destructors must resume
    // in reverse order.
    try {
        const campaigns::TimerPause outer(windows);
        const campaigns::TimerPause inner(windows); // not counted: the first resume runs the timers
        EXPECT_FALSE(windows.timersRunning);
        throw std::runtime_error("command failed");
    } catch (const std::runtime_error&) {
    }
    // After both resumes the timers run again, and the log shows two pauses followed by two
    // resumes.
    EXPECT_TRUE(windows.timersRunning);
    EXPECT_EQ(windows.calls, (QStringList{"pause", "pause", "resume", "resume"}));
}
