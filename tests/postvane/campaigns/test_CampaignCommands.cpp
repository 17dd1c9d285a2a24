/*
 * Tests the campaign menu commands (new, copy, delete, rename, edit, reports and schedule) against
 * the fixture's databases, scripted prompts and recording window fake. Each test first queues the
 * names and button answers a user would give, then runs one command through a fresh
 * CampaignCommands. It then checks the resulting rows, the message body files under the data path,
 * the prompt texts asked and the exact order of window calls. The window fake logs every call as
 * text, so a list such as pause, current, reload, editor, resume fixes both which calls happen and
 * their order. Later tests make the database refuse writes or lose a table, and check that each
 * failure shows one message, leaves the data as it was and still resumes the timers.
 */
#include "CampaignFixture.h"
#include "common/core/RecipientQuery.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/CampaignCommands.h"

#include <functional>

using campaigns::MessageAnswer;
using campaigns::MessageIcon;

// Adds small readers over the master database and files so each test can state its expected rows
// and bodies in one line.
class CampaignCommandsTest : public CampaignTest
{
protected:
    // A new CampaignCommands is built on every call, but it works over the fixture's shared
    // context, windows and prompts, so scripted answers and recorded calls carry across calls
    // within a test.
    campaigns::CampaignCommands commands() { return campaigns::CampaignCommands(*context, windows, prompts); }
    qint64 campaignCount() { return value("SELECT COUNT(*) FROM tblCampaigns").toLongLong(); }
    // Looks up the ID by exact name; 0 means no such row, which is why tests assert the ID is
    // greater than 0 before using it.
    qint64 idOf(const QString& name)
    {
        return value("SELECT CampaignID FROM tblCampaigns WHERE CampaignName = ?", {name}).toLongLong();
    }
    // Checks the pause guard: the first recorded window call must be the pause, and by the time
    // the command returns the timers must be running again, even on refusal or error paths.
    void expectTimersResumed()
    {
        EXPECT_EQ(windows.calls.value(0), "pause");
        EXPECT_TRUE(windows.timersRunning);
    }
    // Every row the query gives, one text per row.
    QStringList rows(const QString& query, const QVariantList& params)
    {
        // Columns are joined with '|' so two queries can be compared row by row as plain string
        // lists; a NULL column becomes empty text through toString.
        db::Statement statement(master, query);
        statement.bindAll(params);
        QStringList all;
        while (statement.next()) {
            QStringList values;
            for (int column = 0; column < statement.columnCount(); ++column)
                values << statement.value(column).toString();
            all << values.join('|');
        }
        // A failing query would otherwise look like an empty result and make row comparisons pass
        // by accident.
        EXPECT_FALSE(statement.hasError()) << statement.error().toStdString();
        return all;
    }
    static QString readFile(const QString& path)
    {
        QFile file(path);
        // A file that cannot be opened reads as an empty string, so a comparison against real
        // content fails instead of throwing.
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

TEST_F(CampaignCommandsTest, newStoresATrimmedNameWithTheDefaultTemplate)
{
    {
        // The block scope closes the QFile so the template is flushed to disk before the command
        // reads it.
        QFile file(programFolder + "/templates/plain.htm");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<html>template</html>");
    }
    sql("UPDATE tblConfiguration SET DefaultTemplate = 'plain.htm'");
    // The leading and trailing blanks check trimming, and the apostrophe checks that the name
    // reaches the database as a bound value and not broken SQL.
    prompts.type(QStringLiteral("  O'Brien Offer  "));
    commands().newCampaign();

    // The lookup uses the trimmed name; finding it proves the blanks were dropped before the
    // insert.
    const qint64 id = idOf("O'Brien Offer");
    ASSERT_GT(id, 0);
    EXPECT_EQ(prompts.asked.at(0).text, "Please enter the name of the new Campaign");
    EXPECT_EQ(prompts.asked.at(0).title, "New Campaign");
    EXPECT_EQ(column(id, "StartTime"), "");
    EXPECT_EQ(column(id, "RepeatEvery"), "0");
    // A new campaign starts unscheduled (empty StartTime, repeat 0), with IncludeFriendlyName set
    // to -1 and the counters at 0.
    EXPECT_EQ(column(id, "IncludeFriendlyName"), "-1");
    EXPECT_EQ(column(id, "UnsubscribeCountTotal"), "0");
    // The body file for the new ID must be a copy of the configured default template.
    EXPECT_EQ(readFile(campaigns::contentFilePath(dataPath, id)), "<html>template</html>");
    EXPECT_EQ(windows.calls,
              (QStringList{"pause",
                           QStringLiteral("current %1").arg(id),
                           QStringLiteral("reload select %1").arg(id),
                           "editor",
                           "resume"}));
}

TEST_F(CampaignCommandsTest, newRefusesANameInUseInAnyLetterCase)
{
    addCampaign("Spring");
    // The first prompt (index 0) is the name input; the refusal is the second prompt, which the
    // scripted Ok closes, after which New ends without asking again.
    prompts.type(QStringLiteral("SPRING")).answer(MessageAnswer::Ok);
    commands().newCampaign();
    EXPECT_EQ(campaignCount(), 1);
    EXPECT_EQ(prompts.asked.at(1).text, "That campaign name is already being used");
    EXPECT_EQ(prompts.asked.at(1).title, "Error");
    expectTimersResumed();

    // Blanks only count as no name for New.
    prompts.type(QStringLiteral("   "));
    commands().newCampaign();
    EXPECT_EQ(campaignCount(), 1);
}

TEST_F(CampaignCommandsTest, newWithoutTheTemplateFileStartsWithoutABody)
{
    // A template name that does not exist on disk must not stop creation: the row is made, no body
    // file is written, and the editor still opens.
    sql("UPDATE tblConfiguration SET DefaultTemplate = 'missing.htm'");
    prompts.type(QStringLiteral("Bare"));
    commands().newCampaign();
    const qint64 id = idOf("Bare");
    ASSERT_GT(id, 0);
    EXPECT_FALSE(QFile::exists(campaigns::contentFilePath(dataPath, id)));
    EXPECT_TRUE(windows.calls.contains("editor"));
}

TEST_F(CampaignCommandsTest, copyResetsTheCountersAndCopiesTheBody)
{
    const qint64 source = addCampaign("Spring");
    // The source is given a schedule, a chain target, a list and non-zero run counters so the test
    // can tell which fields a copy keeps and which it resets.
    sql("UPDATE tblCampaigns SET ListName = 'Customers', StartDate = '3/10/2026', StartTime = '09:00 AM', "
        "RepeatEvery = 2, RepeatInterval = 'Day(s)', BounceCount = 4, BounceCountTotal = 9, SuccessCount = 7, "
        "ClickThruCount3 = 2, ClickThruCountTotal10 = 5, UnsubscribeCountTotal = 3, "
        "LastRunOn = '2026-03-01 09:00:00', LastRunEndDateTime = '2026-03-01 10:00:00', ChainToCampaignID = 12 "
        "WHERE CampaignID = ?",
        {source});
    {
        QFile file(campaigns::contentFilePath(dataPath, source));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<p>body</p>");
    }
    // A taken name is refused and asked again; then a free one with blanks is kept as typed.
    prompts.type(QStringLiteral("spring")).answer(MessageAnswer::Ok).type(QStringLiteral(" Autumn "));
    commands().copyCampaign(source);

    const qint64 copy = idOf(" Autumn ");
    ASSERT_GT(copy, 0);
    EXPECT_EQ(prompts.asked.at(0).text, "Copy 'Spring' to:");
    EXPECT_EQ(prompts.asked.at(0).title, "Copy Campaign");
    EXPECT_EQ(prompts.asked.at(1).text, "The new campaign name you specificed already exists");
    EXPECT_EQ(prompts.asked.at(2).text, "Copy 'Spring' to:");
    // Every run counter, including numbered click-through columns, restarts at 0 on the copy,
    // whatever the source held.
    for (const char* counter : {"BounceCount",
                                "BounceCountTotal",
                                "SuccessCount",
                                "ClickThruCount3",
                                "ClickThruCountTotal10",
                                "UnsubscribeCountTotal"}) {
        SCOPED_TRACE(counter);
        EXPECT_EQ(column(copy, counter), "0");
    }
    // LastRunOn is cleared to NULL, while LastRunEndDateTime is carried over unchanged from the
    // source.
    EXPECT_TRUE(value("SELECT LastRunOn FROM tblCampaigns WHERE CampaignID = ?", {copy}).isNull());
    EXPECT_EQ(column(copy, "LastRunEndDateTime"), "2026-03-01 10:00:00");
    EXPECT_EQ(column(copy, "StartTime"), "09:00 AM");
    EXPECT_EQ(column(copy, "RepeatInterval"), "Day(s)");
    EXPECT_EQ(column(copy, "ChainToCampaignID"), "12");
    EXPECT_EQ(column(copy, "ListName"), "Customers");
    EXPECT_EQ(readFile(campaigns::contentFilePath(dataPath, copy)), "<p>body</p>");
    // After a copy the grid is reloaded with the new campaign made current.
    EXPECT_TRUE(windows.calls.contains(QStringLiteral("reload current %1").arg(copy)));
    expectTimersResumed();
}

TEST_F(CampaignCommandsTest, copyCarriesTheFiltersAndListsSoItReachesTheSamePeople)
{
    QString error;
    // A real list table with five addresses lets the test compare how many recipients the source
    // and the copy reach, not just their stored filter rows.
    ASSERT_TRUE(schema::createListTable(lists, "Customers", &error)) << error.toStdString();
    for (const char* name : {"Smith", "Smythe", "Jones", "Smart", "Brown"})
        ASSERT_TRUE(db::execute(lists,
                                "INSERT INTO Customers (EmailAddress, LastName) VALUES (?, ?)",
                                {QStringLiteral("%1@x.org").arg(name), name},
                                &error))
            << error.toStdString();
    const qint64 source = addCampaign("Spring");
    addCampaign("Other");
    sql("UPDATE tblCampaigns SET ListName = 'Customers' WHERE CampaignID = ?", {source});
    sql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) VALUES (?, 2, 10, 'Sm')",
        {source});
    sql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1, FilterValue2) "
        "VALUES (?, 1, 11, 'th', 'art')",
        {source});
    // A filter owned by campaign 2 must stay out of the copy; the copy's filter count of 2
    // confirms only the source's rows were taken.
    sql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) VALUES (2, 2, 10, 'J')");
    sql("INSERT INTO tblMultipleLists (CampaignID, ListName) VALUES (?, 'Customers'), (?, 'Prospects')",
        {source, source});
    // An empty body file is enough for the copy to succeed without the missing-body message.
    touch(campaigns::contentFilePath(dataPath, source));

    prompts.type(QStringLiteral("Autumn"));
    commands().copyCampaign(source);
    const qint64 copy = idOf("Autumn");
    ASSERT_GT(copy, 0);

    const QString filters = "SELECT FilterSelection, FilterCriteria, FilterValue1, FilterValue2, FilterValue3, "
                            "GlobalFilterID FROM tblFilters WHERE CampaignID = ? ORDER BY FilterID";
    const QString multiple = "SELECT ListName FROM tblMultipleLists WHERE CampaignID = ? ORDER BY MultipleListID";
    EXPECT_EQ(rows(filters, {copy}).size(), 2);
    // Filter values, criteria and GlobalFilterID must match field for field and in FilterID order.
    EXPECT_EQ(rows(filters, {copy}), rows(filters, {source}));
    EXPECT_EQ(rows(multiple, {copy}), rows(multiple, {source}));
    // Builds the filter statement for a campaign and counts the Customers rows it selects, so
    // equal counts show the copied filters act the same way.
    const auto recipients = [&](qint64 id) {
        return CountRecipients(lists, "Customers", CreateFilterStatement(master, lists, id, "Customers"));
    };
    // Three of the five list rows pass the source's filters, so the count is a real filter result
    // and not the whole table.
    EXPECT_EQ(recipients(source), 3);
    EXPECT_EQ(recipients(copy), recipients(source));
    EXPECT_EQ(rows(filters, {source}).size(), 2) << "the source keeps its own rows";
}

