/*
 * Drives Postvane's main window and its dialogs under GoogleTest and QTest, and checks what a user
 * would see and press. It checks that controls lie inside the visible area at several sizes, the
 * Tab order, Return and Esc, where windows are placed and centred, their title-bar flags, where
 * file pickers start, how the mouse wheel scrolls a page, and where focus goes when a window
 * closes. The helpers in the anonymous namespace are shared by the tests: isControl picks the
 * widgets that count, controlsOutside gathers the ones out of sight, tabWalk records focus order
 * and screenshot saves pictures on request. Each test that uses window or list must call start()
 * first. Windows built inside a test are destroyed before TearDown drops the main window.
 */
#include "ControlsInSight.h"
#include "PostvaneFixture.h"
#include "common/core/Schema.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/FilePicker.h"
#include "common/widgets/Grid.h"
#include "platform/db/Statement.h"
#include "platform/htmledit/FakeHtmlEditor.h"
#include "postvane/campaigns/frmSchedule.h"
#include "postvane/campaigns/frmScheduleCheckAtStartup.h"
#include "postvane/config/frmConfiguration.h"
#include "postvane/config/frmSMTPAuthentication.h"
#include "postvane/config/frmTestPOPServer.h"
#include "postvane/config/frmTestSMTPServer.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/MessagePage.h"
#include "postvane/editor/TemplateLibrary.h"
#include "postvane/editor/frmExternalTemplates.h"
#include "postvane/editor/frmFilter.h"
#include "postvane/editor/frmHTMLEditor.h"
#include "postvane/editor/frmInsertMergeFields.h"
#include "postvane/editor/frmPageProperties.h"
#include "postvane/editor/frmProjectDetail.h"
#include "postvane/editor/frmSelectList.h"
#include "postvane/editor/frmTemplateImport.h"
#include "postvane/editor/frmTemplates.h"
#include "postvane/imports/frmListImport.h"
#include "postvane/imports/frmListImportStatus.h"
#include "postvane/imports/frmListbriarImport.h"
#include "postvane/imports/frmSuppressionListImport.h"
#include "postvane/lists/frmListDetail.h"
#include "postvane/lists/frmListExport.h"
#include "postvane/lists/frmListFind.h"
#include "postvane/lists/frmMergeLists.h"
#include "postvane/lists/frmPurgeExport.h"
#include "postvane/lists/frmPurgeList.h"
#include "postvane/reports/frmReportExport.h"
#include "postvane/reports/frmReportPreview.h"
#include "postvane/reports/frmReportSelectList.h"
#include "postvane/reports/frmReports.h"
#include "postvane/ui/frmGettingStarted.h"
#include "postvane/ui/frmMainForm.h"
#include "postvane/ui/frmProjectList.h"
#include "support/ModalDialog.h"
#include "support/ScreenRun.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>
#include <QTreeView>
#include <QWheelEvent>
#include <QWindow>

#include <gtest/gtest.h>

// Readable names in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace {

// Decides which widgets the visibility checks judge. A label counts only when it has text, so
// empty spacer labels are ignored. Besides labels, only buttons, line edits, combo boxes, item
// views, rich and plain text edits and spin boxes count. Frames and other containers never count,
// even when they run past the area.
bool isControl(const QWidget* w)
{
    if (const auto* label = qobject_cast<const QLabel*>(w))
        return !label->text().isEmpty();
    // CustomButton gets its own cast, so it counts whether or not it derives from QAbstractButton.
    return qobject_cast<const CustomButton*>(w) || qobject_cast<const QAbstractButton*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractItemView*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QAbstractSpinBox*>(w);
}

// The names of the window's visible controls that do not lie wholly inside `area` (window
// coordinates of `area`), nor under nothing else: each page of each tab widget is looked at.
QStringList controlsOutside(QWidget* window, const QWidget* area, const QList<QRect>& covered = {})
{
    // Shared by reference with the check lambda, so it gathers names across every call
    // lookAtEveryTabPage makes, one call per tab page.
    QStringList outside;
    const auto check = [&] {
        // Lets pending layout and show events run after a page switch, so the geometry read below
        // is current.
        QApplication::processEvents();
        for (QWidget* w : window->findChildren<QWidget*>()) {
            // Skips hidden widgets, separate top-level windows, non-controls, and any control for
            // which scrollsIntoView returns true.
            if (!w->isVisible() || w->isWindow() || !isControl(w) || scrollsIntoView(w, window))
                continue;
            // mapTo needs area to be the widget itself or one of its ancestors. Callers pass
            // either the window itself or the MDI viewport that holds the child window.
            const QRect inArea(w->mapTo(area, QPoint(0, 0)), w->size());
            // A control that only partly sticks out counts as hidden. For example, a 100x30 button
            // at x=950 in a 1000-pixel-wide area has its right edge at 1049 and is reported.
            bool hidden = !area->rect().contains(inArea);
            // Each covered rectangle must be in area's coordinates. Any overlap at all, even one
            // pixel, hides the control.
            for (const QRect& other : covered)
                hidden = hidden || other.intersects(inArea);
            // Unnamed widgets are reported by class name, so two unnamed labels out of sight show
            // up as a single entry.
            const QString name =
                w->objectName().isEmpty() ? QString::fromLatin1(w->metaObject()->className()) : w->objectName();
            // The contains check keeps names unique, because the same control can be seen again on
            // each page pass.
            if (hidden && !outside.contains(name))
                outside << name;
        }
    };
    // The result holds the union over all pages. It is empty when every counted control was inside
    // the area and uncovered on each page.
    lookAtEveryTabPage(window, check);
    return outside;
}

// The focus chain from `first`, as Tab walks it, until it comes back or leaves the window.
QStringList tabWalk(QWidget* first, int steps)
{
    // Always returns exactly `steps` names, with `first` as the first one. A focused widget with
    // no object name adds an empty string.
    QStringList names;
    // TabFocusReason makes the start look like focus arriving by Tab, so widgets that react to how
    // they got focus behave as they would for a user.
    first->setFocus(Qt::TabFocusReason);
    QApplication::processEvents();
    for (int i = 0; i < steps; ++i) {
        QWidget* focused = QApplication::focusWidget();
        // When nothing has focus, the step is recorded as "(none)" rather than stopping the walk.
        names << (focused ? focused->objectName() : QStringLiteral("(none)"));
        // The key goes to the focused widget, or back to `first` when nothing has focus, so the
        // walk can recover and go on.
        QTest::keyClick(focused ? focused : first, Qt::Key_Tab);
    }
    return names;
}

// With PV_SCREENSHOT_DIR set, the window's picture for a person to look at.
void screenshot(QWidget* window, const QString& name)
{
    // Unset or empty means no picture is taken, so ordinary runs write no files.
    const QString folder = qEnvironmentVariable("PV_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        window->grab().save(QDir(folder).filePath(name + QStringLiteral(".png")));
}

} // namespace

// A campaign on a small list and the main window started over them at a chosen size.
class WindowsTest : public PostvaneTest
{
protected:
    // Each test starts with one campaign that names one list, the list's table created, and the
    // getting-started setting changed before any window opens.
    void SetUp() override
    {
        // The base setup has to come first, because the steps below write into its data folder and
        // master database.
        PostvaneTest::SetUp();
        seedDataFolder();
        // Sets DontShowGetStarted to -1 before the main window reads the configuration.
        masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
        // Inserts the only campaign in most tests, with empty StartDate and StartTime. Its
        // ListName matches the table created below.
        masterSql(
            QStringLiteral("insert into tblCampaigns (CampaignName, ListName, StartDate, StartTime) "
                           "values ('Spring Sale For Our Best Customers', 'Spring Customers Of The North', '', '')"));
        db::Connection lists;
        QString error;
        // Opening velmoranlists.sto inside the data folder has to succeed. If it fails, the error
        // text is printed and SetUp stops.
        ASSERT_TRUE(lists.open(dataFile(QStringLiteral("velmoranlists.sto")), &error)) << error.toStdString();
        // Creates the list table named by the campaign, so windows that open that list find it.
        ASSERT_TRUE(schema::createListTable(lists, QStringLiteral("Spring Customers Of The North"), &error))
            << error.toStdString();
    }
    void TearDown() override
    {
        // The main window is destroyed before the base fixture's teardown runs. Any window a test
        // owned on the stack is already gone by then.
        window.reset();
        PostvaneTest::TearDown();
    }

    // Builds a new main window over newState() at the given size. It fills list and sets the
    // current campaign, which every later call here depends on.
    void start(QSize size)
    {
        window = std::make_unique<frmMainForm>(newState());
        // load() must not report ended. Otherwise there is no usable window to test.
        ASSERT_FALSE(window->load().ended);
        // Resized before events are processed, so the first layout already happens at the chosen
        // size.
        window->resize(size);
        QApplication::processEvents();
        // Non-owning pointer to the campaign list child of the main window. It stays valid until
        // window is reset.
        list = window->projectList();
        ASSERT_NE(list, nullptr);
        // Picks the smallest CampaignID after loading. With the single seeded campaign that is the
        // one inserted in SetUp. Tests may change it afterwards.
        state->currentCampaignId =
            db::scalar(state->masterConnection, QStringLiteral("select min(CampaignID) from tblCampaigns"))
                .toLongLong();
    }

