/*
 * Widget tests for the purge window, the purge export dialog, the list export dialog and the merge
 * dialog, run over the fixture's lists and master databases. SetUp points the process-wide data
 * path and the AppState connections at those databases. It then builds list "L" with four
 * addresses: one bounced, one unsubscribed, one both, and one with neither. Buttons are pressed
 * with real mouse clicks, so the windows' own handlers run. TestPrompt replays queued message-box
 * answers and records their texts, and onModal answers a modal dialog that opens during a click.
 */
#include "ListsFixture.h"
#include "common/core/DataFolder.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "common/widgets/TestPrompt.h"
#include "postvane/AppState.h"
#include "postvane/lists/frmListExport.h"
#include "postvane/lists/frmMergeLists.h"
#include "postvane/lists/frmPurgeExport.h"
#include "postvane/lists/frmPurgeList.h"
#include "support/ModalDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>

namespace {

// Buttons are found by object name. A missing one fails the test, but ASSERT_NE only returns from
// this helper, so the caller goes on.
void click(QWidget* window, const char* name)
{
    auto* button = window->findChild<CustomButton*>(QString::fromLatin1(name));
    ASSERT_NE(button, nullptr) << name;
    // The click lands at (5, 5), inside the button's area.
    QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
}

} // namespace

// The lists of the purge tests, and the process-wide state the windows read.
class ListWindowTest : public ListsTest
{
protected:
    void SetUp() override
    {
        ListsTest::SetUp();
        // The data path is process-wide, so TearDown clears it to keep it from reaching later
        // tests.
        SetDataPath(dataPath);
        QString error;
        // The connections held by the state are opened on the same database files that the fixture
        // writes through `lists` and `master`, so both see the same rows.
        ASSERT_TRUE(state.listConnection.open(lists.path(), &error)) << error.toStdString();
        ASSERT_TRUE(state.masterConnection.open(master.path(), &error)) << error.toStdString();
        state.services.programFolder = home.file(QStringLiteral("program"));
        ASSERT_TRUE(QDir().mkpath(state.services.programFolder));
        exportFolder = home.file(QStringLiteral("exports"));
        ASSERT_TRUE(QDir().mkpath(exportFolder));

        makeList(QStringLiteral("L"));
        const QVariant day = QStringLiteral("2026-01-01 00:00:00");
        bounced = addAddress(QStringLiteral("L"), QStringLiteral("bounced@x.org"), {{"BounceDate", day}});
        unsubscribed = addAddress(QStringLiteral("L"), QStringLiteral("unsub@x.org"), {{"UnsubscribeDate", day}});
        // This row is both bounced and unsubscribed, and also has a Currency value so that the
        // exported line holds a number.
        both = addAddress(QStringLiteral("L"),
                          QStringLiteral("both@x.org"),
                          {{"BounceDate", day}, {"UnsubscribeDate", day}, {"Currency", 5.5}});
        clean = addAddress(QStringLiteral("L"), QStringLiteral("clean@x.org"));
    }
    void TearDown() override
    {
        EXPECT_EQ(prompt.pending(), 0) << "answers left over";
        SetDataPath({});
    }

    std::unique_ptr<frmPurgeList> openPurge()
    {
        auto window = std::make_unique<frmPurgeList>(state, QStringLiteral("L"), QString());
        window->show();
        return window;
    }
    // The purge export dialog answered with a file in the export folder, or cancelled.
    void answerExportDialog(const QString& fileName, bool ok = true, int format = 0)
    {
        // The callback runs when a frmPurgeExport opens modally during a later click and sets
        // exportDialogSeen. It must be registered before that click.
        onModal<frmPurgeExport>(
            [=, this](frmPurgeExport* dialog) {
                dialog->setFolder(exportFolder);
                dialog->ui.txtFilename->setText(fileName);
                // Index 0 is "Comma Delimited", as the dialog test below checks.
                dialog->ui.clbFileFormat->setCurrentIndex(format);
                click(dialog, ok ? "cmdOK" : "cmdCancel");
            },
            &exportDialogSeen);
    }
    QString label(QWidget* window, const char* name)
    {
        auto* l = window->findChild<QLabel*>(QString::fromLatin1(name));
        // A missing label gives an empty string, so the comparison fails instead of the test
        // crashing.
        return l ? l->text() : QString();
    }

