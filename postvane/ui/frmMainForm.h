#pragma once

#include "common/widgets/WaitCursor.h"
#include "postvane/StartupSequence.h"
#include "postvane/ui/ProjectListHost.h"

#include <QMainWindow>
#include <QPointer>

#include <optional>

class AppState;
class frmConfiguration;
class frmListDetail;
class frmProjectList;
class QAction;
class QIcon;
class QMdiArea;
class QMdiSubWindow;
class QMenu;

// The main window: the MDI parent of every other window, its menus and the shutdown. The start-up
// that load runs is startup::StartupSequence's; the window carries out its widget steps.
class frmMainForm : public QMainWindow, public startup::StartupWindow, public ProjectListHost
{
    Q_OBJECT

public:
    explicit frmMainForm(AppState& state, QWidget* parent = nullptr);
    ~frmMainForm() override;

    using LoadOutcome = startup::LoadOutcome;
    // The start-up, in its fixed order. Shows the window unless the program ends.
    LoadOutcome load();

    // True when closing may proceed: no campaign is scheduled, or the user said Yes; when the
    // database cannot be read, the user is told why and asked whether to quit anyway.
    bool ConfirmShutdown();

    // "Postvane - Version 5.2.207"
    static QString caption();

    QMdiArea* mdiArea() const { return m_mdiArea; }
    frmProjectList* projectList() const;
    frmListDetail* listDetail() const;
    // The list window on a list limited by a filter (empty for the whole list): an open one is
    // closed first (with all its closing does), so the window always shows its latest opener's
    // list. nullptr when the open one refused to close (an edit it could not store); it then
    // stays in front.
    frmListDetail* openListDetail(const QString& list, const QString& filter) override;
    frmConfiguration* configuration() const;
    QIcon programIcon() const override { return windowIcon(); }
    QAction* action(const QString& name) const;

    // The web pages of the Help menu (their hosts are settings under WebSites).
    static QUrl helpPage();
    static QUrl forumSite();
    static QUrl liveChatPage();
    static QUrl revisionHistoryPage();
    static QUrl gettingStartedPage();
    // True once the maker's web address is set (WebSites/MainHost); until then Getting Started
    // and Help show the guide shipped beside the program.
    static bool webAddressSet();
    QUrl guidePage() const;
    // The program's icon from the pictures beside the program; null when they are missing.

public slots:
    void exitProgram();
    void showConfiguration() override;
    // The campaign editor on CurrentCampaignID, brought to the front when open.
    void showCampaignEditor() override;
    // The reports window on CurrentCampaignID, brought to the front when open.
    void showReports(const QString& campaignName) override;
    void manageTemplates();
    void manageGlobalSuppressionList();
    // frmListDetail.cmdNew_Click on the open list window.
    void newRecordInListDetail() override;
    // The list import window, modeless.
    void showListImport() override;
    // The purge window on a list and its filter, modeless; an open one comes to the front.
    void showPurgeList(const QString& list, const QString& filter);
    void checkResponseMailbox();
    void switchDebugMode();
    void viewTraceLog();
    void viewTracepopLog();
    void viewTracesmtpLog();
    void openHelpPage();
    void showGettingStarted();
    void openForums();
    void menuLiveChat_Click();
    void checkForUpdates();
    void showAbout();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The start-up's widget steps.
    void setBusy(bool busy) override;
    void placeOnScreen() override;
    qint64 showSplash() override;
    void showCaption() override;
    data::Feedback upgradeFeedback() override;
    void showMainWindow() override;
    void checkMissedSchedules() override;
    void showProjectList() override;
    void showFirstStartGuide() override;
    void runBackups() override;

    void buildMenus();
    void fillWindowMenu();
    // Empty flags: the child window frame's defaults.
    QMdiSubWindow* addChild(QWidget* window, bool maximised, Qt::WindowFlags flags = {});
    QMdiSubWindow* findChildWindow(const char* className) const;
    // Closes the frame of a window that closed itself and, once the frame is gone, brings back
    // `opener` (else the campaign list). Once per frame.
    void watchFrame(QMdiSubWindow* sub, QMdiSubWindow* opener);
    // Brings back the window a closed one was opened from, else the campaign list; `older`: the
    // windows that were there before the closed one.
    void returnTo(QMdiSubWindow* opener, const QList<QPointer<QMdiSubWindow>>& older, bool closedWhileActive);
    void viewTraceFile(const QString& fileName);
    // Opens the address; when nothing opens it, traces and shows why.
    void openOrSay(const QUrl& url, const QString& tracePrefix, const QString& reason);
    void pauseTimers(bool pause);
    // frmProjectList.LoadLists, when the window is there.
    void reloadListPanel();

    AppState& m_state;
    QMdiArea* m_mdiArea;
    QMenu* m_windowMenu = nullptr;
    QPointer<QMdiSubWindow> m_lastActive;
    WaitCursor m_loadCursor;
    WaitCursor m_upgradeCursor;
    // Where the frame opens (the kept place, else the first start's), brought onto the area by the
    // frame the window manager really draws once it has drawn it.
    std::optional<QPoint> m_openingCorner;
};
