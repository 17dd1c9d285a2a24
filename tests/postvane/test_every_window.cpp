#include "ControlsInSight.h"
#include "PostvaneFixture.h"
#include "common/core/ListName.h"
#include "common/core/Schema.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/Grid.h"
#include "common/widgets/WindowPlacement.h"
#include "platform/db/Statement.h"
#include "platform/htmledit/FakeHtmlEditor.h"
#include "postvane/campaigns/frmSchedule.h"
#include "postvane/campaigns/frmScheduleCheckAtStartup.h"
#include "postvane/config/frmConfiguration.h"
#include "postvane/config/frmSMTPAuthentication.h"
#include "postvane/config/frmTestPOPServer.h"
#include "postvane/config/frmTestSMTPServer.h"
#include "postvane/editor/ContentFile.h"
#include "postvane/editor/TemplateLibrary.h"
#include "postvane/editor/frmExternalTemplates.h"
#include "postvane/editor/frmFilter.h"
#include "postvane/editor/frmHEADEditor.h"
#include "postvane/editor/frmHTMLEditor.h"
#include "postvane/editor/frmInsertMergeFields.h"
#include "postvane/editor/frmPageProperties.h"
#include "postvane/editor/frmPlainTextEditor.h"
#include "postvane/editor/frmSelectList.h"
#include "postvane/editor/frmTemplateImport.h"
#include "postvane/editor/frmTemplates.h"
#include "postvane/imports/OpenImports.h"
#include "postvane/imports/frmListImportStatus.h"
#include "postvane/imports/frmSuppressionListImport.h"
#include "postvane/lists/ProgressWindow.h"
#include "postvane/lists/frmListExport.h"
#include "postvane/lists/frmListFind.h"
#include "postvane/lists/frmMergeLists.h"
#include "postvane/lists/frmPurgeExport.h"
#include "postvane/reports/frmReportExport.h"
#include "postvane/reports/frmReportSelectList.h"
#include "postvane/reports/frmReports.h"
#include "postvane/ui/frmMainForm.h"
#include "postvane/ui/frmProjectList.h"
#include "support/ModalDialog.h"
#include "support/ScreenRun.h"
#include "support/WindowManager.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>

// Readable names in failure messages.
inline void PrintTo(const QString& text, std::ostream* out)
{
    *out << '"' << text.toStdString() << '"';
}

// The web engine's own library frees some objects by a type of another size.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}

