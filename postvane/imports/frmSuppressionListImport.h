#pragma once

#include "postvane/imports/ImportWindow.h"

class QComboBox;
class QLabel;

// The suppression-list import: the addresses of a comma-delimited file with a header line into
// "Global Bounces", de-duplicated afterwards. A dialog, application-modal while it shows; it hides
// while the import runs. Opened by the list window on "Global Bounces":
// `auto* w = new frmSuppressionListImport(state, this); connect(w, &frmSuppressionListImport::closed, ...);
// w->show();` (it deletes itself when it closes).
class frmSuppressionListImport : public imports::ImportWindow
{
    Q_OBJECT

public:
    explicit frmSuppressionListImport(AppState& state, QWidget* parent = nullptr);

    void importFile() override;

    struct Controls : FileControls
    {
        QLabel* Shape1 = nullptr;
        QLabel* Label1 = nullptr;
        QLabel* Label3 = nullptr;
        QLabel* Label2 = nullptr;
        QComboBox* clbEmailAddress = nullptr;
    } ui;

    QString f_sTargetList;
};