    TestPrompt prompt;
    AppState state;
    QString exportFolder;
    bool exportDialogSeen = false;
    qint64 bounced = 0, unsubscribed = 0, both = 0, clean = 0;
};

TEST_F(ListWindowTest, purgeWindowShowsTheMarkedRowsTheirCountsAndKeepsItsList)
{
    auto window = openPurge();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Bounce/Unsubscribe List - L"));
    // Only the three marked rows are shown. Bounces 2 = bounced + both, Unsubscribes 2 =
    // unsubscribed + both, and Total 3 because "both" counts once.
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 3);
    EXPECT_EQ(label(window.get(), "lblBounces"), QStringLiteral("2 Bounces"));
    EXPECT_EQ(label(window.get(), "lblUnsubscribes"), QStringLiteral("2 Unsubscribes"));
    EXPECT_EQ(label(window.get(), "lblTotal"), QStringLiteral("3 Total"));
    const GridModel* model = window->ui.GridEX1->gridModel();
    // The grid has the same 28 fields as the list window, with the ID column hidden and its header
    // left blank.
    ASSERT_EQ(model->fields().size(), 28);
    const int id = model->fieldColumn(QStringLiteral("ID"));
    EXPECT_TRUE(window->ui.GridEX1->isColumnHidden(id));
    EXPECT_EQ(model->headerData(id, Qt::Horizontal).toString(), QString());

    // The window keeps the list it was opened on.
    EXPECT_EQ(window->listName(), QStringLiteral("L"));
    // Switching the view changes the rows at once: 2 unsubscribed rows, then 2 bounced ones.
    window->ui.optUnsubscribes->click();
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 2);
    // The labels wait for the next purge.
    EXPECT_EQ(label(window.get(), "lblTotal"), QStringLiteral("3 Total"));
    window->ui.optBounces->click();
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 2);
}

TEST_F(ListWindowTest, purgeAllExportsFirstThenDeletesAndRecounts)
{
    auto window = openPurge();
    answerExportDialog(QStringLiteral("purged.txt"), true, 1);
    // Yes to "export first?", which opens the scripted dialog with format 1, then Yes to the
    // delete question, then Ok to the notice of where the file went.
    prompt.queue(QMessageBox::Yes).queue(QMessageBox::Yes).queue(QMessageBox::Ok);
    click(window.get(), "cmdPurgeAll");
    EXPECT_TRUE(exportDialogSeen);
    const QStringList texts = prompt.texts();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0], QStringLiteral("Do you want to export these records to a text file before purging them?"));
    EXPECT_EQ(texts[1], QStringLiteral("Are you sure you want to delete all the records?"));
    const QString path = exportFolder + QStringLiteral("/purged.txt");
    EXPECT_EQ(texts[2], QStringLiteral("The purge records are stored in text file: ") + QDir::toNativeSeparators(path));
    // Four line ends mean a header plus the three purged rows. The tab after the address shows
    // that format 1 separates fields with tabs.
    EXPECT_EQ(readFile(path).count("\r\n"), 4);
    EXPECT_TRUE(readFile(path).contains("both@x.org\t"));
    // Only the clean address is left, and the grid and counts drop to zero.
    EXPECT_EQ(rows(QStringLiteral("L")).size(), 1);
    EXPECT_EQ(window->ui.GridEX1->rowCount(), 0);
    EXPECT_EQ(label(window.get(), "lblBounces"), QStringLiteral("0 Bounces"));
    EXPECT_EQ(label(window.get(), "lblTotal"), QStringLiteral("0 Total"));

    prompt.queue(QMessageBox::Ok);
    click(window.get(), "cmdPurgeAll");
    // With nothing marked left, the purge shows only this notice and asks nothing else.
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("There are not records to purge"));
}

