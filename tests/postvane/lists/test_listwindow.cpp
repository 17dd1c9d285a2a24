/*
 * Checks the list detail window against real master and lists databases created in a data folder
 * under the test's HOME. It covers captions and row colours, sort and group keys remembered across
 * lists, de-duplication, cell and record rules, deletion, closing with an unsaved edit, the find
 * dialog and the new-record command. Each test seeds rows with addRow, opens the window with
 * open(), and works on its grid through grid() and cell(). Every message box a step raises is
 * answered by a reply queued on a TestPrompt before that step. Results are checked on screen and
 * with SQL on the connections.
 */
#include "common/core/Schema.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "common/widgets/TestPrompt.h"
#include "platform/db/Statement.h"
#include "postvane/AppState.h"
#include "postvane/lists/frmListDetail.h"
#include "postvane/lists/frmListFind.h"
#include "support/TestHome.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>
#include <memory>

namespace {

// Both databases on disk, a program folder and a data folder under the test's HOME, and the
// list window opened as its openers open it.
class ListWindowTest : public HomeTest
{
protected:
    // Order matters here: the data path is set on the state before either connection opens, and
    // the master schema and its configuration row exist before any window reads captions or stores
    // keys. The lists database gets the two tables Alpha and Beta that the tests use by name.
    void SetUp() override
    {
        HomeTest::SetUp();
        programFolder = home.file(QStringLiteral("program"));
        dataFolder = home.file(QStringLiteral("data"));
        ASSERT_TRUE(QDir().mkpath(programFolder));
        ASSERT_TRUE(QDir().mkpath(dataFolder));
        AppServices services;
        services.programFolder = programFolder;
        state = std::make_unique<AppState>(services);
        state->setDataPath(dataFolder);
        const QString master = dataFolder + QStringLiteral("/velmoran.sto");
        const QString listsFile = dataFolder + QStringLiteral("/velmoranlists.sto");
        ASSERT_TRUE(state->masterConnection.open(master, nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createMasterSchema(state->masterConnection));
        ASSERT_TRUE(schema::insertConfigurationRow(state->masterConnection));
        ASSERT_TRUE(state->listConnection.open(listsFile, nullptr, db::Connection::OpenMode::Create));
        ASSERT_TRUE(schema::createListsSchema(state->listConnection));
        for (const char* list : {"Alpha", "Beta"})
            ASSERT_TRUE(schema::createListTable(state->listConnection, QString::fromLatin1(list)));
    }

    void TearDown() override
    {
        TestPrompt unexpected; // a box at closing fails the test instead of waiting
        if (window)
            window->close();
        window.reset();
    }

    // Only EmailAddress and FirstName are set; the list name is spliced into the SQL text while
    // the values are bound. On a fresh table, rows added in order are expected to get IDs 1, 2, 3
    // and so on, which the tests' WHERE ID clauses and the group_concat check rely on.
    void addRow(const QString& list, const QString& address, const QString& extra = {})
    {
        ASSERT_TRUE(db::execute(state->listConnection,
                                QStringLiteral("INSERT INTO %1 (EmailAddress, FirstName) VALUES (?, ?)").arg(list),
                                {address, extra}));
    }

    frmListDetail& open(const QString& list)
    {
        // The new window is built before the assignment destroys the old one, which is not closed
        // first; the returned reference is valid only until the next open() or TearDown.
        window = std::make_unique<frmListDetail>(*state, list, QString());
        window->show();
        return *window;
    }

    QVariant config(const char* column)
    {
        // There is no WHERE clause, so this reads the configuration row inserted in SetUp; the
        // column name is spliced into the SQL, not bound.
        return db::scalar(state->masterConnection,
                          QStringLiteral("SELECT %1 FROM tblConfiguration").arg(QString::fromLatin1(column)));
    }

    Grid& grid() { return *window->ui.GridEX1; }
    QModelIndex cell(int row, const char* field)
    {
        GridModel* model = grid().gridModel();
        // Grid rows count from 1 and model rows from 0, so cell(2, "Numeric1") is model row 1 at
        // that field's column; any negative row means the model's new-row line, as in cell(-1,
        // "EmailAddress").
        return model->index(row < 0 ? model->newRow() : row - 1, model->fieldColumn(QString::fromLatin1(field)));
    }
    static void settle()
    {
        // Three rounds of event processing give work the grid posts for later, such as re-entering
        // edit mode or moving to the new row, a chance to run before the test looks.
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QString programFolder;
    QString dataFolder;
    std::unique_ptr<AppState> state;
    std::unique_ptr<frmListDetail> window;
};

} // namespace

TEST_F(ListWindowTest, opensWithCaptionsFromTheConfigurationAndColours)
{
    // Once the updates below run, the four rows give one of each state: ID 1 plain, ID 2
    // unsubscribed, ID 3 bounced, ID 4 both.
    addRow(QStringLiteral("Alpha"), QStringLiteral("plain@example.org"));
    addRow(QStringLiteral("Alpha"), QStringLiteral("gone@example.org"));
    addRow(QStringLiteral("Alpha"), QStringLiteral("bounced@example.org"));
    addRow(QStringLiteral("Alpha"), QStringLiteral("both@example.org"));
    ASSERT_TRUE(
        db::execute(state->listConnection,
                    QStringLiteral("UPDATE Alpha SET UnsubscribeDate = '2026-01-01 00:00:00' WHERE ID IN (2, 4)")));
    ASSERT_TRUE(db::execute(state->listConnection,
                            QStringLiteral("UPDATE Alpha SET BounceDate = '2026-01-01 00:00:00' WHERE ID IN (3, 4)")));
    // Numeric1Label gets a caption and Text3Label is emptied, so that column must fall back to the
    // field's own name.
    ASSERT_TRUE(db::execute(state->masterConnection,
                            QStringLiteral("UPDATE tblConfiguration SET Numeric1Label = 'Score', Text3Label = ''")));

    frmListDetail& list = open(QStringLiteral("Alpha"));
    EXPECT_EQ(list.windowTitle(), QStringLiteral("List - Alpha"));
    EXPECT_EQ(list.ui.lblListName->text(), QStringLiteral("Alpha"));
    EXPECT_TRUE(list.ui.cmdImport->isHidden());
    EXPECT_EQ(list.ui.cboView->currentText(), QStringLiteral("Table View"));
    // Captions are counted from 1 over 28 columns: column 18 shows Numeric1's label, 23 shows
    // Text3's, and the last, 28, is ID.
    EXPECT_EQ(grid().columnCount(), 28);
    EXPECT_EQ(grid().rowCount(), 4);
    EXPECT_EQ(grid().columnCaption(18), QStringLiteral("Score"));
    EXPECT_EQ(grid().columnCaption(23), QStringLiteral("Text3"));
    EXPECT_EQ(grid().columnCaption(28), QStringLiteral("ID"));

    // Row 1 has no foreground colour, row 2 (unsubscribed) is blue and row 3 (bounced) red; row 4
    // is both and is expected red, so the bounce colour wins.
    const auto colour = [&](int row) { return cell(row, "FirstName").data(Qt::ForegroundRole); };
    EXPECT_FALSE(colour(1).isValid());
    EXPECT_EQ(colour(2).value<QColor>(), QColor(0, 0, 255));
    EXPECT_EQ(colour(3).value<QColor>(), QColor(255, 0, 0));
    EXPECT_EQ(colour(4).value<QColor>(), QColor(255, 0, 0)); // the bounce rule was added last

    // A label set meanwhile shows at the next paint.
    ASSERT_TRUE(
        db::execute(state->masterConnection, QStringLiteral("UPDATE tblConfiguration SET Text3Label = 'Notes'")));
    (void)list.grab();
    // grab() forces a paint, and the caption must follow the label changed after opening, so
    // captions are not fixed at opening.
    EXPECT_EQ(grid().columnCaption(23), QStringLiteral("Notes"));

    window.reset();
    // Global Bounces is not one of the tables made in SetUp; the title keeps the name passed in
    // while the name label shows a different display name.
    frmListDetail& global = open(QStringLiteral("Global Bounces"));
    EXPECT_EQ(global.windowTitle(), QStringLiteral("List - Global Bounces"));
    EXPECT_EQ(global.ui.lblListName->text(), QStringLiteral("Global Suppression List"));
}

TEST_F(ListWindowTest, sortAndGroupAreRememberedForTheNextList)
{
    // Both lists get the same three addresses inserted as b, a, c, so any sort shows in the order
    // of the email column.
    for (const char* address : {"b@example.org", "a@example.org", "c@example.org"}) {
        addRow(QStringLiteral("Alpha"), QString::fromLatin1(address));
        addRow(QStringLiteral("Beta"), QString::fromLatin1(address));
    }
    open(QStringLiteral("Alpha"));
    // Arguments are sort key, sort order, group key, group order; closing stores the keys in
    // tblConfiguration, with descending kept as -1 in LastListSortDirection.
    ASSERT_TRUE(grid().setKeys(1, Qt::DescendingOrder, 2, Qt::AscendingOrder));
    ASSERT_TRUE(window->close());
    EXPECT_EQ(config("LastListSortKey").toInt(), 1);
    EXPECT_EQ(config("LastListSortDirection").toInt(), -1);
    EXPECT_EQ(config("LastListGroupKey").toInt(), 2);
    EXPECT_TRUE(QFile::exists(programFolder + QStringLiteral("/ll.dat")));

    // Beta opens with the keys Alpha stored, and grouping on key 2 puts a group header on row 1.
    open(QStringLiteral("Beta"));
    EXPECT_EQ(grid().sortKey(), 1);
    EXPECT_EQ(grid().sortOrder(), Qt::DescendingOrder);
    EXPECT_EQ(grid().groupKey(), 2);
    EXPECT_TRUE(grid().isGroupRow(1));
    ASSERT_TRUE(grid().setKeys(0, Qt::AscendingOrder, 0, Qt::AscendingOrder));
    ASSERT_TRUE(window->close());
    EXPECT_EQ(config("LastListSortKey").toInt(), 0);
    EXPECT_EQ(config("LastListSortDirection").toInt(), -1); // the direction keeps its value
    EXPECT_EQ(config("LastListGroupKey").toInt(), 0);

    open(QStringLiteral("Alpha"));
    EXPECT_EQ(grid().sortKey(), 0);
    // With no sort, rows stay in insertion order, so row 1 is the b address inserted first.
    EXPECT_EQ(grid().value(1, QStringLiteral("EmailAddress")).toString(), QStringLiteral("b@example.org"));
}

TEST_F(ListWindowTest, deDupeAsksRemovesAndReports)
{
    // Two rows repeat the first address, one only in other letter case, so the expected removal
    // count of 2 shows the comparison ignores case.
    for (const char* address : {"x@example.org", "X@Example.org", "y@example.org", "x@example.org"})
        addRow(QStringLiteral("Alpha"), QString::fromLatin1(address));
    open(QStringLiteral("Alpha"));
    TestPrompt prompt;
    prompt.queue(QMessageBox::No);
    window->ui.cmdDeDupe->Click();
    EXPECT_EQ(grid().rowCount(), 4);

    prompt.queue(QMessageBox::Yes).queue(QMessageBox::Ok);
    window->ui.cmdDeDupe->Click();
    // prompts() keeps every box since the TestPrompt was made: index 0 is the question declined
    // above, 1 the warning confirmed with Yes, 2 the result closed with Ok.
    ASSERT_EQ(prompt.prompts().size(), 3u);
    EXPECT_EQ(prompt.prompts()[1].title, QStringLiteral("Warning"));
    EXPECT_EQ(prompt.prompts()[2].text, QStringLiteral("Completed.  Removed 2 duplicates."));
    EXPECT_EQ(grid().rowCount(), 2);
    EXPECT_EQ(window->listName(), QStringLiteral("Alpha"));
}

TEST_F(ListWindowTest, editingRulesSpeakTheirMessages)
{
    addRow(QStringLiteral("Alpha"), QStringLiteral("one@example.org"));
    addRow(QStringLiteral("Alpha"), QStringLiteral("two@example.org"));
    addRow(QStringLiteral("Alpha"), QString()); // imported without an address
    open(QStringLiteral("Alpha"));
    GridModel* model = grid().gridModel();
    TestPrompt prompt;

    // A malformed address is refused by the cell rule and the cell is edited again.
    prompt.queue(QMessageBox::Ok);
    // The row is made current before the refused setData, so after settle() the grid is editing
    // that row again while the cell keeps its stored address.
    grid().setRow(1);
    EXPECT_FALSE(model->setData(cell(1, "EmailAddress"), QStringLiteral("one.example.org")));
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("The email address you entered seems to be in an invalid format"));
    settle();
    EXPECT_TRUE(grid().isEditing());
    EXPECT_EQ(grid().value(1, QStringLiteral("EmailAddress")).toString(), QStringLiteral("one@example.org"));

