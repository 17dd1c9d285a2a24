#pragma once

#include <QDialog>

class CustomButton;
class Grid;
class QComboBox;
class QLineEdit;

// The find dialog of the list window: looks for a typed value in one column of the list grid,
// forward or backward, and makes the row found the grid's current row. Modeless; it stays in
// front of the main window while the user looks at the row found and searches on.
class frmListFind : public QDialog
{
    Q_OBJECT

public:
    frmListFind(Grid& grid, QWidget* parent = nullptr);

    // The row the next search starts after (forward) or before (backward).
    int startRow() const { return m_startRow; }

    void findFirst();
    void findNext();

    struct Controls
    {
        QComboBox* clbFieldList = nullptr;
        QLineEdit* txtValue1 = nullptr;
        QComboBox* clbDirection = nullptr;
        CustomButton* cmdFindFirst = nullptr;
        CustomButton* cmdFindNext = nullptr;
        CustomButton* cmdCancel = nullptr;
    };
    Controls ui;

private:
    Grid& m_grid;
    // A freshly opened dialog searches from the first row on.
    int m_startRow = 0;
};
