/*
 * Runs the campaign panel's list box and its buttons inside a fully loaded main window. The data
 * folder is seeded with two list tables: Customers, which holds one address, and Alpha, which is
 * empty. SetUp builds the database before any window exists, and start() then loads a fresh
 * frmMainForm and keeps its panel and list box for the helpers. The helpers find buttons by object
 * name, select entries by their exact text and read the box back in order. timersRunning checks
 * that both panel timers are active again once a command has finished.
 */
#include "PostvaneFixture.h"
#include "common/core/Schema.h"
#include "common/widgets/CustomButton.h"
#include "platform/db/Statement.h"
#include "postvane/IntervalTimer.h"
#include "postvane/imports/frmListImport.h"
#include "postvane/lists/frmListDetail.h"
#include "postvane/lists/frmListExport.h"
#include "postvane/lists/frmMergeLists.h"
#include "postvane/lists/frmPurgeList.h"
#include "postvane/ui/frmMainForm.h"
#include "postvane/ui/frmProjectList.h"

#include <QApplication>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

// The main window started over a data folder with the lists Customers and Alpha.
class ListPanelWindowTest : public PostvaneTest
{
protected:
    void SetUp() override
    {
        PostvaneTest::SetUp();
        seedDataFolder();
        // A value of -1 keeps the Getting Started window from opening when the window loads, so it
        // cannot get in the way of the panel.
        masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
        db::Connection lists;
        QString error;
        // The lists database is opened directly, before any window exists, so both tables are
        // there when the panel first fills its box.
        ASSERT_TRUE(lists.open(dataFile(QStringLiteral("velmoranlists.sto")), &error)) << error.toStdString();
        for (const char* name : {"Customers", "Alpha"})
            ASSERT_TRUE(schema::createListTable(lists, QString::fromLatin1(name), &error)) << error.toStdString();
        ASSERT_TRUE(db::execute(lists, QStringLiteral("insert into Customers (EmailAddress) values ('a@x.org')")));
    }
    void TearDown() override
    {
        // The window is destroyed before the base fixture tears down, because it was built on the
        // fixture's state and must not outlive it.
        window.reset();
        PostvaneTest::TearDown();
    }
    void start()
    {
        // newState replaces the fixture's state, and the window below keeps a reference to it.
        newState();
        window = std::make_unique<frmMainForm>(*state);
        // An ended load means the program would have stopped there, and these tests need a live
        // window.
        ASSERT_FALSE(window->load().ended);
        list = window->projectList();
        ASSERT_NE(list, nullptr);
        box = list->lists();
    }
    void click(const char* button)
    {
        // Buttons are looked up by object name among the panel's children, and the click lands
        // five pixels inside the button's corner.
        auto* b = list->findChild<CustomButton*>(QString::fromLatin1(button));
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(5, 5));
    }
    void select(const char* name)
    {
        // Exactly one match is required, so a missing or duplicated name fails here rather than in
        // a later step.
        const auto found = box->findItems(QString::fromLatin1(name), Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1) << name;
        box->setCurrentItem(found.first());
    }
    QStringList entries() const
    {
        QStringList all;
        for (int i = 0; i < box->count(); ++i)
            all << box->item(i)->text();
        return all;
    }
    // This is true only when both the schedule timer and the response timer run.
    bool timersRunning() const { return list->scheduleTimer()->isActive() && list->responseTimer()->isActive(); }

    std::unique_ptr<frmMainForm> window;
    frmProjectList* list = nullptr;
    QListWidget* box = nullptr;
};

TEST_F(ListPanelWindowTest, thePanelHasItsButtonsAndHidesTheInternalTables)
{
    TestPrompt prompt;
    start();
    // The merge button is expected to have an empty tool tip.
    constexpr std::pair<const char*, const char*> buttons[] = {
        {"cmdNewList", "Create new list"},
        {"cmdEditList", "Edit selected list"},
        {"cmdDeleteList", "Delete selected list"},
        {"cmdCopyList", "Copy selected list"},
        {"cmdRenameList", "Rename selected list"},
        {"cmdImport", "Import records"},
        {"cmdMergeLists", ""},
    };
    for (const auto& [name, tip] : buttons) {
        SCOPED_TRACE(name);
        auto* b = list->findChild<CustomButton*>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->toolTip(), QString::fromLatin1(tip));
    }
    // The box is sorted, so Alpha comes before Customers even though Customers was created first.
    // Only the two list tables are shown, and nothing else from the database appears.
    EXPECT_EQ(entries(), (QStringList{"Alpha", "Customers"}));
}

