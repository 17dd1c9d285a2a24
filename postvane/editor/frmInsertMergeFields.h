#pragma once

#include <QDialog>
#include <QString>

class AppState;
class CustomButton;
class QListWidget;

// The merge-field picker: lists the fields for the target its opener names ("HTML", "HTMLNOWYSIWYG",
// "PLAINTEXT", "SUBJECT", "FILTER") and inserts the chosen one into that target's box at its caret
// (through the registered MergeTarget).
class frmInsertMergeFields : public QDialog
{
    Q_OBJECT

public:
    frmInsertMergeFields(AppState& state, QString target, QWidget* parent = nullptr);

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
    QString m_target;
};
