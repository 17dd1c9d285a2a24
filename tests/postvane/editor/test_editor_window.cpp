/*
 * Drives the campaign editor window and its filter and list-chooser dialogs through their
 * controls, then checks what reached the fixture's database and which prompts were shown. Each
 * test opens the editor through the fixture's open(), whose hooks record list-window requests and
 * close calls instead of opening real windows. Answers for message boxes and text prompts are
 * queued on a TestPrompt before the action that shows them; the tests then read back the prompts
 * it recorded, in order. The database is read afterwards through campaignValue, db::scalar and
 * editor::FilterLines to prove what was or was not written.
 */
#include "EditorFixture.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "common/widgets/TestPrompt.h"
#include "postvane/editor/FilterRows.h"
#include "postvane/editor/MessagePage.h"
#include "postvane/editor/frmFilter.h"
#include "postvane/editor/frmProjectDetail.h"
#include "postvane/editor/frmSelectList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTabWidget>
#include <QtTest/QTest>

#include <functional>
#include <optional>

namespace {

// Fixture that opens the editor with recording hooks; listWindows and closedCount start empty and
// zero for each test, because a new fixture object is made for every test.
class EditorWindowTest : public EditorTest
{
protected:
    // Hands ownership to the test; tests that put the window into an MDI area or let it delete
    // itself on close must release it first.
    std::unique_ptr<frmProjectDetail> open()
    {
        // The hooks are moved into the window, so each window records into this fixture's fields.
        frmProjectDetail::Hooks hooks;
        // The list window always opens on the whole list.
        hooks.showListWindow = [this](const QString& list, bool newRecord) {
            // The hook ignores any filter and always appends " filter=" with nothing after it, so
            // "Fresh" opened as a new record is recorded as "Fresh new filter=".
            listWindows << (list + (newRecord ? " new" : "") + " filter=");
        };
        hooks.closed = [this] { ++closedCount; };
        auto window = std::make_unique<frmProjectDetail>(*state, std::move(hooks));
        // The tests read the database right after Save or Close, so the pause before a save is set
        // to zero.
        window->setSaveDelay(0);
        return window;
    }

    // Returns the filter list's captions in row order, for comparison with the exact filter lines
    // the filter window wrote.
    QStringList filterTexts(frmProjectDetail& window)
    {
        QStringList texts;
        for (int i = 0; i < window.ui.lbFilters->count(); ++i)
            texts << window.ui.lbFilters->item(i)->text();
        return texts;
    }

    // One entry per list-window request, in call order.
    QStringList listWindows;
    // Counts calls to the closed hook; tests expect 1 after Close or Cancel and 0 when a failed
    // save or load keeps the window open.
    int closedCount = 0;
};

} // namespace

