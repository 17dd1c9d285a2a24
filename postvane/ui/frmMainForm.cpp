#include "postvane/ui/frmMainForm.h"

#include "common/core/Misc.h"
#include "common/core/SettingKeys.h"
#include "common/core/Trace.h"
#include "common/core/Version.h"
#include "common/widgets/CustomButton.h"
#include "common/widgets/ProgramIcon.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WindowPlacement.h"
#include "postvane/AppState.h"
#include "postvane/Startup.h"
#include "postvane/campaigns/MissedSchedules.h"
#include "postvane/campaigns/ResponseCheck.h"
#include "postvane/campaigns/frmScheduleCheckAtStartup.h"
#include "postvane/config/frmConfiguration.h"
#include "postvane/data/FeedbackPrompt.h"
#include "postvane/editor/frmProjectDetail.h"
#include "postvane/editor/frmTemplates.h"
#include "postvane/imports/OpenImports.h"
#include "postvane/lists/frmListDetail.h"
#include "postvane/lists/frmListExport.h"
#include "postvane/lists/frmPurgeList.h"
#include "postvane/reports/frmReports.h"
#include "postvane/ui/PromptAdapter.h"
#include "postvane/ui/Splash.h"
#include "postvane/ui/frmGettingStarted.h"
#include "postvane/ui/frmProjectList.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QIcon>
#include <QLayout>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QUrlQuery>

#include <memory>

namespace {

constexpr const char* programTitle = "Postvane";

// The hosts of the maker's sites: settings, with these defaults.
QString webHost(QLatin1String key, const char* fallback)
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    return settings.value(key, QString::fromLatin1(fallback)).toString();
}

QString mainHost()
{
    return webHost(core::userkey::mainHost, "www.orvexsoftware.example");
}

// The list window's Listbriar and Import buttons open the import windows.
frmListDetail* withImportOpeners(frmListDetail* window, AppState& state, frmMainForm* mainForm)
{
    window->openers.listbriarImport = [&state](frmListDetail& list) {
        imports::runListbriarImport(state, list.listName(), &list);
    };
    window->openers.suppressionImport = [&state, mainForm](frmListDetail& list) {
        const QPointer<frmListDetail> shown(&list);
        imports::openSuppressionListImport(
            state,
            &list,
            [mainForm] {
                if (frmProjectList* projects = mainForm->projectList())
                    projects->LoadLists();
            },
            [shown] {
                if (shown)
                    shown->rebindGrid();
            });
    };
    return window;
}

// Notes whether a child window was the active one when it was asked to close (its Close, Save or
// Cancel, its frame's close box), not closed because the user went to another window.
class CloseWatch : public QObject
{
public:
    CloseWatch(QMdiSubWindow* sub, std::shared_ptr<bool> wasActive)
        : QObject(sub)
        , m_sub(sub)
        , m_wasActive(std::move(wasActive))
    {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Close && m_sub->mdiArea())
            *m_wasActive = m_sub->mdiArea()->activeSubWindow() == m_sub;
        return QObject::eventFilter(watched, event);
    }

private:
    QMdiSubWindow* m_sub;
    std::shared_ptr<bool> m_wasActive;
};

} // namespace

frmMainForm::frmMainForm(AppState& state, QWidget* parent)
    : QMainWindow(parent)
    , m_state(state)
    , m_mdiArea(new QMdiArea(this))
{
    setObjectName(QStringLiteral("frmMainForm"));
    Prompt::setProgramTitle(QString::fromLatin1(programTitle));
    setWindowTitle(QString::fromLatin1(programTitle));
    m_mdiArea->setObjectName(QStringLiteral("mdiArea"));
    m_mdiArea->setBackground(palette().brush(QPalette::Dark));
    setCentralWidget(m_mdiArea);
    // Child windows added elsewhere (the import windows) are watched as addChild's are.
    connect(m_mdiArea, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* active) {
        watchFrame(active, m_lastActive);
        if (active)
            m_lastActive = active;
    });
    resize(940, 705); // 14100 x 10575 twips
    // Every window without an icon of its own shows the program's.
    useProgramIcon(m_state.programFolder());
    buildMenus();
}

