/*
 * Checks the list operations on whole tables: file-name parts, name clashes, copy, rename, delete,
 * the search for running senders, and merging one list into another. Copy and merge are stopped
 * through the Progress callback to show that a half-done run leaves no table and no changed rows,
 * and that the connection can be used again afterwards. Rename and delete also change the
 * campaigns in the master database, and a rename whose campaign update fails is undone. MergeTest
 * makes a Source and a Target list and collects the messages that the merge's duplicate removal
 * sends.
 */
#include "ListsFixture.h"
#include "postvane/data/ListServices.h"
#include "postvane/lists/ListNames.h"
#include "postvane/lists/ListOperations.h"
#include "postvane/lists/MergeLists.h"

using namespace lists;

TEST(ListNames, aListNameInAFileNameLosesWhatAFileNameCannotHold)
{
    // '/' and ':' become '_' while the space stays.
    EXPECT_EQ(fileNamePart(QStringLiteral("a/b:c d")), QStringLiteral("a_b_c d"));
    // Tab and '?' are also replaced with '_'.
    EXPECT_EQ(fileNamePart(QStringLiteral("Tab\there?")), QStringLiteral("Tab_here_"));
}

TEST_F(ListsTest, takenNamesIgnoreLetterCaseAndCoverInternalTablesAndIndexes)
{
    makeList(QStringLiteral("Customers"));
    // A name is taken regardless of letter case, and also when it matches the global bounce list,
    // a template or internal table, a list's index name or a name starting with sqlite_.
    const std::pair<const char*, bool> cases[] = {
        {"Customers", true},
        {"CUSTOMERS", true},
        {"Global Bounces", true},
        {"global bounces", true},
        {"TemplateList", true},
        {"tblDeDupe", true},
        {"IX_TEST_Customers", true}, // the list's index holds that name
        {"sqlite_stat9", true},
        {"Prospects", false},
    };
    for (const auto& [name, taken] : cases) {
        SCOPED_TRACE(name);
        // The answer is an optional bool, so a failed lookup would not read as a free name.
        EXPECT_EQ(listNameTaken(lists, QString::fromLatin1(name)), std::optional<bool>(taken));
    }
}

TEST_F(ListsTest, copyKeepsIdsValuesIndexDefaultsAndTheCounter)
{
    makeList(QStringLiteral("Source"));
    addAddress(QStringLiteral("Source"), QStringLiteral("a@x.org"), {{"BounceDate", "2026-01-02 03:04:05"}});
    const qint64 second = addAddress(QStringLiteral("Source"), QStringLiteral("b@x.org"));
    const qint64 third = addAddress(QStringLiteral("Source"), QStringLiteral("c@x.org"));
    // The highest ID goes: its number must not come back in the copy either.
    ASSERT_TRUE(db::execute(lists, QStringLiteral("DELETE FROM Source WHERE ID = ?"), {third}));

    QString error;
    ASSERT_TRUE(copyList(lists, QStringLiteral("Source"), QStringLiteral("Copy"), {}, &error)) << error.toStdString();
    // The copy holds the same rows with the same IDs and values as the source.
    EXPECT_EQ(rows(QStringLiteral("Copy")), rows(QStringLiteral("Source")));
    EXPECT_TRUE(hasIndex(QStringLiteral("IX_TEST_Copy")));

    const qint64 next = addAddress(QStringLiteral("Copy"), QStringLiteral("d@x.org"));
    // Source gave IDs 1 to 3 and then lost 3, yet the copy's next row gets 4: the copy continues
    // the source's counter rather than its highest remaining ID.
    EXPECT_EQ(next, third + 1);
    EXPECT_GT(next, second);
    // The copy keeps the AddedDate default, so a new row without a date still gets one.
    EXPECT_FALSE(value(QStringLiteral("SELECT AddedDate FROM Copy WHERE ID = ?"), {next}).isNull());
}

