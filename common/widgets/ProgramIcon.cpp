/*
 * Builds the application icon from PNG files in the program folder's icons subfolder, and makes it
 * the default window icon when at least one of those files exists.
 */
#include "common/widgets/ProgramIcon.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

QIcon programIcon(const QString& programFolder)
{
    QIcon icon;
    // A size whose file is missing is skipped, so the icon holds only the files found.
    for (const char* size : {"16", "32", "256"}) {
        const QString file =
            QDir(programFolder).filePath(QStringLiteral("icons/postvane-%1.png").arg(QLatin1String(size)));
        if (QFileInfo::exists(file))
            icon.addFile(file);
    }
    return icon;
}

void useProgramIcon(const QString& programFolder)
{
    const QIcon icon = programIcon(programFolder);
    // An icon with no files is null, which leaves Qt's default in place.
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);
}