void frmMainForm::placeOnScreen()
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    bool stored = false;
    if (settings.childGroups().contains(placement::sectionOf(this))) {
        QString error;
        stored = placement::LoadFormPlacement(this, nullptr, settings, &error);
        if (!stored)
            TraceLog(error, true);
    }
    const QScreen* screen = stored ? QGuiApplication::screenAt(pos()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen) {
        if (!stored)
            move(7, 7); // 100 twips from the left and the top
        return;
    }
    // Never larger than the screen's free area, frame included, nor off it: a place kept from a
    // larger screen opens on this one.
    const QRect area = screen->availableGeometry();
    const QMargins frame = placement::frameOrExpected(this);
    if (stored) {
        // The frame the window manager draws is known only once it has drawn it, and may be narrower
        // than the one expected: the kept place and size stand until then (showMainWindow), so a
        // frame that lay wholly on the area opens where it lay, to the pixel.
        m_openingCorner = pos();
        resize(size().boundedTo(area.size()));
        move(placement::keptOnArea(area, pos(), size().grownBy(frame)));
        return;
    }
    // The first start: most of the screen, centred.
    const QSize most(area.width() * 9 / 10, area.height() * 9 / 10);
    resize(most.expandedTo(QSize(940, 705)).boundedTo(area.size().shrunkBy(frame)));
    const QRect outer(QPoint(), size().grownBy(frame));
    move(placement::keptOnArea(area, area.center() - outer.center(), outer.size()));
    m_openingCorner = pos();
}

frmMainForm::~frmMainForm()
{
    // The frames go with the MDI area: none of them picks a window to come back to then.
    disconnect(m_mdiArea, nullptr, this, nullptr);
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList())
        disconnect(sub, nullptr, this, nullptr);
}

QString frmMainForm::caption()
{
    return QStringLiteral("Postvane - Version ") + version::text();
}

QUrl frmMainForm::helpPage()
{
    return QUrl(QStringLiteral("http://%1/HelpFilesPV5/Postvane.htm#Welcome_to_Postvane.htm").arg(mainHost()));
}

QUrl frmMainForm::forumSite()
{
    return QUrl(QStringLiteral("http://%1").arg(webHost(core::userkey::forumHost, "forums.orvexsoftware.example")));
}

QUrl frmMainForm::liveChatPage()
{
    return QUrl(QStringLiteral("http://%1/livechat.htm").arg(mainHost()));
}

QUrl frmMainForm::revisionHistoryPage()
{
    QUrl url(QStringLiteral("http://%1/PVrevisionhistory.htm")
                 .arg(webHost(core::userkey::updateHost, "updates.orvexsoftware.example")));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("product"), QStringLiteral("Postvane"));
    query.addQueryItem(QStringLiteral("major"), QString::number(version::major));
    query.addQueryItem(QStringLiteral("minor"), QString::number(version::minor));
    query.addQueryItem(QStringLiteral("revision"), QString::number(version::revision));
    url.setQuery(query);
    return url;
}

bool frmMainForm::webAddressSet()
{
    QSettings settings(core::settingsOrganisation, core::settingsApplication);
    return settings.contains(core::userkey::mainHost);
}

QUrl frmMainForm::guidePage() const
{
    if (webAddressSet())
        return gettingStartedPage();
    return QUrl::fromLocalFile(QDir(m_state.programFolder()).filePath(QStringLiteral("guide/guide.htm")));
}

QUrl frmMainForm::gettingStartedPage()
{
    return QUrl(QStringLiteral("http://%1/postvane_readme.html").arg(mainHost()));
}

