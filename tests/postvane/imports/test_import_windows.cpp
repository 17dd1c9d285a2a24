/*
 * Drives the list-import and suppression-import windows through their widgets, checking what each
 * one shows, which prompts it raises and what ends up in the list database. Each test opens a
 * window on the ImportTest fixture's state and picks a file with chooseFile. Before any step that
 * would show a message box, it queues an answer in a TestPrompt, then compares the recorded
 * prompts and the table contents. Windows are held in QPointer so a test can see when a window
 * deletes itself after closing. Windows that stay open are deleted by hand at the end of the test.
 */
#include "ImportFixture.h"
#include "common/core/ListName.h"
#include "common/widgets/CustomButton.h"
#include "postvane/imports/ImportSession.h"
#include "postvane/imports/OpenImports.h"
#include "postvane/imports/frmListImport.h"
#include "postvane/imports/frmListImportStatus.h"
#include "postvane/imports/frmSuppressionListImport.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <functional>

namespace {

// Returns the item texts in index order, so a whole drop-down can be compared with one
// QStringList; a combo with no items gives an empty list.
QStringList items(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

class ImportWindows : public ImportTest
{
protected:
    // The caller owns the shown window: it either deletes it or waits, through closes, for the
    // window to delete itself.
    frmListImport* openListImport()
    {
        auto* window = new frmListImport(*state);
        window->show();
        return window;
    }

    // Calls CheckHeaderLine after setting the path, so the header is read and the field combos are
    // refilled from the file's first line; Window is anything that dereferences to a window with
    // ui.txtFilename.
    template <typename Window> void chooseFile(const Window& window, const QString& path)
    {
        window->ui.txtFilename->setText(path);
        window->CheckHeaderLine();
    }

    // Waits until the window has gone (deleted when it closed).
    bool closes(QPointer<QWidget> window)
    {
        // The QPointer is captured by reference and becomes null when the widget is destroyed; the
        // wait lasts up to 20 seconds and gives false if the window still exists then.
        return QTest::qWaitFor([&] { return window.isNull(); }, 20000);
    }

    QByteArray manyLines(int count)
    {
        QByteArray bytes = "Email,Name\n";
        for (int i = 0; i < count; ++i)
            bytes += "user" + QByteArray::number(i) + "@example.org,\"Name, " + QByteArray::number(i) + "\"\n";
        return bytes;
    }
};

TEST_F(ImportWindows, loadOffersListsCaptionsAndTheFileFields)
{
    makeList("Customers");
    // Text2Label is left empty so that its label falls back to the default caption "Text 2", while
    // Text1Label's caption is used as written.
    masterSql("UPDATE tblConfiguration SET Text1Label = 'Shoe size', Text2Label = ''");
    TestPrompt prompt;
    QPointer<frmListImport> window = openListImport();
    EXPECT_EQ(items(window->ui.clbListName), QStringList{"Customers"});
    EXPECT_EQ(window->ui.lblText1->text(), "Shoe size");
    EXPECT_EQ(window->ui.lblText2->text(), "Text 2");
    // Until a file is chosen, the field combos stay disabled.
    EXPECT_FALSE(window->fieldCombo("EmailAddress")->isEnabled());

    chooseFile(window, writeFile("three.csv", "Email,First,Last\nx@y.org,a,b\n"));
    // Every mapping combo listed in importColumns gets an empty first entry followed by the header
    // names, with nothing selected and the combo enabled.
    for (const imports::ImportColumn& column : imports::importColumns) {
        QComboBox* combo = window->findChild<QComboBox*>(QString::fromLatin1(column.combo));
        ASSERT_TRUE(combo) << column.combo;
        EXPECT_EQ(items(combo), (QStringList{"", "Email", "First", "Last"}));
        EXPECT_EQ(combo->currentIndex(), -1);
        EXPECT_TRUE(combo->isEnabled());
    }
    // A second file replaces the earlier names, so two headers give three entries.
    chooseFile(window, writeFile("two.csv", "A,B\n"));
    EXPECT_EQ(items(window->fieldCombo("UnsubscribeDate")), (QStringList{"", "A", "B"}));

    // One OK answer for each of the two error prompts that follow.
    prompt.queue(QMessageBox::Ok).queue(QMessageBox::Ok);
    // A first line holding an address is refused as a header; the filename box is cleared and the
    // combos keep the names from the last accepted file.
    chooseFile(window, writeFile("at.csv", "x@y.org,a\n"));
    EXPECT_EQ(window->ui.txtFilename->text(), "");
    EXPECT_EQ(items(window->fieldCombo("EmailAddress")), (QStringList{"", "A", "B"}));
    chooseFile(window, home.file("missing.csv"));
    EXPECT_FALSE(window->fieldCombo("EmailAddress")->isEnabled());
    ASSERT_EQ(prompt.prompts().size(), 2u);
    // Only the opening 48 characters of the first message are compared.
    EXPECT_EQ(prompt.prompts()[0].text.left(48), "The file you selected for importing has invalid ");
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(prompt.prompts()[1].text, "The file you specified does not exist");

    // The list-name box drops the keys a name may not hold; a taken name is refused on leaving it.
    window->ui.txtListName->setFocus();
    // The "/" and ":" keystrokes are dropped while typing, so "a/b:c" arrives as "abc".
    QTest::keyClicks(window->ui.txtListName, "a/b:c");
    EXPECT_EQ(window->ui.txtListName->text(), "abc");
    // ListExists matches regardless of letter case, and it also reports table names the program
    // keeps for itself.
    EXPECT_TRUE(window->ListExists("customers"));
    EXPECT_TRUE(window->ListExists("tblDeDupe"));
    delete window;
}

// Whatever else the one list-name rule refuses (a typed "]", pasted text, a name too long or kept
// for the program) stays in the box as the user put it, and the import does not start: it says
// why in New List's words.
TEST_F(ImportWindows, aRefusedListNameIsNamedNeverChanged)
{
    // The table list is taken before any attempt, so that each refused import can be shown to have
    // created nothing.
    TestPrompt prompt;
    QPointer<frmListImport> window = openListImport();
    chooseFile(window, writeFile("people.csv", "Email\na@x.org\n"));
    window->fieldCombo("EmailAddress")->setCurrentIndex(1);
    const QStringList before = tables();
    QLineEdit* box = window->ui.txtListName;
    // Each closure decides how the text reaches the box. Typed text goes through the key handling,
    // while pasted text arrives through the clipboard and the Paste shortcut.
    const auto typed = [box](const QString& text) { return [box, text] { QTest::keyClicks(box, text); }; };
    const auto pasted = [box](const QString& text) {
        return [box, text] {
            QGuiApplication::clipboard()->setText(text);
            QTest::keySequence(box, QKeySequence::Paste);
        };
    };
    // Each case gives a name for SCOPED_TRACE, a way to enter its text, and the text that must
    // still be in the box afterwards.
    const struct
    {
        const char* name;
        std::function<void()> enter;
        QString kept;
    } cases[] = {
        {"a typed ]", typed("a]b"), "a]b"},
        {"two pasted lines", pasted("line1\nline2"), "line1\nline2"},
        {"a pasted ] before SQL", pasted("x] ; DROP TABLE y; --"), "x] ; DROP TABLE y; --"},
        {"pasted characters the keys drop", pasted("a/b|c"), "a/b|c"},
        {"a pasted tab", pasted("a\tb"), "a\tb"},
        {"65 characters", pasted(QString(65, u'n')), QString(65, u'n')},
        {"a name the program keeps", typed("tblDeDupe"), "tblDeDupe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        box->clear();
        box->setFocus();
        c.enter();
        EXPECT_EQ(box->text(), c.kept);
        prompt.queue(QMessageBox::Ok);
        window->importFile();
        // The expected message comes from CheckListName itself, so the window and the shared
        // list-name rule must agree on title and text; a case the rule accepted would fail here.
        const std::optional<ListNameProblem> problem = CheckListName(c.kept);
        ASSERT_TRUE(problem);
        ASSERT_FALSE(prompt.prompts().empty());
        EXPECT_EQ(prompt.prompts().back().text, problem->text);
        EXPECT_EQ(prompt.prompts().back().title, problem->title);
        EXPECT_EQ(prompt.prompts().back().icon, QMessageBox::Critical);
        EXPECT_EQ(box->text(), c.kept);
        EXPECT_EQ(tables(), before);
        EXPECT_TRUE(window->isVisible());
        // Focus goes back to the name box, so the user can correct the name in place.
        EXPECT_EQ(window->focusWidget(), box);
    }
    // Exactly one prompt per case, so no case raised a second message.
    EXPECT_EQ(prompt.prompts().size(), std::size(cases));
    delete window;
}

TEST_F(ImportWindows, firstLineThatCannotBeReadIsExplainedOnScreen)
{
    TestPrompt prompt;
    QPointer<frmListImport> window = openListImport();
    prompt.queue(QMessageBox::Ok).queue(QMessageBox::Ok);
    // An empty file has no line at all; the file after it opens a quote that never closes, so its
    // first line never ends.
    chooseFile(window, writeFile("empty.csv", ""));
    chooseFile(window, writeFile("open.csv", "\"Email,Name\nx,y\n"));
    ASSERT_EQ(prompt.prompts().size(), 2u);
    for (const PromptRequest& request : prompt.prompts()) {
        EXPECT_TRUE(request.text.startsWith("The first line of the file cannot be read, so its fields cannot be "
                                            "matched.\n\n"))
            << request.text.toStdString();
        EXPECT_EQ(request.icon, QMessageBox::Critical);
    }
    EXPECT_TRUE(prompt.prompts()[0].text.endsWith("holds no line"));
    EXPECT_TRUE(prompt.prompts()[1].text.endsWith(
        "Line 1 of the file opens a quoted field that is not closed before the end of the file"));
    EXPECT_FALSE(window->fieldCombo("EmailAddress")->isEnabled());
    delete window;
}

TEST_F(ImportWindows, importChecksComeInOrderAndChangeNothing)
{
    makeList("Customers");
    TestPrompt prompt;
    QPointer<frmListImport> window = openListImport();
    const QString file = writeFile("people.csv", "Email,First\na@x.org,Ann\n");
    // Queues one OK, runs the import and returns the latest prompt text, so each step shows which
    // check fires first.
    auto press = [&] {
        prompt.queue(QMessageBox::Ok);
        window->importFile();
        return prompt.prompts().back().text;
    };
    // The checks run in this order: file name given, file exists, list name given, name not taken,
    // email mapped, then append target chosen.
    EXPECT_EQ(press(), "You must enter a file name");
    window->ui.txtFilename->setText(home.file("gone.csv"));
    EXPECT_EQ(press(), "The filename selected does not exist");
    chooseFile(window, file);
    EXPECT_EQ(press(), "You must enter a list name");
    // The taken-name check ignores letter case.
    window->ui.txtListName->setText("CUSTOMERS");
    EXPECT_EQ(press(), "The list name you entered already exists");
    window->ui.txtListName->setText("New one");
    EXPECT_EQ(press(), "You must at least map the email address field");
    // Index 0 is the empty entry, which still counts as unmapped.
    window->fieldCombo("EmailAddress")->setCurrentIndex(0);
    EXPECT_EQ(press(), "You must at least map the email address field");
    // Checking append swaps the name box for the list combo; with no list chosen in it, the import
    // is refused.
    window->ui.cbAppendList->setChecked(true);
    EXPECT_TRUE(window->ui.clbListName->isVisibleTo(window));
    EXPECT_FALSE(window->ui.txtListName->isVisibleTo(window));
    EXPECT_EQ(press(), "You must select a list name to append to");
    for (const PromptRequest& request : prompt.prompts())
        EXPECT_EQ(request.icon, QMessageBox::Critical);
    // None of the refusals created the new table.
    EXPECT_FALSE(tables().contains("New one"));
    EXPECT_TRUE(window->isVisible());
    delete window;
}

TEST_F(ImportWindows, recordImportIntoANewListEndsWithItsMessageAndClosesTheWindow)
{
    // The same import runs once per mode, and both modes must give the same messages and rows.
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "record");
        setBulkMode(bulk);
        TestPrompt prompt;
        QPointer<frmListImport> window = openListImport();
        QSignalSpy listsChanged(window.data(), &imports::ImportWindow::listsChanged);
        chooseFile(window, writeFile("people.csv", "Email,First\na@x.org,Ann\nb@x.org,Bob\n"));
        const QString list = bulk ? "Bulk list" : "Record list";
        window->ui.txtListName->setText(list);
        window->fieldCombo("EmailAddress")->setCurrentIndex(1);
        window->fieldCombo("FirstName")->setCurrentIndex(2);
        window->ui.cbDedupe->setChecked(true);
        // Two OK answers: one for the de-duplication notice and one for the completion message.
        prompt.queue(QMessageBox::Ok).queue(QMessageBox::Ok);
        // Alt+N starts the import from the keyboard; the window hides at once and deletes itself
        // when the import ends.
        QTest::keyClick(window, Qt::Key_N, Qt::AltModifier);
        EXPECT_FALSE(window->isVisible());
        ASSERT_TRUE(closes(window.data()));
        EXPECT_EQ(prompt.texts(),
                  (QStringList{"There are no duplicates to remove",
                               "Import complete.\n\n2 rows added, none skipped.\nThe list gained 2 rows."}));
        EXPECT_EQ(prompt.prompts()[1].icon, QMessageBox::Information);
        // listsChanged fires once for the finished import.
        EXPECT_EQ(listsChanged.count(), 1);
        EXPECT_EQ(rows(list, {"EmailAddress", "FirstName"}),
                  (std::vector<QVariantList>{{"a@x.org", "Ann"}, {"b@x.org", "Bob"}}));
        // The busy cursor is gone once the import is over.
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

TEST_F(ImportWindows, failedImportDropsTheNewListAndShowsTheWindowAgain)
{
    TestPrompt prompt;
    QPointer<frmListImport> window = openListImport();
    // 1E400 is past the range of a double, so the second row's numeric value fails with Overflow.
    chooseFile(window, writeFile("bad.csv", "Email,N\na@x.org,1\nb@x.org,1E400\n"));
    window->ui.txtListName->setText("Doomed");
    window->fieldCombo("EmailAddress")->setCurrentIndex(1);
    window->fieldCombo("Numeric1")->setCurrentIndex(2);
    prompt.queue(QMessageBox::Ok);
    window->importFile();
    // The failure is reported while the event loop turns, so the test waits up to 10 seconds for
    // the single prompt.
    ASSERT_TRUE(QTest::qWaitFor([&] { return prompt.prompts().size() == 1; }, 10000));
    EXPECT_EQ(prompt.texts(), QStringList{"Error during import: Overflow\n\nNo row was added."});
    EXPECT_EQ(prompt.prompts()[0].icon, QMessageBox::NoIcon);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->ui.cmdImport->isEnabled());
    EXPECT_TRUE(window->ui.cmdCancel->isEnabled());
    // The new list created for the import is dropped, and no status window is left behind.
    EXPECT_FALSE(tables().contains("Doomed"));
    EXPECT_EQ(window->statusWindow(), nullptr);

    // The same window imports again once the file is mended.
    writeFile("bad.csv", "Email,N\na@x.org,1\n");
    prompt.queue(QMessageBox::Ok);
    window->importFile();
    ASSERT_TRUE(closes(window.data()));
    EXPECT_EQ(rows("Doomed", {"EmailAddress"}).size(), 1u);
}

TEST_F(ImportWindows, stopWhileTheEventLoopRunsKeepsTheStoredRowsAndClosesBothWindows)
{
    makeList("Big");
    TestPrompt prompt;
    QPointer<frmListImport> window = openListImport();
    QSignalSpy listsChanged(window.data(), &imports::ImportWindow::listsChanged);
    // 300000 rows keep the import running long enough to press Stop part-way.
    chooseFile(window, writeFile("big.csv", manyLines(300000)));
    window->ui.cbAppendList->setChecked(true);
    // The rows are appended to the existing list Big, with de-duplication on.
    window->ui.clbListName->setCurrentIndex(0);
    window->fieldCombo("EmailAddress")->setCurrentIndex(1);
    window->fieldCombo("FirstName")->setCurrentIndex(2);
    window->ui.cbDedupe->setChecked(true);
    window->importFile();
    QPointer<frmListImportStatus> status = window->statusWindow();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->isVisible());
    // Progress text shows the import is under way before Stop is pressed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return status->status().endsWith("% completed"); }, 10000));

    // No: the import goes on.
    prompt.queue(QMessageBox::No);
    // Emitting the button's Click signal acts as pressing Stop.
    emit status->ui.cmdStop->Click();
    EXPECT_EQ(prompt.prompts().back().title, "Warning");
    EXPECT_EQ(prompt.prompts().back().text, "Are you sure you want to stop importing the records?");
    const size_t before = rows("Big", {"ID"}).size();
    // After No, the row count keeps growing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rows("Big", {"ID"}).size() > before; }, 10000));

    // Yes: the rows so far stay, no clean-up or finish message, both windows close.
    prompt.queue(QMessageBox::Yes);
    emit status->ui.cmdStop->Click();
    ASSERT_TRUE(closes(window.data()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return status.isNull(); }, 5000));
    // A short wait lets any last write land before the rows are counted.
    QTest::qWait(20);
    const size_t kept = rows("Big", {"ID"}).size();
    EXPECT_GT(kept, before);
    // Some rows were stored, but not the whole file.
    EXPECT_LT(kept, 300000u);
    // Only the two Stop confirmations were shown: no finish message.
    EXPECT_EQ(prompt.prompts().size(), 2u);
    EXPECT_EQ(listsChanged.count(), 1);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ImportWindows, suppressionImportIgnoresLetterCaseAndDropsRowsWithoutAddress)
{
    for (const bool bulk : {false, true}) {
        SCOPED_TRACE(bulk ? "bulk" : "record");
        setBulkMode(bulk);
        // The table is reset to one lowercase address in each mode, so both runs start alike.
        listSql("DELETE FROM \"Global Bounces\"");
        listSql("INSERT INTO \"Global Bounces\" (EmailAddress) VALUES ('x@y.org')");
        TestPrompt prompt;
        QPointer<frmSuppressionListImport> window = new frmSuppressionListImport(*state);
        window->show();
        QSignalSpy closed(window.data(), &imports::ImportWindow::closed);
        prompt.queue(QMessageBox::Ok);
        window->importFile();
        EXPECT_EQ(prompt.texts(), QStringList{"You must enter a file name"});
        chooseFile(window, writeFile("bounces.csv", "Name,Email\nA,X@Y.ORG\nB,\nC,z@y.org\nD,Z@y.org\n"));
        prompt.queue(QMessageBox::Ok);
        // Index 0 is the empty entry, so the email field counts as unmapped.
        window->ui.clbEmailAddress->setCurrentIndex(0);
        window->importFile();
        EXPECT_EQ(prompt.texts().back(), "You must at map the email address field");
        // Index 2 is "Email", after the empty entry and "Name".
        window->ui.clbEmailAddress->setCurrentIndex(2);
        prompt.queue(QMessageBox::Ok);
        window->importFile();
        ASSERT_TRUE(closes(window.data()));
        EXPECT_EQ(prompt.texts().back(),
                  "Import complete.\n\n4 rows added, none skipped.\n2 rows removed as duplicates.\n"
                  "1 row without an e-mail address removed.\nThe list gained 1 row.");
        EXPECT_EQ(closed.count(), 1);
        // Only the address is stored: FirstName stays null, and the stored lowercase spelling is
        // kept.
        EXPECT_EQ(rows("Global Bounces", {"EmailAddress", "FirstName"}),
                  (std::vector<QVariantList>{{"x@y.org", QVariant()}, {"z@y.org", QVariant()}}));
    }
}

