/*
 * Tests the Run command and RunProject against a fixture that supplies the master and list
 * databases, scripted prompts, fake windows and a launcher that records each start request. Each
 * prompt answer is queued before the run and used in order, and every question is kept in
 * prompts.asked, which grows across runs unless cleared. A test edits campaign or configuration
 * rows, runs the command with a selected campaign id or none, then checks the questions (text,
 * title, icon, buttons), whether the sender was launched and with which argument, and that the
 * timers were paused first and resumed last. Together the tests pin the order of the checks: SMTP
 * server, selection and running sender, required fields, data folder, list, filter, resume files,
 * then the confirmation.
 */
#include "CampaignFixture.h"
#include "platform/dbase/Table.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/CampaignCommands.h"
#include "postvane/campaigns/RunCampaign.h"

using campaigns::MessageAnswer;
using campaigns::MessageButtons;
using campaigns::MessageIcon;

// A campaign that passes every check: From address, an existing list with three sendable rows
// (and one bounced, one unsubscribed), an HTML content file and an SMTP server.
class RunCommandTest : public CampaignTest
{
protected:
    // Each test starts from a campaign that would launch; a test breaks one thing at a time, so
    // any refusal it sees comes from that change.
    void SetUp() override
    {
        CampaignTest::SetUp();
        // The steps below write to the base fixture's databases, so a fatal failure there must
        // stop this setup before they run.
        if (HasFatalFailure())
            return;
        // Without a server the command asks for one and stops before any other check, as the first
        // test shows.
        sql("UPDATE tblConfiguration SET SMTPServer = 'smtp.example.org'");
        id = addCampaign("Spring");
        sql("UPDATE tblCampaigns SET FromAddress = 'me@example.org', ListName = 'Customers' WHERE CampaignID = ?",
            {id});
        QString error;
        // ASSERT inside SetUp returns from SetUp only, but gtest still skips the test body after a
        // fatal failure.
        ASSERT_TRUE(schema::createListTable(lists, "Customers", &error)) << error.toStdString();
        // The rows with a BounceDate or an UnsubscribeDate are not counted as sendable, so the
        // unfiltered confirmation reads "3 email(s)".
        for (const char* row : {"'a@x.org','Smith',NULL,NULL",
                                "'b@x.org','Smythe',NULL,NULL",
                                "'c@x.org','Jones',NULL,NULL",
                                "'d@x.org','Smart','2026-01-01 00:00:00',NULL",
                                "'e@x.org','Small',NULL,'2026-01-01 00:00:00'"})
            ASSERT_TRUE(db::execute(lists,
                                    QStringLiteral("INSERT INTO \"Customers\" (EmailAddress, LastName, BounceDate, "
                                                   "UnsubscribeDate) VALUES (%1)")
                                        .arg(QLatin1String(row)),
                                    {},
                                    &error))
                << error.toStdString();
        // The file's existence satisfies the HTML content check; checksTheBodyThatTheCampaignUses
        // removes it to make that check fail.
        touch(campaigns::contentFilePath(dataPath, id));
    }

    // A new RunCommand is built for each call, so only the fixture's prompts, windows and launcher
    // carry state from one run to the next.
    void run(std::optional<qint64> selected) { campaigns::RunCommand(*context, windows, prompts).run(selected); }
    // Timers must end running, with "pause" as the first window call and "resume" as the last,
    // whatever path the run took.
    void expectTimersPausedAndResumed()
    {
        EXPECT_TRUE(windows.timersRunning);
        EXPECT_EQ(windows.calls.value(0), "pause");
        EXPECT_EQ(windows.calls.last(), "resume");
    }

    qint64 id = 0;
};

// The SMTP check comes before the pause: the only window call is opening the configuration, so
// there is no pause or resume to expect.
TEST_F(RunCommandTest, asksForTheSmtpServerFirstWithoutPausingTheTimers)
{
    sql("UPDATE tblConfiguration SET SMTPServer = NULL");
    prompts.answer(MessageAnswer::Yes);
    run(std::nullopt);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text,
              "An SMTP server has not been specified. You will need to enter this in order to "
              "send a campaign. Do you want to set it now?");
    EXPECT_EQ(prompts.asked[0].title, "Error");
    EXPECT_EQ(prompts.asked[0].buttons, MessageButtons::YesNo);
    EXPECT_EQ(windows.calls, QStringList{"configuration"});
    EXPECT_TRUE(launcher.requests.empty());
}

