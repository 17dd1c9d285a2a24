/*
 * Judges whether a campaign's dBASE resume table can be used, and otherwise renames it aside or
 * deletes it with its index file. unreadableResumeTable only opens the table and reads its field
 * names. The two file routines handle the index before the table and stop at the first failure.
 */
#include "common/core/ResumeTableCheck.h"

#include "platform/dbase/Table.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

std::optional<QString> unreadableResumeTable(const QString& dbfPath)
{
    // A missing table yields nullopt, so it never blocks a run.
    if (!QFileInfo::exists(dbfPath))
        return std::nullopt;
    QString error;
    const std::unique_ptr<dbase::Table> table = dbase::Table::open(dbfPath, &error);
    // The reason returned is the error text from open.
    if (!table)
        return error;
    for (const dbase::Field& field : table->fields()) {
        // The field name is compared exactly, in capitals.
        if (field.name == "EMAIL")
            return std::nullopt;
    }
    return QStringLiteral("%1 has no EMAIL field").arg(dbfPath);
}

QString unreadableResumeText(const QString& problem)
{
    return QStringLiteral("The resume file of this campaign cannot be read: ") + problem;
}

bool moveResumeTableAside(const QString& dbfPath, QString* movedTo, QString* error)
{
    // Both files share one suffix, so the renamed index and the renamed table carry the same
    // timestamp.
    const QString suffix =
        QStringLiteral(".unreadable-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // The index first: a table left without its index still opens, an index alone means nothing.
    const QString index = dbase::Table::indexPath(dbfPath);
    for (const QString& path : {index, dbfPath}) {
        if (!QFileInfo::exists(path))
            continue;
        QFile file(path);
        // If the table's rename fails after the index moved, the index stays renamed, the table
        // stays in place and movedTo is left unset.
        if (!file.rename(path + suffix)) {
            if (error)
                *error = QStringLiteral("%1 cannot be renamed to %2: %3").arg(path, path + suffix, file.errorString());
            return false;
        }
    }
    if (movedTo)
        *movedTo = dbfPath + suffix;
    return true;
}

bool removeResumeTable(const QString& dbfPath, QString* error)
{
    // Missing files are skipped. When the index cannot be deleted, the table is never touched.
    for (const QString& path : {dbase::Table::indexPath(dbfPath), dbfPath}) {
        QFile file(path);
        if (QFileInfo::exists(path) && !file.remove()) {
            if (error)
                *error = QStringLiteral("%1 cannot be deleted: %2").arg(path, file.errorString());
            return false;
        }
    }
    return true;
}
