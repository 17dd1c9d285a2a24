#pragma once

#include "postvane/lists/ExportDialog.h"

class AppState;

// The purge export dialog: on OK it sets PurgeExportFile and PurgeExportFormat; it empties
// PurgeExportFile when it opens, so Cancel leaves no file chosen.
class frmPurgeExport : public lists::ExportDialog
{
    Q_OBJECT

public:
    frmPurgeExport(AppState& state, const QString& listName, QWidget* parent = nullptr);

protected:
    void ok() override;

private:
    AppState& m_state;
};
