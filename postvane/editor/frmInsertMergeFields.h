#pragma once

#include <QDialog>

class AppState;
class CustomButton;
class QListWidget;

// The merge-field picker: lists the fields for the target the opener set in MergeFieldTarget and
// inserts the chosen one into that target's box at its caret (through the registered MergeTarget).
class frmInsertMergeFields : public QDialog
{
    Q_OBJECT

public:
    explicit frmInsertMergeFields(AppState& state, QWidget* parent = nullptr);

    struct Controls
    {
        QListWidget* lbMergeFieldList = nullptr;
        CustomButton* cmdInsert = nullptr;
        CustomButton* cmdCancel = nullptr;
    };
    Controls ui;

    // Insert: the selected entry (empty when none) into the current target, then close.
    void insertSelected();

private:
    void showCustomCaptions();

    AppState& m_state;
};