TEST_F(CampaignCommandsTest, copyCancelledAfterARefusalWritesNothing)
{
    const qint64 source = addCampaign("Spring");
    // A nullopt answer stands for cancelling the second name prompt; nothing is inserted, and
    // resume is still the final window call.
    prompts.type(QStringLiteral("Spring")).answer(MessageAnswer::Ok).type(std::nullopt);
    commands().copyCampaign(source);
    EXPECT_EQ(campaignCount(), 1);
    expectTimersResumed();
    EXPECT_EQ(windows.calls.last(), "resume");
}

TEST_F(CampaignCommandsTest, copyOfACampaignWithoutABodyKeepsTheCopyAndSaysWhy)
{
    const qint64 source = addCampaign("Spring");
    // No body file exists for the source, so the copy's file step fails after the row is written.
    prompts.type(QStringLiteral("Copy")).answer(MessageAnswer::Ok);
    commands().copyCampaign(source);
    EXPECT_GT(idOf("Copy"), 0);
    // Exactly two prompts: the name input and one message starting "Error: " with no icon; the
    // copied row still stays.
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_TRUE(prompts.asked[1].text.startsWith("Error: ")) << prompts.asked[1].text.toStdString();
    EXPECT_EQ(prompts.asked[1].icon, MessageIcon::None);
    expectTimersResumed();
}