TEST_F(EditorWindowTest, loadsTheRowEditsItAndSavesIt)
{
    // A second campaign gives the chain box something valid to pick.
    const qint64 autumn = addCampaign("Autumn", "People");
    // ChainToCampaignID 999 names no campaign, CharacterSet NULL tests the default shown in the
    // box, and PlainTextOnly -1 is the stored form of true.
    masterSql("UPDATE tblCampaigns SET FromName = 'News', FromAddress = 'news@example.org', Subject = 'Hi', "
              "MessagesPerHour = 500, CharacterSet = NULL, ChainToCampaignID = 999, PlainTextOnly = -1 "
              "WHERE CampaignID = ?",
              {campaign});
    TestPrompt prompt;
    auto window = open();
    EXPECT_EQ(window->windowTitle(), "Campaign Detail - Spring");
    EXPECT_EQ(window->ui.clbList->currentText(), "People");
    EXPECT_EQ(window->ui.clbChainToCampaignID->currentText(), "<No Selection>") << "a deleted campaign";
    EXPECT_EQ(window->ui.clbChainToCampaignID->count(), 2);
    EXPECT_EQ(window->ui.txtMessagesPerHour->text(), "500");
    EXPECT_EQ(window->ui.txtCharacterSet->text(), "ISO-8859-1");
    const MessagePage::Controls& m = window->ui.message->ui;
    EXPECT_EQ(m.txtFromName->text(), "News");
    EXPECT_TRUE(m.optPlainText->isChecked());
    EXPECT_EQ(window->ui.C1Tab1->currentIndex(), 0);
    EXPECT_EQ(window->ui.C1Tab1->tabText(0), "Step #&1 -  List && Filters");
    // With message files off, the current HTML file is the content file data/content/<campaign
    // id>.html under the fixture's home.
    EXPECT_EQ(window->f_sCurrentHTMLFile(), home.file("data/content/") + QString::number(campaign) + ".html");

    m.txtSubject->setText("Hello {FirstName}");
    window->ui.clbChainToCampaignID->setCurrentIndex(window->ui.clbChainToCampaignID->findData(autumn));
    // "12abc" is stored as 12, so the save keeps the leading digits.
    window->ui.txtMessagesPerHour->setText("12abc");
    // An empty character set is stored as an empty string, not as the ISO-8859-1 default shown on
    // load.
    window->ui.txtCharacterSet->clear();
    m.cbIncludeFriendlyName->setChecked(true);

    // Save stands at the end of a pause; the window then closes.
    QPointer<frmProjectDetail> alive = window.release();
    // With WA_DeleteOnClose the window deletes itself, so the unique_ptr had to let go first or it
    // would delete it a second time; the QPointer turns null once that happens.
    alive->setAttribute(Qt::WA_DeleteOnClose);
    alive->show();
    QTest::mouseClick(alive->ui.cmdClose, Qt::LeftButton);
    // Every value below is already stored when the click returns, because the save delay is zero.
    EXPECT_EQ(campaignValue("Subject").toString(), "Hello {FirstName}");
    EXPECT_EQ(campaignValue("ChainToCampaignID").toLongLong(), autumn);
    EXPECT_EQ(campaignValue("MessagesPerHour").toLongLong(), 12);
    EXPECT_EQ(campaignValue("CharacterSet").toString(), "");
    // A checked box is stored as -1, the same form PlainTextOnly uses.
    EXPECT_EQ(campaignValue("IncludeFriendlyName").toLongLong(), -1);
    EXPECT_EQ(campaignValue("PlainTextOnly").toLongLong(), -1);
    EXPECT_EQ(campaignValue("FromAddress").toString(), "news@example.org");
    // The deletion is deferred, so the test waits for the pointer to become null.
    EXPECT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }));
    EXPECT_EQ(closedCount, 1);
    // The layout file program/pd.dat is written as part of Save.
    EXPECT_TRUE(QFile::exists(home.file("program/pd.dat")));
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(EditorWindowTest, cancelAndTheCloseBoxStoreNothing)
{
    TestPrompt prompt;
    auto window = open();
    window->ui.message->ui.txtSubject->setText("changed");
    window->ui.txtMessagesPerHour->setText("7");
    window->show();
    // The Yes answers the "throw away your changes" question that Cancel asks because two fields
    // were edited.
    prompt.queue(QMessageBox::Yes);
    QTest::mouseClick(window->ui.cmdCancel, Qt::LeftButton);
    EXPECT_EQ(prompt.pending(), 0) << "Cancel asks before it throws the changes away";
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(closedCount, 1);
    // Subject stays NULL and the rate 0, the fixture's values, so nothing from the edits was
    // written.
    EXPECT_TRUE(campaignValue("Subject").isNull());
    EXPECT_EQ(campaignValue("MessagesPerHour").toLongLong(), 0);
    EXPECT_FALSE(QFile::exists(home.file("program/pd.dat"))) << "the layout is stored on Save only";
}

