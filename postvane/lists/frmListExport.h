#pragma once

#include "postvane/lists/ExportDialog.h"

namespace db {
class Connection;
}

// The list export dialog: writes the rows the list window holds (its list under its filter) to a
// delimited file, after asking before it replaces a file.
class frmListExport : public lists::ExportDialog
{
    Q_OBJECT

public:
    frmListExport(db::Connection& lists, QString listName, QString filter, QWidget* parent = nullptr);

protected:
    void ok() override;

private:
    db::Connection& m_lists;
    QString m_listName;
    QString m_filter;
};