// Both refusals happen in one test, so the second question is at index 1 of the accumulated list.
TEST_F(RunCommandTest, refusesWithoutSelectionOrWhileASenderRuns)
{
    prompts.answer(MessageAnswer::Ok);
    run(std::nullopt);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "You must select a campaign to run");
    EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Error);
    EXPECT_EQ(prompts.asked[0].title, "");
    expectTimersPausedAndResumed();

    // The lock is held while running lives, and the command reads a held lock as a sender at work.
    auto running = proc::holdSenderLock(dataPath);
    ASSERT_TRUE(running.has_value());
    prompts.answer(MessageAnswer::Ok);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 2u);
    EXPECT_EQ(prompts.asked[1].text, "A campaign is already running");
    EXPECT_EQ(prompts.asked[1].title, "Campaign Already Running");
    EXPECT_TRUE(launcher.requests.empty());
    expectTimersPausedAndResumed();
}

// Every field check fails at once, and all the failures are reported together in a single message,
// in a fixed order.
TEST_F(RunCommandTest, listsTheMissingFieldsInTheirOrder)
{
    // A PlainTextMessage of spaces counts as empty, and PlainTextOnly -1 makes the plain text
    // message the one that is checked.
    sql("UPDATE tblCampaigns SET FromAddress = '', ListName = NULL, AttachmentFileName = '/nowhere/file.pdf', "
        "PlainTextOnly = -1, PlainTextMessage = '   ' WHERE CampaignID = ?",
        {id});
    // With bounce handling enabled, an empty return path becomes one more missing field.
    sql("UPDATE tblConfiguration SET EnableBouncedEmail = -1, ReturnPathAddress = ''");
    prompts.answer(MessageAnswer::Ok);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].title, "Missing Fields");
    EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Error);
    // Each entry ends in a blank line except the attachment one, which ends with a single CRLF;
    // the expected text keeps that shape exactly.
    EXPECT_EQ(prompts.asked[0].text.toStdString(),
              "There are required fields missing that will need to be corrected before the campaign can run:\r\n\r\n"
              "The From Address has not been set\r\n\r\n"
              "A list name was not selected\r\n\r\n"
              "The attachment cannot be found: /nowhere/file.pdf\r\n"
              "The Plain text message is empty\r\n\r\n"
              "The Return Path Address has not been set\r\n\r\n");
    expectTimersPausedAndResumed();
}

// UseFilesForMessageBodies and PlainTextOnly together choose which of the three bodies is checked,
// and the case's message names the one that was.
TEST_F(RunCommandTest, checksTheBodyThatTheCampaignUses)
{
    struct Case
    {
        const char* what;
        const char* useFiles; // SQL value
        int plainTextOnly;
        const char* expected;
    };
    const Case cases[] = {
        {"HTML content file", "0", 0, "The HTML message is empty"},
        {"HTML body file", "-1", 0, "The HTML message file is missing/empty"},
        {"plain text file", "-1", -1, "The Plain Text message file is missing/empty"},
    };
    // With the content file gone, the first case (no files, HTML) finds its body empty.
    QFile::remove(campaigns::contentFilePath(dataPath, id));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        prompts.asked.clear();
        sql(QStringLiteral("UPDATE tblCampaigns SET PlainTextOnly = ?, HTMLMessageFile = '', PlainTextMessageFile = "
                           "NULL WHERE CampaignID = ?"),
            {c.plainTextOnly, id});
        // useFiles is spliced into the SQL as a literal, not bound as a parameter, so "0" and "-1"
        // reach the column as written.
        sql(QStringLiteral("UPDATE tblCampaigns SET UseFilesForMessageBodies = %1 WHERE CampaignID = ?")
                .arg(QLatin1String(c.useFiles)),
            {id});
        prompts.answer(MessageAnswer::Ok);
        run(id);
        ASSERT_EQ(prompts.asked.size(), 1u);
        // Only the end of the message is compared, because the body check is the last entry
        // listed.
        EXPECT_TRUE(prompts.asked[0].text.endsWith(QString::fromUtf8(c.expected) + "\r\n\r\n"))
            << prompts.asked[0].text.toStdString();
    }
}