// Esc is Cancel: unchanged, the editor closes at once; changed, it asks whether to throw the
// changes away and stays on No.
TEST_F(EditorWindowTest, escClosesUnchangedAndAsksBeforeThrowingChangesAway)
{
    // edit says whether the subject is changed, answer is queued only when a question is expected,
    // and closes is the visibility expected after Esc.
    struct Case
    {
        const char* name;
        bool edit;
        std::optional<QMessageBox::StandardButton> answer;
        bool closes;
    };
    const Case cases[] = {
        {"unchanged", false, std::nullopt, true},
        {"changed, kept", true, QMessageBox::No, false},
        {"changed, thrown away", true, QMessageBox::Yes, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPrompt prompt;
        if (c.answer)
            prompt.queue(*c.answer);
        auto window = open();
        window->show();
        // Key events reach the widget only once the window is exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        if (c.edit)
            window->ui.message->ui.txtSubject->setText("changed");
        EXPECT_EQ(window->hasChanges(), c.edit);
        // Esc is sent to the focused subject box, so the window handles it from a child control,
        // not only from itself.
        QTest::keyClick(window->ui.message->ui.txtSubject, Qt::Key_Escape);
        EXPECT_EQ(prompt.pending(), 0);
        // Exactly one question when changed, none when unchanged.
        ASSERT_EQ(prompt.prompts().size(), c.answer ? 1u : 0u);
        if (c.answer) {
            EXPECT_EQ(prompt.prompts().front().text,
                      "You have changed this campaign. Do you want to throw away your changes?");
        }
        EXPECT_EQ(window->isVisible(), !c.closes);
        // Closes the windows that stayed open on No before the next case.
        window->close();
    }
    // No case, including the thrown-away one, ever stored the edited subject.
    EXPECT_TRUE(campaignValue("Subject").isNull());
}

TEST_F(EditorWindowTest, aLayoutThatCannotBeWrittenNeverBlocksTheSave)
{
    // A folder where the layout file would go: the file cannot be written.
    ASSERT_TRUE(QDir().mkpath(home.file("program/pd.dat")));
    TestPrompt prompt;
    auto window = open();
    window->ui.message->ui.txtSubject->setText("saved anyway");
    window->save();
    EXPECT_EQ(campaignValue("Subject").toString(), "saved anyway");
}

TEST_F(EditorWindowTest, aFailedSaveKeepsTheWindowAndSaysWhy)
{
    TestPrompt prompt;
    auto window = open();
    window->show();
    // A file path the save cannot use, so the save fails and an Error box is shown.
    window->ui.message->ui.txtHTMLMessageFile->setText("/" + QString(300, 'x'));
    prompt.queue(QMessageBox::Ok);
    window->save();
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, "Error");
    // After a failed save the window stays visible and enabled, and the closed hook is not called.
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isEnabled());
    EXPECT_EQ(closedCount, 0);
}

TEST_F(EditorWindowTest, rateCheckOnLeavingTheBox)
{
    TestPrompt prompt;
    auto window = open();
    // Both values are out of range: each shows the critical error and resets the box to "0".
    for (const char* text : {"100001", "-1"}) {
        SCOPED_TRACE(text);
        window->ui.txtMessagesPerHour->setText(text);
        prompt.queue(QMessageBox::Ok);
        window->checkRate();
        EXPECT_EQ(prompt.prompts().back().text, "This entry must be between 0 and 100000.");
        EXPECT_EQ(prompt.prompts().back().title, "Error");
        EXPECT_EQ(prompt.prompts().back().icon, QMessageBox::Critical);
        EXPECT_EQ(window->ui.txtMessagesPerHour->text(), "0");
    }
    // 100000 is accepted, so the upper bound is inclusive; empty and non-numeric text raise no
    // error here either.
    for (const char* text : {"100000", "", "abc", "1.5"}) {
        window->ui.txtMessagesPerHour->setText(text);
        window->checkRate();
    }
    // Only the two out-of-range values above showed a prompt.
    EXPECT_EQ(prompt.prompts().size(), 2u);
}

TEST_F(EditorWindowTest, previewShowsTheRecipientsAndTheListCounts)
{
    TestPrompt prompt;
    auto window = open();
    // The fixture's list has four people, one of them bounced and one unsubscribed.
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 4);
    EXPECT_EQ(window->ui.lblRecipientCount->text(), "4 Recipients");
    EXPECT_EQ(window->ui.lblBounces->text(), "1 Bounces");
    EXPECT_EQ(window->ui.lblUnsubscribes->text(), "1 Unsubscribes");
    EXPECT_EQ(window->ui.clbList->currentText(), "People");
    // The grid's query before filtering, to show the filter changed it.
    const QString unfiltered = window->ui.GridEX1->recordSource();

    // A filter written by the filter window narrows the preview.
    frmFilter filter(*state, campaign, -1, window.get());
    // The editor's filter list is reloaded only through this callback when the filter is accepted.
    filter.accepted = [&] { window->LoadFilters(); };
    // Selection 2 and criterion 10 give the "last name starts with" line checked below.
    filter.ui.clbSelection->setCurrentIndex(filter.ui.clbSelection->findData(2));
    filter.ui.clbCriteria->setCurrentIndex(filter.ui.clbCriteria->findData(10));
    filter.ui.txtValue1->setText("Jo");
    filter.acceptFilter();
    EXPECT_EQ(filter.result(), QDialog::Accepted);
    EXPECT_EQ(filterTexts(*window), QStringList({"where last name starts with \"Jo\""}));
    // Reloading the filter list does not refresh the preview; this explicit refresh narrows it to
    // two people.
    window->RefreshListPreview();
    EXPECT_EQ(window->ui.lblRecipientCount->text(), "2 Recipients");
    EXPECT_NE(window->ui.GridEX1->recordSource(), unfiltered);

    // Remove Filter: nothing selected, then No, then Yes.
    prompt.queue(QMessageBox::Ok);
    window->removeFilter();
    EXPECT_EQ(prompt.prompts().back().text, "You must make select a filter to delete");
    window->ui.lbFilters->setCurrentRow(0);
    // No keeps the row; the Yes after it deletes it and the preview goes back to all four people.
    prompt.queue(QMessageBox::No);
    window->removeFilter();
    EXPECT_EQ(prompt.prompts().back().title, "Delete Filter");
    EXPECT_EQ(window->ui.lbFilters->count(), 1);
    prompt.queue(QMessageBox::Yes);
    window->removeFilter();
    EXPECT_EQ(window->ui.lbFilters->count(), 0);
    EXPECT_EQ(window->ui.lblRecipientCount->text(), "4 Recipients");
}