TEST_F(CampaignCommandsTest, deleteRemovesRowFiltersAndBodyButNotMultipleLists)
{
    const qint64 id = addCampaign("Spring");
    const qint64 other = addCampaign("Other");
    sql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) VALUES (?, 2, 10, 'a')",
        {id});
    sql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) VALUES (?, 2, 10, 'b')",
        {other});
    sql("INSERT INTO tblMultipleLists (CampaignID, ListName) VALUES (?, 'Customers')", {id});
    touch(campaigns::contentFilePath(dataPath, id));

    // The first confirmation is answered No and must leave both campaigns in place.
    prompts.answer(MessageAnswer::No);
    commands().deleteCampaign(id);
    EXPECT_EQ(campaignCount(), 2);

    prompts.answer(MessageAnswer::Yes);
    commands().deleteCampaign(id);
    // Index 1 is the second confirmation, the one answered Yes.
    EXPECT_EQ(prompts.asked.at(1).text, "Are you sure you want to delete this Campaign?");
    EXPECT_EQ(prompts.asked.at(1).title, "Delete Verification");
    EXPECT_EQ(campaignCount(), 1);
    // Only the other campaign's filter row remains, while the tblMultipleLists row of the deleted
    // campaign is left behind.
    EXPECT_EQ(value("SELECT COUNT(*) FROM tblFilters").toLongLong(), 1);
    EXPECT_EQ(value("SELECT COUNT(*) FROM tblMultipleLists").toLongLong(), 1);
    EXPECT_FALSE(QFile::exists(campaigns::contentFilePath(dataPath, id)));
    // With the current campaign gone, the grid is reloaded with no selection.
    EXPECT_TRUE(windows.calls.contains("reload none 0"));
    expectTimersResumed();
}

