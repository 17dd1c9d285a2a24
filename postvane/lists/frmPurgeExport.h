#pragma once

#include "postvane/lists/ExportDialog.h"
#include "postvane/lists/PurgeList.h"

// The purge export dialog: on OK the file and format chosen; Cancel leaves no file chosen.
class frmPurgeExport : public lists::ExportDialog
{
    Q_OBJECT

public:
    explicit frmPurgeExport(const QString& listName, QWidget* parent = nullptr);

    // An empty path while none is chosen.
    const lists::PurgeExport& chosen() const { return m_chosen; }

protected:
    void ok() override;

private:
    lists::PurgeExport m_chosen;
};