void frmMainForm::buildMenus()
{
    QMenuBar* bar = menuBar();
    const auto addMenu = [&](const char* name, const char* text) {
        QMenu* menu = bar->addMenu(QString::fromUtf8(text));
        menu->setObjectName(QString::fromLatin1(name));
        return menu;
    };
    const auto addItem = [&](QMenu* menu, const char* name, const char* text, auto slot) {
        QAction* item = menu->addAction(QString::fromUtf8(text));
        item->setObjectName(QString::fromLatin1(name));
        connect(item, &QAction::triggered, this, slot);
        return item;
    };

    QMenu* file = addMenu("File", "&File");
    addItem(file, "Exit", "E&xit Program", &frmMainForm::exitProgram);

    QMenu* settings = addMenu("Settings", "Settin&gs");
    addItem(settings, "menuConfiguration", "&Configuration", &frmMainForm::showConfiguration);
    addItem(settings, "menuEmailTemplates", "&Manage Templates", &frmMainForm::manageTemplates);
    addItem(settings,
            "menuManageGlobalSupressionList",
            "Manage Global &Supression List",
            &frmMainForm::manageGlobalSuppressionList);

    QMenu* actions = addMenu("menuActions", "E&xecute");
    addItem(actions, "menuCheckPOPs", "Check &Bounce/Unsubscribe POP Account", &frmMainForm::checkResponseMailbox);

    m_windowMenu = addMenu("menuWindow", "Window F&rame");
    connect(m_windowMenu, &QMenu::aboutToShow, this, &frmMainForm::fillWindowMenu);

    QMenu* debug = addMenu("menuDebug", "De&bug");
    QAction* debugMode = addItem(debug, "FileDebugMode", "Enable &Debug Mode", &frmMainForm::switchDebugMode);
    debugMode->setCheckable(true);
    addItem(debug, "menuTraceLog", "View Trace.log", &frmMainForm::viewTraceLog);
    addItem(debug, "menuTracepopLog", "View Tracepop.log", &frmMainForm::viewTracepopLog);
    addItem(debug, "menuTraceSMTPLog", "View Tracesmtp.log", &frmMainForm::viewTracesmtpLog);

    QMenu* help = addMenu("Help", "&Help");
    addItem(help, "OnlineHelp", "&Help Files", &frmMainForm::openHelpPage);
    addItem(help, "menuGettingStarted", "&Getting Started", &frmMainForm::showGettingStarted);
    addItem(help, "menuForums", "&Forums at Orvex Software", &frmMainForm::openForums);
    addItem(help, "menuLiveChat", "&Live Chat", &frmMainForm::menuLiveChat_Click);
    addItem(help, "menuCheckForUpdates", "Check For &Updates", &frmMainForm::checkForUpdates);
    addItem(help, "About", "&About", &frmMainForm::showAbout);
}

void frmMainForm::fillWindowMenu()
{
    // The list of open child windows: the active one marked, a choice activates it.
    m_windowMenu->clear();
    const QList<QMdiSubWindow*> windows = m_mdiArea->subWindowList();
    for (int i = 0; i < windows.size(); ++i) {
        QMdiSubWindow* window = windows.at(i);
        QAction* item = m_windowMenu->addAction(QStringLiteral("&%1 %2").arg(i + 1).arg(window->windowTitle()));
        item->setCheckable(true);
        item->setChecked(window == m_mdiArea->activeSubWindow());
        connect(item, &QAction::triggered, this, [this, window] { m_mdiArea->setActiveSubWindow(window); });
    }
}

QAction* frmMainForm::action(const QString& name) const
{
    return findChild<QAction*>(name);
}

QMdiSubWindow* frmMainForm::addChild(QWidget* window, bool maximised, Qt::WindowFlags flags)
{
    window->setAttribute(Qt::WA_DeleteOnClose);
    QMdiSubWindow* opener = m_mdiArea->activeSubWindow();
    QMdiSubWindow* sub = m_mdiArea->addSubWindow(window, flags);
    sub->setAttribute(Qt::WA_DeleteOnClose);
    watchFrame(sub, opener);
    if (maximised)
        sub->showMaximized();
    else
        sub->show();
    m_mdiArea->setActiveSubWindow(sub);
    return sub;
}