TEST_F(EditorWindowTest, aFilterThatCannotBeBuiltShowsNobodyAndSaysWhy)
{
    // Selection 4 takes a date and criterion 14 compares against it, so "not a date" cannot be
    // turned into a condition.
    masterSql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) "
              "VALUES (?, 4, 14, 'not a date')",
              {campaign});
    TestPrompt prompt;
    auto window = open();
    // The preview shows no one instead of the unfiltered list, and the count label carries the bad
    // value.
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 0);
    EXPECT_TRUE(window->ui.lblRecipientCount->text().contains("not a date"));
}

TEST_F(EditorWindowTest, severalListsAndTheListChooser)
{
    // A second list table gives the chooser something to add next to People.
    ASSERT_TRUE(schema::createListTable(lists(), "Alpha"));
    TestPrompt prompt;
    auto window = open();
    window->ui.cbUseMultipleLists->setChecked(true);
    // The mode is applied explicitly after the box is checked.
    window->applyMultipleListsMode();
    EXPECT_TRUE(window->ui.clbList->isHidden());
    EXPECT_FALSE(window->ui.cmdAddMultipleList->isHidden());
    // No list is linked to the campaign yet, so the grid is empty.
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 0) << "no list of the campaign yet";

    frmSelectList chooser(*state, campaign, window.get());
    // The chooser starts with nothing chosen, so the first add shows "You must make select a
    // list".
    EXPECT_EQ(chooser.ui.clbList->currentIndex(), -1);
    prompt.queue(QMessageBox::Ok);
    chooser.addChosenList();
    EXPECT_EQ(prompt.prompts().back().text, "You must make select a list");
    chooser.ui.clbList->setCurrentText("People");
    chooser.addChosenList();
    EXPECT_EQ(chooser.result(), QDialog::Accepted);

    frmSelectList again(*state, campaign, window.get());
    again.ui.clbList->setCurrentText("People");
    prompt.queue(QMessageBox::Ok);
    // A list already linked is refused with a message; Alpha is then added.
    again.addChosenList();
    EXPECT_EQ(prompt.prompts().back().text, "That list is already in this Campaign");
    again.ui.clbList->setCurrentText("Alpha");
    again.addChosenList();

    // Two lists are linked and the current item is Alpha; choosing row 1, People, shows its four
    // people.
    window->LoadMultipleLists();
    ASSERT_EQ(window->ui.clbMultipleLists->count(), 2);
    EXPECT_EQ(window->ui.clbMultipleLists->currentItem()->text(), "Alpha");
    window->ui.clbMultipleLists->setCurrentRow(1);
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 4);

    // Yes confirms removal; the linked-list table drops to one row.
    prompt.queue(QMessageBox::Yes);
    window->removeMultipleList();
    EXPECT_EQ(prompt.prompts().back().text, "Are you sure you want to remove this list?");
    ASSERT_EQ(window->ui.clbMultipleLists->count(), 1);
    EXPECT_EQ(db::scalar(master(), "SELECT COUNT(*) FROM tblMultipleLists").toLongLong(), 1);

    // Switching back changes no rows; Save writes ListName from the single list.
    window->ui.cbUseMultipleLists->setChecked(false);
    // Leaving multi-list mode keeps the remaining tblMultipleLists row, and Save takes ListName
    // from the single-list box.
    window->applyMultipleListsMode();
    window->save();
    EXPECT_EQ(campaignValue("ListName").toString(), "People");
    EXPECT_EQ(campaignValue("UseMultipleLists").toLongLong(), 0);
    EXPECT_EQ(db::scalar(master(), "SELECT COUNT(*) FROM tblMultipleLists").toLongLong(), 1);
}

