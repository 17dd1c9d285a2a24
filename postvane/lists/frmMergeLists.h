#pragma once

#include <QDialog>

class AppState;
class CustomButton;
class QCheckBox;
class QComboBox;
class QLabel;

// The merge window: copies one list into another, removes the duplicates the copy made and, when
// asked, drops the source list.
class frmMergeLists : public QDialog
{
    Q_OBJECT

public:
    explicit frmMergeLists(AppState& state, QWidget* parent = nullptr);

    QLabel* Label19;
    QCheckBox* cbDelete;
    QComboBox* clbListName;
    QLabel* Label1;
    QComboBox* clbListNameInto;
    CustomButton* cmdMerge;
    CustomButton* cmdCancel;

private:
    void loadLists();
    void merge();

    AppState& m_state;
};