TEST_F(ListsTest, copyOfAnEmptyListThatHadRowsContinuesItsCounter)
{
    makeList(QStringLiteral("Source"));
    const qint64 id = addAddress(QStringLiteral("Source"), QStringLiteral("a@x.org"));
    ASSERT_TRUE(db::execute(lists, QStringLiteral("DELETE FROM Source")));
    QString error;
    ASSERT_TRUE(copyList(lists, QStringLiteral("Source"), QStringLiteral("Copy"), {}, &error)) << error.toStdString();
    // Even with no rows left, the copy's first new ID follows the deleted one.
    EXPECT_EQ(addAddress(QStringLiteral("Copy"), QStringLiteral("b@x.org")), id + 1);
}

TEST_F(ListsTest, aStoppedOrFailedCopyLeavesNoTable)
{
    makeList(QStringLiteral("Source"));
    for (int i = 0; i < 5; ++i)
        addAddress(QStringLiteral("Source"), QStringLiteral("r%1@x.org").arg(i));
    QString error;
    int reports = 0;
    // Answers true at the first report and false at the second, so the copy stops after it has
    // started.
    const Progress stopAfterStart = [&reports](qint64, qint64) { return ++reports < 2; };
    EXPECT_FALSE(copyList(lists, QStringLiteral("Source"), QStringLiteral("Copy"), stopAfterStart, &error));
    EXPECT_FALSE(lists.tableExists(QStringLiteral("Copy")));
    EXPECT_FALSE(hasIndex(QStringLiteral("IX_TEST_Copy")));

    // A source that does not exist also fails without leaving a Copy table.
    EXPECT_FALSE(copyList(lists, QStringLiteral("Missing"), QStringLiteral("Copy"), {}, &error));
    EXPECT_FALSE(lists.tableExists(QStringLiteral("Copy")));
    // No transaction is left open on the connection.
    EXPECT_TRUE(copyList(lists, QStringLiteral("Source"), QStringLiteral("Copy"), {}, &error)) << error.toStdString();
    EXPECT_EQ(count(QStringLiteral("Copy")), 5);
}

TEST_F(ListsTest, renameTakesTheCampaignsAlongAndKeepsTheIndexWithTheTable)
{
    // The apostrophes check that the name is quoted wherever it goes into SQL.
    const QString old = QStringLiteral("O'Brien's list");
    makeList(old);
    addAddress(old, QStringLiteral("a@x.org"));
    const qint64 single = addCampaign(QStringLiteral("Single"), old);
    // A campaign with several lists, whose names go into tblMultipleLists rather than the
    // campaign's own list field.
    const qint64 multiple = addCampaign(QStringLiteral("Multiple"), QString(), true);
    addMultipleList(multiple, old);
    addMultipleList(multiple, QStringLiteral("Other"));

    QString error;
    ASSERT_TRUE(renameList(lists, master, old, QStringLiteral("Renamed"), &error)) << error.toStdString();
    EXPECT_FALSE(lists.tableExists(old));
    EXPECT_EQ(count(QStringLiteral("Renamed")), 1);
    EXPECT_TRUE(hasIndex(QStringLiteral("IX_TEST_Renamed")));
    EXPECT_FALSE(hasIndex(QStringLiteral("IX_TEST_") + old));
    EXPECT_EQ(campaignList(single), QStringLiteral("Renamed"));
    // The Other entry stays as it was and the renamed entry follows the new name.
    EXPECT_EQ(multipleLists(multiple), (QStringList{"Other", "Renamed"}));
}