namespace {

QString rectText(const QRect& r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The windows the program defines: its given window names (frm...) and every dialog or main
// window class, read from the headers of the program's folders; each with the class it is made of.
QMap<QString, QString> windowClassesDefined()
{
    static const QRegularExpression declaration(
        QStringLiteral(R"(^class\s+(\w+)(?:\s+final)?\s*:\s*public\s+(?:\w+::)*(\w+))"),
        QRegularExpression::MultilineOption);
    QMap<QString, QString> classes;
    QDirIterator headers(
        QStringLiteral(PV_SOURCE_DIR "/postvane"), {QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
    while (headers.hasNext()) {
        QFile file(headers.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = declaration.globalMatch(text); match.hasNext();) {
            const auto found = match.next();
            const QString name = found.captured(1);
            const QString base = found.captured(2);
            if (name.startsWith(QLatin1String("frm")) || base == QLatin1String("QDialog") ||
                base == QLatin1String("QMainWindow"))
                classes.insert(name, base);
        }
    }
    return classes;
}

bool isButton(const QWidget* w)
{
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const CustomButton*>(w);
}

// A button of a window's OK/Cancel row, by its caption.
bool endsTheWindow(const QWidget* w)
{
    const auto* picture = qobject_cast<const CustomButton*>(w);
    const auto* button = qobject_cast<const QAbstractButton*>(w);
    QString caption = picture ? picture->caption() : button ? button->text() : QString();
    caption.remove(QLatin1Char('&'));
    static const QStringList row{
        QStringLiteral("OK"), QStringLiteral("Cancel"), QStringLiteral("Accept"), QStringLiteral("Close")};
    return row.contains(caption.trimmed(), Qt::CaseInsensitive);
}

} // namespace

// The main window on a campaign and its list, as a user has them after a first campaign.
class EveryWindow : public PostvaneTest
{
protected:
    void SetUp() override
    {
        PostvaneTest::SetUp();
        seedDataFolder();
        masterSql(QStringLiteral("update tblConfiguration set DontShowGetStarted=-1"));
        masterSql(QStringLiteral("insert into tblCampaigns (CampaignName, ListName, StartDate, StartTime) "
                                 "values ('Spring Sale', 'Customers', '', '')"));
        db::Connection lists;
        QString error;
        ASSERT_TRUE(lists.open(dataFile(QStringLiteral("velmoranlists.sto")), &error)) << error.toStdString();
        ASSERT_TRUE(schema::createListTable(lists, QStringLiteral("Customers"), &error)) << error.toStdString();
    }
    void TearDown() override
    {
        if (state)
            state->shutdownAllowed = true;
        window.reset();
        PostvaneTest::TearDown();
    }

    // The visible window of that class or name: a top-level one, else a child of the main window.
    QWidget* shown(const QString& name) const
    {
        const auto is = [&](const QWidget* w) {
            return w->inherits(name.toLatin1().constData()) || w->objectName() == name;
        };
        if (name == QLatin1String("frmMainForm"))
            return window.get();
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != window.get() && w->isVisible() && is(w))
                return w;
        }
        for (QMdiSubWindow* sub : window->mdiArea()->subWindowList()) {
            if (sub->isVisible() && sub->widget() && is(sub->widget()))
                return sub->widget();
        }
        return nullptr;
    }

    // Opens a window as `open` does and looks at it once it shows, also from inside its own modal
    // loop: `look` sees it after its place is judged, then it is dismissed. What keeps it off the
    // screen's free area.
    QStringList misfitsOfOpened(const QString& name,
                                const std::function<void()>& open,
                                const std::function<void(QWidget*)>& look = {})
    {
        bool seen = false;
        QStringList problems;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            QWidget* opened = shown(name);
            if (!opened)
                return;
            poll.stop();
            seen = true;
            problems = misfits(opened);
            if (look)
                look(opened);
            dismiss(opened);
        });
        poll.start(20);
        open();
        EXPECT_TRUE(QTest::qWaitFor([&] { return seen; }, 20000)) << "the window never showed";
        poll.stop();
        return problems;
    }

    // What keeps the window from lying wholly on the screen's free area with every button on it.
    QStringList misfits(QWidget* shownWindow)
    {
        QWidget* top = shownWindow->window();
        QWindow* handle = top->windowHandle();
        if (manager.wanted() && handle) {
            // Framed, and at rest: the window manager may still place a window it has just framed.
            QRect last;
            int same = 0;
            (void)QTest::qWaitFor(
                [&] {
                    const QRect now = top->frameGeometry();
                    const bool framed = !handle->frameMargins().isNull();
                    same = framed && now == last ? same + 1 : 0;
                    last = now;
                    QTest::qWait(50);
                    return same >= 3;
                },
                10000);
        }
        QStringList found;
        const QRect area = top->screen()->availableGeometry();
        if (!area.contains(top->frameGeometry()))
            found << QStringLiteral("frame %1 off the area %2").arg(rectText(top->frameGeometry()), rectText(area));
        // A child window's buttons lie inside the main window's area for child windows too.
        QRect room(top->mapToGlobal(QPoint(0, 0)), top->size());
        if (auto* sub = qobject_cast<QMdiSubWindow*>(shownWindow->parentWidget())) {
            QWidget* viewport = sub->mdiArea()->viewport();
            room &= QRect(viewport->mapToGlobal(QPoint(0, 0)), viewport->size());
        }
        const auto look = [&] {
            QApplication::processEvents();
            for (QWidget* w : shownWindow->findChildren<QWidget*>()) {
                if (!w->isVisible() || w->window() != top || !isButton(w))
                    continue;
                // The OK/Cancel row stays in view outside whatever scrolls.
                if (scrollsIntoView(w, shownWindow)) {
                    const QString text = QStringLiteral("button %1 scrolls with the page").arg(w->objectName());
                    if (endsTheWindow(w) && !found.contains(text))
                        found << text;
                    continue;
                }
                const QRect onScreen(w->mapToGlobal(QPoint(0, 0)), w->size());
                if (!area.contains(onScreen) || !room.contains(onScreen)) {
                    const QString text =
                        QStringLiteral("button %1 at %2 (window %3, room %4)")
                            .arg(w->objectName().isEmpty() ? QLatin1String(w->metaObject()->className())
                                                           : w->objectName(),
                                 rectText(onScreen),
                                 rectText(top->frameGeometry()),
                                 rectText(room));
                    if (!found.contains(text))
                        found << text;
                }
            }
        };
        lookAtEveryTabPage(shownWindow, look);
        return found;
    }

    // Closes the window as its own Cancel or close box would.
    void dismiss(QWidget* shownWindow)
    {
        if (shownWindow == window.get() || shownWindow == window->projectList())
            return;
        if (auto* dialog = qobject_cast<QDialog*>(shownWindow)) {
            dialog->reject();
            return;
        }
        const QPointer<QWidget> closing(shownWindow);
        shownWindow->close();
        if (closing && closing->isVisible())
            closing->hide();
    }

    WindowManager manager;
    std::unique_ptr<frmMainForm> window;
};

