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

    struct Controls
    {
        QLabel* Label19 = nullptr;
        QCheckBox* cbDelete = nullptr;
        QComboBox* clbListName = nullptr;
        QLabel* Label1 = nullptr;
        QComboBox* clbListNameInto = nullptr;
        CustomButton* cmdMerge = nullptr;
        CustomButton* cmdCancel = nullptr;
    };
    Controls ui;

private:
    void loadLists();
    void merge();

    AppState& m_state;
};