    // May be null when no child window is active, so callers check before dereferencing.
    QMdiSubWindow* active() const { return window->mdiArea()->activeSubWindow(); }
    // The frames of the minimised child windows: their icons lie over the area.
    QList<QRect> minimisedIcons() const
    {
        // Only child windows that are both minimised and visible are collected. Their geometry is
        // in the MDI viewport's coordinates, the same ones controlsOutside uses for the area.
        QList<QRect> icons;
        for (QMdiSubWindow* sub : window->mdiArea()->subWindowList()) {
            if (sub->isMinimized() && sub->isVisible())
                icons << sub->geometry();
        }
        return icons;
    }

    // Owned by the fixture. Reset at the end of each size loop and in TearDown.
    std::unique_ptr<frmMainForm> window;
    // Points into window's children, so it must not be used after window is reset or replaced.
    frmProjectList* list = nullptr;
};

// For each of three sizes a fresh main window is built: first the campaign list is checked, then
// each child window in turn, and closing it must bring back the list alone.
TEST_F(WindowsTest, everyChildWindowShowsAllItsControlsAndClosingReturnsToTheCampaignList)
{
    // TestPrompt stays in scope for the whole test, so message boxes raised by the windows go to
    // it.
    TestPrompt prompt;
    // 940x705 is below 1024 wide, so at that size only the campaign editor's child window is
    // checked. The other two sizes check all six.
    for (const QSize size : {QSize(1024, 768), QSize(940, 705), QSize(1600, 1000)}) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        start(size);
        // The MDI viewport is where child windows are drawn, so it is the area controls must fit
        // inside.
        QWidget* area = window->mdiArea()->viewport();
        EXPECT_EQ(controlsOutside(list, area), QStringList());
        // The list column shows the whole list name.
        const QTableView* grid = list->grid();
        // QTableView makes sizeHintForColumn protected, so the cast reaches the public virtual in
        // QAbstractItemView. The column must be at least as wide as its widest content.
        EXPECT_GE(grid->columnWidth(2), static_cast<const QAbstractItemView*>(grid)->sizeHintForColumn(2));
        screenshot(window.get(), QStringLiteral("frmProjectList-%1x%2").arg(size.width()).arg(size.height()));

        // The name is used both as the trace label and as the class name that inherits() checks.
        struct Opener
        {
            const char* name;
            std::function<void()> open;
        };
        // The lambdas capture window by reference, so each one opens its child window on the
        // window that exists at that moment.
        const Opener openers[] = {
            {"frmProjectDetail", [&] { window->showCampaignEditor(); }},
            {"frmReports", [&] { window->showReports(QStringLiteral("Spring Sale For Our Best Customers")); }},
            {"frmConfiguration", [&] { window->showConfiguration(); }},
            {"frmListDetail",
             [&] { window->openListDetail(QStringLiteral("Spring Customers Of The North"), QString()); }},
            {"frmPurgeList",
             [&] { window->showPurgeList(QStringLiteral("Spring Customers Of The North"), QString()); }},
            {"frmListImport", [&] { window->showListImport(); }},
        };
        // At 940 wide, five of the six openers are skipped by the check below.
        for (const Opener& opener : openers) {
            SCOPED_TRACE(opener.name);
            // Below 1024x768 only the campaign editor is held to it (at the old default size).
            if (size.width() < 1024 && qstrcmp(opener.name, "frmProjectDetail") != 0)
                continue;
            // Each opener runs with only the campaign list open, because the previous child window
            // has been closed and waited for.
            opener.open();
            QApplication::processEvents();
            QMdiSubWindow* sub = active();
            ASSERT_NE(sub, nullptr);
            // The opened window must be the expected class, or a subclass of it. Otherwise the
            // remaining checks would judge the wrong window.
            ASSERT_TRUE(sub->widget()->inherits(opener.name)) << sub->widget()->metaObject()->className();
            // Minimised child windows are passed as covered, so a control hidden under their icons
            // counts as out of sight.
            EXPECT_EQ(controlsOutside(sub->widget(), area, minimisedIcons()), QStringList());
            screenshot(window.get(),
                       QStringLiteral("%1-%2x%3").arg(QLatin1String(opener.name)).arg(size.width()).arg(size.height()));
            // The window closing itself (its Close, Save or Cancel) takes its frame along.
            sub->widget()->close();
            // Waits up to QTest's default timeout for the list to be the only child window and the
            // active one.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return window->mdiArea()->subWindowList().size() == 1 && active() && active()->widget() == list;
            }));
            ASSERT_NE(active(), nullptr);
            EXPECT_EQ(active()->widget(), list);
            EXPECT_EQ(window->mdiArea()->subWindowList().size(), 1);
            // A title still containing "Campaign Detail" would mean the editor's title was left
            // behind after it closed.
            EXPECT_FALSE(window->windowTitle().contains(QStringLiteral("Campaign Detail")));
        }
        // Set before the window is destroyed inside the loop, so the next size starts from a new
        // window.
        state->shutdownAllowed = true;
        // Destroyed here, so start() on the next size builds a new one rather than replacing a
        // live window.
        window.reset();
    }
}

// Dialogs shown at 1024x768 must fit within 1024 by 728 and keep every control inside their own
// client area.
TEST_F(WindowsTest, dialogsFitTheSmallestScreen)
{
    TestPrompt prompt;
    start(QSize(1024, 768));
    QLineEdit user, password;
    std::vector<std::unique_ptr<QWidget>> dialogs;
    // Parented to the main window but owned by the unique_ptr. The vector is a local, so it dies
    // at the end of the test body, before TearDown destroys their parent.
    dialogs.emplace_back(std::make_unique<frmSMTPAuthentication>(&user, &password, window.get()));
    dialogs.emplace_back(std::make_unique<frmTemplates>(*state, window.get()));
    dialogs.emplace_back(std::make_unique<frmInsertMergeFields>(*state, QString(), window.get()));
    dialogs.emplace_back(std::make_unique<frmMergeLists>(*state, window.get()));
    // With delete-on-close turned off, close() only hides the dialog and the unique_ptr remains
    // the one owner that deletes it.
    for (const std::unique_ptr<QWidget>& dialog : dialogs)
        dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    // Created without a parent from the guide file in the program folder, then handed to the
    // vector like the others.
    auto* guide = new frmGettingStarted(QUrl::fromLocalFile(QStringLiteral(PV_PROGRAM_DIR "/guide/guide.htm")), false);
    guide->setAttribute(Qt::WA_DeleteOnClose, false);
    dialogs.emplace_back(guide);
    for (const std::unique_ptr<QWidget>& dialog : dialogs) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        QApplication::processEvents();
        // At most 1024 wide and at most 768 - 40 = 728 high.
        EXPECT_LE(dialog->width(), 1024);
        EXPECT_LE(dialog->height(), 768 - 40);
        // The dialog is its own area, so each control is measured against the dialog's rectangle.
        EXPECT_EQ(controlsOutside(dialog.get(), dialog.get()), QStringList());
        screenshot(dialog.get(), dialog->objectName());
        dialog->close();
    }
}