TEST_F(EditorWindowTest, editAndNewListOpenTheListWindow)
{
    TestPrompt prompt;
    auto window = open();
    // Edit List sends the current list's name to the list-window hook.
    window->editList();
    EXPECT_EQ(listWindows, QStringList({"People filter="}));

    // "a?b" is refused for its characters, the name prompt then opens again showing "a?b", a
    // 65-character name is refused as well, and "Fresh" is accepted.
    prompt.queueText("a?b")
        .queue(QMessageBox::Ok)
        .queueText(QString(65, 'n'))
        .queue(QMessageBox::Ok)
        .queueText("Fresh");
    window->newList();
    ASSERT_EQ(prompt.prompts().size(), 5u);
    EXPECT_EQ(prompt.prompts()[1].title, "Invalid characters");
    EXPECT_EQ(prompt.prompts()[1].text, "You cannot used these characters in a List Name: \\ / : ? * \" | < >");
    EXPECT_EQ(prompt.prompts()[2].defaultText, "a?b") << "asked again with the refused name";
    // The new name becomes a table in the lists database, opens as a new record in the list
    // window, and is chosen in the editor with no rows.
    EXPECT_TRUE(lists().tableExists("Fresh"));
    EXPECT_EQ(listWindows.last(), "Fresh new filter=");
    EXPECT_EQ(window->ui.clbList->currentText(), "Fresh");
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 0);
}

TEST_F(EditorWindowTest, filterWindowFollowsItsSelection)
{
    TestPrompt prompt;
    frmFilter filter(*state, campaign, -1);
    EXPECT_EQ(filter.windowTitle(), "List Filter");
    // A new filter starts on the first of 29 selections, email address, with "starts with".
    EXPECT_EQ(filter.ui.clbSelection->count(), 29);
    EXPECT_EQ(filter.ui.clbSelection->currentText(), "where email address");
    EXPECT_EQ(filter.ui.clbCriteria->currentText(), "starts with");
    prompt.queue(QMessageBox::Ok);
    // Accepting with no value shows an error and leaves the dialog's result at 0.
    filter.acceptFilter();
    EXPECT_EQ(prompt.prompts().back().text, "You must enter data used for the selection criteria");
    EXPECT_EQ(filter.result(), 0);

    filter.ui.txtValue1->setText("typed");
    // Criterion 46 ("is NULL") needs no value, so the value box and its OR label are hidden.
    filter.ui.clbCriteria->setCurrentIndex(filter.ui.clbCriteria->findData(46));
    EXPECT_TRUE(filter.ui.txtValue1->isHidden());
    EXPECT_TRUE(filter.ui.lblOR1->isHidden());
    // Picking criterion 11 shows the box again and clears "typed".
    filter.ui.clbCriteria->setCurrentIndex(filter.ui.clbCriteria->findData(11));
    EXPECT_FALSE(filter.ui.txtValue1->isHidden());
    EXPECT_EQ(filter.ui.txtValue1->text(), "") << "a new criterion empties the values";

    // Selection 4 takes dates: the first criterion fills today's date, month first and year last.
    filter.ui.clbSelection->setCurrentIndex(filter.ui.clbSelection->findData(4));
    filter.ui.clbCriteria->setCurrentIndex(0);
    const QDate today = QDate::currentDate();
    EXPECT_TRUE(filter.ui.txtValue1->text().startsWith(QString("%1").arg(today.month())));
    EXPECT_TRUE(filter.ui.txtValue1->text().endsWith(QString::number(today.year())));

    // Selection 6 hides the criterion list and the second value and keeps only the first value.
    filter.ui.clbSelection->setCurrentIndex(filter.ui.clbSelection->findData(6));
    EXPECT_TRUE(filter.ui.clbCriteria->isHidden());
    EXPECT_TRUE(filter.ui.txtValue2->isHidden());
    EXPECT_FALSE(filter.ui.txtValue1->isHidden());

    // Selection 47 is the global SQL filter: the value box gives way to the named-filter list and
    // its WHERE text, and one must be chosen.
    filter.ui.clbSelection->setCurrentIndex(filter.ui.clbSelection->findData(47));
    EXPECT_TRUE(filter.ui.txtValue1->isHidden());
    EXPECT_FALSE(filter.ui.clbGlobalFilters->isHidden());
    EXPECT_FALSE(filter.ui.txtWhere->isHidden());
    prompt.queue(QMessageBox::Ok);
    filter.acceptFilter();
    EXPECT_EQ(prompt.prompts().back().text, "You must choose a global SQL filter");

    // New: a name that exists in other letter case is asked again; the new one is then chosen.
    ASSERT_EQ(editor::CreateNamedFilter(master(), "Buyers").outcome, editor::NewNamedFilter::Outcome::Created);
    // "BUYERS" clashes with "Buyers" ignoring letter case, so an OK box is shown and the name is
    // asked again; "Recent" is created and chosen with empty WHERE text.
    prompt.queueText("BUYERS").queue(QMessageBox::Ok).queueText("Recent");
    filter.newNamedFilter();
    EXPECT_EQ(prompt.prompts()[prompt.prompts().size() - 2].text, "That global filter name already exists");
    EXPECT_EQ(filter.ui.clbGlobalFilters->currentText(), "Recent");
    EXPECT_EQ(filter.ui.txtWhere->toPlainText(), "");

    // A WHERE text with a second statement after the semicolon is refused and the dialog stays
    // open.
    filter.ui.txtWhere->setPlainText("City = 'Bern'; DELETE FROM People");
    prompt.queue(QMessageBox::Ok);
    filter.acceptFilter();
    EXPECT_TRUE(prompt.prompts().back().text.startsWith("The global SQL filter cannot be used"));
    EXPECT_EQ(filter.result(), 0);

    filter.ui.txtWhere->setPlainText("City = 'Bern'");
    filter.acceptFilter();
    EXPECT_EQ(filter.result(), QDialog::Accepted);
    // The accepted filter is the campaign's only filter line, named by its global filter.
    const std::vector<editor::FilterLine> lines = editor::FilterLines(master(), campaign);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "use Global SQL Filter Recent");

    // The edited row loads back with its named filter and text; the filter in use cannot go.
    frmFilter edit(*state, campaign, lines[0].filterId);
    EXPECT_EQ(edit.ui.clbSelection->currentData().toInt(), 47);
    EXPECT_EQ(edit.ui.clbGlobalFilters->currentText(), "Recent");
    EXPECT_EQ(edit.ui.txtWhere->toPlainText(), "City = 'Bern'");
    prompt.queue(QMessageBox::Ok);
    // A named filter used by a campaign is not deleted; the message names the campaign, Spring.
    edit.deleteNamedFilter();
    EXPECT_TRUE(prompt.prompts().back().text.contains("Spring"));
    EXPECT_EQ(edit.ui.clbGlobalFilters->count(), 2);

    // An unused one asks first, then goes.
    edit.ui.clbGlobalFilters->setCurrentIndex(edit.ui.clbGlobalFilters->findText("Buyers"));
    // An unused named filter is deleted after a Warning answered Yes.
    prompt.queue(QMessageBox::Yes);
    edit.deleteNamedFilter();
    EXPECT_EQ(prompt.prompts().back().title, "Warning");
    EXPECT_EQ(edit.ui.clbGlobalFilters->count(), 1);
}

