#include "postvane/lists/ListNames.h"

#include "common/core/ListTables.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"

namespace lists {

namespace {

// The characters New List has always refused, and the closing bracket that would end the table
// name in SQL.
constexpr QStringView refusedCharacters = u"\\/:?*\"|<>]";

bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control;
}

} // namespace

QString invalidCharactersText()
{
    return QStringLiteral("You cannot used these characters in a List Name: \\ / : ? * \" | < >");
}

QString tooLongText()
{
    return QStringLiteral("List names can only be a maximum of 64 characters in length.  It will be truncated.");
}

bool hasRefusedCharacters(const QString& name)
{
    for (const QChar c : name) {
        if (refusedCharacters.contains(c) || isControl(c))
            return true;
    }
    return false;
}

bool isReservedName(const QString& name)
{
    return !CountsAsList(name, ListRule::Offered);
}

std::optional<bool> listNameTaken(db::Connection& lists, const QString& name, QString* error)
{
    if (isReservedName(name))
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