// Every window and dialog a user can open lies wholly on a screen of 800x600, its frame on the
// free area and each of its buttons wholly on it (and, in a child window, inside the main
// window's area for them), or on a page that scrolls, but never its OK/Cancel row. Each window the program defines has
// its row, so a new one without a way of opening it here fails. Run on X11 under openbox, where the frames are real
// (tests/postvane/CMakeLists.txt), and offscreen on a screen of that size.
TEST_F(EveryWindow, liesWithinASmallScreenWithEveryButtonOnIt)
{
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(800, 600)});
        return;
    }
    const QString managing = manager.waitUntilManaging();
    ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
    // Questions a window asks as it opens or closes are answered Cancel: only places count here.
    ScriptedPrompt prompt([](const QString&) {});
    // The settings store outlives a test's home folder within the process.
    QSettings(QStringLiteral("Postvane"), QStringLiteral("Postvane")).clear();
    htmledit::ScopedHtmlEditorFactory fakeEditor{[](QWidget* parent) { return new htmledit::FakeHtmlEditor(parent); }};
    window = std::make_unique<frmMainForm>(newState());
    ASSERT_FALSE(window->load().ended);
    const qint64 campaign =
        db::scalar(state->masterConnection, QStringLiteral("select min(CampaignID) from tblCampaigns")).toLongLong();
    state->currentCampaignId = campaign;
    ASSERT_TRUE(QDir().mkpath(dataFile(QStringLiteral("logs"))));
    QFile log(dataFile(
        QStringLiteral("logs/CampaignID%1-Logfile-20260305140733.TXT").arg(campaign, 6, 10, QLatin1Char('0'))));
    ASSERT_TRUE(log.open(QIODevice::WriteOnly));
    log.write("sent\r\n");
    log.close();
    const QString list = QStringLiteral("Customers");
    const QString content = editor::ContentFilePath(state->dataPath(), campaign);
    const campaigns::Clock now = [] { return QDateTime(QDate(2026, 5, 4), QTime(9, 30)); };
    Grid grid;
    QLineEdit user, password;
    // Windows that open others, kept for the rows that need them.
    std::unique_ptr<frmHTMLEditor> htmlEditor;
    const auto editorOpen = [&] {
        if (!htmlEditor) {
            htmlEditor =
                std::make_unique<frmHTMLEditor>(*state, campaign, content, std::function<void()>{}, window.get());
            htmlEditor->setAttribute(Qt::WA_DeleteOnClose, false);
        }
        return htmlEditor.get();
    };
    const auto modal = [](QDialog* dialog) {
        dialog->setAttribute(Qt::WA_DeleteOnClose, true);
        dialog->exec();
    };
    const auto modeless = [](QWidget* shownWindow) {
        shownWindow->setAttribute(Qt::WA_DeleteOnClose, true);
        shownWindow->show();
    };

    struct Row
    {
        const char* window; // its class, or the name of a dialog without a class of its own
        std::function<void()> open; // as the user opens it (the program's own call)
    };
    const Row rows[] = {
        {"frmMainForm", [] {}},
        {"frmProjectList", [] {}},
        {"Splash", [&] { window->action(QStringLiteral("About"))->trigger(); }},
        {"frmGettingStarted", [&] { window->action(QStringLiteral("menuGettingStarted"))->trigger(); }},
        {"frmConfiguration", [&] { window->action(QStringLiteral("menuConfiguration"))->trigger(); }},
        {"frmSMTPAuthentication", [&] { modal(new frmSMTPAuthentication(&user, &password, window.get())); }},
        {"frmTestSMTPServer", [&] { modal(new frmTestSMTPServer({}, 1000, window.get())); }},
        {"frmTestPOPServer", [&] { modal(new frmTestPOPServer({}, 1000, window.get())); }},
        {"frmProjectDetail", [&] { window->showCampaignEditor(); }},
        {"frmFilter", [&] { modal(new frmFilter(*state, campaign, -1, window.get())); }},
        {"frmSelectList", [&] { modal(new frmSelectList(*state, campaign, window.get())); }},
        {"frmInsertMergeFields", [&] { modal(new frmInsertMergeFields(*state, QString(), window.get())); }},
        {"frmHTMLEditor", [&] { editorOpen()->show(); }},
        {"frmPageProperties", [&] { editorOpen()->openPageProperties(); }},
        {"frmHEADEditor", [&] { modal(new frmHEADEditor(*editorOpen(), campaign, editorOpen())); }},
        {"frmPlainTextEditor", [&] { modal(new frmPlainTextEditor(*state, campaign, content, window.get())); }},
        {"frmTemplates", [&] { window->action(QStringLiteral("menuEmailTemplates"))->trigger(); }},
        {"frmTemplateImport",
         [&] { modal(new frmTemplateImport(editor::TemplateLibrary(programFolder, dataPath()), window.get())); }},
        {"frmExternalTemplates", [&] { modal(new frmExternalTemplates(programFolder, false, window.get())); }},
        {"frmSchedule",
         [&] {
             modal(new frmSchedule(
                 state->masterConnection, campaign, campaigns::DateOrder::MonthFirst, now, window.get()));
         }},
        {"frmScheduleCheckAtStartup",
         [&] {
             modal(new frmScheduleCheckAtStartup(state->masterConnection,
                                                 campaigns::DateOrder::MonthFirst,
                                                 now,
                                                 {{campaign, QStringLiteral("Spring Sale")}},
                                                 window.get()));
         }},
        {"frmListImport", [&] { window->showListImport(); }},
        {"frmListImportStatus", [&] { modeless(new frmListImportStatus(programFolder, window.get())); }},
        {"frmSuppressionListImport", [&] { imports::openSuppressionListImport(*state, window.get(), {}, {}); }},
        {"frmListbriarImport", [&] { imports::runListbriarImport(*state, list, window.get()); }},
        {"frmListDetail", [&] { window->openListDetail(list, QString()); }},
        {"frmPurgeList", [&] { window->showPurgeList(list, QString()); }},
        {"frmListFind", [&] { modal(new frmListFind(grid, window.get())); }},
        {"frmMergeLists", [&] { modal(new frmMergeLists(*state, window.get())); }},
        {"frmListExport", [&] { modal(new frmListExport(state->listConnection, list, QString(), window.get())); }},
        {"frmPurgeExport", [&] { modal(new frmPurgeExport(list, window.get())); }},
        {"frmReports", [&] { window->showReports(QStringLiteral("Spring Sale")); }},
        {"frmReportPreview",
         [&] {
             window->showReports(QStringLiteral("Spring Sale"));
             auto* reports = qobject_cast<frmReports*>(window->mdiArea()->activeSubWindow()->widget());
             ASSERT_NE(reports, nullptr);
             reports->ui.lbLogFiles->setCurrentRow(0);
             QTest::mouseClick(reports->ui.cmdPreviewLogs, Qt::LeftButton);
         }},
        {"frmReportSelectList", [&] { modal(new frmReportSelectList(*state, window.get())); }},
        {"frmReportExport", [&] { modal(new frmReportExport(*state, QString(), nullptr, window.get())); }},
    };

    QStringList covered; // every class each window opened is of
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        const QStringList problems = misfitsOfOpened(QLatin1String(row.window), row.open, [&](QWidget* opened) {
            for (const QMetaObject* type = opened->metaObject(); type; type = type->superClass())
                covered << QLatin1String(type->className());
            covered << opened->objectName();
        });
        EXPECT_EQ(problems, QStringList());
        // A child window closing brings back the campaign list; the next row starts from there.
        (void)QTest::qWaitFor([&] { return window->mdiArea()->subWindowList().size() <= 1; }, 5000);
    }
    htmlEditor.reset();

    // A class made only to be built on (without a meta-object of its own) is opened as a window
    // built on it.
    const QMap<QString, QString> defined = windowClassesDefined();
    for (auto made = defined.cbegin(); made != defined.cend(); ++made) {
        const bool opened = covered.contains(made.key()) ||
                            std::any_of(defined.keyBegin(), defined.keyEnd(), [&](const QString& other) {
                                return defined.value(other) == made.key() && covered.contains(other);
                            });
        EXPECT_TRUE(opened) << made.key().toStdString() << " has no row: how does a user open it?";
    }
}

