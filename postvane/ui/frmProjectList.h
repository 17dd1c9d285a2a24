#pragma once

#include <QWidget>

class AppState;
class Grid;
class IntervalTimer;
class QListWidget;

// The campaign list window, minimal for now: the campaign grid, the list box and the two
// one-minute timers with the members other windows call. Its commands, activation reload and the
// timers' work come with the window's own full build.
class frmProjectList : public QWidget
{
    Q_OBJECT

public:
    explicit frmProjectList(AppState& state, QWidget* parent = nullptr);

    // True resumes both timers, false pauses both; nothing is counted.
    void ControlTimers(bool run);
    // Binds the campaign grid anew.
    void LoadProjectList();
    // Refills the list box with the mailing lists, keeping the selected name.
    void LoadLists();
    // Writes the grid's layout file (pl.dat).
    void saveLayout();

    Grid* grid() const { return m_grid; }
    QListWidget* lists() const { return m_lists; }
    IntervalTimer* scheduleTimer() const { return m_scheduleCheck; }
    IntervalTimer* responseTimer() const { return m_checkBounced; }

    // The SQL the campaign grid shows.
    static QString recordSource();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    AppState& m_state;
    Grid* m_grid;
    QListWidget* m_lists;
    IntervalTimer* m_scheduleCheck;
    IntervalTimer* m_checkBounced;
};