void frmMainForm::watchFrame(QMdiSubWindow* sub, QMdiSubWindow* opener)
{
    if (!sub || sub->property("watchedFrame").toBool())
        return;
    sub->setProperty("watchedFrame", true);
    auto closedWhileActive = std::make_shared<bool>(false);
    // A window that closes itself (Save, Cancel, Close) leaves its frame behind: close that too.
    // Queued, so a frame that is itself going is never touched.
    if (QWidget* window = sub->widget()) {
        window->installEventFilter(new CloseWatch(sub, closedWhileActive));
        connect(
            window,
            &QObject::destroyed,
            sub,
            [sub] {
                if (!sub->widget())
                    sub->close();
            },
            Qt::QueuedConnection);
    }
    const QPointer<QMdiSubWindow> back = opener;
    QList<QPointer<QMdiSubWindow>> older;
    for (QMdiSubWindow* window : m_mdiArea->subWindowList(QMdiArea::CreationOrder)) {
        if (window == sub)
            break;
        older << window;
    }
    connect(
        sub,
        &QObject::destroyed,
        this,
        [this, back, older, closedWhileActive] { returnTo(back, older, *closedWhileActive); },
        Qt::QueuedConnection);
}

void frmMainForm::returnTo(QMdiSubWindow* opener, const QList<QPointer<QMdiSubWindow>>& older, bool closedWhileActive)
{
    // The window this one was opened from comes back, else the campaign list.
    QMdiSubWindow* back = opener ? opener : findChildWindow("frmProjectList");
    if (!back)
        return;
    // A window opened since (the list window reopened on another list, ...) keeps the front, and
    // so does one the user went to (which closed a report preview). A window that was there
    // before took it from a window closed while active only because the focus fell through to it
    // as that window's controls went (the campaign list, first in the focus chain).
    QMdiSubWindow* now = m_mdiArea->activeSubWindow();
    if (now && now != back && now->widget() && (!older.contains(now) || !closedWhileActive))
        return;
    if (back->isMinimized())
        back->showNormal();
    m_mdiArea->setActiveSubWindow(back);
    if (QWidget* window = back->widget())
        window->setFocus();
}

QMdiSubWindow* frmMainForm::findChildWindow(const char* className) const
{
    for (QMdiSubWindow* sub : m_mdiArea->subWindowList()) {
        if (sub->widget() && sub->widget()->inherits(className))
            return sub;
    }
    return nullptr;
}

frmProjectList* frmMainForm::projectList() const
{
    QMdiSubWindow* sub = findChildWindow("frmProjectList");
    return sub ? qobject_cast<frmProjectList*>(sub->widget()) : nullptr;
}

frmListDetail* frmMainForm::listDetail() const
{
    QMdiSubWindow* sub = findChildWindow("frmListDetail");
    return sub ? qobject_cast<frmListDetail*>(sub->widget()) : nullptr;
}

frmConfiguration* frmMainForm::configuration() const
{
    QMdiSubWindow* sub = findChildWindow("frmConfiguration");
    return sub ? qobject_cast<frmConfiguration*>(sub->widget()) : nullptr;
}

void frmMainForm::pauseTimers(bool pause)
{
    if (frmProjectList* list = projectList())
        list->ControlTimers(!pause);
}

// ---- start-up ----

frmMainForm::LoadOutcome frmMainForm::load()
{
    PromptAdapter prompts(nullptr);
    return startup::StartupSequence(m_state, *this, prompts).run();
}

void frmMainForm::runBackups()
{
    // A copy that fails once the window is up says so as the start-up's own failures do.
    m_state.backups.run(this, [this](startup::BackupResult result, const QString& error) {
        Prompt::message(nullptr, error, QMessageBox::Ok, QMessageBox::NoIcon);
        if (result == startup::BackupResult::Locked) {
            Prompt::message(nullptr, QString::fromLatin1(startup::lockedText), QMessageBox::Ok, QMessageBox::NoIcon);
            m_state.services.quit(1);
        }
    });
}

void frmMainForm::setBusy(bool busy)
{
    m_loadCursor.set(busy);
}

qint64 frmMainForm::showSplash()
{
    Splash splash(m_state.services.splashMilliseconds, this);
    placement::CentreOverMainWindow(&splash, this);
    QCoreApplication::processEvents();
    QElapsedTimer shown;
    shown.start();
    splash.runModal();
    return shown.nsecsElapsed();
}

void frmMainForm::showCaption()
{
    QCoreApplication::processEvents();
    setWindowTitle(caption());
    QCoreApplication::processEvents();
}

data::Feedback frmMainForm::upgradeFeedback()
{
    data::Feedback feedback;
    feedback.message = data::promptMessages(this);
    feedback.busy = [this](bool busy) { m_upgradeCursor.set(busy); };
    return feedback;
}