// Template Designs, its page shown, closing over the templates window leaves that window drawn
// whole: what the screen shows where it lies is the window's own picture. Looked at on X11 under
// openbox (tests/postvane/CMakeLists.txt), where the screen's pixels are the X server's.
TEST_F(EveryWindow, templatesIsDrawnWholeAfterTemplateDesignsClosesOverIt)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        GTEST_SKIP() << "looked at on an X display only";
    const QString managing = manager.waitUntilManaging();
    ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
    TestPrompt prompt;
    newState().services.webEngine = true;
    frmTemplates templates(*state);
    templates.show();
    templates.activateWindow();
    // Mapped and activated by a window manager that has finished starting: on a starved core, late.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&templates, 60000));
    const auto drawnWhole = [&] {
        const QRect inside(templates.mapToGlobal(QPoint(0, 0)), templates.size());
        const QImage onScreen = templates.screen()
                                    ->grabWindow(0, inside.x(), inside.y(), inside.width(), inside.height())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage own = templates.grab().toImage().convertToFormat(QImage::Format_RGB32);
        return onScreen == own;
    };
    ASSERT_TRUE(QTest::qWaitFor(drawnWhole, 10000)) << "not drawn whole before Template Designs opened";
    bool seen = false;
    onModal<frmExternalTemplates>(
        [&](frmExternalTemplates* designs) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(designs, 60000));
            designs->move(templates.pos());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !drawnWhole(); }, 10000))
                << "Template Designs never lay over the templates window";
            designs->reject();
        },
        &seen);
    QTest::mouseClick(templates.ui.cmdExternalTemplates, Qt::LeftButton);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(QTest::qWaitFor(drawnWhole, 10000)) << "parts of the templates window are not drawn";
}

