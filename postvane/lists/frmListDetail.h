#pragma once

#include <QWidget>

class AppState;
class CustomButton;
class Grid;
class QLabel;

// The list window, minimal for now: the grid on CurrentListName (and CurrentListFilter) read at
// its load, and the buttons an opener shows or hides; editing, find and the commands come with
// the window's own build.
class frmListDetail : public QWidget
{
    Q_OBJECT

public:
    explicit frmListDetail(AppState& state, QWidget* parent = nullptr);

    const QString& listName() const { return m_listName; }

    Grid* GridEX1;
    QLabel* lblListName;
    CustomButton* cmdPurgeRecords;
    CustomButton* cmdDeDupe;
    CustomButton* cmdImport;

private:
    AppState& m_state;
    QString m_listName;
};
