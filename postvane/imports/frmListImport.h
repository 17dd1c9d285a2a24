#pragma once

#include "postvane/imports/ImportWindow.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;
class QVBoxLayout;

// The list import window: a comma-delimited file with a header line into a new or an existing
// mailing list, its fields matched to the list's columns. A child window of the main window,
// opened modeless: `new frmListImport(state)` in a sub-window of the main window's MDI area;
// connect listsChanged to the campaign list window's LoadLists.
class frmListImport : public imports::ImportWindow
{
    Q_OBJECT

public:
    explicit frmListImport(AppState& state, QWidget* parent = nullptr);

    void importFile() override;
    // True when the lists database holds a table of that name, letter case ignored.
    bool ListExists(const QString& name);
    // The combo of a list column ("EmailAddress" -> clbEmailAddress).
    QComboBox* fieldCombo(const QString& column) const;

    struct Controls : FileControls
    {
        QLabel* Shape1 = nullptr;
        QLabel* Label1 = nullptr;
        QLabel* Label19 = nullptr;
        QCheckBox* cbAppendList = nullptr;
        QLineEdit* txtListName = nullptr;
        QComboBox* clbListName = nullptr;
        QLabel* Label28 = nullptr;
        QLabel* Label8 = nullptr;
        QLabel* Label27 = nullptr;
        QLabel* lblNumeric1 = nullptr;
        QLabel* lblNumeric2 = nullptr;
        QLabel* lblNumeric3 = nullptr;
        QLabel* lblText1 = nullptr;
        QLabel* lblText2 = nullptr;
        QLabel* lblText3 = nullptr;
        QCheckBox* cbDedupe = nullptr;
        QCheckBox* cbCheckMasterBounceList = nullptr;
    } ui;

    // The target list of the running import.
    QString f_sTargetList;

protected:
    void importFailed() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void makeControls();
    // The field combos in two columns of labelled rows, the six custom ones below "Custom Fields";
    // returns the combos in screen order (down the left column, then the right).
    QList<QWidget*> addFieldMatching(QVBoxLayout* layout);
    void load();
    void appendModeChanged();
    void checkListNameTaken();
};