namespace {

// The Qt dialogs themselves for the rows that look at them; every other prompt is answered Cancel
// as in the rows above.
class ShowingPrompt final : public ScriptedPrompt
{
public:
    explicit ShowingPrompt(PromptAnswerer& dialogs)
        : ScriptedPrompt([](const QString&) {})
        , m_dialogs(dialogs)
    {}
    PromptAnswer answer(QWidget* parent, const PromptRequest& request) override
    {
        return showing ? m_dialogs.answer(parent, request) : ScriptedPrompt::answer(parent, request);
    }
    bool showing = false;

private:
    PromptAnswerer& m_dialogs;
};

const QString longCampaignName = QStringLiteral("Spring sale reminder number 7 for the northern region");

// What the user typed, as long as anyone types it: lines of names, and a word without a break.
QString overlongText()
{
    QStringList lines{QStringLiteral("The campaigns below could not be read:")};
    for (int i = 1; i <= 400; ++i)
        lines << QStringLiteral("%1 %2").arg(longCampaignName).arg(i);
    lines << QStringLiteral("C:/") + QString(600, QLatin1Char('x'));
    return lines.join(QLatin1Char('\n'));
}

} // namespace

// The boxes and dialogs a person meets as the program works, on a screen of 800x600, each frame on
// the free area and every button wholly on it: Delete List of a list 80 campaigns with long names
// use (No the button Return presses), a message far taller and wider than the screen (its details
// opened too), the file, folder, colour and input dialogs, the progress box of long list work on
// lists with the longest names, Link (opening in its address box) and Insert Table. Run on X11
// under openbox (tests/postvane/CMakeLists.txt), and offscreen on a screen of that size.
TEST_F(EveryWindow, boxesBuiltFromLongUserDataLieWithinASmallScreen)
{
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(800, 600)});
        return;
    }
    const QString managing = manager.waitUntilManaging();
    ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
    PromptAnswerer& dialogs = Prompt::answerer();
    ShowingPrompt prompt(dialogs);
    QSettings(QStringLiteral("Postvane"), QStringLiteral("Postvane")).clear();
    // With the campaign of the fixture, 80 campaigns use the list.
    for (int i = 1; i < 80; ++i)
        masterSql(QStringLiteral("insert into tblCampaigns (CampaignName, ListName, StartDate, StartTime) "
                                 "values (?, 'Customers', '', '')"),
                  {QStringLiteral("%1 %2").arg(longCampaignName).arg(i)});
    htmledit::ScopedHtmlEditorFactory fakeEditor{[](QWidget* parent) { return new htmledit::FakeHtmlEditor(parent); }};
    window = std::make_unique<frmMainForm>(newState());
    ASSERT_FALSE(window->load().ended);
    const qint64 campaign =
        db::scalar(state->masterConnection, QStringLiteral("select min(CampaignID) from tblCampaigns")).toLongLong();
    auto* list = window->projectList();
    ASSERT_NE(list, nullptr);
    const auto click = [&](const char* name) {
        auto* button = list->findChild<CustomButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    };
    frmHTMLEditor editor(*state, campaign, editor::ContentFilePath(state->dataPath(), campaign), {}, window.get());
    auto* control = static_cast<htmledit::FakeHtmlEditor*>(editor.ui.HTMLed1);
    std::unique_ptr<lists::ProgressWindow> progress;
    const QString longestName(maxListNameLength, QLatin1Char('N'));

    struct Row
    {
        const char* window; // its class or object name
        std::function<void()> open;
        std::function<void(QWidget*)> check; // besides its place, while it shows
    };
    const auto openDetails = [&](QWidget* opened) {
        auto* box = qobject_cast<QMessageBox*>(opened);
        ASSERT_NE(box, nullptr);
        EXPECT_LT(box->text().size(), overlongText().size()) << "the text was not shortened";
        QAbstractButton* details = nullptr;
        for (QAbstractButton* button : box->buttons()) {
            if (box->buttonRole(button) == QMessageBox::ActionRole)
                details = button;
        }
        ASSERT_NE(details, nullptr) << "no details to read the whole text in";
        details->click();
        // The box grows, then moves back onto the area: the move's word comes later.
        const QRect area = opened->screen()->availableGeometry();
        (void)QTest::qWaitFor([&] { return area.contains(opened->frameGeometry()); }, 5000);
        EXPECT_EQ(misfits(opened), QStringList()) << "with the details open";
    };
    const Row rows[] = {
        {"QMessageBox",
         [&] {
             ASSERT_TRUE(list->selectList(QStringLiteral("Customers")));
             click("cmdDeleteList");
         },
         [&](QWidget* opened) {
             auto* box = qobject_cast<QMessageBox*>(opened);
             ASSERT_NE(box, nullptr);
             EXPECT_TRUE(box->text().endsWith(QStringLiteral("and 70 more."))) << box->text().toStdString();
             EXPECT_EQ(static_cast<QAbstractButton*>(box->defaultButton()), box->button(QMessageBox::No));
         }},
        {"QMessageBox", [&] { Prompt::message(window.get(), overlongText()); }, openDetails},
        {"QMessageBox",
         [&] { Prompt::question(window.get(), QStringLiteral("Warning"), overlongText()); },
         openDetails},
        {"QFileDialog", [&] { (void)Prompt::openFileName(window.get(), QStringLiteral("Import File")); }, {}},
        {"QFileDialog", [&] { (void)Prompt::saveFileName(window.get(), QStringLiteral("Export List")); }, {}},
        {"QFileDialog", [&] { (void)Prompt::folder(window.get(), QStringLiteral("Choose a folder")); }, {}},
        {"QColorDialog", [&] { (void)Prompt::colour(window.get(), Qt::red, QStringLiteral("Text Colour")); }, {}},
        {"QInputDialog", [&] { (void)Prompt::input(window.get(), QStringLiteral("Enter the new list name")); }, {}},
        {"QProgressDialog",
         [&] {
             progress = std::make_unique<lists::ProgressWindow>(list);
             (void)progress->start(QStringLiteral("Merging \"%1\" into \"%1 2\"...").arg(longestName));
         },
         {}},
        {"LinkDialog",
         [&] { control->runCommand(QStringLiteral("CreateLink")); },
         [&](QWidget* opened) {
             auto* address = opened->findChild<QComboBox*>(QStringLiteral("cboAddress"));
             ASSERT_NE(address, nullptr);
             QWidget* focus = opened->focusWidget();
             EXPECT_TRUE(focus == address || address->isAncestorOf(focus))
                 << (focus ? focus->objectName().toStdString() : "no focus");
         }},
        {"TableDialog", [&] { control->runCommand(QStringLiteral("InsertTable")); }, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.window);
        const QStringList problems = misfitsOfOpened(
            QLatin1String(row.window),
            [&] {
                prompt.showing = true;
                row.open();
            },
            row.check);
        prompt.showing = false;
        progress.reset();
        EXPECT_EQ(problems, QStringList());
    }
    // No was the answer: the list is still there.
    EXPECT_TRUE(list->selectList(QStringLiteral("Customers")));
}