// Tab leaves the campaign grid for its buttons, follows the message page of the campaign editor in
// screen order, and walks the list import in both its plain and field-matching layouts.
TEST_F(WindowsTest, tabLeavesTheCampaignGridAndFollowsTheScreen)
{
    TestPrompt prompt;
    start(QSize(1024, 768));
    // Ten steps from the grid. The first four are checked exactly, and lbLists need only appear
    // somewhere among the ten.
    const QStringList campaignList = tabWalk(list->grid(), 10);
    EXPECT_EQ(campaignList.mid(0, 4), QStringList({"GridEX1", "cmdNew", "cmdEdit", "cmdDelete"}));
    EXPECT_TRUE(campaignList.contains(QStringLiteral("lbLists")));

    window->showCampaignEditor();
    auto* editor = qobject_cast<frmProjectDetail*>(active()->widget());
    ASSERT_NE(editor, nullptr);
    // Index 1 shows the editor's second page, which holds the message fields walked below.
    editor->ui.C1Tab1->setCurrentIndex(1);
    screenshot(window.get(), QStringLiteral("frmProjectDetail-message-1024x768"));
    // Fourteen names, matched exactly, so an extra stop or a changed order anywhere in the chain
    // fails.
    EXPECT_EQ(tabWalk(editor->ui.message->ui.txtFromName, 14),
              QStringList({"txtFromName",
                           "txtFrom",
                           "cbIncludeFriendlyName",
                           "txtReplyTo",
                           "txtAttachment",
                           "cmdBrowseAttachment",
                           "cmdInsertMergeFields",
                           "txtSubject",
                           "cbUseFilesForMessageBodies",
                           "optPlainText",
                           "cmdEditHTML",
                           "cmdEditPlainText",
                           "cmdExternalEditor",
                           "cmdRefreshPreview"}));
    editor->close();
    // The editor closes asynchronously, so the test waits until the list is active again.
    EXPECT_TRUE(QTest::qWaitFor([&] { return active() && active()->widget() == list; }));

    window->showListImport();
    auto* import = qobject_cast<frmListImport*>(active()->widget());
    ASSERT_NE(import, nullptr);
    // Forty steps is long enough to pass every control. The checks below look only at relative
    // positions in the list.
    const QStringList importOrder = tabWalk(import->ui.txtFilename, 40);
    EXPECT_EQ(importOrder.mid(0, 4), QStringList({"txtFilename", "cmdBrowse", "cbAppendList", "txtListName"}));
    // If cbCheckMasterBounceList is missing, indexOf returns -1, which is always less than
    // cmdCancel's index when that is present. The next check still needs cmdCancel to be present.
    EXPECT_LT(importOrder.indexOf(QStringLiteral("cbCheckMasterBounceList")),
              importOrder.indexOf(QStringLiteral("cmdCancel")));
    // cmdImport must come straight after cmdCancel. For example, cmdCancel at index 20 needs
    // cmdImport at 21.
    EXPECT_EQ(importOrder.indexOf(QStringLiteral("cmdImport")), importOrder.indexOf(QStringLiteral("cmdCancel")) + 1);
    // With a file read, the field grid is walked as it stands: down the left column, then the
    // right, then the custom fields, the two check boxes and the buttons.
    import->EnableFieldMatching(true);
    // Thirty-three steps: the 32 controls listed below, and then txtFilename again, which shows
    // that the chain wraps around and stays inside the window.
    const QStringList fieldOrder = tabWalk(import->ui.txtFilename, 33);
    EXPECT_EQ(
        fieldOrder,
        QStringList(
            {"txtFilename",     "cmdBrowse",          "cbAppendList", "txtListName",     "clbEmailAddress",
             "clbFirstName",    "clbLastName",        "clbCompany",   "clbPhoneNumber",  "clbFaxNumber",
             "clbMobileNumber", "clbTitle",           "clbCurrency",  "clbAddressLine1", "clbAddressLine2",
             "clbCity",         "clbState",           "clbZipCode",   "clbCountry",      "clbCCEmailAddress",
             "clbOccupation",   "clbUnsubscribeDate", "clbNumeric1",  "clbNumeric2",     "clbNumeric3",
             "clbText1",        "clbText2",           "clbText3",     "cbDedupe",        "cbCheckMasterBounceList",
             "cmdCancel",       "cmdImport",          "txtFilename"}));
    // Esc closes it and the campaign list comes back.
    QTest::keyClick(import->ui.txtFilename, Qt::Key_Escape);
    // Only the campaign list's child window is left once Esc has closed the import.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() == 1; }));
    EXPECT_EQ(active()->widget(), list);
}

// The default button answers Return, Esc rejects without saving, and a focused button takes Return
// itself. The last block checks Esc on the guide window. None of these dialogs has a parent.
TEST_F(WindowsTest, returnPressesTheDefaultButtonAndEscCancels)
{
    QLineEdit keptUser, keptPassword;
    {
        // The three blocks share keptUser, so their order matters: the later blocks expect the
        // "ann" kept by the first one.
        frmSMTPAuthentication dialog(&keptUser, &keptPassword);
        dialog.show();
        dialog.ui.txtSMTPUsername->setText(QStringLiteral("ann"));
        // Return in the user name field accepts the dialog, which copies the text into keptUser.
        QTest::keyClick(dialog.ui.txtSMTPUsername, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(keptUser.text(), QStringLiteral("ann"));
    }
    {
        frmSMTPAuthentication dialog(&keptUser, &keptPassword);
        dialog.show();
        dialog.ui.txtSMTPUsername->setText(QStringLiteral("bob"));
        // Esc from the password field rejects the dialog. keptUser keeps "ann" rather than getting
        // "bob".
        QTest::keyClick(dialog.ui.txtSMTPPassword, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(keptUser.text(), QStringLiteral("ann"));
    }
    {
        // A focused button takes Return itself.
        frmSMTPAuthentication dialog(&keptUser, &keptPassword);
        dialog.show();
        dialog.activateWindow();
        // Waits for the dialog to become active so the key events below reach the focused button.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
        dialog.ui.txtSMTPUsername->setText(QStringLiteral("carl"));
        dialog.ui.cmdCancel->setFocus();
        // Return on the focused Cancel rejects the dialog, even though a default button exists.
        QTest::keyClick(dialog.ui.cmdCancel, Qt::Key_Return);
        EXPECT_EQ(dialog.result(), QDialog::Rejected);
        EXPECT_EQ(keptUser.text(), QStringLiteral("ann"));
    }
    {
        // Points at a file that does not exist under the test home, so the window has no page to
        // show while Esc is tried.
        frmGettingStarted guide(QUrl::fromLocalFile(home.file(QStringLiteral("missing.htm"))), false);
        // With delete-on-close off, the stack object is not deleted when Esc closes it.
        guide.setAttribute(Qt::WA_DeleteOnClose, false);
        guide.show();
        guide.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&guide));
        QTest::keyClick(&guide, Qt::Key_Escape);
        EXPECT_FALSE(guide.isVisible());
    }
}

// Windows of picture buttons answer the keys too: Return and Esc in Find and in the import's
// progress, and Tab out of the filter's condition box to its buttons.
TEST_F(WindowsTest, keysReachThePictureButtonsOfFindTheImportsTheFilterAndTheListChoice)
{
    // Keys on windows built from picture buttons: Find, import progress, filter, template import,
    // report list choice and list import. Every message box raised has to have been queued.
    TestPrompt prompt;
    start(QSize(1024, 768));
    {
        // An empty grid, so Find Next has nothing to find and raises the message checked below.
        Grid grid;
        frmListFind find(grid, window.get());
        find.show();
        find.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&find));
        // Queues the answer for the one message box the next key press raises.
        prompt.queue(QMessageBox::Ok);
        QTest::keyClick(find.ui.txtValue1, Qt::Key_Return); // Find Next, on an empty grid: nothing found
        EXPECT_EQ(prompt.texts(), QStringList({"No more records were found matching that criteria"}));
        QTest::keyClick(find.ui.txtValue1, Qt::Key_Escape);
        EXPECT_FALSE(find.isVisible());
    }
    {
        // Counts each emission of stopClicked.
        frmListImportStatus status(programFolder, window.get());
        QSignalSpy stop(&status, &frmListImportStatus::stopClicked);
        status.show();
        status.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&status));
        // Esc, Return on the focused Stop button and Space on it each emit stopClicked once: 3 in
        // all.
        QTest::keyClick(&status, Qt::Key_Escape);
        status.ui.cmdStop->setFocus();
        QTest::keyClick(status.ui.cmdStop, Qt::Key_Return);
        QTest::keyClick(status.ui.cmdStop, Qt::Key_Space);
        EXPECT_EQ(stop.count(), 3);
    }
    {
        // Opens the filter for the current campaign; -1 is passed as the third argument.
        frmFilter filter(*state, state->currentCampaignId, -1, window.get());
        filter.show();
        // Picks the first selection whose text contains "Global". The test stops if there is none,
        // because txtWhere is only checked once an entry is chosen.
        const int named = filter.ui.clbSelection->findText(QStringLiteral("Global"), Qt::MatchContains);
        ASSERT_GE(named, 0);
        filter.ui.clbSelection->setCurrentIndex(named);
        ASSERT_TRUE(filter.ui.txtWhere->isVisible());
        const QStringList order = tabWalk(filter.ui.txtWhere, 3);
        // Only the first two of the three steps are compared: from the condition box, Tab goes to
        // Cancel.
        EXPECT_EQ(order.mid(0, 2), QStringList({"txtWhere", "cmdCancel"}));
        // Choosing the entry leaves the condition text empty.
        EXPECT_TRUE(filter.ui.txtWhere->toPlainText().isEmpty());
    }
    {
        // The template library is built over the program folder and the data path, the same way as
        // in the file picker and flag tests.
        frmTemplateImport import(editor::TemplateLibrary(programFolder, dataPath()), window.get());
        import.show();
        import.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&import));
        // Tab goes down the folder tree's column, then to the files beside it and the buttons.
        EXPECT_EQ(tabWalk(import.ui.Dir1, 5), QStringList({"Dir1", "Drive1", "File1", "cmdOK", "cmdCancel"}));
        import.ui.cmdCancel->setFocus();
        // Space on the focused Cancel rejects the dialog and hides it.
        QTest::keyClick(import.ui.cmdCancel, Qt::Key_Space);
        EXPECT_EQ(import.result(), QDialog::Rejected);
        EXPECT_FALSE(import.isVisible());
    }
    {
        frmReportSelectList choose(*state, window.get());
        choose.show();
        // Three steps exactly: the list, then Cancel, then Select.
        EXPECT_EQ(tabWalk(choose.ui.clbList, 3), QStringList({"clbList", "cmdCancel", "cmdSelect"}));
    }
    {
        window->showListImport();
        auto* import = qobject_cast<frmListImport*>(active()->widget());
        ASSERT_NE(import, nullptr);
        import->ui.cmdImport->setFocus();
        prompt.queue(QMessageBox::Ok);
        // No file name has been entered, so Import raises the queued message. The last recorded
        // text is compared.
        QTest::keyClick(import->ui.cmdImport, Qt::Key_Return); // no file named yet
        EXPECT_EQ(prompt.texts().last(), QStringLiteral("You must enter a file name"));
        import->ui.cmdCancel->setFocus();
        QTest::keyClick(import->ui.cmdCancel, Qt::Key_Space);
        // Space on Cancel closes the import, leaving only the campaign list's child window.
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() == 1; }));
    }
    // Every message box shown during the test had a queued answer.
    EXPECT_EQ(prompt.unexpected(), 0);
}

