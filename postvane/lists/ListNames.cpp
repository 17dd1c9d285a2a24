#include "postvane/lists/ListNames.h"

#include "common/core/ListTables.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"

namespace lists {

namespace {

// The characters a file name cannot hold.
constexpr QStringView refusedCharacters = u"\\/:?*\"|<>";

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

} // namespace

QString tooLongText()
{
    return QStringLiteral("List names can only be a maximum of 64 characters in length.  It will be truncated.");
}

std::optional<bool> listNameTaken(db::Connection& lists, const QString& name, QString* error)
{
    if (!CountsAsList(name, ListRule::Offered))
        return true;
    // Tables and indexes share one name space in SQLite, so an index name is taken as well.
    db::Statement query(lists, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = ? COLLATE NOCASE"));
    query.bind(1, name);
    if (!query.next()) {
        if (error)
            *error = query.hasError() ? query.error() : QStringLiteral("The lists database cannot be read.");
        return std::nullopt;
    }
    return query.integer(0) > 0 || TableExists(lists, name);
}

QString fileNamePart(const QString& listName)
{
    QString part = listName;
    for (QChar& c : part) {
        if (refusedCharacters.contains(c) || isControl(c))
            c = QLatin1Char('_');
    }
    return part;
}

} // namespace lists