    // Numbers are read as far as they go; dates must read as dates.
    ASSERT_TRUE(model->setData(cell(2, "Numeric1"), QStringLiteral("12abc")));
    prompt.queue(QMessageBox::Ok);
    EXPECT_FALSE(model->setData(cell(2, "BounceDate"), QStringLiteral("soon")));
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("The date you entered could not be read as a date"));
    settle();
    ASSERT_TRUE(grid().storePendingEdit());
    // Numeric1 was set to "12abc" and the stored row reads back 12.0; the refused BounceDate did
    // not stop storePendingEdit from writing the row.
    EXPECT_EQ(db::scalar(state->listConnection, QStringLiteral("SELECT Numeric1 FROM Alpha WHERE ID = 2")).toDouble(),
              12.0);

    // A record without an address is refused, and the grid goes to the new-row line.
    ASSERT_TRUE(model->setData(cell(3, "FirstName"), QStringLiteral("Nameless")));
    prompt.queue(QMessageBox::Ok);
    QString error;
    // Row 3 was inserted without an address, so storing its FirstName change fails; afterwards the
    // grid is on the new-row line at column 1 and no Nameless row reached the table.
    EXPECT_FALSE(grid().storePendingEdit(&error));
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("You must enter an email address to save"));
    EXPECT_EQ(prompt.prompts().back().title, QStringLiteral("Error"));
    settle();
    EXPECT_EQ(grid().row(), -1);
    EXPECT_EQ(grid().column(), 1);
    EXPECT_EQ(
        db::scalar(state->listConnection, QStringLiteral("SELECT count(*) FROM Alpha WHERE FirstName = 'Nameless'"))
            .toInt(),
        0);

    // A new record is stored, and the grid is at once on the next new record.
    ASSERT_TRUE(model->setData(cell(-1, "EmailAddress"), QStringLiteral("three@example.org")));
    // Storing the new-row line adds a fourth record, since the refused Nameless edit added none,
    // and the grid is at once on a fresh new-row line in edit mode.
    ASSERT_TRUE(grid().storePendingEdit());
    settle();
    EXPECT_EQ(grid().row(), -1);
    EXPECT_TRUE(grid().isEditing());
    EXPECT_EQ(grid().recordCount(), 4);
    EXPECT_EQ(prompt.unexpected(), 0);
}