TEST_F(ListsTest, aRenameTheCampaignsCannotFollowIsUndone)
{
    makeList(QStringLiteral("Customers"));
    const qint64 campaign = addCampaign(QStringLiteral("Spring"), QStringLiteral("Customers"));
    // The second update cannot run, so the first must not stay either.
    ASSERT_TRUE(db::execute(master, QStringLiteral("DROP TABLE tblMultipleLists")));

    QString error;
    EXPECT_FALSE(renameList(lists, master, QStringLiteral("Customers"), QStringLiteral("Renamed"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(lists.tableExists(QStringLiteral("Customers")));
    EXPECT_FALSE(lists.tableExists(QStringLiteral("Renamed")));
    EXPECT_TRUE(hasIndex(QStringLiteral("IX_TEST_Customers")));
    // The campaign still names the old list, so its update was undone together with the table
    // rename.
    EXPECT_EQ(campaignList(campaign), QStringLiteral("Customers"));
}

TEST_F(ListsTest, deleteDropsTheTableAndItsMultipleListRowsButNotTheCampaignsName)
{
    makeList(QStringLiteral("Customers"));
    const qint64 single = addCampaign(QStringLiteral("Single"), QStringLiteral("Customers"));
    const qint64 multiple = addCampaign(QStringLiteral("Multiple"), QString(), true);
    // The lower-case name still refers to Customers, so this entry is removed when the list is
    // deleted.
    addMultipleList(multiple, QStringLiteral("customers"));
    addMultipleList(multiple, QStringLiteral("Other"));

    const auto users = campaignsUsingList(master, QStringLiteral("Customers"));
    ASSERT_TRUE(users.has_value());
    // The names of all campaigns that use the list, each in double quotes and joined with "and".
    EXPECT_EQ(campaignNames(*users), QStringLiteral("\"Single\" and \"Multiple\""));

    QString error;
    ASSERT_TRUE(deleteList(lists, master, QStringLiteral("Customers"), &error)) << error.toStdString();
    EXPECT_FALSE(lists.tableExists(QStringLiteral("Customers")));
    EXPECT_FALSE(hasIndex(QStringLiteral("IX_TEST_Customers")));
    // The single campaign keeps the deleted list's name; only the multiple-list entries are
    // removed.
    EXPECT_EQ(campaignList(single), QStringLiteral("Customers"));
    EXPECT_EQ(multipleLists(multiple), QStringList{"Other"});
}

TEST_F(ListsTest, runningSendersAreFoundThroughTheirLocks)
{
    makeList(QStringLiteral("Customers"));
    const qint64 idle = addCampaign(QStringLiteral("Idle"), QStringLiteral("Customers"));
    const qint64 busy = addCampaign(QStringLiteral("Busy"), QString(), true);
    addMultipleList(busy, QStringLiteral("Customers"));
    const qint64 elsewhere = addCampaign(QStringLiteral("Elsewhere"), QStringLiteral("Other"));
    // Each lock stands for a running sender of that campaign until it is released.
    auto busyLock = runSender(busy);
    auto elsewhereLock = runSender(elsewhere);

    auto running = runningCampaignsUsingList(master, dataPath, QStringLiteral("Customers"));
    ASSERT_TRUE(running.has_value());
    // Idle has no lock and Elsewhere uses another list, so only Busy is found, through its
    // multiple-list entry.
    ASSERT_EQ(running->size(), 1u);
    EXPECT_EQ(running->front().campaignId, busy);

    // Releasing the lock makes the campaign count as no longer running.
    busyLock.reset();
    running = runningCampaignsUsingList(master, dataPath, QStringLiteral("Customers"));
    ASSERT_TRUE(running.has_value());
    EXPECT_TRUE(running->empty());
    (void)idle;
}

class MergeTest : public ListsTest
{
protected:
    void SetUp() override
    {
        ListsTest::SetUp();
        makeList(QStringLiteral("Source"));
        makeList(QStringLiteral("Target"));
        // Each message text the merge reports is collected for the tests to check.
        feedback.message = [this](const QString&, const QString& text, data::MessageIcon) { messages << text; };
    }
    // Merges Source into Target; drop asks for Source to be dropped once its rows are in Target.
    MergeResult merge(bool drop, const Progress& progress = {})
    {
        return mergeLists(
            lists, master, dataPath, QStringLiteral("Source"), QStringLiteral("Target"), drop, feedback, progress);
    }

    data::Feedback feedback;
    QStringList messages;
};

TEST_F(MergeTest, copiesWithNewIdsKeepsTheTargetsOwnRowsAndDropsTheSourceWhenAsked)
{
    const qint64 own =
        addAddress(QStringLiteral("Target"), QStringLiteral("shared@x.org"), {{"AddedDate", "2020-01-01 00:00:00"}});
    addAddress(QStringLiteral("Source"), QStringLiteral("SHARED@x.org"), {{"AddedDate", "2025-05-05 05:05:05"}});
    addAddress(QStringLiteral("Source"),
               QStringLiteral("new@x.org"),
               {{"AddedDate", "2024-04-04 04:04:04"}, {"BounceDate", "2024-04-05 00:00:00"}});
    addAddress(QStringLiteral("Source"), QStringLiteral("twice@x.org"), {{"AddedDate", "2024-01-01 00:00:00"}});
    addAddress(QStringLiteral("Source"), QStringLiteral("Twice@x.org"), {{"AddedDate", "2024-02-02 00:00:00"}});

    // All four source rows are copied with new IDs after own (own+1 to own+4); the duplicate
    // removal then drops SHARED (own+1) against the target's own row and Twice (own+4) against
    // twice, keeping the lower ID.
    const MergeResult result = merge(true);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.copied, 4);
    EXPECT_TRUE(result.sourceDropped);
    EXPECT_FALSE(lists.tableExists(QStringLiteral("Source")));
    // The target's own row keeps its 2020 date, and each copied row keeps its dates under its new
    // ID.
    EXPECT_EQ(rows(QStringLiteral("Target")),
              (QStringList{QStringLiteral("%1|shared@x.org|||2020-01-01 00:00:00").arg(own),
                           QStringLiteral("%1|new@x.org|2024-04-05 00:00:00||2024-04-04 04:04:04").arg(own + 2),
                           QStringLiteral("%1|twice@x.org|||2024-01-01 00:00:00").arg(own + 3)}));
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

TEST_F(MergeTest, withoutDropTheSourceStaysAndAnEmptySourceAddsNothing)
{
    addAddress(QStringLiteral("Target"), QStringLiteral("a@x.org"));
    // A row with an empty address, which the duplicate removal drops.
    addAddress(QStringLiteral("Target"), QString());
    const MergeResult result = merge(false);
    ASSERT_TRUE(result.ok) << result.error.toStdString();
    EXPECT_EQ(result.copied, 0);
    EXPECT_TRUE(lists.tableExists(QStringLiteral("Source")));
    // The duplicate removal still drops rows without an address and says when none was twice.
    EXPECT_EQ(count(QStringLiteral("Target")), 1);
    // With nothing copied, the removal only says there was nothing twice.
    EXPECT_EQ(messages, QStringList{"There are no duplicates to remove"});
}

TEST_F(MergeTest, aMergeThatFailsOrStopsHalfWayLeavesBothListsAsTheyWere)
{
    addAddress(QStringLiteral("Target"), QStringLiteral("t@x.org"));
    for (int i = 0; i < 3; ++i)
        addAddress(QStringLiteral("Source"), QStringLiteral("s%1@x.org").arg(i));
    const QStringList source = rows(QStringLiteral("Source"));
    const QStringList target = rows(QStringLiteral("Target"));

    // Stopped after the first chunk was written.
    int reports = 0;
    // The progress callback answers false at its second report, after the first chunk has been
    // written, and both lists must end as they began.
    MergeResult result = merge(true, [&reports](qint64, qint64) { return ++reports < 2; });
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(rows(QStringLiteral("Source")), source);
    EXPECT_EQ(rows(QStringLiteral("Target")), target);

    // A source column the target does not have.
    ASSERT_TRUE(db::execute(lists, QStringLiteral("ALTER TABLE Source ADD COLUMN Extra TEXT")));
    result = merge(true);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(QStringLiteral("Extra"))) << result.error.toStdString();
    EXPECT_TRUE(lists.tableExists(QStringLiteral("Source")));
    EXPECT_EQ(rows(QStringLiteral("Target")), target);
    // Neither failed merge reached the duplicate removal, so no message was sent.
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(MergeTest, aSourceWhoseSenderRunsIsNotMergedAwayButMayBeCopied)
{
    addAddress(QStringLiteral("Source"), QStringLiteral("s@x.org"));
    const qint64 campaign = addCampaign(QStringLiteral("Spring"), QStringLiteral("Source"));
    // Holds a running-sender lock for a campaign that uses Source.
    const auto lock = runSender(campaign);

    // Dropping Source is refused while its sender runs, the error names the campaign in quotes,
    // and nothing is copied.
    MergeResult result = merge(true);
    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(result.error.contains(QStringLiteral("\"Spring\""))) << result.error.toStdString();
    EXPECT_EQ(count(QStringLiteral("Target")), 0);
    EXPECT_TRUE(lists.tableExists(QStringLiteral("Source")));

    // Without the drop, the same merge copies the row into Target.
    result = merge(false);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(count(QStringLiteral("Target")), 1);
}