// Smart and Small also start with "Sm", but they are bounced and unsubscribed, so the count is 2,
// not 4.
TEST_F(RunCommandTest, countsTheSendableRowsAndStartsSender)
{
    // A filter on the last name: Smith and Smythe of the three sendable rows.
    sql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) VALUES (?, 2, 10, 'Sm')",
        {id});
    prompts.answer(MessageAnswer::Yes);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "You are about to send 2 email(s). Do you want to continue?");
    EXPECT_EQ(prompts.asked[0].title, "Run Campaign Confirmation");
    ASSERT_EQ(launcher.requests.size(), 1u);
    // The sender's single argument is the id padded to six digits, followed by the debug flag; for
    // example, id 7 gives "0000070".
    EXPECT_EQ(launcher.requests[0].arguments, QStringList{QStringLiteral("%1").arg(id, 6, 10, QLatin1Char('0')) + "0"});
    EXPECT_EQ(windows.currentCampaignId, id);
    // After a launch, the campaign list is reloaded and the started campaign is selected again.
    EXPECT_TRUE(windows.calls.contains(QStringLiteral("reload select %1").arg(id)));
    expectTimersPausedAndResumed();
    // The trace records each step of the run in turn, and each of these lines must appear in it.
    const QString trace = traceText();
    for (const char* line : {"Check SMTP server",
                             "Check if already running",
                             "Check for required fields",
                             "Code base",
                             "Check multiple lists",
                             "Campaign launched: ID",
                             "Running campaign: ",
                             "Successfully launched: "})
        EXPECT_TRUE(trace.contains(QLatin1String(line))) << line;
}

// With several lists, no count is shown; answering No still pauses and resumes the timers.
TEST_F(RunCommandTest, noAtTheConfirmationStartsNothing)
{
    sql("UPDATE tblCampaigns SET UseMultipleLists = -1 WHERE CampaignID = ?", {id});
    prompts.answer(MessageAnswer::No);
    run(id);
    EXPECT_EQ(prompts.asked.at(0).text,
              "You are about to send to from multiple lists and the total email count "
              "cannot be determined. Do you want to continue?");
    EXPECT_TRUE(launcher.requests.empty());
    expectTimersPausedAndResumed();
}

// The three answers to the resume question are Cancel (do nothing), No (resume) and Yes (start
// over).
TEST_F(RunCommandTest, resumesOrStartsOver)
{
    const QString dbf = campaigns::resumeFilePath(dataPath, id, "dbf");
    const QString mdx = campaigns::resumeFilePath(dataPath, id, "mdx");
    // Resume file names pad the id to at least four digits: id 7 gives camp0007.dbf, while 12345
    // stays camp12345.dbf.
    EXPECT_TRUE(dbf.endsWith(QStringLiteral("/temporary/camp%1.dbf").arg(id, 4, 10, QLatin1Char('0'))));
    const QString question = "A previous run of this campaign did not finish!  You have the option to resume the "
                             "previous sending, or start over from the beginning.  Do you want to start over?";

    // Cancel: nothing happens, the files stay.
    QString error;
    // The index on EMAIL makes create write the .mdx beside the table, as the next assertion
    // requires.
    ASSERT_TRUE(dbase::Table::create(dbf, {{"UNIQUEID", 50}, {"EMAIL", 254}}, {{"EMAIL", "EMAIL"}}, &error))
        << error.toStdString();
    ASSERT_TRUE(QFile::exists(mdx));
    prompts.answer(MessageAnswer::Cancel);
    run(id);
    EXPECT_EQ(prompts.asked.at(0).text, question);
    EXPECT_EQ(prompts.asked.at(0).title, "Continue Campaign");
    EXPECT_EQ(prompts.asked.at(0).buttons, MessageButtons::YesNoCancel);
    EXPECT_TRUE(QFile::exists(dbf) && QFile::exists(mdx));
    EXPECT_TRUE(launcher.requests.empty());

    // No: resume; both files stay and the confirmation says so.
    prompts.answer(MessageAnswer::No).answer(MessageAnswer::Yes);
    run(id);
    EXPECT_EQ(prompts.asked.at(2).text,
              "You are about to send 3 email(s) minus any that have already be sent. Do you want to continue?");
    EXPECT_TRUE(QFile::exists(dbf) && QFile::exists(mdx));
    EXPECT_EQ(launcher.requests.size(), 1u);

    // Yes: start over; both files go.
    prompts.answer(MessageAnswer::Yes).answer(MessageAnswer::Yes);
    run(id);
    EXPECT_EQ(prompts.asked.at(4).text, "You are about to send 3 email(s). Do you want to continue?");
    EXPECT_FALSE(QFile::exists(dbf));
    EXPECT_FALSE(QFile::exists(mdx));
    EXPECT_EQ(launcher.requests.size(), 2u);
}