TEST_F(ListWindowTest, deleteAsksAboutRecordOrGroup)
{
    // Five rows get IDs 1 to 5; the window opens with nothing selected, so the first Delete only
    // reports an error.
    for (int i = 1; i <= 5; ++i)
        addRow(QStringLiteral("Alpha"), QStringLiteral("u%1@example.org").arg(i));
    open(QStringLiteral("Alpha"));
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    window->ui.cmdDelete->Click();
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("You must select a record to delete first"));
    EXPECT_EQ(prompt.prompts().back().title, QStringLiteral("Error"));

    grid().clearSelection();
    // With one selected row the question speaks of a record, and No keeps all five.
    grid().setRowSelected(2, true);
    prompt.queue(QMessageBox::No);
    window->ui.cmdDelete->Click();
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("Are you sure you want to delete this record?"));
    EXPECT_EQ(prompt.prompts().back().title, QStringLiteral("Confirm Deletion"));
    EXPECT_EQ(grid().rowCount(), 5);

    // Rows 3 and 4 join row 2, which is still selected, so the question speaks of a group; Yes
    // deletes IDs 2 to 4, leaving 1 and 5.
    for (const int row : {3, 4})
        grid().setRowSelected(row, true);
    prompt.queue(QMessageBox::Yes);
    window->ui.cmdDelete->Click();
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("Are you sure you want to delete this group?"));
    EXPECT_EQ(grid().rowCount(), 2);
    EXPECT_EQ(db::scalar(state->listConnection, QStringLiteral("SELECT group_concat(ID) FROM Alpha")).toString(),
              QStringLiteral("1,5"));
}