// The main window made as small as it goes, and at sizes a little above that, the user's own:
// the campaign list and its list panel whole (every control inside the list and the main
// window's area for child windows, none over another), and at the least size the main window's
// frame on the free area of a screen of 800x600.
TEST_F(EveryWindow, theMainWindowAtItsLeastSizeShowsTheCampaignListWhole)
{
    if (!onChosenScreen()) {
        expectPassesOnScreens({QSize(800, 600)});
        return;
    }
    const QString managing = manager.waitUntilManaging();
    ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
    ScriptedPrompt prompt([](const QString&) {});
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    settings.clear();
    // The size the person dragged it to in an earlier run, kept.
    const QRect kept(40, 30, 652, 482);
    settings.setValue(QStringLiteral("frmMainForm/Left"), kept.x() * 15);
    settings.setValue(QStringLiteral("frmMainForm/Top"), kept.y() * 15);
    settings.setValue(QStringLiteral("frmMainForm/Width"), kept.width() * 15);
    settings.setValue(QStringLiteral("frmMainForm/Height"), kept.height() * 15);
    window = std::make_unique<frmMainForm>(newState());
    ASSERT_FALSE(window->load().ended);
    frmProjectList* list = window->projectList();
    ASSERT_NE(list, nullptr);
    const QSize least = window->minimumSize();
    EXPECT_GT(least.width(), 196);
    EXPECT_EQ(window->size(), least.expandedTo(kept.size()));
    EXPECT_EQ(misfits(window.get()), QStringList());

    // What a user reads or works in the list: none cut off, none over another.
    const auto unwhole = [&] {
        QApplication::processEvents();
        QStringList found;
        QWidget* viewport = window->mdiArea()->viewport();
        const QRect room(list->mapTo(viewport, QPoint(0, 0)), list->size());
        if (!viewport->rect().contains(room))
            found << QStringLiteral("the list %1 outside the area %2").arg(rectText(room), rectText(viewport->rect()));
        std::vector<std::pair<QString, QRect>> worked;
        for (QWidget* w : list->findChildren<QWidget*>()) {
            const auto* label = qobject_cast<const QLabel*>(w);
            const bool control =
                isButton(w) || qobject_cast<const QAbstractItemView*>(w) || (label && !label->text().isEmpty());
            if (!w->isVisible() || !control || w->parentWidget() != list)
                continue;
            const QRect at = w->geometry();
            if (!list->rect().contains(at))
                found << QStringLiteral("%1 at %2 cut off").arg(w->objectName(), rectText(at));
            if (!label)
                worked.emplace_back(w->objectName(), at);
        }
        for (size_t i = 0; i < worked.size(); ++i) {
            for (size_t j = i + 1; j < worked.size(); ++j) {
                if (worked[i].second.intersects(worked[j].second))
                    found << QStringLiteral("%1 over %2").arg(worked[i].first, worked[j].first);
            }
        }
        return found;
    };
    EXPECT_EQ(unwhole(), QStringList()) << "at the least size";
    const QSize most = window->screen()->availableGeometry().size();
    for (int w = least.width(); w <= least.width() + 300; w += 37) {
        for (int h = least.height(); h <= least.height() + 200; h += 29) {
            const QSize size = QSize(w, h).boundedTo(most);
            SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
            window->resize(size);
            EXPECT_EQ(unwhole(), QStringList());
        }
    }
    window->resize(1, 1);
    EXPECT_EQ(window->size(), least);
    EXPECT_EQ(unwhole(), QStringList()) << "made as small as it goes";
    settings.clear();
}