TEST_F(CampaignCommandsTest, renameAsksAgainForATakenNameAndKeepsItsOwn)
{
    const qint64 id = addCampaign("Spring");
    addCampaign("Autumn");
    // "AUTUMN" collides with another campaign regardless of case and is refused, while "SPRING"
    // differs from the campaign's own name only in case and is accepted.
    prompts.type(QStringLiteral("AUTUMN")).answer(MessageAnswer::Ok).type(QStringLiteral("SPRING"));
    commands().renameCampaign(id);
    EXPECT_EQ(prompts.asked.at(0).text, "Rename 'Spring' to:");
    EXPECT_EQ(prompts.asked.at(0).title, "Rename Campaign");
    // The rename input is pre-filled with the current name.
    EXPECT_EQ(prompts.asked.at(0).defaultText, "Spring");
    EXPECT_EQ(prompts.asked.at(1).text, "The new campaign name specified already exists");
    EXPECT_EQ(column(id, "CampaignName"), "SPRING") << "its own name in another case is free";
    EXPECT_TRUE(windows.calls.contains(QStringLiteral("reload select %1").arg(id)));
    expectTimersResumed();
}

TEST_F(CampaignCommandsTest, eachCommandNamesTheMissingSelection)
{
    // Pointers to members let one loop call every command that needs a selection with nullopt;
    // showReports shows the same text as edit.
    const std::pair<void (campaigns::CampaignCommands::*)(std::optional<qint64>), const char*> cases[] = {
        {&campaigns::CampaignCommands::copyCampaign, "You must select a campaign to copy"},
        {&campaigns::CampaignCommands::deleteCampaign, "You must select a campaign to delete"},
        {&campaigns::CampaignCommands::renameCampaign, "You must select a campaign to rename"},
        {&campaigns::CampaignCommands::editCampaign, "You must select a campaign to edit"},
        {&campaigns::CampaignCommands::showReports, "You must select a campaign to edit"},
        {&campaigns::CampaignCommands::scheduleCampaign, "You must select a campaign to schedule"},
    };
    for (const auto& [command, text] : cases) {
        SCOPED_TRACE(text);
        // The prompt and call logs are cleared so each case is judged only on its own output.
        prompts.asked.clear();
        windows.calls.clear();
        prompts.answer(MessageAnswer::Ok);
        auto c = commands();
        (c.*command)(std::nullopt);
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_EQ(prompts.asked[0].text, text);
        EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Error);
        EXPECT_EQ(prompts.asked[0].title, "");
        // Even the refusal runs inside the timer pause, and no other window call happens.
        EXPECT_EQ(windows.calls, (QStringList{"pause", "resume"}));
    }
}