// Esc closes the settings child window from its SMTP server field and the list window from its
// view box. Each close leaves only the campaign list open.
TEST_F(WindowsTest, escClosesTheSettingsAndTheListWindow)
{
    TestPrompt prompt;
    start(QSize(1024, 768));
    window->showConfiguration();
    auto* settings = qobject_cast<frmConfiguration*>(active()->widget());
    ASSERT_NE(settings, nullptr);
    QTest::keyClick(settings->ui.txtSMTPServer, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() == 1; }));

    window->openListDetail(QStringLiteral("Spring Customers Of The North"), QString());
    auto* detail = qobject_cast<frmListDetail*>(active()->widget());
    ASSERT_NE(detail, nullptr);
    // The key goes to the view combo box, so Esc must close the window even when a combo box has
    // focus.
    QTest::keyClick(detail->ui.cboView, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() == 1; }));
    EXPECT_EQ(active()->widget(), list);
}

// On the first start the window covers at least 80% of the screen in each direction and shows its
// icon. A size the user chose is restored on the next start.
TEST_F(WindowsTest, theFirstStartFillsMostOfTheScreenAndLaterStartsKeepTheSize)
{
    TestPrompt prompt;
    // Copies the 16, 32 and 256 pixel icon files into the test's program folder. The main window's
    // icon has to offer 256x256.
    ASSERT_TRUE(QDir().mkpath(programFolder + QStringLiteral("/icons")));
    for (const char* size : {"16", "32", "256"}) {
        const QString name = QStringLiteral("icons/postvane-%1.png").arg(QLatin1String(size));
        ASSERT_TRUE(QFile::copy(QStringLiteral(PV_PROGRAM_DIR "/") + name, programFolder + QLatin1Char('/') + name));
    }
    // The settings store outlives a test's home folder within the process.
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    // Removing the stored frmMainForm group makes this start behave as a first start.
    settings.remove(QStringLiteral("frmMainForm"));
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    window = std::make_unique<frmMainForm>(newState());
    ASSERT_FALSE(window->load().ended);
    // Postvane's own icon on its windows.
    for (const QWidget* shown : {static_cast<QWidget*>(window.get()), static_cast<QWidget*>(window->projectList())})
        EXPECT_TRUE(shown->windowIcon().availableSizes().contains(QSize(256, 256)));
    // Integer arithmetic. For example, a 1920-pixel-wide available area needs a window at least
    // 1920*8/10 = 1536 wide.
    EXPECT_GE(window->width(), screen.width() * 8 / 10);
    EXPECT_GE(window->height(), screen.height() * 8 / 10);

    // A size the user chose, at least the one at which the campaign list is whole.
    window->resize(780, 560);
    // close() must succeed, because closing is what stores the size read back by the next window.
    EXPECT_TRUE(window->close());
    // A new window over a new state reads the stored size back: exactly 780x560.
    window = std::make_unique<frmMainForm>(newState());
    ASSERT_FALSE(window->load().ended);
    EXPECT_EQ(window->size(), QSize(780, 560));
    // The group is removed again because the settings store outlives this test.
    settings.remove(QStringLiteral("frmMainForm"));
}

