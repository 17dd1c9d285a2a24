#pragma once

#include <QDialog>

class AppState;
class CustomButton;
class QComboBox;

// The list chooser: adds one list to a campaign's several lists (tblMultipleLists). Modal.
class frmSelectList : public QDialog
{
    Q_OBJECT

public:
    frmSelectList(AppState& state, qint64 campaignId, QWidget* parent = nullptr);

    struct Controls
    {
        QComboBox* clbList = nullptr;
        CustomButton* cmdAdd = nullptr;
        CustomButton* cmdCancel = nullptr;
    };
    Controls ui;

    // Adds the chosen list and closes; a refusal keeps the dialog open.
    void addChosenList();

private:
    AppState& m_state;
    qint64 m_campaignId;
};