TEST_F(EditorWindowTest, storedRowsLoadIntoTheFilterWindow)
{
    // The first row is a date filter with criterion 16 and two values; the second is "is NULL"
    // with a leftover value.
    masterSql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1, FilterValue2) "
              "VALUES (?, 4, 16, '2/3/2020', 'x'), (?, 3, 46, 'kept', NULL)",
              {campaign, campaign});
    const std::vector<editor::FilterLine> lines = editor::FilterLines(master(), campaign);
    ASSERT_EQ(lines.size(), 2u);
    TestPrompt prompt;
    frmFilter date(*state, campaign, lines[0].filterId);
    EXPECT_EQ(date.ui.clbCriteria->currentText(), "after");
    // A stored date is loaded as is; only a newly chosen date criterion fills today.
    EXPECT_EQ(date.ui.txtValue1->text(), "2/3/2020") << "the stored date, not today's";
    EXPECT_EQ(date.ui.txtValue2->text(), "x");
    frmFilter isNull(*state, campaign, lines[1].filterId);
    EXPECT_EQ(isNull.ui.clbCriteria->currentText(), "is NULL");
    // The value of an "is NULL" row stays loaded in its hidden box.
    EXPECT_TRUE(isNull.ui.txtValue1->isHidden());
    EXPECT_EQ(isNull.ui.txtValue1->text(), "kept");
}

