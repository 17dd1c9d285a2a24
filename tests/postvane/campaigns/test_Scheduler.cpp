/*
 * Runs single scheduler ticks with campaigns::runScheduleTick against the campaign fixture. The
 * fixture's clock decides what is due, and start requests are recorded by the fixture's launcher
 * rather than run. Holding the sender lock, or a sender window title, through the proc helpers
 * makes a tick see a sender as running. Each test checks the tick's outcome, the recorded launch
 * requests, the schedule columns and, where rows fail, the trace text. In these tests one tick
 * starts at most one due campaign.
 */
#include "CampaignFixture.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/Scheduler.h"

using campaigns::ScheduleTickResult;
using Outcome = campaigns::ScheduleTickResult::Outcome;

class SchedulerTick : public CampaignTest
{
protected:
    // Passes the fixture's prompts, so answers queued there reply to any message the tick shows.
    ScheduleTickResult tick() { return campaigns::runScheduleTick(*context, prompts); }
    // Each recorded launch becomes one string, with its arguments joined by spaces.
    QStringList startedArguments() const
    {
        QStringList all;
        for (const proc::LaunchRequest& r : launcher.requests)
            all << r.arguments.join(QLatin1Char(' '));
        return all;
    }
};

TEST_F(SchedulerTick, startsADueOneTimeCampaignOnceAndClearsItsSchedule)
{
    const qint64 id = addCampaign("Spring");
    schedule(id, "3/10/2026", "02:30 PM");
    // One second before the 02:30 PM start, nothing is due.
    clock = QDateTime(QDate(2026, 3, 10), QTime(14, 29, 59));
    EXPECT_EQ(tick().outcome, Outcome::NothingDue);

    clock = QDateTime(QDate(2026, 3, 10), QTime(14, 30, 10));
    const ScheduleTickResult result = tick();
    EXPECT_EQ(result.outcome, Outcome::Started);
    EXPECT_EQ(result.campaignId, id);
    EXPECT_TRUE(result.senderStarted);
    ASSERT_EQ(launcher.requests.size(), 1u);
    const proc::LaunchRequest& request = launcher.requests.front();
    EXPECT_EQ(request.program, programFolder + "/sender");
    // The argument is the id padded with zeros to six digits, followed by "0". For example, id 7
    // gives "0000070".
    EXPECT_EQ(request.arguments, QStringList{QStringLiteral("%1").arg(id, 6, 10, QLatin1Char('0')) + "0"});
    EXPECT_EQ(request.workingFolder, dataPath);
    EXPECT_TRUE(request.idlePriority);
    // For a run-once schedule the tick clears StartTime but keeps StartDate, so the next tick a
    // minute later starts nothing.
    EXPECT_EQ(column(id, "StartTime"), "");
    EXPECT_EQ(column(id, "StartDate"), "3/10/2026");

    clock = clock.addSecs(60);
    EXPECT_EQ(tick().outcome, Outcome::NothingDue);
    EXPECT_EQ(launcher.requests.size(), 1u);
}

TEST_F(SchedulerTick, movesARepeatingScheduleOnBeforeTheStart)
{
    const qint64 id = addCampaign("Daily");
    // A daily schedule started 40 seconds late is moved to the same time the next day, not to 40
    // seconds past it.
    schedule(id, "3/10/2026", "09:00 AM", 1, "Day(s)");
    clock = QDateTime(QDate(2026, 3, 10), QTime(9, 0, 40));
    EXPECT_EQ(tick().outcome, Outcome::Started);
    EXPECT_EQ(column(id, "StartTime"), "09:00 AM");
    EXPECT_EQ(column(id, "StartDate"), "3/11/2026");
}

TEST_F(SchedulerTick, startsTwoDueCampaignsOnTwoTicks)
{
    const qint64 first = addCampaign("First");
    const qint64 second = addCampaign("Second");
    schedule(first, "3/10/2026", "02:00 PM");
    schedule(second, "3/10/2026", "02:00 PM");

    const ScheduleTickResult one = tick();
    EXPECT_EQ(one.campaignId, first);
    EXPECT_EQ(launcher.requests.size(), 1u);
    // Only one campaign is started per tick; the other keeps its start and is picked up on the
    // next tick.
    EXPECT_EQ(column(second, "StartTime"), "02:00 PM") << "the second stays due";

    clock = clock.addSecs(60);
    const ScheduleTickResult two = tick();
    EXPECT_EQ(two.campaignId, second);
    EXPECT_EQ(launcher.requests.size(), 2u);
}