// "Start over" with a resume file that cannot be deleted would resume in secret: the command says
// why and starts nothing; the record of what was sent stays whole.
TEST_F(RunCommandTest, startOverWithAnUndeletableResumeFileSendsNothing)
{
    // The deletion is made to fail on purpose: a directory that still holds a file sits at the
    // index's path.
    const QString dbf = campaigns::resumeFilePath(dataPath, id, "dbf");
    const QString mdx = campaigns::resumeFilePath(dataPath, id, "mdx");
    QString error;
    ASSERT_TRUE(dbase::Table::create(dbf, {{"UNIQUEID", 50}, {"EMAIL", 254}}, {{"EMAIL", "EMAIL"}}, &error))
        << error.toStdString();
    // A folder with a file in it stands where the index was: no one, not even root, deletes it as a file.
    ASSERT_TRUE(QFile::remove(mdx));
    ASSERT_TRUE(QDir().mkpath(mdx));
    touch(mdx + "/keep");

    // Yes chooses to start over, and Ok acknowledges the refusal that follows.
    prompts.answer(MessageAnswer::Yes).answer(MessageAnswer::Ok);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 2u);
    const QString why =
        "The campaign cannot run: The previous run's resume file cannot be deleted to start over: " + mdx +
        " cannot be deleted: ";
    EXPECT_TRUE(prompts.asked[1].text.startsWith(why)) << prompts.asked[1].text.toStdString();
    // The system's reason for the failed deletion is appended after the fixed text, so the message
    // is longer than its prefix.
    EXPECT_GT(prompts.asked[1].text.size(), why.size()); // the system's reason follows
    EXPECT_EQ(prompts.asked[1].icon, MessageIcon::Error);
    EXPECT_TRUE(launcher.requests.empty());
    // The table is still there after the refusal, and nothing was launched.
    EXPECT_TRUE(QFile::exists(dbf));
    EXPECT_TRUE(traceText().contains("cannot be deleted"));
    expectTimersPausedAndResumed();
}