TEST_F(EditorWindowTest, shortcutsRunTheirButtonsFromAnyPage)
{
    TestPrompt prompt;
    auto window = open();
    window->show();
    window->activateWindow();
    // The shortcuts reach the window only while it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The last page is shown and focus is in the rate box, away from the buttons.
    window->ui.C1Tab1->setCurrentIndex(2);
    window->ui.txtMessagesPerHour->setFocus();
    prompt.queue(QMessageBox::Ok);
    // Alt+R runs Remove Filter, which with no filter selected shows the "select a filter" box.
    QTest::keyClick(window->ui.txtMessagesPerHour, Qt::Key_R, Qt::AltModifier);
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].text, "You must make select a filter to delete");

    // Alt+Shift+L runs New List; its name prompt is cancelled.
    prompt.queue(PromptAnswer::cancelled());
    QTest::keyClick(window->ui.txtMessagesPerHour, Qt::Key_L, Qt::AltModifier | Qt::ShiftModifier);
    EXPECT_EQ(prompt.prompts().back().text, "Enter the new list name");

    // Alt+S from inside the rate box saves what it holds, without the rate check.
    window->ui.txtMessagesPerHour->setText("200000");
    // Alt+S saves 200000, above the 100000 bound, and shows no range error: the count stays at two
    // prompts.
    QTest::keyClick(window->ui.txtMessagesPerHour, Qt::Key_S, Qt::AltModifier);
    EXPECT_EQ(campaignValue("MessagesPerHour").toLongLong(), 200000);
    EXPECT_EQ(prompt.prompts().size(), 2u);
}

TEST_F(EditorWindowTest, messageSwitchesShowTheirControls)
{
    TestPrompt prompt;
    auto window = open();
    MessagePage& page = *window->ui.message;
    // Fields are the two switches, then whether each control is expected visible.
    struct Case
    {
        bool files;
        bool plain;
        bool editHtml;
        bool editPlain;
        bool external;
        bool htmlFile;
        bool plainFile;
    };
    constexpr Case cases[] = {
        {false, false, true, true, true, false, false},
        {false, true, false, true, false, false, false},
        {true, false, false, false, true, true, true},
        {true, true, false, false, false, false, true},
    };
    // A file name is set so the HTML file box has a value whenever it is used.
    page.ui.txtHTMLMessageFile->setText("/somewhere/m.html");
    for (const Case& c : cases) {
        SCOPED_TRACE(QString("files %1 plain %2").arg(c.files).arg(c.plain).toStdString());
        page.ui.cbUseFilesForMessageBodies->setChecked(c.files);
        page.ui.optPlainText->setChecked(c.plain);
        // The rule is applied explicitly after the switches are set.
        page.applyMessageSourceRule();
        EXPECT_EQ(!page.ui.cmdEditHTML->isHidden(), c.editHtml);
        EXPECT_EQ(!page.ui.cmdEditPlainText->isHidden(), c.editPlain);
        EXPECT_EQ(!page.ui.cmdExternalEditor->isHidden(), c.external);
        EXPECT_EQ(!page.ui.WebBrowser1->isHidden(), c.external);
        EXPECT_EQ(!page.ui.txtHTMLMessageFile->isHidden(), c.htmlFile);
        EXPECT_EQ(!page.ui.txtPlainTextMessageFile->isHidden(), c.plainFile);
        // With files on, the current HTML file is the one typed in the box; otherwise it is the
        // page's content file.
        EXPECT_EQ(window->f_sCurrentHTMLFile(), c.files ? QString("/somewhere/m.html") : page.contentFilePath());
    }
}

TEST_F(EditorWindowTest, comingBackToTheEditorRefreshesThePreview)
{
    TestPrompt prompt;
    QMdiArea area;
    area.resize(900, 700);
    area.show();
    auto window = open();
    frmProjectDetail* editor = window.get();
    // The MDI frame owns the editor from here on; editor is only a raw pointer into it.
    QMdiSubWindow* editorFrame = area.addSubWindow(window.release());
    QMdiSubWindow* otherFrame = area.addSubWindow(new QWidget);
    editorFrame->show();
    otherFrame->show();
    // The editor is deactivated before the list changes.
    area.setActiveSubWindow(otherFrame);
    EXPECT_EQ(editor->ui.lblRecipientCount->text(), "4 Recipients");

    // Changed in another window (the list window) meanwhile.
    ASSERT_TRUE(lists().exec("UPDATE People SET UnsubscribeDate = '2026-01-01 00:00:00' WHERE ID = 1"));
    // Activating the editor again refreshes the preview: four recipients become three, one
    // unsubscribe becomes two.
    area.setActiveSubWindow(editorFrame);
    EXPECT_EQ(editor->ui.lblRecipientCount->text(), "3 Recipients");
    EXPECT_EQ(editor->ui.lblUnsubscribes->text(), "2 Unsubscribes");
}