TEST_F(CampaignCommandsTest, editRefusesARunningCampaignOnly)
{
    const qint64 running = addCampaign("Running");
    const qint64 idle = addCampaign("Idle");
    // Holding the sender window title for the campaign makes it look as though a sender for it is
    // running; the lock lasts while title is in scope.
    auto title = proc::holdTitle(dataPath, campaigns::senderWindowTitle(running));
    ASSERT_TRUE(title.has_value());

    prompts.answer(MessageAnswer::Ok);
    commands().editCampaign(running);
    EXPECT_EQ(prompts.asked.at(0).text, "That campaign is running and cannot be edited");
    EXPECT_EQ(prompts.asked.at(0).title, "Campaign Running");
    EXPECT_FALSE(windows.calls.contains("editor"));
    // The refused campaign is still made current, though the editor is not opened.
    EXPECT_EQ(windows.currentCampaignId, running);

    commands().editCampaign(idle);
    EXPECT_TRUE(windows.calls.contains("editor"));
    EXPECT_EQ(windows.currentCampaignId, idle);
    expectTimersResumed();
}

TEST_F(CampaignCommandsTest, scheduleShowsTheDialogInsideThePause)
{
    const qint64 id = addCampaign("Spring");
    commands().scheduleCampaign(id);
    // The dialog is shown while the timers are paused, and the grid reload is wrapped between busy
    // and idle.
    EXPECT_EQ(windows.calls,
              (QStringList{"pause",
                           QStringLiteral("current %1").arg(id),
                           "schedule",
                           "busy",
                           QStringLiteral("reload select %1").arg(id),
                           "idle",
                           "resume"}));
}

