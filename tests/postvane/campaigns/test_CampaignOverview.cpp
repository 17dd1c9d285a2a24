/*
 * Tests the campaign overview: the grid's SQL record source, the list names offered to the user,
 * the campaign database path and run polling. Campaigns are made through the fixture and the
 * record source is run directly on the master database, so the rows a grid would show can be
 * compared as text.
 */
#include "CampaignFixture.h"
#include "common/core/Schema.h"
#include "postvane/campaigns/CampaignOverview.h"

using campaigns::CampaignOverview;

class CampaignOverviewTest : public CampaignTest
{
protected:
    CampaignOverview overview() { return CampaignOverview(master, lists, dataPath); }

    // The grid's record source, run on the master database: "name|list|schedule" by ID.
    QStringList gridRows()
    {
        db::Statement query(master, CampaignOverview::recordSource() + QStringLiteral(" ORDER BY CampaignID"));
        QStringList rows;
        while (query.next())
            rows << QStringLiteral("%1|%2|%3")
                        .arg(query.value(1).toString(), query.value(2).toString(), query.value(4).toString());
        EXPECT_TRUE(query.error().isEmpty()) << query.error().toStdString();
        return rows;
    }
};

TEST_F(CampaignOverviewTest, gridShowsEachCampaignWithItsScheduleInWords)
{
    addCampaign(QStringLiteral("Unscheduled"));
    schedule(addCampaign(QStringLiteral("Once")), QStringLiteral("3/1/2026"), QStringLiteral("08:00 AM"));
    schedule(addCampaign(QStringLiteral("Weekly")),
             QStringLiteral("3/2/2026"),
             QStringLiteral("09:30 PM"),
             1,
             QStringLiteral("Week(s)"));
    sql(QStringLiteral("UPDATE tblCampaigns SET ListName = 'Customers' WHERE CampaignName = 'Once'"));

    // An unscheduled campaign shows an empty schedule; a one-time one shows date and time; a
    // repeating one adds " Repeatable".
    EXPECT_EQ(gridRows(),
              (QStringList{QStringLiteral("Unscheduled||"),
                           QStringLiteral("Once|Customers|3/1/2026 08:00 AM"),
                           QStringLiteral("Weekly||3/2/2026 09:30 PM Repeatable")}));
    EXPECT_EQ(overview().campaignDatabase(), master.path());
}

TEST_F(CampaignOverviewTest, offersTheUsersListsOnly)
{
    QString error;
    for (const char* name : {"Customers", "Prospects"}) // "Global Bounces" comes with the schema
        ASSERT_TRUE(schema::createListTable(lists, QString::fromLatin1(name), &error)) << error.toStdString();

    // The returned names must hold the user's list tables and leave out "Global Bounces" and
    // tblDeDupe.
    const QStringList names = overview().listNames(&error);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Customers")));
    EXPECT_TRUE(names.contains(QStringLiteral("Prospects")));
    EXPECT_FALSE(names.contains(QStringLiteral("Global Bounces")));
    EXPECT_FALSE(names.contains(QStringLiteral("tblDeDupe")));
}

TEST_F(CampaignOverviewTest, reportsNoRunWhenNoSenderIsGoing)
{
    CampaignOverview campaigns = overview();
    // With no sender window title held, pollRuns reports no running campaigns and no run ending.
    const campaigns::RunWatch::Update update = campaigns.pollRuns();
    EXPECT_TRUE(update.running.empty());
    EXPECT_FALSE(update.runEnded);
}