TEST_F(EditorWindowTest, windowsWhoseLoadFailedSayWhyAndRefuseToSave)
{
    masterSql("UPDATE tblCampaigns SET Subject = 'Kept', PlainTextOnly = -1 WHERE CampaignID = ?", {campaign});
    masterSql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) "
              "VALUES (?, 2, 10, 'Sm')",
              {campaign});
    // Read right after the insert, before any other statement runs.
    const qint64 filterId = master().lastInsertId();
    struct Case
    {
        const char* table;
        // open makes the window whose load fails; save is its save action; shown is the start of
        // both messages.
        std::function<std::unique_ptr<QWidget>()> open;
        std::function<void(QWidget&)> save;
        const char* shown;
    };
    const Case cases[] = {
        {"tblCampaigns",
         [&]() -> std::unique_ptr<QWidget> { return open(); },
         [](QWidget& w) { static_cast<frmProjectDetail&>(w).save(); },
         "The campaign could not be loaded, so it cannot be saved:"},
        {"tblFilters",
         [&]() -> std::unique_ptr<QWidget> { return std::make_unique<frmFilter>(*state, campaign, filterId); },
         [](QWidget& w) { static_cast<frmFilter&>(w).acceptFilter(); },
         "The filter could not be loaded, so it cannot be saved:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        TestPrompt prompt;
        // Renaming the table away makes the window's load fail, with a message naming the table.
        masterSql(QStringLiteral("ALTER TABLE %1 RENAME TO Away").arg(c.table));
        prompt.queue(QMessageBox::Ok);
        const std::unique_ptr<QWidget> window = c.open();
        ASSERT_EQ(prompt.prompts().size(), 1u);
        EXPECT_TRUE(prompt.texts()[0].startsWith(c.shown)) << prompt.texts()[0].toStdString();
        EXPECT_TRUE(prompt.texts()[0].contains(c.table)) << prompt.texts()[0].toStdString();

        // Back in place, the table is still never written from the empty window.
        masterSql(QStringLiteral("ALTER TABLE Away RENAME TO %1").arg(c.table));
        prompt.queue(QMessageBox::Ok);
        c.save(*window);
        ASSERT_EQ(prompt.prompts().size(), 2u);
        EXPECT_TRUE(prompt.texts()[1].startsWith(c.shown)) << prompt.texts()[1].toStdString();
        // Subject, PlainTextOnly and the filter's value keep their stored values.
        EXPECT_EQ(campaignValue("Subject").toString(), "Kept");
        EXPECT_EQ(campaignValue("PlainTextOnly").toLongLong(), -1);
        EXPECT_EQ(db::scalar(master(), "SELECT FilterValue1 FROM tblFilters WHERE FilterID = ?", {filterId}), "Sm");
    }
    // Neither failed window called the closed hook.
    EXPECT_EQ(closedCount, 0);
}

TEST_F(EditorWindowTest, aMessageFileThatCannotBeReadIsNamedButTheCampaignStillSaves)
{
    // A folder where the content file belongs: it exists, yet cannot be read as a file.
    ASSERT_TRUE(QDir().mkpath(home.file("data/content/") + QString::number(campaign) + ".html"));
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    auto window = open();
    // The one prompt comes while the window opens and names the unreadable message.
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_TRUE(prompt.texts()[0].startsWith("The campaign's message ")) << prompt.texts()[0].toStdString();
    EXPECT_TRUE(prompt.texts()[0].contains("cannot be read")) << prompt.texts()[0].toStdString();
    window->ui.message->ui.txtSubject->setText("Stored");
    // The campaign row is still saved despite the unreadable content file.
    window->save();
    EXPECT_EQ(campaignValue("Subject").toString(), "Stored");
}

TEST_F(EditorWindowTest, removeFilterOnADatabaseThatRefusesWritesSaysWhy)
{
    masterSql("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, FilterValue1) "
              "VALUES (?, 2, 10, 'Sm')",
              {campaign});
    TestPrompt prompt;
    auto window = open();
    window->ui.lbFilters->setCurrentRow(0);
    ASSERT_TRUE(master().exec("PRAGMA query_only = ON"));
    // Yes confirms the removal; Ok closes the error box that follows.
    prompt.queue(QMessageBox::Yes).queue(QMessageBox::Ok);
    window->removeFilter();
    ASSERT_EQ(prompt.prompts().size(), 2u);
    EXPECT_TRUE(prompt.texts()[1].startsWith("The filter could not be removed:")) << prompt.texts()[1].toStdString();
    EXPECT_TRUE(prompt.texts()[1].contains("readonly")) << prompt.texts()[1].toStdString();
    // The failure leaves the row in the filter list.
    EXPECT_EQ(window->ui.lbFilters->count(), 1);
}
