#include "common/core/ListName.h"

#include "common/core/ListTables.h"
#include "common/core/Schema.h"

std::optional<ListNameProblem> CheckListName(const QString& name)
{
    static const QString refused = QStringLiteral("\\/:?*\"|<>");
    for (const QChar c : name) {
        if (refused.contains(c))
            return ListNameProblem{
                QStringLiteral("Invalid characters"),
                QStringLiteral("You cannot used these characters in a List Name: \\ / : ? * \" | < >")};
        if (c.category() == QChar::Other_Control)
            return ListNameProblem{QStringLiteral("Invalid characters"),
                                   QStringLiteral("A list name cannot hold control characters such as tabs or line "
                                                  "breaks.")};
    }
    if (name.size() > maxListNameLength)
        return ListNameProblem{QStringLiteral("List Name"),
                               QStringLiteral("A list name can have at most %1 characters.").arg(maxListNameLength)};
    // The database compares table names without letter case, so the hidden names are compared so too.
    bool hidden = !CountsAsList(name, ListRule::Offered);
    for (const char* internal :
         {schema::globalBouncesTable, schema::deDupeTable, schema::listManagementTable, schema::templateListTable}) {
        if (name.compare(QLatin1String(internal), Qt::CaseInsensitive) == 0)
            hidden = true;
    }
    if (hidden)
        return ListNameProblem{QStringLiteral("List Name"),
                               QStringLiteral("\"%1\" is a name the program keeps for itself. Please choose another "
                                              "list name.")
                                   .arg(name)};
    return std::nullopt;
}
