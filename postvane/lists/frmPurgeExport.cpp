/*
 * Asks where to write the purged records before a purge, proposing a Purge_ name built from the
 * list name and the current time; it writes nothing but keeps the path and format for the purge.
 */
#include "postvane/lists/frmPurgeExport.h"

#include <QDateTime>

frmPurgeExport::frmPurgeExport(const QString& listName, QWidget* parent)
    : lists::ExportDialog(QStringLiteral("Purge Export"),
                          QStringLiteral("This is used to export a list to a text file of the purged records you have "
                                         "specified to remove.  A suggested filename has been created for you below "
                                         "to make the filename unique.  It has the List name and a date stamp."),
                          lists::proposedFileName(QStringLiteral("Purge_"), listName, QDateTime::currentDateTime()),
                          CloseBox::Shown,
                          parent)
{
    setObjectName(QStringLiteral("frmPurgeExport"));
}

void frmPurgeExport::ok()
{
    // The name is checked when the purge writes the file.
    m_chosen = {filePath(), format()};
    // Accepting with m_chosen set is the only way chosen() gets a path.
    accept();
}