TEST_F(SchedulerTick, startsNothingWhileASenderRuns)
{
    const qint64 id = addCampaign("Waiting");
    schedule(id, "3/10/2026", "02:00 PM", 1, "Hour(s)");
    {
        // The lock lives until the end of this block. While it is held, the tick neither starts
        // nor moves an hourly schedule; once it is released, the same schedule starts.
        auto running = proc::holdSenderLock(dataPath);
        ASSERT_TRUE(running.has_value());
        EXPECT_EQ(tick().outcome, Outcome::SenderRunning);
        EXPECT_TRUE(launcher.requests.empty());
        EXPECT_EQ(column(id, "StartTime"), "02:00 PM") << "no schedule is moved either";
    }
    EXPECT_EQ(tick().outcome, Outcome::Started);
    EXPECT_EQ(launcher.requests.size(), 1u);
}

TEST_F(SchedulerTick, aBadRowDoesNotBlockTheNext)
{
    const qint64 bad = addCampaign("Broken");
    const qint64 badMonth = addCampaign("Broken month");
    const qint64 good = addCampaign("Fine");
    // "someday" cannot be read as a date.
    schedule(bad, "someday", "02:00 PM");
    // Due, but its next start cannot be computed from a date that is no date.
    sql("UPDATE tblCampaigns SET StartDate = '', StartTime = '01:00 PM', RepeatEvery = 1, RepeatInterval = "
        "'Month(s)', LastRunOn = NULL WHERE CampaignID = ?",
        {badMonth});
    schedule(good, "3/10/2026", "02:00 PM");

    const ScheduleTickResult result = tick();
    EXPECT_EQ(result.outcome, Outcome::Started);
    EXPECT_EQ(result.campaignId, good);
    // The unreadable rows are reported in the trace, with lines ending in CRLF and the campaign's
    // name, and the good row still starts.
    EXPECT_EQ(column(bad, "StartTime"), "02:00 PM") << "a bad row is neither moved nor started";
    const QString trace = traceText();
    EXPECT_TRUE(trace.contains("An error has occurred in the schedule event.\r\nERROR: ")) << trace.toStdString();
    EXPECT_TRUE(trace.contains("CAMPAIGN: Broken\r\n")) << trace.toStdString();
}

TEST_F(SchedulerTick, aCampaignThatRanSinceItsStartIsNotDue)
{
    const qint64 id = addCampaign("Ran");
    schedule(id, "3/10/2026", "02:00 PM");
    // A LastRunOn half an hour after the 02:00 PM start makes the campaign not due.
    sql("UPDATE tblCampaigns SET LastRunOn = ? WHERE CampaignID = ?", {QStringLiteral("2026-03-10 14:30:00"), id});
    EXPECT_EQ(tick().outcome, Outcome::NothingDue);
}

TEST_F(SchedulerTick, aRefusedStartStillMovesTheSchedule)
{
    const qint64 id = addCampaign("Already running");
    schedule(id, "3/10/2026", "02:00 PM");
    // A held title for this campaign's sender makes the start be refused.
    auto title = proc::holdTitle(dataPath, QStringLiteral("Velmoran Sender %1").arg(id));
    ASSERT_TRUE(title.has_value());
    // Queued before the tick, this answers the "already running" message.
    prompts.answer(campaigns::MessageAnswer::Ok);

    const ScheduleTickResult result = tick();
    // The outcome is still Started with this id, but senderStarted is false and no launch was
    // recorded.
    EXPECT_EQ(result.outcome, Outcome::Started);
    EXPECT_FALSE(result.senderStarted);
    EXPECT_TRUE(launcher.requests.empty());
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "A campaign is already running");
    EXPECT_EQ(prompts.asked[0].title, "Error");
    EXPECT_EQ(column(id, "StartTime"), "") << "so the refused start is not retried every minute";
}