void frmMainForm::showMainWindow()
{
    // The frame the window manager really draws may be larger or smaller than expected.
    const QPoint corner = m_openingCorner.value_or(pos());
    show();
    placement::keepFrameOnArea(this, corner, true);
}

void frmMainForm::checkMissedSchedules()
{
    const campaigns::CampaignContext context = m_state.campaignContext();
    ScheduleCheckAtStartupDialog dialog(context, this);
    campaigns::CheckScheduleAtStartup(context, dialog);
}

void frmMainForm::showProjectList()
{
    auto* list = new frmProjectList(m_state, *this);
    // No minimise button: the campaign list stays up for the program's whole run.
    QMdiSubWindow* sub = addChild(list,
                                  true,
                                  Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                      Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    // The campaign list fills the area of the child windows: a size the user gives the main window
    // stands down to the one at which the list is whole, with the frame of its child window
    // (counted as if it were not maximised).
    const int border = sub->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, sub);
    const int title = sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub);
    const int areaFrame = m_mdiArea->frameWidth();
    const QSize before = size();
    m_mdiArea->setMinimumSize(list->minimumSize() + QSize(2 * (border + areaFrame), title + 2 * (border + areaFrame)));
    // A window kept smaller from an earlier run grows to that now, and stays on the screen.
    layout()->activate();
    if (size() != before && screen()) {
        const QPoint opening = m_openingCorner.value_or(pos());
        const QPoint corner = placement::keptOnArea(
            screen()->availableGeometry(), opening, size().grownBy(placement::frameOrExpected(this)));
        if (corner != pos())
            move(corner);
        // By the frame the window manager really draws, once it has.
        if (isVisible())
            placement::keepFrameOnArea(this, opening, true);
    }
}

void frmMainForm::showFirstStartGuide()
{
    auto* window = new frmGettingStarted(guidePage(), m_state.services.webEngine, this);
    window->show();
}

// ---- shutdown ----

bool frmMainForm::ConfirmShutdown()
{
    QString error;
    const std::optional<bool> scheduled = startup::hasScheduledCampaigns(m_state.masterConnection, &error);
    if (!scheduled) {
        TraceLog(error, true);
        // No campaign list, no scheduler: nothing would stop running.
        if (!projectList())
            return true;
        // Without an answer here the program could never be closed: the user decides.
        return Prompt::message(this,
                               QString::fromLatin1(startup::shutdownCheckFailedText) + QStringLiteral("\r\n\r\n") +
                                   error + QStringLiteral("\r\n\r\n") +
                                   QString::fromLatin1(startup::quitAnywayQuestion),
                               QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::Warning,
                               QStringLiteral("Warning")) == QMessageBox::Yes;
    }
    if (!*scheduled)
        return true;
    return Prompt::question(this, QStringLiteral("Warning"), QString::fromLatin1(startup::shutdownQuestion)) ==
           QMessageBox::Yes;
}

void frmMainForm::closeEvent(QCloseEvent* event)
{
    if (!ConfirmShutdown()) {
        event->ignore();
        return;
    }
    m_state.shutdownAllowed = true;

    m_mdiArea->closeAllSubWindows();
    if (!m_mdiArea->subWindowList().isEmpty()) {
        event->ignore();
        return;
    }
    m_state.masterConnection.close();
    placement::SaveFormPlacement(this);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window != this && window->isVisible())
            window->close();
    }
    event->accept();
}

// ---- menu commands ----

void frmMainForm::exitProgram()
{
    if (!ConfirmShutdown())
        return;
    if (frmProjectList* list = projectList())
        list->saveLayout();
    placement::SaveFormPlacement(this);
    // Ends at once: no window's closing runs.
    m_state.services.quit(0);
}