TEST_F(ListPanelWindowTest, newListByItsShortcutOpensTheListWindowOnTheNewList)
{
    TestPrompt prompt;
    start();
    // The queued text answers the name prompt that the shortcut raises.
    prompt.queueText(QStringLiteral("Prospects"));
    // Alt+W, pressed on the list box, acts as the New List command.
    QTest::keyClick(box, Qt::Key_W, Qt::AltModifier);
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].text, QStringLiteral("Enter the new list name"));
    // The new list takes its sorted place and becomes the current item.
    EXPECT_EQ(entries(), (QStringList{"Alpha", "Customers", "Prospects"}));
    EXPECT_EQ(box->currentItem()->text(), QStringLiteral("Prospects"));
    ASSERT_NE(window->listDetail(), nullptr);
    EXPECT_EQ(window->listDetail()->listName(), QStringLiteral("Prospects"));
    // The command pauses the timers while it runs and must start them again when it is done.
    EXPECT_TRUE(timersRunning());
}

TEST_F(ListPanelWindowTest, editOpensTheListWindowAnewOnTheSelectedList)
{
    TestPrompt prompt;
    start();
    select("Customers");
    click("cmdEditList");
    ASSERT_NE(window->listDetail(), nullptr);
    EXPECT_EQ(window->listDetail()->listName(), QStringLiteral("Customers"));

    // A double click on another list: the open window gives way to one on that list.
    select("Alpha");
    // Emitting the signal directly stands in for a mouse double click without depending on where
    // the item is drawn.
    emit box->itemDoubleClicked(box->currentItem());
    // Counting every list subwindow shows that the window on Customers was replaced rather than
    // joined by a second one.
    int listWindows = 0;
    for (QMdiSubWindow* sub : window->mdiArea()->subWindowList())
        listWindows += qobject_cast<frmListDetail*>(sub->widget()) != nullptr;
    EXPECT_EQ(listWindows, 1);
    EXPECT_EQ(window->listDetail()->listName(), QStringLiteral("Alpha"));
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(ListPanelWindowTest, deleteAsksAndTheListLeavesTheBox)
{
    TestPrompt prompt;
    start();
    select("Customers");
    // Yes answers the delete confirmation; with any other answer the list would stay.
    prompt.queue(QMessageBox::Yes);
    click("cmdDeleteList");
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_EQ(prompt.prompts()[0].title, QStringLiteral("Delete List"));
    EXPECT_EQ(entries(), QStringList{"Alpha"});
    // When the selected list is deleted, the selection moves to the entry that remains.
    EXPECT_EQ(box->currentItem()->text(), QStringLiteral("Alpha"));
    EXPECT_TRUE(timersRunning());
}

TEST_F(ListPanelWindowTest, mergeListsShowsTheMergeWindowAndImportTheListImportWindow)
{
    TestPrompt prompt;
    start();
    bool seen = false;
    // The merge dialog is modal, so click() does not return until it closes. A 5 ms timer keeps
    // firing inside the dialog's event loop, spots the dialog as the active modal widget and
    // rejects it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<frmMergeLists*>(QApplication::activeModalWidget())) {
            poll.stop();
            seen = true;
            dialog->reject();
        }
    });
    poll.start(5);
    click("cmdMergeLists");
    EXPECT_TRUE(seen);
    // A rejected merge leaves both lists in place.
    EXPECT_EQ(entries(), (QStringList{"Alpha", "Customers"}));

    // Import is not modal: it opens as an MDI subwindow, which is counted below.
    click("cmdImport");
    int imports = 0;
    for (QMdiSubWindow* sub : window->mdiArea()->subWindowList())
        imports += qobject_cast<frmListImport*>(sub->widget()) != nullptr;
    EXPECT_EQ(imports, 1);
    EXPECT_TRUE(timersRunning());
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(ListPanelWindowTest, theListWindowOpensOnePurgeWindowAndTheExportDialogOnItsList)
{
    TestPrompt prompt;
    start();
    select("Customers");
    click("cmdEditList");
    frmListDetail* detail = window->listDetail();
    ASSERT_NE(detail, nullptr);
    // Purge is called twice; the second call must reuse the open purge window, because only one is
    // counted.
    detail->purgeRecords();
    detail->purgeRecords();
    std::vector<frmPurgeList*> purges;
    for (QMdiSubWindow* sub : window->mdiArea()->subWindowList()) {
        if (auto* purge = qobject_cast<frmPurgeList*>(sub->widget()))
            purges.push_back(purge);
    }
    ASSERT_EQ(purges.size(), 1u);
    EXPECT_EQ(purges.front()->listName(), QStringLiteral("Customers"));

    QString exportedList;
    // The export dialog is also modal, so the same polling timer reads its file name box and then
    // rejects it.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto* dialog = qobject_cast<frmListExport*>(QApplication::activeModalWidget())) {
            poll.stop();
            exportedList = dialog->ui.txtFilename->text();
            dialog->reject();
        }
    });
    poll.start(5);
    detail->exportList();
    // Only the prefix is checked; whatever the dialog appends after the list name is left open.
    EXPECT_TRUE(exportedList.startsWith(QStringLiteral("Export_Customers_"))) << exportedList.toStdString();
    EXPECT_TRUE(prompt.prompts().empty());
}