// A resume file that cannot be read (a crash of an older version, another tool) can only be
// started over from: the Run command says why and moves the file aside, never deleting it.
TEST_F(RunCommandTest, anUnreadableResumeFileIsMovedAsideToStartOver)
{
    const QString dbf = campaigns::resumeFilePath(dataPath, id, "dbf");
    const QString mdx = campaigns::resumeFilePath(dataPath, id, "mdx");
    // Both an empty file and CSV text are rejected as not being a dBASE table, and both lead to
    // the same question.
    const struct
    {
        const char* name;
        QByteArray content;
        QString problem;
    } cases[] = {
        {"empty", "", dbf + " is not a dBASE table"},
        {"not a table", "UNIQUEID,EMAIL\r\n1,a@x.org\r\n", dbf + " is not a dBASE table"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        prompts.asked.clear();
        launcher.requests.clear();
        // Copies moved aside by the previous case are removed first, so exactly two are found for
        // each case.
        for (const QString& name : QDir(dataPath + "/temporary").entryList({"camp*"}))
            QFile::remove(dataPath + "/temporary/" + name);
        // The same bytes go into both files, so each file moved aside can be compared with
        // c.content.
        for (const QString& path : {dbf, mdx}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.content);
        }
        const QString why = "The resume file of this campaign cannot be read: " + c.problem;

        // No: nothing starts and nothing moves.
        prompts.answer(MessageAnswer::No);
        run(id);
        ASSERT_EQ(prompts.asked.size(), 1u);
        EXPECT_TRUE(prompts.asked[0].text.startsWith(why + "\r\n\r\n")) << prompts.asked[0].text.toStdString();
        EXPECT_TRUE(prompts.asked[0].text.endsWith("The file is moved aside, not deleted."));
        EXPECT_EQ(prompts.asked[0].buttons, MessageButtons::YesNo);
        EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Warning);
        EXPECT_TRUE(QFile::exists(dbf) && QFile::exists(mdx));
        EXPECT_TRUE(launcher.requests.empty());
        EXPECT_TRUE(traceText().contains(why));

        // Yes: both files keep their bytes under a new name; the run starts over.
        prompts.answer(MessageAnswer::Yes).answer(MessageAnswer::Yes);
        run(id);
        ASSERT_EQ(prompts.asked.size(), 3u);
        EXPECT_EQ(prompts.asked[2].text, "You are about to send 3 email(s). Do you want to continue?");
        EXPECT_EQ(launcher.requests.size(), 1u);
        EXPECT_FALSE(QFile::exists(dbf) || QFile::exists(mdx));
        // Moved-aside names match camp*.unreadable-*, one for the table and one for the index,
        // each keeping its bytes.
        const QStringList aside = QDir(dataPath + "/temporary").entryList({"camp*.unreadable-*"});
        ASSERT_EQ(aside.size(), 2) << aside.join(' ').toStdString();
        for (const QString& name : aside) {
            QFile file(dataPath + "/temporary/" + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_EQ(file.readAll(), c.content);
        }
    }
}

// An index without its table is not treated as a previous run: no resume question, and the index
// is left in place.
TEST_F(RunCommandTest, anIndexWithoutItsTableAsksNothing)
{
    const QString mdx = campaigns::resumeFilePath(dataPath, id, "mdx");
    touch(mdx);
    prompts.answer(MessageAnswer::No);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.startsWith("You are about to send 3 email(s)."));
    EXPECT_TRUE(QFile::exists(mdx));
}

TEST_F(RunCommandTest, aFilterThatCannotBeBuiltRefusesTheRun)
{
    // A named-filter row without its filter's number cannot be built: it must not mean "no filter".
    sql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, GlobalFilterID) VALUES (?, 47, 0, NULL)",
        {id});
    // The Ok answers the refusal; the confirmation is never reached.
    prompts.answer(MessageAnswer::Ok);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.startsWith("The campaign's filter cannot be built, so the campaign cannot run:"));
    EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Error);
    EXPECT_TRUE(launcher.requests.empty());
    expectTimersPausedAndResumed();
}

// sender could write neither its resume file nor its log: the run is refused before anything
// is asked or deleted.
TEST_F(RunCommandTest, aDataFolderThatCannotBeWrittenRefusesTheRun)
{
    // Before the change, the folder passes the check, so the refusal below comes from the replaced
    // temporary folder.
    EXPECT_FALSE(campaigns::dataFolderProblem(dataPath).has_value());
    const QString temporary = dataPath + "/temporary";
    ASSERT_TRUE(QDir(temporary).removeRecursively());
    // With a file standing where the folder should be, writing to temporary fails, and the message
    // names that path.
    touch(temporary); // a file where the folder should be
    prompts.answer(MessageAnswer::Ok);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_TRUE(prompts.asked[0].text.startsWith("The data folder cannot be written, so the campaign cannot run:"))
        << prompts.asked[0].text.toStdString();
    EXPECT_TRUE(prompts.asked[0].text.contains(temporary)) << prompts.asked[0].text.toStdString();
    EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Error);
    EXPECT_TRUE(launcher.requests.empty());
    expectTimersPausedAndResumed();
    // The write probes, named write-check-* (possibly hidden), are removed even when the check
    // fails.
    EXPECT_TRUE(QDir(dataPath).entryList({"write-check-*"}, QDir::Files | QDir::Hidden).isEmpty());
}