TEST_F(ListWindowTest, cancelInTheExportDialogOrNoAtTheQuestionDeletesAndWritesNothing)
{
    auto window = openPurge();
    // Cancelling the dialog ends the purge after the first question, so this run shows one box.
    answerExportDialog(QStringLiteral("cancelled.txt"), false);
    prompt.queue(QMessageBox::Yes);
    click(window.get(), "cmdPurgeAll");
    EXPECT_TRUE(exportDialogSeen);
    EXPECT_TRUE(window->chosenExport().path.isEmpty());

    exportDialogSeen = false;
    answerExportDialog(QStringLiteral("declined.txt"));
    // This time the dialog is answered with OK, but the delete question gets No. The empty export
    // folder afterwards shows that the file is written only once deleting is confirmed.
    prompt.queue(QMessageBox::Yes).queue(QMessageBox::No);
    click(window.get(), "cmdPurgeAll");
    EXPECT_TRUE(exportDialogSeen);

    EXPECT_EQ(rows(QStringLiteral("L")).size(), 4);
    EXPECT_TRUE(QDir(exportFolder).isEmpty());
    // 1 box from the cancelled run plus 2 from the declined one.
    EXPECT_EQ(prompt.texts().size(), 3);
}

TEST_F(ListWindowTest, purgeSelectedNeedsASelectionAndDeletesOnlyIt)
{
    auto window = openPurge();
    prompt.queue(QMessageBox::Ok);
    click(window.get(), "cmdPurgeSelected");
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("You have not selected any records to purge"));

    int row = 0;
    // The grid's value() counts rows from 1, while selectRow counts from 0, hence `row - 1`.
    for (int r = 1; r <= window->ui.GridEX1->rowCount(); ++r) {
        if (window->ui.GridEX1->value(r, QStringLiteral("ID")).toLongLong() == both)
            row = r;
    }
    ASSERT_GT(row, 0);
    window->ui.GridEX1->selectRow(row - 1);
    // No to the export question, then Yes to the delete question.
    prompt.queue(QMessageBox::No).queue(QMessageBox::Yes);
    click(window.get(), "cmdPurgeSelected");
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("Are you sure you want to delete the selected records?"));
    EXPECT_EQ(count(QStringLiteral("L"), QStringLiteral("ID = %1").arg(both)), 0);
    EXPECT_EQ(count(QStringLiteral("L")), 3);
    // Only the "bounced" row is still marked as a bounce.
    EXPECT_EQ(label(window.get(), "lblBounces"), QStringLiteral("1 Bounces"));
}

TEST_F(ListWindowTest, doneSavesTheLayoutAndAsksForTheListWindowsReread)
{
    auto window = openPurge();
    QSignalSpy done(window.get(), &frmPurgeList::done);
    click(window.get(), "cmdDone");
    EXPECT_EQ(done.count(), 1);
    // Done writes the grid layout to pud.dat in the program folder.
    EXPECT_TRUE(QFileInfo::exists(state.services.programFolder + QStringLiteral("/pud.dat")));
}

TEST_F(ListWindowTest, purgeExportDialogProposesATimeStampedNameAndEmptiesTheChoice)
{
    frmPurgeExport dialog(QStringLiteral("My/List"));
    EXPECT_TRUE(dialog.chosen().path.isEmpty());
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Purge Export"));
    const QString name = dialog.ui.txtFilename->text();
    // The slash in "My/List" becomes an underscore, and the 14 digits are the time stamp.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Purge_My_List_\\d{14}\\.txt$")).match(name).hasMatch())
        << name.toStdString();
    EXPECT_EQ(dialog.ui.clbFileFormat->count(), 2);
    EXPECT_EQ(dialog.ui.clbFileFormat->currentText(), QStringLiteral("Comma Delimited"));
}

