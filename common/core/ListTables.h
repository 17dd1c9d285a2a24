#pragma once

#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

// Which tables of the lists database count as mailing lists. The name is the list: each caller
// picks the rule of its purpose. SQLite's own tables (sqlite_%) never count. Names are compared
// exactly, letter case included.
enum class ListRule
{
    // Lists offered to the user: all but "Global Bounces", tblDeDupe, tblListManagement and
    // TemplateList.
    Offered,
    // Tables the start-up upgrade brings to the list layout: all but tblDeDupe and
    // tblListManagement ("Global Bounces" and TemplateList included).
    SchemaUpgrade,
    // Tables in which a hard bounce or a global unsubscribe is marked: all but "Global Bounces",
    // tblDeDupe and tblListManagement (TemplateList included).
    ResponseMarks,
};

bool CountsAsList(const QString& table, ListRule rule);

// The tables of the lists database that count under the rule, in the order the database lists
// them. On an error the names read so far come back and `error` says why.
QStringList ListTables(db::Connection& lists, ListRule rule, QString* error = nullptr);

// True when the table can be read on the connection (the database resolves the name without
// regard to letter case); false on any error, a closed connection included.
bool TableExists(db::Connection& conn, const QString& table);