// On a screen of 800x600 the main window opens wholly on it, the first time and with a size kept
// from a larger screen, and Configuration, whose pages want more room than that, keeps OK and
// Cancel in view while its pages scroll to their Test buttons (the test runs itself again on a
// screen of that size).
TEST_F(WindowsTest, theMainWindowAndItsLargeWindowsFitASmallScreen)
{
    // On any screen but the chosen one, the test asks for runs on an 800x600 screen and returns at
    // once.
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(800, 600)});
        return;
    }
    TestPrompt prompt;
    // The available geometry of the primary screen is the limit that every onScreen check uses.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    const auto onScreen = [&](const QWidget* w) {
        // True only when the widget is visible and its whole rectangle, in global coordinates,
        // lies inside the available area.
        return area.contains(QRect(w->mapToGlobal(QPoint(0, 0)), w->size())) && w->isVisible();
    };
    const auto frameText = [](const QWidget& w) {
        const QRect r = w.frameGeometry();
        return QStringLiteral("frame %1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
    };
    // The settings store outlives a test's home folder within the process.
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    // The first case writes no geometry. The second writes a place larger than the screen, which
    // has to be brought back onto it.
    const struct
    {
        const char* name;
        QRect stored; // the place kept by an earlier run, in pixels
    } cases[] = {
        {"the first start", {}},
        {"kept from a larger screen", {100, 80, 1500, 1000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.remove(QStringLiteral("frmMainForm"));
        // A null rectangle means the first start, so nothing is written.
        if (!c.stored.isNull()) {
            // The stored numbers are the pixel values times 15. For example, Left is 100*15 = 1500
            // and Width is 1500*15 = 22500.
            settings.setValue(QStringLiteral("frmMainForm/Left"), c.stored.x() * 15);
            settings.setValue(QStringLiteral("frmMainForm/Top"), c.stored.y() * 15);
            settings.setValue(QStringLiteral("frmMainForm/Width"), c.stored.width() * 15);
            settings.setValue(QStringLiteral("frmMainForm/Height"), c.stored.height() * 15);
        }
        window = std::make_unique<frmMainForm>(newState());
        ASSERT_FALSE(window->load().ended);
        // Waits up to 5000 ms, because the frame may be placed after the window is created.
        EXPECT_TRUE(QTest::qWaitFor([&] { return area.contains(window->frameGeometry()); }, 5000))
            << frameText(*window);

        window->showConfiguration();
        QApplication::processEvents();
        auto* configuration = qobject_cast<frmConfiguration*>(active()->widget());
        ASSERT_NE(configuration, nullptr);
        screenshot(window.get(), QStringLiteral("frmConfiguration-800x600"));
        for (CustomButton* test :
             {configuration->ui.cmdTestSMTPAuthentication, configuration->ui.cmdTestPOPServerBounce}) {
            SCOPED_TRACE(test->objectName().toStdString());
            QTabWidget* pages = configuration->ui.tabSettings;
            int page = 0;
            // Finds the settings page holding the Test button. If no page holds it, the test
            // stops.
            while (page < pages->count() && !pages->widget(page)->isAncestorOf(test))
                ++page;
            ASSERT_LT(page, pages->count());
            pages->setCurrentIndex(page);
            // Null when the page is not a scroll area. That only matters when the button starts
            // off screen.
            auto* view = qobject_cast<QScrollArea*>(pages->widget(page));
            QApplication::processEvents();
            // Wholly on the screen, or brought there by its page's own scrolling.
            if (!onScreen(test)) {
                ASSERT_NE(view, nullptr) << "not on a page that scrolls";
                // Scrolls the page so the button shows. The next check then needs it wholly on
                // screen.
                view->ensureWidgetVisible(test);
                QApplication::processEvents();
            }
            EXPECT_TRUE(onScreen(test));
            // The button must also lie inside the MDI viewport, not merely on the screen.
            const QRect inView(test->mapTo(window->mdiArea()->viewport(), QPoint(0, 0)), test->size());
            EXPECT_TRUE(window->mdiArea()->viewport()->rect().contains(inView));
            // OK and Cancel stay in view whatever the page shows.
            for (const CustomButton* button : {configuration->ui.cmdOK, configuration->ui.cmdCancel})
                EXPECT_TRUE(onScreen(button)) << button->objectName().toStdString();
        }
        configuration->close();
        QApplication::processEvents();

        // On the screen and inside the main window's area for child windows.
        const auto buttonsInSight = [&](std::initializer_list<const CustomButton*> buttons) {
            for (const CustomButton* button : buttons) {
                EXPECT_TRUE(onScreen(button)) << button->objectName().toStdString();
                const QRect inView(button->mapTo(window->mdiArea()->viewport(), QPoint(0, 0)), button->size());
                EXPECT_TRUE(window->mdiArea()->viewport()->rect().contains(inView))
                    << button->objectName().toStdString();
            }
        };
        // The list import's steps scroll; Cancel and Import Now stay in sight under them.
        window->showListImport();
        QApplication::processEvents();
        auto* import = qobject_cast<frmListImport*>(active()->widget());
        ASSERT_NE(import, nullptr);
        screenshot(window.get(), QStringLiteral("frmListImport-800x600"));
        buttonsInSight({import->ui.cmdCancel, import->ui.cmdImport});
        import->close();
        QApplication::processEvents();

        // So do the campaign editor's steps; Cancel and Save stay in sight (no campaign is chosen
        // here, which the editor says as it opens).
        prompt.queue(QMessageBox::Ok);
        window->showCampaignEditor();
        QApplication::processEvents();
        auto* editor = qobject_cast<frmProjectDetail*>(active()->widget());
        ASSERT_NE(editor, nullptr);
        screenshot(window.get(), QStringLiteral("frmProjectDetail-800x600"));
        buttonsInSight({editor->ui.cmdCancel, editor->ui.cmdClose});
        editor->close();
        // Set before the window is destroyed. The next case then builds a new window over new
        // stored settings.
        state->shutdownAllowed = true;
        window.reset();
    }
    settings.remove(QStringLiteral("frmMainForm"));
}

// Every file picker (List Export, Purge Export, Template Import, Report Export) opens in the folder
// used last, else in Documents, with that folder in sight and the file name's start in view.
TEST_F(WindowsTest, everyFilePickerOpensInTheLastFolderElseDocuments)
{
    // Each of four file pickers is opened twice: first with only a vanished folder remembered,
    // which must give Documents, then with a deep existing folder remembered, which must be used.
    TestPrompt prompt;
    start(QSize(1024, 768));
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A deep path under the test home. It shows both that the remembered folder is used and that
    // it is scrolled into view.
    const QString last = home.file(QStringLiteral("exports/deep/inside/this/folder/2026"));
    ASSERT_TRUE(QDir().mkpath(documents));
    ASSERT_TRUE(QDir().mkpath(last));
    // The remembered folder is never created, so the first pass must fall back to Documents.
    Prompt::rememberFolder(home.file(QStringLiteral("gone since")));
    const QString listName = QStringLiteral("Spring Customers Of The North");
    struct Opener
    {
        const char* name;
        std::function<QDialog*()> open;
    };
    const Opener openers[] = {
        {"frmListExport", [&] { return new frmListExport(state->listConnection, listName, QString(), window.get()); }},
        {"frmPurgeExport", [&] { return new frmPurgeExport(listName, window.get()); }},
        {"frmTemplateImport",
         [&] { return new frmTemplateImport(editor::TemplateLibrary(programFolder, dataPath()), window.get()); }},
        {"frmReportExport", [&] { return new frmReportExport(*state, QString(), nullptr, window.get()); }},
    };
    // Documents comes first, so the remembered folder is only set to last after every picker has
    // been checked against Documents.
    for (const QString& expected : {documents, last}) {
        SCOPED_TRACE(expected.toStdString());
        if (expected == last)
            Prompt::rememberFolder(last);
        for (const Opener& opener : openers) {
            SCOPED_TRACE(opener.name);
            // Parented to the main window but owned here, so each dialog is deleted at the end of
            // its iteration.
            std::unique_ptr<QDialog> dialog(opener.open());
            dialog->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
            // The first FilePicker inside the dialog. Every opener's dialog must contain one.
            const auto* picker = dialog->findChild<FilePicker*>();
            ASSERT_NE(picker, nullptr);
            EXPECT_EQ(picker->folder(), expected);
            QTreeView* tree = picker->folders();
            const QModelIndex current = tree->currentIndex();
            ASSERT_TRUE(current.isValid());
            // Waits until the current folder's row lies inside the tree's viewport.
            EXPECT_TRUE(QTest::qWaitFor([&] { return tree->viewport()->rect().contains(tree->visualRect(current)); }))
                << "the folder is out of sight";
            // Only dialogs with a txtFilename field are checked. The cursor must sit at position
            // 0, so the start of the name shows.
            if (const auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("txtFilename"))) {
                EXPECT_EQ(name->cursorPosition(), 0);
            }
            // Without the customise hint a window manager gives the dialog its default boxes.
            if (qstrcmp(opener.name, "frmReportExport") != 0) {
                EXPECT_TRUE(dialog->windowFlags() & Qt::CustomizeWindowHint);
            }
            EXPECT_FALSE(dialog->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
            screenshot(dialog.get(), QLatin1String(opener.name));
            dialog->reject();
        }
    }
    EXPECT_EQ(prompt.unexpected(), 0);
}

// Purge Done returns to the list window it came from; the window's controls lie on the visible
// area at 1024x768, maximised or at its design size.
TEST_F(WindowsTest, purgeDoneReturnsToTheListWindowAndAllControlsShow)
{
    // Purge opens over the list window. Its controls must fit the viewport both as opened and when
    // moved to the viewport's corner at normal size. Done must bring the list window back as the
    // active one.
    TestPrompt prompt;
    start(QSize(1024, 768));
    const QString listName = QStringLiteral("Spring Customers Of The North");
    // The returned window must be the active child, so it is the window Purge has to come back to.
    frmListDetail* detail = window->openListDetail(listName, QString());
    ASSERT_NE(detail, nullptr);
    ASSERT_EQ(active()->widget(), detail);
    window->showPurgeList(listName, QString());
    auto* purge = qobject_cast<frmPurgeList*>(active()->widget());
    ASSERT_NE(purge, nullptr);
    QWidget* area = window->mdiArea()->viewport();
    EXPECT_EQ(controlsOutside(purge, area), QStringList());
    // At normal size and moved to the corner, the window is checked again at its own size rather
    // than filling the area.
    active()->showNormal();
    active()->move(0, 0);
    QApplication::processEvents();
    EXPECT_EQ(controlsOutside(purge, area), QStringList());
    active()->showMaximized();
    // Clicking Done closes Purge and leaves two child windows, the campaign list and the list
    // window.
    QTest::mouseClick(purge->ui.cmdDone, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() == 2; }));
    QApplication::processEvents();
    ASSERT_NE(active(), nullptr);
    EXPECT_EQ(active()->widget(), detail);
}

