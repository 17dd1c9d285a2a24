/*
 * Runs the list export from the export dialog's OK. It asks before replacing an existing file,
 * then writes the list's rows under the filter to the chosen path and format behind a wait cursor
 * and a progress window. It reports either the error or the finished file. On a refusal or a
 * failure the dialog stays open, so the user can change the name and try again.
 */
#include "postvane/lists/frmListExport.h"

#include "common/core/Trace.h"
#include "common/widgets/Prompt.h"
#include "common/widgets/WaitCursor.h"
#include "postvane/lists/ProgressWindow.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>

frmListExport::frmListExport(db::Connection& lists, QString listName, QString filter, QWidget* parent)
    : lists::ExportDialog(QStringLiteral("List Export"),
                          QStringLiteral("Select a folder where you want to save the file. You can use the suggested "
                                         "file name, or enter your own."),
                          lists::proposedFileName(QStringLiteral("Export_"), listName, QDateTime::currentDateTime()),
                          CloseBox::Hidden, // left through its two buttons or their keys
                          parent)
    , m_lists(lists)
    , m_listName(std::move(listName))
    , m_filter(std::move(filter))
{
    setObjectName(QStringLiteral("frmListExport"));
}

void frmListExport::ok()
{
    const QString path = filePath();
    // A No to the overwrite question returns with the dialog still open; a path that does not
    // exist yet goes straight on.
    if (QFileInfo(path).isFile() &&
        Prompt::message(this,
                        QStringLiteral("The export file you entered already exists.  Do you want to overwrite it?"),
                        QMessageBox::Yes | QMessageBox::No,
                        QMessageBox::NoIcon,
                        QStringLiteral("Warning")) != QMessageBox::Yes)
        return;

    QString error;
    std::optional<qint64> written;
    {
        // The wait cursor and the progress window live only in this block, so both are gone before
        // any message below is shown.
        WaitCursor wait;
        wait.set(true);
        lists::ProgressWindow progress(this);
        // An empty result means the export failed, with the reason in error.
        written = lists::exportList(m_lists,
                                    m_listName,
                                    m_filter,
                                    path,
                                    format(),
                                    progress.start(QStringLiteral("Exporting the list \"%1\"...").arg(m_listName)),
                                    &error);
    }
    if (!written) {
        TraceLog(error, true);
        Prompt::message(this,
                        QStringLiteral("There was an error during exporting.  You may be a filename that has illegal "
                                       "characters, the folder or drive is not available, etc.  Check you selection "
                                       "and try again. (") +
                            error + QLatin1Char(')'));
        return;
    }
    // Hidden before the message so the finished dialog does not stay behind it.
    hide();
    Prompt::message(this, QStringLiteral("Export complete to file: ") + QDir::toNativeSeparators(path));
    accept();
}
