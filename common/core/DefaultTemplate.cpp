/*
 * Reads the default template's name from the configuration row and resolves a template name to a
 * file. The name may sit in the data folder's templates folder or in the program folder's, and it
 * is matched first exactly, then without regard to case. The data folder is searched first, so a
 * user's copy takes precedence over the shipped one.
 */
#include "common/core/DefaultTemplate.h"

#include "common/core/Configuration.h"
#include "common/core/SettingKeys.h"

#include <QDir>
#include <QFileInfo>

std::optional<QString> GetDefaultTemplate(db::Connection& master, QString* error)
{
    const std::optional<core::Configuration> configuration = core::Configuration::read(master, error);
    if (!configuration)
        return std::nullopt;
    return configuration->text(core::column::defaultTemplate);
}

QString FindTemplateFile(const QString& programFolder, const QString& dataPath, const QString& name)
{
    // A name with a path separator is refused, so the lookup cannot leave the templates folders.
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\'))
        return {};
    // The stored name is compared without regard to case, as the templates window lists it.
    for (const QString& folder : {dataPath, programFolder}) {
        const QDir templates(QDir(folder).filePath(QStringLiteral("templates")));
        // The exact name is tried first, which avoids listing the folder when the case already
        // matches.
        if (QFileInfo(templates.filePath(name)).isFile())
            return templates.filePath(name);
        // A folder that is missing lists no entries, so the search moves on to the next folder.
        for (const QString& entry : templates.entryList(QDir::Files)) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return templates.filePath(entry);
        }
    }
    return {};
}
