#pragma once

#include "postvane/imports/ImportWindow.h"

#include <QString>

class QCheckBox;
class QComboBox;
class QLabel;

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

    QLabel* Shape1;
    QLabel* Label1;
    QLabel* Label19;
    QCheckBox* cbAppendList;
    QLineEdit* txtListName;
    QComboBox* clbListName;
    QLabel* Label28;
    QLabel* Label8;
    QLabel* Label27;
    QLabel* lblNumeric1;
    QLabel* lblNumeric2;
    QLabel* lblNumeric3;
    QLabel* lblText1;
    QLabel* lblText2;
    QLabel* lblText3;
    QCheckBox* cbDedupe;
    QCheckBox* cbCheckMasterBounceList;

    // The target list of the running import.
    QString f_sTargetList;

protected:
    void importFailed() override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void load();
    void appendModeChanged();
    void checkListNameTaken();
};