TEST_F(ListWindowTest, closeKeepsTheWindowWhenThePendingEditCannotBeStored)
{
    addRow(QStringLiteral("Alpha"), QStringLiteral("one@example.org"));
    open(QStringLiteral("Alpha"));
    ASSERT_TRUE(grid().gridModel()->setData(cell(1, "FirstName"), QStringLiteral("Kept")));
    // The table goes away under the window (another program dropped the list).
    ASSERT_TRUE(db::execute(state->listConnection, QStringLiteral("DROP TABLE Alpha")));
    // The pending FirstName edit can no longer be stored, so close() shows the failure, returns
    // false and leaves the edit pending.
    TestPrompt prompt;
    prompt.queue(QMessageBox::Ok);
    EXPECT_FALSE(window->close());
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(prompt.prompts().size(), 1u);
    EXPECT_TRUE(prompt.texts().first().startsWith(QStringLiteral("The record could not be saved: ")));
    EXPECT_TRUE(grid().hasPendingEdit());

    // Dropping the edit by hand lets it close.
    grid().gridModel()->discardPendingEdit();
    EXPECT_TRUE(window->close());
}

TEST_F(ListWindowTest, closeStoresTheCellBeingEdited)
{
    addRow(QStringLiteral("Alpha"), QStringLiteral("one@example.org"));
    open(QStringLiteral("Alpha"));
    grid().setRow(1);
    grid().setColumn(2);
    // The typed text lives only in the in-cell QLineEdit, not yet in the model, so close() must
    // commit the open editor and store the row; column 2 is FirstName.
    grid().editCell();
    ASSERT_TRUE(grid().isEditing());
    auto* editor = grid().viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    editor->setText(QStringLiteral("Typed"));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(db::scalar(state->listConnection, QStringLiteral("SELECT FirstName FROM Alpha")).toString(),
              QStringLiteral("Typed"));
}

