#include "common/core/DefaultTemplate.h"

#include "common/core/Misc.h"
#include "platform/db/Statement.h"

#include <QDir>
#include <QFileInfo>

std::optional<QString> GetDefaultTemplate(db::Connection& master, QString* error)
{
    db::Statement query(master, QStringLiteral("select DefaultTemplate from tblConfiguration"));
    if (!query.next()) {
        if (error)
            *error = query.hasError() ? query.error() : QStringLiteral("tblConfiguration has no row");
        return std::nullopt;
    }
    return NullTo(query.value(0), QString());
}

QString FindTemplateFile(const QString& programFolder, const QString& dataPath, const QString& name)
{
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\'))
        return {};
    // The stored name is compared without regard to case, as the templates window lists it.
    for (const QString& folder : {dataPath, programFolder}) {
        const QDir templates(QDir(folder).filePath(QStringLiteral("templates")));
        if (QFileInfo(templates.filePath(name)).isFile())
            return templates.filePath(name);
        for (const QString& entry : templates.entryList(QDir::Files)) {
            if (entry.compare(name, Qt::CaseInsensitive) == 0)
                return templates.filePath(entry);
        }
    }
    return {};
}
