#pragma once

#include "common/widgets/WaitCursor.h"
#include "postvane/campaigns/CampaignOverview.h"
#include "postvane/campaigns/CampaignUi.h"
#include "postvane/lists/ListPanelCommands.h"
#include "postvane/ui/ProjectListHost.h"

#include <QRect>
#include <QWidget>

#include <memory>
#include <optional>
#include <span>
#include <vector>

class AppState;
class CustomButton;
class Grid;
class IntervalTimer;
class QLabel;
class QListWidget;
class QTimer;
namespace lists {
class ProgressWindow;
}

// The campaign list window, the program's home: the campaign grid with its commands, the list
// panel (the list box and its commands) and the two one-minute timers (scheduler and
// response-mailbox check). The commands and the timers' work are the campaign and list logic's;
// the window reads the selection, hands it over and carries out what the logic asks of the windows.
class frmProjectList : public QWidget, public campaigns::CampaignWindows, public lists::ListPanelWindows
{
    Q_OBJECT

public:
    frmProjectList(AppState& state, ProjectListHost& mainForm, QWidget* parent = nullptr);
    ~frmProjectList() override;

    // True resumes both timers, false pauses both; nothing is counted.
    void ControlTimers(bool run) override;
    // Binds the campaign grid anew.
    void LoadProjectList();
    // Refills the list box with the mailing lists, keeping the selected name.
    void LoadLists() override;
    // Writes the grid's layout file (pl.dat).
    void saveLayout();
    // Shows what each running campaign has done; after a run ended, the grid shows its new Last
    // Run and counters. A timer calls it every second.
    void refreshRuns();

    struct Controls
    {
        QLabel* Shape1 = nullptr;
        QLabel* Image1 = nullptr;
        QLabel* Image2 = nullptr;
        QLabel* Image3 = nullptr;
        QLabel* Image4 = nullptr;
        Grid* GridEX1 = nullptr;
        CustomButton* cmdNew = nullptr;
        CustomButton* cmdEdit = nullptr;
        CustomButton* cmdDelete = nullptr;
        CustomButton* cmdCopy = nullptr;
        CustomButton* cmdRename = nullptr;
        CustomButton* cmdSchedule = nullptr;
        CustomButton* cmdReports = nullptr;
        CustomButton* cmdRun = nullptr;
        QListWidget* lbLists = nullptr;
        CustomButton* cmdNewList = nullptr;
        CustomButton* cmdCopyList = nullptr;
        CustomButton* cmdImport = nullptr;
        CustomButton* cmdMergeLists = nullptr;
        CustomButton* cmdEditList = nullptr;
        CustomButton* cmdDeleteList = nullptr;
        CustomButton* cmdRenameList = nullptr;
        IntervalTimer* ScheduleCheck = nullptr;
        IntervalTimer* timerCheckBounced = nullptr;
        QLabel* lblRunning = nullptr;
    };
    const Controls& controls() const { return ui; }

    Grid* grid() const { return ui.GridEX1; }
    QListWidget* lists() const { return ui.lbLists; }
    IntervalTimer* scheduleTimer() const { return ui.ScheduleCheck; }
    IntervalTimer* responseTimer() const { return ui.timerCheckBounced; }
    const campaigns::ResponseCheck& responseCheck() const { return m_overview.responseCheck(); }

    // What the campaign commands ask of the windows.
    void setCurrentCampaignId(qint64 campaignId) override;
    void showCampaignEditor() override;
    void showReports() override;
    void showSchedule() override;
    void showConfiguration() override;
    void setBusy(bool busy) override;
    void reloadCampaigns(Reselect how, qint64 campaignId) override;

    // What the list panel's commands ask of the windows.
    std::optional<QString> selectedList() const override;
    bool selectList(const QString& name) override;
    void selectFirstList() override;
    void showListDetail(const QString& list) override;
    void newRecordInListDetail() override;
    void showListImport() override;
    void showMergeLists() override;
    lists::Progress startProgress(const QString& text) override;
    void endProgress() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // A command button as designed: where it sits and what it runs.
    struct ButtonDesign
    {
        CustomButton* Controls::*button;
        const char* name;
        const char* caption;
        const char* toolTip;
        QRect design;
        void (frmProjectList::*command)();
    };

    // The controls in their tab order, then placed for the window's size.
    void buildControls();
    void buildPictures();
    void buildGrid();
    void buildCampaignButtons();
    void buildListPanel();
    void buildRunLine();
    void buildTimers();
    void previewKeys();
    void place(QWidget* widget, const char* name, QRect design, bool keepSize);
    QLabel* picture(const char* name, const QString& text, QRect design, const QString& style);
    void addButtons(std::span<const ButtonDesign> designs);
    void placeControls();
    // Where each placed control stands in a window of that size (in m_placed's order), and the
    // width each button is drawn at.
    std::vector<QRect> placedAt(QSize size) const;
    // Every control inside the window and none over another (the logo aside, which gives way).
    bool wholeAt(QSize size) const;
    // The smallest size at which the window is whole: its minimum size.
    QSize leastWholeSize() const;
    // The grid's stored layout (pl.dat), when there is one.
    void loadLayout();
    // Alt+letter: runs the button's command; false when the letter is none of them.
    bool runShortcut(int key);
    // The CampaignID of the first selected row, which becomes the current row; nullopt when none.
    std::optional<qint64> selectedCampaign();
    // Reload on activation, the campaign that was current selected again.
    void activate();
    // A reload or layout step that failed: traced, and shown on screen once per fault.
    void reportFailure(const QString& what, const QString& error);
    // Makes the campaign's row current (and selected, with Select); no row matches: nothing.
    void reselect(Reselect how, qint64 campaignId);

    void newCampaign();
    void editCampaign();
    void deleteCampaign();
    void copyCampaign();
    void renameCampaign();
    void scheduleCampaign();
    void showCampaignReports();
    void runSelectedCampaign();
    void runListCommand(void (lists::ListPanelCommands::*command)());
    void newList();
    void copyList();
    void renameList();
    void deleteList();
    void editList();
    void importList();
    void mergeLists();
    void scheduleTick();
    void responseTick();

    // A control placed at its design rectangle and scaled with the window; buttons, pictures and
    // the title band keep their size, but a button in a window smaller than designed narrows with
    // it, down to the width its caption needs.
    struct Placed
    {
        QWidget* widget;
        QRect design;
        bool keepSize;
        int leastWidth = 0; // a button's narrowest (its caption's) width; 0: keeps its width
    };

    Controls ui;
    AppState& m_state;
    ProjectListHost& m_mainForm;
    campaigns::CampaignOverview m_overview;
    std::vector<Placed> m_placed;
    bool m_activationHooked = false;
    bool m_active = false; // the active child window of the main window
    WaitCursor m_waitCursor;
    std::unique_ptr<lists::ProgressWindow> m_progress;
    QStringList m_shownFailures;
    bool m_failedSinceActivation = false;
    QTimer* m_runTimer = nullptr;
};