// A place the person gave the main window opens to the pixel at every later start, by what the X
// server says of its frame: dragged near the area's bottom right at the first start's size, and to
// the top left at the largest size the area holds with the window manager's frame (narrower than the
// one expected before it is drawn), then closed and started again, three times. On X11 under openbox
// (tests/postvane/CMakeLists.txt).
TEST_F(EveryWindow, theMainWindowsKeptPlaceOpensToThePixel)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !manager.wanted())
        GTEST_SKIP() << "looked at on an X display under a window manager only";
    const QString managing = manager.waitUntilManaging();
    ASSERT_TRUE(managing.isEmpty()) << managing.toStdString();
    ScriptedPrompt prompt([](const QString&) {});
    QSettings settings(QStringLiteral("Postvane"), QStringLiteral("Postvane"));
    const XDisplay display;
    ASSERT_TRUE(display.isOpen());
    const QRect area = display.workArea();
    const auto start = [&] {
        window = std::make_unique<frmMainForm>(newState());
        const bool ended = window->load().ended;
        EXPECT_FALSE(ended);
        return !ended;
    };
    const auto rest = [&] {
        const XDisplay::Rest at = display.restOf(window->windowTitle(), area, true, 60000);
        EXPECT_TRUE(at.rested) << "never came to rest framed on the work area: "
                               << (at.last ? frameText(*at.last) : std::string("not shown"));
        return at.last;
    };
    const struct
    {
        const char* name;
        bool largest; // else the size of the first start
    } cases[] = {
        {"near the bottom right at the first start's size", false},
        {"at the top left as large as the area holds", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        settings.clear();
        ASSERT_TRUE(start());
        std::optional<XDisplay::Frame> frame = rest();
        ASSERT_TRUE(frame.has_value());
        if (c.largest) {
            const QSize frameWidth = frame->outer.size() - frame->inside.size();
            window->resize(area.size() - frameWidth);
            frame = rest();
            ASSERT_TRUE(frame.has_value());
            ASSERT_EQ(frame->outer.size(), area.size()) << frameText(*frame);
        }
        const QSize size = frame->outer.size();
        const QPoint put =
            c.largest ? area.topLeft() : placement::keptOnArea(area, area.bottomRight(), size) - QPoint(2, 3);
        ASSERT_TRUE(display.moveFrame(window->windowTitle(), put));
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->frameGeometry().topLeft() == put; }, 30000))
            << "the window never heard of its new place";
        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE(run);
            state->shutdownAllowed = true;
            ASSERT_TRUE(window->close());
            window.reset();
            ASSERT_TRUE(start());
            frame = rest();
            ASSERT_TRUE(frame.has_value());
            EXPECT_EQ(frame->outer, QRect(put, size)) << frameText(*frame);
        }
    }
    settings.clear();
}