// Closing a report preview or a log preview brings back the reports window it came from, with the
// focus on the list the preview came from, on the entry chosen, so Down and Return work at once;
// the reports window stays open. A window the user goes to while a preview shows (which closes it)
// stays in front.
TEST_F(WindowsTest, previewCloseReturnsToTheReportsWindow)
{
    // At each of two sizes, three kinds of preview are closed. The reports window must come back
    // with focus on the list the preview came from, on the same row, and Return must reopen the
    // preview.
    TestPrompt prompt;
    for (const QSize size : {QSize(1024, 768), QSize(1600, 1000)}) {
        SCOPED_TRACE(size.width());
        start(size);
        window->show();
        window->activateWindow();
        // The main window must be active, so the focus checks below read real focus.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        const QString logs = dataFile(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkpath(logs));
        ASSERT_TRUE(QDir().mkpath(programFolder + QStringLiteral("/reports")));
        // The summary report definition is copied into the program folder, so Summary Report has
        // something to preview.
        QFile::copy(QStringLiteral(PV_PROGRAM_DIR "/reports/SummaryReport.xml"),
                    programFolder + QStringLiteral("/reports/SummaryReport.xml"));
        const qint64 id = state->currentCampaignId;
        // The id is padded to 6 digits and %2 is left for the timestamp. For id 1 this gives
        // "CampaignID000001-Logfile-%2.TXT".
        const QString campaignLog = QStringLiteral("CampaignID%1-Logfile-%2.TXT").arg(id, 6, 10, QLatin1Char('0'));
        // Writes one success log, named with the id unpadded, and two campaign logs, so row 1 of
        // the log list exists.
        for (const QString& name : {QStringLiteral("CampaignID%1-Success-20260305140733.TXT").arg(id),
                                    campaignLog.arg(QLatin1String("20260305140733")),
                                    campaignLog.arg(QLatin1String("20260306090000"))}) {
            // Each QFile is closed when it goes out of scope at the end of the iteration, before
            // the reports window reads the folder.
            QFile file(QDir(logs).filePath(name));
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("sent\r\n");
        }
        window->showReports(QStringLiteral("Spring Sale For Our Best Customers"));
        auto* reports = qobject_cast<frmReports*>(active()->widget());
        ASSERT_NE(reports, nullptr);

        struct Preview
        {
            const char* name;
            QListWidget* list;
            int row;
            std::function<void()> open;
        };
        // Each entry names the list, the row to select and how to open the preview. Summary
        // Report's row is looked up by exact text.
        const Preview previews[] = {
            {"Summary Report",
             reports->ui.lbReports,
             int(reports->ui.lbReports->row(
                 reports->ui.lbReports->findItems(QStringLiteral("Summary Report"), Qt::MatchExactly).value(0))),
             [&] {
                 QTest::mouseClick(reports->ui.cmdPreview, Qt::LeftButton);
                 // The report is built in the background. The test waits up to 20 seconds for the
                 // reports window to stop being busy.
                 EXPECT_TRUE(QTest::qWaitFor([&] { return !reports->isBusy(); }, 20000));
             }},
            {"success log",
             reports->ui.lbSuccessLogs,
             0,
             [&] { QTest::mouseClick(reports->ui.cmdPreviewSuccessLog, Qt::LeftButton); }},
            {"campaign log",
             reports->ui.lbLogFiles,
             1,
             [&] { QTest::mouseClick(reports->ui.cmdPreviewLogs, Qt::LeftButton); }},
        };
        for (const Preview& preview : previews) {
            SCOPED_TRACE(preview.name);
            preview.list->setCurrentRow(preview.row);
            preview.open();
            // A QPointer goes null when the preview is deleted, so it can be tested safely after
            // closing.
            QPointer<frmReportPreview> shown = reports->preview();
            ASSERT_TRUE(shown);
            ASSERT_EQ(active()->widget(), shown.data());
            QTest::mouseClick(shown->ui.cmdClose, Qt::LeftButton);
            // Closing leaves two child windows, the campaign list and the reports window, with the
            // reports window active.
            EXPECT_TRUE(QTest::qWaitFor([&] {
                return window->mdiArea()->subWindowList().size() == 2 && active() && active()->widget() == reports;
            }));
            QApplication::processEvents();
            ASSERT_NE(active(), nullptr);
            EXPECT_EQ(active()->widget(), reports) << active()->widget()->metaObject()->className();
            // Focus goes back to the list the preview was opened from, not just to the reports
            // window.
            EXPECT_EQ(QApplication::focusWidget(), preview.list)
                << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "(none)");
            // The row chosen before opening is still current.
            EXPECT_EQ(preview.list->currentRow(), preview.row);
            screenshot(window.get(),
                       QStringLiteral("frmReports-after-%1-%2x%3")
                           .arg(QString::fromLatin1(preview.name).replace(u' ', u'-'))
                           .arg(size.width())
                           .arg(size.height()));
            // Return on that list opens the preview again, as a double click does.
            QTest::keyClick(preview.list, Qt::Key_Return);
            // Waits up to 20 seconds for Return on the list to produce a new preview.
            EXPECT_TRUE(QTest::qWaitFor([&] { return !reports->isBusy() && reports->preview(); }, 20000));
            // Only closed if it did appear. A missing preview has already failed the check above.
            if (QPointer<frmReportPreview> again = reports->preview()) {
                QTest::mouseClick(again->ui.cmdClose, Qt::LeftButton);
                EXPECT_TRUE(QTest::qWaitFor([&] { return active() && active()->widget() == reports; }));
            }
        }
        // Going to another window closes the preview; that window keeps the front.
        previews[1].open();
        QPointer<frmReportPreview> preview = reports->preview();
        ASSERT_TRUE(preview);
        // The campaign list's parent widget is its MDI child window.
        QMdiSubWindow* campaigns = qobject_cast<QMdiSubWindow*>(list->parentWidget());
        window->mdiArea()->setActiveSubWindow(campaigns);
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() == 2; }));
        QApplication::processEvents();
        // The window the user went to stays active, rather than focus going back to reports.
        EXPECT_EQ(active(), campaigns);
        state->shutdownAllowed = true;
        window.reset();
    }
}

// After the campaign editor saves, the focus is on the campaign grid, on the row that was edited,
// so Return and the arrow keys work at once.
TEST_F(WindowsTest, editorSaveReturnsTheFocusToTheEditedRow)
{
    // Saving in the campaign editor brings back the campaign list with the grid focused on the row
    // that was edited.
    TestPrompt prompt;
    // A second campaign is added, so the edited row can be told apart from the first.
    masterSql(QStringLiteral("insert into tblCampaigns (CampaignName, ListName, StartDate, StartTime) "
                             "values ('Autumn', 'Spring Customers Of The North', '', '')"));
    start(QSize(1024, 768));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    Grid* grid = list->grid();
    ASSERT_EQ(grid->rowCount(), 2);
    // Selects row 2 and reads its CampaignID. That id becomes the current campaign the editor
    // opens.
    grid->setRow(2);
    const qint64 edited = grid->value(QStringLiteral("CampaignID")).toLongLong();
    state->currentCampaignId = edited;
    window->showCampaignEditor();
    auto* editor = qobject_cast<frmProjectDetail*>(active()->widget());
    ASSERT_NE(editor, nullptr);
    editor->save();
    // Waits up to 5 seconds for the list to be active again after saving.
    ASSERT_TRUE(QTest::qWaitFor([&] { return active() && active()->widget() == list; }, 5000));
    // Gives 100 ms for focus changes still queued after the list comes back, before focus is
    // checked.
    QTest::qWait(100);
    EXPECT_EQ(QApplication::focusWidget(), grid)
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "(none)");
    // The grid row is still the one that was edited.
    EXPECT_EQ(grid->value(QStringLiteral("CampaignID")).toLongLong(), edited);
}

// Every window that opens centred on its owner centres its frame on its owner's frame: the
// templates window from the main window (Manage Templates) and from the HTML editor, Template
// Import on the templates window, Page Properties on the HTML editor, and Test SMTP Server, the
// reports' Select List and the List Filter on the main window; each wholly on the screen, on a
// small screen and a large one, offscreen and on X11 (tests/postvane/CMakeLists.txt).
TEST_F(WindowsTest, dialogsOpenCentredOnTheirOwner)
{
    // On any screen but the chosen ones, the test asks for runs at 1024x768 and at 1600x1000 and
    // returns.
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(1024, 768), QSize(1600, 1000)});
        return;
    }
    TestPrompt prompt;
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The main window is started at the size of the whole available area.
    start(area.size());
    window->showMaximized();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The maximised geometry may land after the window is active. Without a window manager nothing
    // maximises it: it is put where a maximised window lies, so a dialog centred on it fits the screen.
    if (!QTest::qWaitFor([&] { return window->frameGeometry().topLeft() == area.topLeft(); }, 1000))
        window->setGeometry(area);
    // Kept alive for the test, so HTML editors built here get a FakeHtmlEditor from this factory.
    htmledit::ScopedHtmlEditorFactory fakeEditor{[](QWidget* parent) { return new htmledit::FakeHtmlEditor(parent); }};
    const qint64 campaign = state->currentCampaignId;
    frmHTMLEditor editor(*state, campaign, editor::ContentFilePath(state->dataPath(), campaign), {}, window.get());
    // Away from the middle of the main window, so the owners' centres differ.
    editor.setGeometry(area.left() + 40, area.top() + 30, 800, 600);
    frmTemplates templates(*state, window.get());

    // `dialog` is the object name the modal dialog must have, and `owner` is the window it must be
    // centred on.
    struct Opener
    {
        const char* name;
        const char* dialog;
        QWidget* owner;
        std::function<void()> open;
    };
    const Opener openers[] = {
        {"Manage Templates",
         "frmTemplates",
         window.get(),
         [&] { window->action(QStringLiteral("menuEmailTemplates"))->trigger(); }},
        {"Templates from the HTML editor",
         "frmTemplates",
         &editor,
         [&] {
             editor.show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
             // Opens the templates window from the HTML editor, which is its owner in this case.
             frmTemplates::selectInto(*state, editor);
         }},
        {"Template Import",
         "frmTemplateImport",
         &templates,
         [&] {
             templates.show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&templates));
             // Moved near the corner, so Template Import's expected centre differs from the main
             // window's. The wait result is ignored, because the centre checks decide.
             templates.move(area.topLeft() + QPoint(10, 10));
             (void)QTest::qWaitFor(
                 [&] { return templates.frameGeometry().topLeft() == area.topLeft() + QPoint(10, 10); }, 1000);
             templates.openImport();
             // Hidden after openImport returns, so the next case starts without the templates
             // window on screen.
             templates.hide();
         }},
        {"Page Properties",
         "frmPageProperties",
         &editor,
         [&] {
             editor.show();
             ASSERT_TRUE(QTest::qWaitForWindowExposed(&editor));
             editor.openPageProperties();
         }},
        {"Test SMTP Server",
         "frmTestSMTPServer",
         window.get(),
         [&] {
             // Parented on the campaign list, but expected centred on the main window's frame.
             // exec() blocks until the modal handler rejects it.
             frmTestSMTPServer test({}, 1000, list);
             test.exec();
         }},
        {"Select List of the reports",
         "frmReportSelectList",
         window.get(),
         [&] {
             frmReportSelectList chooser(*state, list);
             chooser.exec();
         }},
        {"List Filter",
         "frmFilter",
         window.get(),
         [&] {
             frmFilter filter(*state, campaign, -1, list);
             filter.exec();
         }},
    };
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        // seen is handed to onModal and checked after opening. If it is still false, no modal
        // dialog appeared.
        bool seen = false;
        QString shown;
        QRect frame;
        QRect owner;
        onModal<QDialog>(
            [&](QDialog* dialog) {
                shown = dialog->objectName();
                // A window manager frames the dialog a moment after it shows.
                const auto centred = [&] {
                    frame = dialog->frameGeometry();
                    owner = opener.owner->frameGeometry();
                    // Within 4 pixels as Manhattan distance. For example, a frame centre of
                    // (512,384) against an owner's (514,385) gives 2+1 = 3, which passes.
                    return (frame.center() - owner.center()).manhattanLength() <= 4;
                };
                (void)QTest::qWaitFor(centred, 2000);
                screenshot(dialog,
                           QStringLiteral("%1-on-%2-%3x%4")
                               .arg(dialog->objectName(), opener.owner->objectName())
                               .arg(area.width())
                               .arg(area.height()));
                // Rejecting ends the modal run, so opener.open() returns to the test.
                dialog->reject();
            },
            &seen);
        opener.open();
        // The test stops if no modal dialog appeared.
        ASSERT_TRUE(seen);
        EXPECT_EQ(shown, QLatin1String(opener.dialog));
        // The dialog's whole frame must also lie on the available screen area.
        EXPECT_TRUE(area.contains(frame))
            << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
        EXPECT_LE((frame.center() - owner.center()).manhattanLength(), 4)
            << "centre " << frame.center().x() << "," << frame.center().y() << " owner's " << owner.center().x() << ","
            << owner.center().y();
    }
}