TEST_F(ListWindowTest, listExportAsksBeforeReplacingAFileAndReportsWhereItWent)
{
    // The filter keeps only rows without a bounce date: the unsubscribed and clean addresses.
    frmListExport dialog(state.listConnection, QStringLiteral("L"), QStringLiteral("BounceDate IS NULL"));
    dialog.show();
    EXPECT_TRUE(dialog.ui.txtFilename->text().startsWith(QStringLiteral("Export_L_")));
    dialog.setFolder(exportFolder);
    dialog.ui.txtFilename->setText(QStringLiteral("list.csv"));
    const QString path = exportFolder + QStringLiteral("/list.csv");
    writeFile(path, "keep me");

    // No leaves the existing file untouched and the dialog open.
    prompt.queue(QMessageBox::No);
    click(&dialog, "cmdOK");
    EXPECT_EQ(prompt.texts().last(),
              QStringLiteral("The export file you entered already exists.  Do you want to overwrite it?"));
    EXPECT_EQ(readFile(path), QByteArray("keep me"));
    EXPECT_TRUE(dialog.isVisible());

    // Yes overwrites the file, and Ok closes the completion notice.
    prompt.queue(QMessageBox::Yes).queue(QMessageBox::Ok);
    click(&dialog, "cmdOK");
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("Export complete to file: ") + QDir::toNativeSeparators(path));
    EXPECT_EQ(readFile(path).count("\r\n"), 3); // header, unsubscribed and clean
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

TEST_F(ListWindowTest, listExportToABadPlaceSaysWhyAndStaysOpen)
{
    frmListExport dialog(state.listConnection, QStringLiteral("L"), {});
    dialog.show();
    // A folder that does not exist makes the export fail; the dialog reports the error and stays
    // open.
    dialog.setFolder(home.file(QStringLiteral("no such folder")));
    prompt.queue(QMessageBox::Ok);
    click(&dialog, "cmdOK");
    EXPECT_TRUE(prompt.texts().last().startsWith(QStringLiteral("There was an error during exporting.")));
    EXPECT_TRUE(dialog.isVisible());
}

TEST_F(ListWindowTest, mergeWindowRefusesTheSameListThenMergesAndDropsTheSource)
{
    makeList(QStringLiteral("Target"));
    addAddress(QStringLiteral("Target"), QStringLiteral("clean@x.org"));
    frmMergeLists dialog(state);
    dialog.show();
    EXPECT_EQ(dialog.ui.clbListName->count(), 2);
    // Both lists are offered, and no source list is chosen at first.
    EXPECT_EQ(dialog.ui.clbListName->currentIndex(), -1);

    prompt.queue(QMessageBox::Ok);
    click(&dialog, "cmdMerge");
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("You must select a source list"));

    dialog.ui.clbListName->setCurrentText(QStringLiteral("L"));
    dialog.ui.clbListNameInto->setCurrentText(QStringLiteral("L"));
    prompt.queue(QMessageBox::Ok);
    click(&dialog, "cmdMerge");
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("The list names are the same"));

    dialog.ui.clbListNameInto->setCurrentText(QStringLiteral("Target"));
    // With this box checked, the source list is dropped after the merge. The No that follows
    // leaves both lists as they are.
    dialog.ui.cbDelete->setChecked(true);
    prompt.queue(QMessageBox::No);
    click(&dialog, "cmdMerge");
    EXPECT_TRUE(lists.tableExists(QStringLiteral("L")));
    EXPECT_TRUE(dialog.isVisible());

    prompt.queue(QMessageBox::Yes);
    click(&dialog, "cmdMerge");
    EXPECT_EQ(prompt.texts().last(), QStringLiteral("Are you sure you want to merge these two lists?"));
    EXPECT_FALSE(lists.tableExists(QStringLiteral("L")));
    // Target's 1 row plus L's 4 rows, less the shared clean address, gives 4.
    EXPECT_EQ(count(QStringLiteral("Target")), 4); // clean@x.org came twice
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}
