#pragma once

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

// The main window: the MDI parent of every other window, its menus, the whole start-up (load())
// and the shutdown.
class frmMainForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit frmMainForm(AppState& state, QWidget* parent = nullptr);
    ~frmMainForm() override;

    struct LoadOutcome
    {
        bool ended = false; // the program ends (command-line run, locked databases)
        int exitCode = 0;
    };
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
    frmListDetail* openListDetail(const QString& list, const QString& filter);
    frmConfiguration* configuration() const;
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
    void showConfiguration();
    // The campaign editor on CurrentCampaignID, brought to the front when open.
    void showCampaignEditor();
    // The reports window on CurrentCampaignID, brought to the front when open.
    void showReports(const QString& campaignName);
    void manageTemplates();
    void manageGlobalSuppressionList();
    // frmListDetail.cmdNew_Click on the open list window.
    void newRecordInListDetail();
    // The list import window, modeless.
    void showListImport();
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
    struct LoadFailure
    {
        QString description;
        bool locked = false;
    };
    // Steps 1-11 of the start-up; a failure, or nullopt and `ended` for a command-line run.
    std::optional<LoadFailure> loadSteps(bool& ended);
    // MainFormLoadSteps: splash, caption, command-line run, schema upgrade.
    std::optional<LoadFailure> MainFormLoadSteps(bool& ended);
    std::optional<LoadFailure> runFromCommandLine();
    // Lets the backups held by the start-up run, off the UI thread.
    void runBackups();

    // The stored placement, else most of the screen.
    void placeOnScreen();
    void buildMenus();
    void fillWindowMenu();
    // Empty flags: the child window frame's defaults.
    QMdiSubWindow* addChild(QWidget* window, bool maximised, Qt::WindowFlags flags = {});
    QMdiSubWindow* findChildWindow(const char* className) const;
    // Closes the frame of a window that closed itself and, once the frame is gone, brings back
    // `opener` (else the campaign list). Once per frame.
    void watchFrame(QMdiSubWindow* sub, QMdiSubWindow* opener);
    // Brings back the window a closed one was opened from, else the campaign list.
    void returnTo(QMdiSubWindow* opener);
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
};