TEST_F(ImportWindows, browseRemembersTheFolderAndCancelChangesNothing)
{
    TestPrompt prompt;
    QPointer<frmListImport> window = openListImport();
    const QString file = writeFile("chosen.csv", "Email\n");
    // The first browse is cancelled, and no folder is remembered.
    prompt.queue(PromptAnswer::cancelled());
    QTest::keyClick(window, Qt::Key_B, Qt::AltModifier);
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    EXPECT_FALSE(settings.contains("ListImportBrowse/Path"));
    prompt.queue(PromptAnswer::typed(file));
    // The second browse returns the file; it is loaded at once and its folder is stored with a
    // trailing slash.
    QTest::keyClick(window, Qt::Key_B, Qt::AltModifier | Qt::ControlModifier);
    EXPECT_EQ(prompt.prompts().back().title, "Import A List");
    EXPECT_EQ(window->ui.txtFilename->text(), file);
    EXPECT_EQ(items(window->fieldCombo("Text3")), (QStringList{"", "Email"}));
    settings.sync();
    EXPECT_EQ(settings.value("ListImportBrowse/Path").toString(), home.path() + "/");
    // Alt+X leaves the window open, while Alt+C closes it.
    QTest::keyClick(window, Qt::Key_X, Qt::AltModifier);
    EXPECT_TRUE(window->isVisible());
    QTest::keyClick(window, Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(closes(window.data()));
}

TEST_F(ImportWindows, childWindowOfTheMainWindowHidesWhileItImportsAndGoesAtTheEnd)
{
    TestPrompt prompt;
    QMdiArea area;
    area.show();
    int loads = 0;
    // Opened with an MDI area, the window lives in a sub-window frame; the callback counts list
    // reloads.
    QPointer<frmListImport> window = imports::openListImport(*state, &area, [&] { ++loads; });
    ASSERT_EQ(area.subWindowList().size(), 1);
    QPointer<QMdiSubWindow> frame = area.subWindowList().first();
    EXPECT_TRUE(frame->isVisible());
    chooseFile(window, writeFile("people.csv", "Email\na@x.org\n"));
    window->ui.txtListName->setText("From the panel");
    window->fieldCombo("EmailAddress")->setCurrentIndex(1);
    prompt.queue(QMessageBox::Ok);
    window->importFile();
    // The frame hides as soon as the import starts, and the frame is deleted once the window has
    // gone.
    EXPECT_FALSE(frame->isVisible());
    ASSERT_TRUE(closes(window.data()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return frame.isNull(); }, 5000));
    // Exactly one reload for the finished import.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(rows("From the panel", {"EmailAddress"}), (std::vector<QVariantList>{{"a@x.org"}}));

    // The list window's suppression import tells its opener when it has closed.
    int closings = 0;
    // With no area, the suppression window opens modal. Cancelling it runs the closing callback
    // once and does not run the reload callback.
    QPointer<frmSuppressionListImport> suppression = imports::openSuppressionListImport(
        *state, nullptr, [&] { ++loads; }, [&] { ++closings; });
    EXPECT_TRUE(suppression->isModal());
    QTest::keyClick(suppression, Qt::Key_C, Qt::AltModifier);
    ASSERT_TRUE(closes(suppression.data()));
    EXPECT_EQ(closings, 1);
    EXPECT_EQ(loads, 1);
}