// A list name with no table behind it is refused both on screen and in the trace, with the name
// quoted.
TEST_F(RunCommandTest, aMissingListTableSaysSoOnScreenAndInTheTrace)
{
    sql("UPDATE tblCampaigns SET ListName = 'Gone' WHERE CampaignID = ?", {id});
    prompts.answer(MessageAnswer::Ok);
    run(id);
    ASSERT_EQ(prompts.asked.size(), 1u);
    EXPECT_EQ(prompts.asked[0].text, "The campaign cannot run: The campaign's list \"Gone\" does not exist.");
    EXPECT_EQ(prompts.asked[0].icon, MessageIcon::Error);
    EXPECT_TRUE(launcher.requests.empty());
    EXPECT_TRUE(traceText().contains("Gone")) << traceText().toStdString();
    expectTimersPausedAndResumed();
}

// RunProject is called directly here, bypassing the checks and questions of the Run command.
TEST_F(RunCommandTest, runProjectBuildsTheCommandLineAndRefusesASecondStart)
{
    // Debug mode turns the argument's last digit from 0 into 1.
    context->debugMode = true;
    // The cmd file named with the unpadded id is removed when the sender is started.
    touch(QStringLiteral("%1/camp%2.cmd").arg(dataPath).arg(id));
    EXPECT_TRUE(campaigns::RunProject(id, *context, prompts));
    ASSERT_EQ(launcher.requests.size(), 1u);
    EXPECT_EQ(launcher.requests[0].arguments.join(' '), QStringLiteral("%1").arg(id, 6, 10, QLatin1Char('0')) + "1");
    EXPECT_FALSE(QFile::exists(QStringLiteral("%1/camp%2.cmd").arg(dataPath).arg(id)));
    EXPECT_EQ(campaigns::senderArgument(42, false), "0000420");
    EXPECT_EQ(campaigns::senderArgument(12345, true), "0123451");
    EXPECT_TRUE(campaigns::resumeFilePath("/d", 12345, "dbf").endsWith("camp12345.dbf"));

    // Holding the sender's window title counts as a running campaign; this refusal is titled
    // "Error", not "Campaign Already Running".
    auto title = proc::holdTitle(dataPath, QStringLiteral("Velmoran Sender %1").arg(id));
    ASSERT_TRUE(title.has_value());
    prompts.answer(MessageAnswer::Ok);
    EXPECT_FALSE(campaigns::RunProject(id, *context, prompts));
    EXPECT_EQ(prompts.asked.at(0).text, "A campaign is already running");
    EXPECT_EQ(prompts.asked.at(0).title, "Error");
    EXPECT_EQ(launcher.requests.size(), 1u);

    // sender reads six digits: a longer ID would start another campaign.
    prompts.answer(MessageAnswer::Ok);
    // An id of seven digits is refused before any launch, so the request count stays at 1.
    EXPECT_FALSE(campaigns::RunProject(1000000, *context, prompts));
    EXPECT_EQ(launcher.requests.size(), 1u);

    // A start the system refuses is shown with its errno.
    launcher.result = proc::LaunchResult{false, 0, 2, QStringLiteral("No such file or directory")};
    // Releasing the title lets the call get past the running check and reach the launcher.
    title.reset();
    prompts.answer(MessageAnswer::Ok);
    EXPECT_FALSE(campaigns::RunProject(id, *context, prompts));
    EXPECT_EQ(prompts.asked.back().text, "CreateProcess failed. Error: 2");
    EXPECT_EQ(prompts.asked.back().title, "");
}