// Every window with a fixed border has a title bar with no minimise or maximise button and a size
// nobody can change: the exact flags (customised, so a window manager adds no buttons of its own)
// and equal minimum and maximum sizes, which is all an X11 window manager reads.
TEST_F(WindowsTest, fixedBorderWindowsHaveNoMinimiseOrMaximiseButtonAndKeepTheirSize)
{
    // Each fixed-size window is built and checked for title-bar flags, for having a close box only
    // where expected, and for equal minimum, maximum and current size.
    TestPrompt prompt;
    start(QSize(1024, 768));
    htmledit::ScopedHtmlEditorFactory fakeEditor{[](QWidget* parent) { return new htmledit::FakeHtmlEditor(parent); }};
    const qint64 campaign = state->currentCampaignId;
    frmHTMLEditor editor(*state, campaign, editor::ContentFilePath(state->dataPath(), campaign), {}, window.get());
    Grid grid;
    const QString listName = QStringLiteral("Spring Customers Of The North");
    QLineEdit user, password;
    // A fixed clock, so the schedule windows do not depend on the time the test runs.
    const campaigns::Clock now = [] { return QDateTime(QDate(2026, 5, 4), QTime(9, 30)); };
    // closeBox is the expected state of the close button hint. Only frmListExport expects none.
    struct Case
    {
        const char* name;
        bool closeBox;
        std::function<QWidget*()> make;
    };
    const Case cases[] = {
        {"frmTemplates", true, [&] { return new frmTemplates(*state, window.get()); }},
        {"frmTemplateImport",
         true,
         [&] { return new frmTemplateImport(editor::TemplateLibrary(programFolder, dataPath()), window.get()); }},
        {"frmExternalTemplates", true, [&] { return new frmExternalTemplates(programFolder, false, window.get()); }},
        {"frmSelectList", true, [&] { return new frmSelectList(*state, campaign, window.get()); }},
        {"frmSchedule",
         true,
         [&] {
             return new frmSchedule(
                 state->masterConnection, campaign, campaigns::DateOrder::MonthFirst, now, window.get());
         }},
        {"frmScheduleCheckAtStartup",
         true,
         [&] {
             return new frmScheduleCheckAtStartup(state->masterConnection,
                                                  campaigns::DateOrder::MonthFirst,
                                                  now,
                                                  {{campaign, QStringLiteral("Spring Sale")}},
                                                  window.get());
         }},
        {"frmGettingStarted",
         true,
         [&] {
             return new frmGettingStarted(
                 QUrl::fromLocalFile(QStringLiteral(PV_PROGRAM_DIR "/guide/guide.htm")), false, window.get());
         }},
        {"frmFilter", true, [&] { return new frmFilter(*state, campaign, -1, window.get()); }},
        {"frmPageProperties", true, [&] { return new frmPageProperties(editor, campaign, &editor); }},
        {"frmInsertMergeFields", true, [&] { return new frmInsertMergeFields(*state, QString(), window.get()); }},
        {"frmSuppressionListImport", true, [&] { return new frmSuppressionListImport(*state, window.get()); }},
        {"frmListbriarImport", true, [&] { return new frmListbriarImport(*state, listName, window.get()); }},
        {"frmListImportStatus", true, [&] { return new frmListImportStatus(programFolder, window.get()); }},
        {"frmListFind", true, [&] { return new frmListFind(grid, window.get()); }},
        {"frmPurgeExport", true, [&] { return new frmPurgeExport(listName, window.get()); }},
        {"frmListExport",
         false,
         [&] { return new frmListExport(state->listConnection, listName, QString(), window.get()); }},
        {"frmMergeLists", true, [&] { return new frmMergeLists(*state, window.get()); }},
        {"frmSMTPAuthentication", true, [&] { return new frmSMTPAuthentication(&user, &password, window.get()); }},
        {"frmTestSMTPServer", true, [&] { return new frmTestSMTPServer({}, 1000, window.get()); }},
        {"frmTestPOPServer", true, [&] { return new frmTestPOPServer({}, 1000, window.get()); }},
        {"frmReportExport", true, [&] { return new frmReportExport(*state, QString(), nullptr, window.get()); }},
        {"frmReportSelectList", true, [&] { return new frmReportSelectList(*state, window.get()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Owned per iteration, so each window is deleted before the next one is built.
        std::unique_ptr<QWidget> made(c.make());
        // The object name must equal the case name, which also ties each failure trace to the
        // right window.
        EXPECT_EQ(made->objectName(), QLatin1String(c.name));
        const Qt::WindowFlags flags = made->windowFlags();
        EXPECT_TRUE(made->isWindow());
        // The customise hint is set, so a window manager does not add buttons of its own.
        EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
        EXPECT_TRUE(flags & Qt::WindowTitleHint);
        EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(bool(flags & Qt::WindowCloseButtonHint), c.closeBox);
        // Equal minimum and maximum sizes fix the size. The window's current size must equal them.
        EXPECT_EQ(made->minimumSize(), made->maximumSize());
        EXPECT_EQ(made->size(), made->minimumSize());
    }
}

// Template Designs opens in the middle of the screen, not below the templates window, and Esc
// closes it.
TEST_F(WindowsTest, templateDesignsOpensInTheMiddleOfTheScreenAndEscClosesIt)
{
    // Template Designs, opened from a templates window pushed partly below the screen, must still
    // be centred on the screen and must close on Esc.
    TestPrompt prompt;
    start(QSize(1024, 768));
    frmTemplates templates(*state, window.get());
    templates.show();
    const QRect screen = templates.screen()->availableGeometry();
    // The top is set half a frame height above the bottom of the available area. For example, a
    // 500-high frame on an area whose bottom is 767 goes to y = 517, so half of it hangs below.
    templates.move(screen.left(), screen.bottom() - templates.frameGeometry().height() / 2);
    bool seen = false;
    bool closedByEsc = false;
    QRect placed;
    onModal<frmExternalTemplates>(
        [&](frmExternalTemplates* designs) {
            placed = designs->frameGeometry();
            screenshot(designs, QStringLiteral("frmExternalTemplates"));
            // Esc goes to the browser part, so the key must close the dialog even with the page
            // focused.
            QTest::keyClick(designs->ui.WebBrowser1, Qt::Key_Escape);
            closedByEsc = !designs->isVisible();
            // Rejecting as a fallback ends the modal run even when Esc did not close it.
            if (!closedByEsc)
                designs->reject();
        },
        &seen);
    QTest::mouseClick(templates.ui.cmdExternalTemplates, Qt::LeftButton);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(closedByEsc);
    // Centred as designed (800 x 600); the frame it gains on showing may add a few pixels.
    EXPECT_GE(placed.top(), screen.top());
    EXPECT_LE(placed.bottom(), screen.bottom());
    // Within 8 pixels of the screen centre as Manhattan distance, which leaves room for the frame
    // the window gains.
    EXPECT_LE((placed.center() - screen.center()).manhattanLength(), 8)
        << placed.x() << "," << placed.y() << " " << placed.width() << "x" << placed.height() << " on "
        << screen.width() << "x" << screen.height();
}

// Template Designs with no address set shows our page: what it is for and where to set it.
TEST_F(WindowsTest, templateDesignsWithoutAnAddressShowsOurPage)
{
    // Removing the WebSites group leaves no designs address set, so the built-in page is shown.
    QSettings(QStringLiteral("Postvane"), QStringLiteral("Postvane")).remove(QStringLiteral("WebSites"));
    frmExternalTemplates designs(QStringLiteral(PV_PROGRAM_DIR), false);
    // With no address set, designsPage returns a local file URL under the program folder.
    EXPECT_TRUE(frmExternalTemplates::designsPage(QStringLiteral(PV_PROGRAM_DIR)).isLocalFile());
    auto* page = qobject_cast<QTextBrowser*>(designs.ui.WebBrowser1);
    ASSERT_NE(page, nullptr);
    const QString text = page->toPlainText();
    EXPECT_TRUE(text.contains(QStringLiteral("Template Designs")));
    // The page must name the setting to change and the configuration file, so the user knows where
    // to set the address.
    EXPECT_TRUE(text.contains(QStringLiteral("TemplateDesigns="))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Postvane.conf")));
    EXPECT_FALSE(designs.windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
}

// A wheel turned over a box or spin box the user is not in scrolls the page it stands on and
// changes nothing, in each scrolling page: List Import with a file read, Configuration's pages and
// the campaign editor's steps. The box does not take the focus by it.
TEST_F(WindowsTest, theWheelOverABoxNotInUseScrollsItsPage)
{
    // For each scrolling page with a combo box or spin box, five downward wheel notches over a box
    // without focus must scroll the page, leave the box's value unchanged, and not give it focus.
    TestPrompt prompt;
    start(QSize(1024, 768));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    struct Opener
    {
        const char* name;
        std::function<void()> open;
    };
    const Opener openers[] = {
        {"frmListImport",
         [&] {
             window->showListImport();
             // Field matching is turned on, so the import shows the combo boxes of its field grid.
             qobject_cast<frmListImport*>(active()->widget())->EnableFieldMatching(true);
         }},
        {"frmConfiguration", [&] { window->showConfiguration(); }},
        {"frmProjectDetail", [&] { window->showCampaignEditor(); }},
    };
    for (const Opener& opener : openers) {
        SCOPED_TRACE(opener.name);
        opener.open();
        QMdiSubWindow* sub = active();
        ASSERT_TRUE(sub && sub->widget()->inherits(opener.name));
        // At normal size the child window can be given the geometry set below.
        sub->showNormal();
        int pages = 0;
        // Pages without any combo box or spin box are skipped and not counted.
        for (QScrollArea* view : sub->widget()->findChildren<QScrollArea*>()) {
            QList<QWidget*> boxes;
            for (QComboBox* box : view->widget()->findChildren<QComboBox*>())
                boxes << box;
            for (QAbstractSpinBox* box : view->widget()->findChildren<QAbstractSpinBox*>())
                boxes << box;
            if (boxes.isEmpty())
                continue;
            ++pages;
            SCOPED_TRACE(view->objectName().toStdString());
            // When the scroll area is a tab page, it is made the current page so its boxes are
            // visible.
            for (QTabWidget* tabs : sub->widget()->findChildren<QTabWidget*>()) {
                if (tabs->indexOf(view) >= 0)
                    tabs->setCurrentWidget(view);
            }
            // A box in view with more of the page below it: the window is made lower until the
            // page scrolls so.
            QScrollBar* bar = view->verticalScrollBar();
            QWidget* box = nullptr;
            QPoint over; // in the main window
            // Width 460, with heights from 320 down to 160 in steps of 20: at most 9 tries until
            // some box fits.
            for (int height = 320; height >= 160 && !box; height -= 20) {
                sub->setGeometry(0, 0, 460, height);
                QApplication::processEvents();
                for (QWidget* candidate : boxes) {
                    if (!candidate->isVisible() || !candidate->isEnabled())
                        continue;
                    // Zero margins scroll just far enough to show the box.
                    view->ensureWidgetVisible(candidate, 0, 0);
                    QApplication::processEvents();
                    // The middle of what shows of it.
                    const QRect shows = QRect(candidate->mapTo(view->viewport(), QPoint(0, 0)), candidate->size()) &
                                        view->viewport()->rect();
                    // The widget under the middle of the visible part must be the box or a child
                    // of it, not something covering it.
                    const QWidget* under = view->viewport()->childAt(shows.center());
                    // The scroll bar must be below its maximum. Otherwise the page could not
                    // scroll further, and the scroll check would fail for the wrong reason.
                    if (!shows.isEmpty() && under && (under == candidate || candidate->isAncestorOf(under)) &&
                        bar->value() < bar->maximum()) {
                        // The point is stored in main window coordinates, which is where the wheel
                        // events are aimed.
                        over = view->viewport()->mapTo(window.get(), shows.center());
                        box = candidate;
                        break;
                    }
                }
            }
            ASSERT_NE(box, nullptr) << "no box in view with the page going on below it";
            SCOPED_TRACE(box->objectName().toStdString());
            // Clearing focus makes the box one the user is not in.
            if (QWidget* focused = QApplication::focusWidget())
                focused->clearFocus();
            // Reads the combo box's current text, or the spin box's text, to compare before and
            // after.
            const auto choice = [box] {
                if (const auto* combo = qobject_cast<const QComboBox*>(box))
                    return combo->currentText();
                return qobject_cast<const QAbstractSpinBox*>(box)->text();
            };
            const QString before = choice();
            const int scrolled = bar->value();
            // Five notches down, delivered as the window system delivers them: to the widget under
            // the pointer.
            QWindow* handle = window->windowHandle();
            const QPoint inWindow = over;
            for (int notch = 0; notch < 5; ++notch) {
                // An angle delta of -120 is one notch downward in Qt's units. The pixel delta is
                // empty, as from a mouse wheel.
                QWheelEvent wheel(inWindow,
                                  window->mapToGlobal(inWindow),
                                  QPoint(),
                                  QPoint(0, -120),
                                  Qt::NoButton,
                                  Qt::NoModifier,
                                  Qt::NoScrollPhase,
                                  false);
                // Sent to the QWindow rather than to a widget, so Qt finds the widget under the
                // pointer the way it does for real input.
                QCoreApplication::sendEvent(handle, &wheel);
            }
            QApplication::processEvents();
            EXPECT_EQ(choice(), before);
            EXPECT_FALSE(box->hasFocus());
            // The page's scroll bar must have moved down from where it was before the notches.
            EXPECT_GT(bar->value(), scrolled) << "the page did not scroll";
        }
        // At least one page of this window must have had a box to try.
        EXPECT_GT(pages, 0) << "no page with a box";
        sub->widget()->close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() == 1; }));
    }
}

// Tab coming into a scrolled page from outside it (the tab bar) brings the control it lands on
// into view: Configuration's second page, scrolled to its far right.
TEST_F(WindowsTest, tabIntoAScrolledPageBringsTheControlIntoView)
{
    // Tab from the Configuration tab bar into its second page, after that page has been scrolled
    // right and down, must land on a control that shows at least partly and does not start left of
    // the viewport.
    TestPrompt prompt;
    start(QSize(1024, 768));
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    window->showConfiguration();
    auto* settings = qobject_cast<frmConfiguration*>(active()->widget());
    ASSERT_NE(settings, nullptr);
    active()->showNormal();
    // A small 420x360 frame, so the page cannot show whole and has to scroll.
    active()->setGeometry(0, 0, 420, 360);
    QTabWidget* pages = settings->ui.tabSettings;
    pages->setCurrentIndex(1);
    auto* view = qobject_cast<QScrollArea*>(pages->currentWidget());
    ASSERT_NE(view, nullptr);
    QApplication::processEvents();
    // Scrolls to the far right and the bottom, so the first control Tab reaches is out of view
    // before Tab moves into the page.
    view->horizontalScrollBar()->setValue(view->horizontalScrollBar()->maximum());
    view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum());
    ASSERT_GT(view->horizontalScrollBar()->maximum(), 0) << "the page does not scroll";
    // On from the tab bar (past its own scroll arrows) into the page.
    pages->tabBar()->setFocus(Qt::TabFocusReason);
    QWidget* focused = pages->tabBar();
    // Up to 4 Tab presses, which gets past the tab bar's own scroll arrows. The walk stops early
    // once focus is inside the page's content.
    for (int step = 0; step < 4 && focused && !view->widget()->isAncestorOf(focused); ++step) {
        QTest::keyClick(focused, Qt::Key_Tab);
        focused = QApplication::focusWidget();
    }
    ASSERT_NE(focused, nullptr);
    ASSERT_TRUE(view->widget()->isAncestorOf(focused)) << focused->objectName().toStdString();
    const QRect inView(focused->mapTo(view->viewport(), QPoint(0, 0)), focused->size());
    // Part of the control must show in the viewport after Tab lands on it.
    EXPECT_TRUE(view->viewport()->rect().intersects(inView)) << focused->objectName().toStdString();
    // Its left edge must not be cut off, so the horizontal scroll has to come back far enough.
    EXPECT_GE(inView.left(), 0) << focused->objectName().toStdString();
}
