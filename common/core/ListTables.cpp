/*
 * Decides which tables of the lists database count as mailing lists under a caller's rule, and
 * checks whether a table can be read. ListTables takes every user table the connection reports and
 * keeps those CountsAsList accepts. TableExists prepares a query that returns no rows, rather than
 * looking the name up in a catalogue.
 */
#include "common/core/ListTables.h"

#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

bool CountsAsList(const QString& table, ListRule rule)
{
    // SQLite's internal tables are dropped in any letter case, before the rule is consulted, so no
    // rule can count them.
    if (table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        return false;
    if (table == QLatin1String(schema::deDupeTable) || table == QLatin1String(schema::listManagementTable))
        return false;
    // Apart from the sqlite_ prefix, names are compared exactly, so a table called "global
    // bounces" still counts under every rule.
    switch (rule) {
    case ListRule::Offered:
        return table != QLatin1String(schema::globalBouncesTable) && table != QLatin1String(schema::templateListTable);
    case ListRule::SchemaUpgrade:
        return true;
    case ListRule::ResponseMarks:
        return table != QLatin1String(schema::globalBouncesTable);
    }
    // Reached only for a value outside the enum, which counts nothing.
    return false;
}

QStringList ListTables(db::Connection& lists, ListRule rule, QString* error)
{
    if (!lists.isOpen()) {
        if (error)
            *error = QStringLiteral("The lists database is not open.");
        return {};
    }
    QStringList names;
    for (const QString& table : lists.userTables(error)) {
        if (CountsAsList(table, rule))
            names << table;
    }
    return names;
}

bool TableExists(db::Connection& conn, const QString& table)
{
    if (!conn.isOpen())
        return false;
    // LIMIT 0 fetches no rows. Success is a valid statement whose next() is false with no error.
    // The name is quoted, so a name with blanks such as "Global Bounces" resolves.
    db::Statement query(conn, QStringLiteral("SELECT * FROM %1 LIMIT 0").arg(db::quoteIdent(table)));
    return query.isValid() && !query.next() && !query.hasError();
}
