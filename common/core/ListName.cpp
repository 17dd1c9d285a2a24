/*
 * Decides whether a typed name may serve as a list name. CheckListName checks, in this order, for
 * a character from listNameKeysDropped or "]", for a control character, for a length over
 * maxListNameLength, and for a name the program keeps for itself. Each refusal carries a title, a
 * message and a kind. IsRefusedListNameChar applies the same character test to one character.
 */
#include "common/core/ListName.h"

#include "common/core/ListTables.h"
#include "common/core/Schema.h"

namespace {

// The closing bracket would end the bracketed table name in SQL; the message names only the others.
bool isRefusedPrintable(QChar c)
{
    return listNameKeysDropped.contains(c) || c == u']';
}

} // namespace

bool IsRefusedListNameChar(QChar c)
{
    return isRefusedPrintable(c) || c.category() == QChar::Other_Control;
}

std::optional<ListNameProblem> CheckListName(const QString& name)
{
    // The first refused character decides the kind, so a name holding "*" and later a tab is
    // reported as Characters.
    for (const QChar c : name) {
        if (isRefusedPrintable(c))
            return ListNameProblem{
                QStringLiteral("Invalid characters"),
                QStringLiteral("You cannot used these characters in a List Name: \\ / : ? * \" | < >"),
                ListNameProblem::Kind::Characters};
        if (c.category() == QChar::Other_Control)
            return ListNameProblem{QStringLiteral("Invalid characters"),
                                   QStringLiteral("A list name cannot hold control characters such as tabs or line "
                                                  "breaks."),
                                   ListNameProblem::Kind::ControlCharacters};
    }
    // size() counts UTF-16 code units, so a character outside the Basic Multilingual Plane counts
    // as two.
    if (name.size() > maxListNameLength)
        return ListNameProblem{QStringLiteral("List Name"),
                               QStringLiteral("A list name can have at most %1 characters.").arg(maxListNameLength),
                               ListNameProblem::Kind::TooLong};
    // The database compares table names without letter case, so the hidden names are compared so too.
    bool hidden = !CountsAsList(name, ListRule::Offered);
    // A name is also refused when it equals one of these four internal tables' names, even if
    // CountsAsList would offer it.
    for (const char* internal :
         {schema::globalBouncesTable, schema::deDupeTable, schema::listManagementTable, schema::templateListTable}) {
        if (name.compare(QLatin1String(internal), Qt::CaseInsensitive) == 0)
            hidden = true;
    }
    if (hidden)
        return ListNameProblem{QStringLiteral("List Name"),
                               QStringLiteral("\"%1\" is a name the program keeps for itself. Please choose another "
                                              "list name.")
                                   .arg(name),
                               ListNameProblem::Kind::Reserved};
    return std::nullopt;
}