void frmMainForm::showConfiguration()
{
    if (QMdiSubWindow* open = findChildWindow("frmConfiguration")) {
        m_mdiArea->setActiveSubWindow(open);
        return;
    }
    // Fixed border and no minimise button.
    addChild(new frmConfiguration(m_state),
             true,
             Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
}

void frmMainForm::showCampaignEditor()
{
    if (QMdiSubWindow* open = findChildWindow("frmProjectDetail")) {
        m_mdiArea->setActiveSubWindow(open);
        return;
    }
    frmProjectDetail::Hooks hooks;
    hooks.mainWindow = this;
    hooks.showListWindow = [this](const QString& list, bool newRecord) {
        frmListDetail* window = openListDetail(list, QString());
        if (window && newRecord)
            window->cmdNew_Click();
    };
    hooks.closed = [this] {
        if (frmProjectList* list = projectList())
            list->LoadLists();
    };
    // Maximised over the campaign list, as the other child windows open: moved aside, its bottom
    // row (Save, Cancel) would lie past the main window's edge.
    addChild(new frmProjectDetail(m_state, std::move(hooks)), true);
}

void frmMainForm::showReports(const QString& campaignName)
{
    if (QMdiSubWindow* open = findChildWindow("frmReports")) {
        // An open window is refilled for the campaign chosen now.
        if (auto* reports = qobject_cast<frmReports*>(open->widget()))
            reports->refresh(campaignName);
        m_mdiArea->setActiveSubWindow(open);
        return;
    }
    // Fixed border and no minimise button.
    addChild(new frmReports(m_state, campaignName),
             true,
             Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
}

void frmMainForm::manageTemplates()
{
    frmTemplates window(m_state, this);
    window.ui.cmdSelect->hide();
    window.ui.cmdCancel->hide();
    window.ui.cmdClose->show();
    // The dialog centres itself on this window as it shows, once its size is known.
    window.exec();
}

void frmMainForm::manageGlobalSuppressionList()
{
    pauseTimers(true);
    if (frmListDetail* window = openListDetail(QStringLiteral("Global Bounces"), QString())) {
        window->ui.cmdPurgeRecords->hide();
        window->ui.cmdDeDupe->hide();
        window->ui.cmdImport->show();
    }
    pauseTimers(false);
}

frmListDetail* frmMainForm::openListDetail(const QString& list, const QString& filter)
{
    if (QMdiSubWindow* open = findChildWindow("frmListDetail")) {
        if (!open->close()) {
            m_mdiArea->setActiveSubWindow(open);
            return nullptr;
        }
        // Gone at once, so the search for the window finds only the new one.
        m_mdiArea->removeSubWindow(open);
    }
    auto* window = withImportOpeners(new frmListDetail(m_state, list, filter), m_state, this);
    window->openers.purge = [this](frmListDetail& list) { showPurgeList(list.listName(), list.listFilter()); };
    window->openers.exportList = [this](frmListDetail& list) {
        frmListExport dialog(m_state.listConnection, list.listName(), list.listFilter(), &list);
        dialog.exec();
    };
    QMdiSubWindow* sub = addChild(window, false);
    sub->move(0, 0);
    return window;
}

void frmMainForm::showPurgeList(const QString& list, const QString& filter)
{
    // One purge window at most; an open one comes to the front on its own list.
    if (QMdiSubWindow* open = findChildWindow("frmPurgeList")) {
        m_mdiArea->setActiveSubWindow(open);
        return;
    }
    auto* purge = new frmPurgeList(m_state, list, filter);
    connect(purge, &frmPurgeList::done, this, [this] {
        // Done returns to the list window, re-read, in front of the campaign list.
        if (QMdiSubWindow* sub = findChildWindow("frmListDetail")) {
            qobject_cast<frmListDetail*>(sub->widget())->rebindGrid();
            m_mdiArea->setActiveSubWindow(sub);
        }
    });
    // Fixed border, a maximise button and no minimise button; maximised, so that the whole window
    // shows in a main window narrower than its design.
    addChild(purge,
             true,
             Qt::SubWindow | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMaximizeButtonHint |
                 Qt::WindowCloseButtonHint);
}

void frmMainForm::newRecordInListDetail()
{
    if (frmListDetail* window = listDetail())
        window->cmdNew_Click();
}

void frmMainForm::showListImport()
{
    imports::openListImport(m_state, m_mdiArea, [this] { reloadListPanel(); });
}

void frmMainForm::reloadListPanel()
{
    if (frmProjectList* list = projectList())
        list->LoadLists();
}

void frmMainForm::checkResponseMailbox()
{
    PromptAdapter prompts(this);
    campaigns::CampaignContext context = m_state.campaignContext();
    campaigns::checkResponseMailboxNow(context, prompts);
}

void frmMainForm::switchDebugMode()
{
    QAction* item = action(QStringLiteral("FileDebugMode"));
    // Qt has already flipped the mark; the switch decides by the mark it had.
    const bool wasMarked = !item->isChecked();
    pauseTimers(true);
    if (wasMarked) {
        m_state.setDebugMode(false);
        item->setChecked(false);
        Prompt::message(this,
                        QStringLiteral("Debug mode has been turned OFF"),
                        QMessageBox::Ok,
                        QMessageBox::Information,
                        QStringLiteral("Postvane"));
    } else {
        m_state.setDebugMode(true);
        item->setChecked(true);
        const QString folder =
            QDir::toNativeSeparators(QFileInfo(m_state.dataPath()).absoluteFilePath() + QStringLiteral("/debug"));
        Prompt::message(this,
                        QStringLiteral("Debug mode has been turned ON.  Communications will be stored in the log files "
                                       "trace.log, tracepop.log, and tracesmtp.log in the following directory: ") +
                            folder,
                        QMessageBox::Ok,
                        QMessageBox::Information,
                        QStringLiteral("Postvane"));
        TraceLog(QStringLiteral("Debug has been turned on"), false);
    }
    pauseTimers(false);
}

void frmMainForm::viewTraceFile(const QString& fileName)
{
    const QString path = QDir(m_state.dataPath()).filePath(QStringLiteral("debug/") + fileName);
    if (FileExists(path)) {
        openOrSay(
            QUrl::fromLocalFile(path), QString(), QStringLiteral("no program is set up to open this kind of file"));
        return;
    }
    Prompt::message(
        this, QStringLiteral("No %1 file exists yet").arg(fileName), QMessageBox::Ok, QMessageBox::Information);
}

void frmMainForm::openOrSay(const QUrl& url, const QString& tracePrefix, const QString& reason)
{
    if (m_state.services.openUrl(url))
        return;
    const QString where = url.isLocalFile() ? QDir::toNativeSeparators(url.toLocalFile()) : url.toString();
    const QString text = QStringLiteral("%1 could not be opened: %2.").arg(where, reason);
    TraceLog(tracePrefix + text, true);
    Prompt::message(this, text, QMessageBox::Ok, QMessageBox::Warning);
}

void frmMainForm::viewTraceLog()
{
    viewTraceFile(QStringLiteral("trace.log"));
}

void frmMainForm::viewTracepopLog()
{
    viewTraceFile(QStringLiteral("tracepop.log"));
}

void frmMainForm::viewTracesmtpLog()
{
    viewTraceFile(QStringLiteral("tracesmtp.log"));
}

void frmMainForm::openHelpPage()
{
    if (!webAddressSet()) {
        showGettingStarted();
        return;
    }
    openOrSay(helpPage(), QStringLiteral("Login: Error "), QStringLiteral("no web browser is set up"));
}

void frmMainForm::showGettingStarted()
{
    // One Getting Started window: an open one only comes to the front.
    for (QWidget* open : QApplication::topLevelWidgets()) {
        if (qobject_cast<frmGettingStarted*>(open) && open->isVisible()) {
            open->raise();
            open->activateWindow();
            return;
        }
    }
    auto* window = new frmGettingStarted(guidePage(), m_state.services.webEngine);
    window->show();
}

void frmMainForm::openForums()
{
    openOrSay(forumSite(), QString(), QStringLiteral("no web browser is set up"));
}

void frmMainForm::menuLiveChat_Click()
{
    openOrSay(liveChatPage(), QString(), QStringLiteral("no web browser is set up"));
}

void frmMainForm::checkForUpdates()
{
    openOrSay(revisionHistoryPage(), QString(), QStringLiteral("no web browser is set up"));
}

void frmMainForm::showAbout()
{
    pauseTimers(true);
    Splash splash(m_state.services.splashMilliseconds, this);
    splash.setAboutMode();
    placement::CentreOverMainWindow(&splash, this);
    splash.runModal();
    pauseTimers(false);
}