TEST_F(CampaignCommandsTest, eachCommandOnADatabaseThatRefusesWritesSaysWhyOnce)
{
    const qint64 id = addCampaign("Spring");
    touch(campaigns::contentFilePath(dataPath, id));
    ASSERT_TRUE(master.exec("PRAGMA query_only = ON"));
    // Each case scripts the input and the Ok needed to close its error message, paired with the
    // start the error text must have.
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] {
             prompts.type(QStringLiteral("Autumn")).answer(MessageAnswer::Ok);
             commands().newCampaign();
         },
         "The campaign could not be created:"},
        {[&] {
             prompts.type(QStringLiteral("Autumn")).answer(MessageAnswer::Ok);
             commands().copyCampaign(id);
         },
         "Error: "},
        {[&] {
             // Yes confirms the delete and Ok closes the write error.
             prompts.answer(MessageAnswer::Yes).answer(MessageAnswer::Ok);
             commands().deleteCampaign(id);
         },
         "The campaign could not be deleted:"},
        {[&] {
             prompts.type(QStringLiteral("Autumn")).answer(MessageAnswer::Ok);
             commands().renameCampaign(id);
         },
         "The campaign could not be renamed:"},
    };
    for (const auto& [command, shown] : cases) {
        SCOPED_TRACE(shown);
        prompts.asked.clear();
        windows.calls.clear();
        command();
        QStringList messages;
        // Only Ok-only prompts that take no input count as messages, so the name inputs and the
        // delete confirmation are not counted.
        for (const ScriptedPrompts::Asked& asked : prompts.asked) {
            if (!asked.input && asked.buttons == campaigns::MessageButtons::Ok)
                messages << asked.text;
        }
        ASSERT_EQ(messages.size(), 1) << messages.join(" / ").toStdString();
        EXPECT_TRUE(messages[0].startsWith(shown)) << messages[0].toStdString();
        // The shown text must carry the database's own error, which mentions readonly.
        EXPECT_TRUE(messages[0].contains("readonly")) << messages[0].toStdString();
        // Zero pending answers means the command consumed every scripted reply, so it asked no
        // fewer prompts than expected.
        EXPECT_EQ(prompts.pending(), 0);
        expectTimersResumed();
        EXPECT_EQ(campaignCount(), 1);
        EXPECT_EQ(column(id, "CampaignName"), "Spring");
        // The row, its name and its body file all survive, so a failed command leaves nothing half
        // done.
        EXPECT_TRUE(QFile::exists(campaigns::contentFilePath(dataPath, id)));
    }
}

TEST_F(CampaignCommandsTest, aTableThatCannotBeReadIsNamedOnScreen)
{
    const qint64 id = addCampaign("Spring");
    // The campaign is made; only its body is missing, and the user is told why.
    sql("ALTER TABLE tblConfiguration RENAME TO tblConfigurationGone");
    prompts.type(QStringLiteral("Autumn")).answer(MessageAnswer::Ok);
    commands().newCampaign();
    EXPECT_GT(idOf("Autumn"), 0);
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_TRUE(prompts.asked[1].text.startsWith("The campaign was created without a message"));
    EXPECT_TRUE(prompts.asked[1].text.contains("tblConfiguration")) << prompts.asked[1].text.toStdString();
    EXPECT_TRUE(windows.calls.contains("editor"));

    // Renaming tblCampaigns makes the first read in New (the name check) and in Rename (loading
    // the campaign) fail.
    sql("ALTER TABLE tblCampaigns RENAME TO tblCampaignsGone");
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] {
             prompts.type(QStringLiteral("Winter")).answer(MessageAnswer::Ok);
             commands().newCampaign();
         },
         "The campaign name could not be checked:"},
        {[&] {
             prompts.answer(MessageAnswer::Ok);
             commands().renameCampaign(id);
         },
         "The campaign could not be read:"},
    };
    for (const auto& [command, shown] : cases) {
        SCOPED_TRACE(shown);
        prompts.asked.clear();
        command();
        ASSERT_FALSE(prompts.asked.empty());
        EXPECT_TRUE(prompts.asked.back().text.startsWith(shown)) << prompts.asked.back().text.toStdString();
        // The message must name the table that could not be read, with an error icon.
        EXPECT_TRUE(prompts.asked.back().text.contains("tblCampaigns")) << prompts.asked.back().text.toStdString();
        EXPECT_EQ(prompts.asked.back().icon, MessageIcon::Error);
        EXPECT_EQ(prompts.pending(), 0);
    }
}