TEST_F(ListWindowTest, findDialogSearchesForwardBackwardAndSaysWhenNothingIsLeft)
{
    // The needle sits at rows 1, 4 and 9 in three letter cases, so a match must ignore case;
    // Text1Label is set to check that the field list uses configured captions.
    const char* names[] = {"needle", "hay", "hay", "Needle", "hay", "hay", "hay", "hay", "NEEDLE", "hay"};
    for (int i = 0; i < 10; ++i)
        addRow(QStringLiteral("Alpha"), QStringLiteral("u%1@example.org").arg(i + 1), QString::fromLatin1(names[i]));
    ASSERT_TRUE(
        db::execute(state->masterConnection, QStringLiteral("UPDATE tblConfiguration SET Text1Label = 'Notes'")));
    open(QStringLiteral("Alpha"));
    window->ui.cmdFind->Click();
    frmListFind* find = window->findDialog();
    ASSERT_NE(find, nullptr);
    EXPECT_TRUE(find->isVisible());
    // The field list has an entry per grid column, indexed from 0, so entry 20 is Text1, shown by
    // the grid as column 21.
    EXPECT_EQ(find->ui.clbFieldList->count(), 28);
    EXPECT_EQ(find->ui.clbFieldList->itemText(20), QStringLiteral("Notes"));
    EXPECT_EQ(find->ui.clbDirection->currentText(), QStringLiteral("Look Forward"));
    // Entry 1 is FirstName, which the grid shows as column 2, where every hit is expected.
    find->ui.clbFieldList->setCurrentIndex(1);
    find->ui.txtValue1->setText(QStringLiteral("needle"));

    struct Step
    {
        const char* button; // "first" or "next"
        int direction; // 0 forward, 1 backward (the combo's entry)
        int row; // 0: the "No more records" box
    };
    // Going forward from a fresh dialog, row 1 itself is a hit, then 4 and 9, then nothing is
    // left. Going backward from 9 gives 4, then 1, then nothing. Find First with the backward
    // entry still lands on row 1.
    constexpr Step steps[] = {
        {"next", 0, 1}, // just opened: row 1 counts
        {"next", 0, 4},
        {"next", 0, 9},
        {"next", 0, 0},
        {"next", 1, 4},
        {"next", 1, 1},
        {"next", 1, 0},
        {"first", 1, 1}, // always forward from the top
    };
    TestPrompt prompt;
    int expectedRow = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(std::string(step.button) + " " + std::to_string(step.row));
        find->ui.clbDirection->setCurrentIndex(step.direction);
        if (step.row == 0)
            prompt.queue(QMessageBox::Ok);
        if (QByteArray(step.button) == "first")
            find->ui.cmdFindFirst->Click();
        else
            find->ui.cmdFindNext->Click();
        if (step.row == 0) {
            EXPECT_EQ(prompt.texts().last(), QStringLiteral("No more records were found matching that criteria"));
            EXPECT_EQ(prompt.prompts().back().title, QStringLiteral("Not Found"));
            // On a miss startRow() stays on the last hit.
            EXPECT_EQ(find->startRow(), expectedRow);
        } else {
            expectedRow = step.row;
            EXPECT_EQ(grid().row(), step.row);
            EXPECT_EQ(grid().column(), 2);
            EXPECT_EQ(find->startRow(), step.row);
        }
    }
    // Find First has reset the combo to forward, though the last step had selected the backward
    // entry.
    EXPECT_EQ(find->ui.clbDirection->currentText(), QStringLiteral("Look Forward"));

    // Closing the list window closes the dialog.
    QPointer<frmListFind> watched = find;
    EXPECT_TRUE(window->close());
    settle();
    // QPointer lets the check pass whether the dialog was deleted or only hidden, without touching
    // a dangling pointer.
    EXPECT_TRUE(!watched || !watched->isVisible());
}

TEST_F(ListWindowTest, newRecordCommandStandsOnTheNewRowInEditMode)
{
    addRow(QStringLiteral("Alpha"), QStringLiteral("one@example.org"));
    open(QStringLiteral("Alpha"));
    window->cmdNew_Click();
    EXPECT_EQ(grid().row(), -1);
    EXPECT_EQ(grid().column(), 1);
    EXPECT_TRUE(grid().isEditing());

    // Form view shows the current record as a card.
    grid().setRow(1);
    // Entry 1 of cboView is the form view; its card is a child named cardView, with a QLineEdit
    // named after the field that shows the current row's value.
    window->ui.cboView->setCurrentIndex(1);
    EXPECT_EQ(window->findChild<QWidget*>(QStringLiteral("cardView"))->isVisible(), true);
    auto* box =
        window->findChild<QWidget*>(QStringLiteral("cardView"))->findChild<QLineEdit*>(QStringLiteral("EmailAddress"));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("one@example.org"));
}