TEST_F(ListPanelWindowTest, newCopyAndRenameRefuseANameHoldingAClosingBracket)
{
    struct Case
    {
        const char* button;
        const char* typed;
        QString shownAgain; // what the name box holds when it asks again
    };
    // The three commands differ on the second ask. New offers the typed text again, Copy offers an
    // empty box, and Rename offers the current name, Customers.
    const Case cases[] = {
        {"cmdNewList", "O'Brien [EU]; DROP TABLE Big;--", QStringLiteral("O'Brien [EU]; DROP TABLE Big;--")},
        {"cmdCopyList", "Copy] ; DROP TABLE Big; --", QString()},
        {"cmdRenameList", "x] ; DROP TABLE Big; --", QStringLiteral("Customers")},
    };
    // The window is loaded once, and each case gets its own TestPrompt, so each case counts only
    // the prompts it raised.
    start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        TestPrompt prompt;
        select("Customers");
        // The answers are used in order: the typed name for the first ask, Ok for the error box,
        // and cancel for the repeated ask, which ends the command.
        prompt.queueText(QString::fromUtf8(c.typed)).queue(QMessageBox::Ok).queue(PromptAnswer::cancelled());
        click(c.button);
        // The three prompts are the ask, the error and the ask again; a name that was accepted
        // would have raised only one.
        ASSERT_EQ(prompt.prompts().size(), 3u);
        EXPECT_EQ(prompt.prompts()[1].title, QStringLiteral("Invalid characters"));
        EXPECT_EQ(prompt.prompts()[1].text,
                  QStringLiteral("You cannot used these characters in a List Name: \\ / : ? * \" | < >"));
        EXPECT_EQ(prompt.prompts()[1].icon, QMessageBox::Critical);
        EXPECT_EQ(prompt.prompts()[2].text, QStringLiteral("Enter the new list name"));
        EXPECT_EQ(prompt.prompts()[2].defaultText, c.shownAgain);
        EXPECT_EQ(entries(), (QStringList{"Alpha", "Customers"}));
        EXPECT_TRUE(timersRunning());
    }
    // No table was made or renamed behind the list box's back.
    db::Connection lists;
    ASSERT_TRUE(lists.open(dataFile(QStringLiteral("velmoranlists.sto"))));
    // LIKE '%]%' matches any schema object whose name contains a closing bracket, so a count of 0
    // means no such table was made.
    db::Statement count(lists, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name LIKE '%]%'"));
    ASSERT_TRUE(count.next());
    EXPECT_EQ(count.integer(0), 0);
    // The refused rename left the table under its old name.
    EXPECT_TRUE(lists.tableExists(QStringLiteral("Customers")));
}
