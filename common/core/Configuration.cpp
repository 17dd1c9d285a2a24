/*
 * Reads the first row of tblConfiguration into a map keyed by lower-case column name, and writes
 * settings back with UPDATE statements that target that same first row by rowid. Column names
 * cannot be bound as parameters, so they go into the SQL text. Both writers therefore first fetch
 * the table's real column names through tableColumns and refuse any name not among them. read must
 * succeed before any typed getter is used, because the getters only look up the stored map.
 */
#include "common/core/Configuration.h"

#include "common/core/Misc.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"

namespace core {

namespace {

// Stores the reason when the caller asked for one and returns false, so callers can end with
// "return fail(...)".
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// The statement's column names, to check a name before it goes into SQL text.
std::optional<QStringList> tableColumns(db::Connection& master, QString* error)
{
    // LIMIT 0 fetches no row, but the prepared statement still reports the column names.
    db::Statement query(master, QStringLiteral("SELECT * FROM tblConfiguration LIMIT 0"));
    if (!query.isValid()) {
        fail(error, query.error());
        return std::nullopt;
    }
    return query.columnNames();
}

bool knownColumn(const QStringList& columns, const QString& name)
{
    return columns.contains(name, Qt::CaseInsensitive);
}

} // namespace

std::optional<Configuration> Configuration::read(db::Connection& master, QString* error, const QString& noRowText)
{
    db::Statement row(master, QStringLiteral("SELECT * FROM tblConfiguration LIMIT 1"));
    // next() is false both for an empty table and for a failed query; hasError tells the two
    // apart.
    if (!row.next()) {
        fail(error, row.hasError() ? row.error() : noRowText);
        return std::nullopt;
    }
    Configuration configuration;
    configuration.m_columns = row.columnNames();
    // Lower-casing the key makes "DefaultTemplate" and "defaulttemplate" the same entry for has,
    // value and the getters below.
    for (int column = 0; column < configuration.m_columns.size(); ++column)
        configuration.m_values.insert(configuration.m_columns.at(column).toLower(), row.value(column));
    return configuration;
}

bool Configuration::has(const QString& column) const
{
    return m_values.contains(column.toLower());
}

QVariant Configuration::value(const QString& column) const
{
    return m_values.value(column.toLower());
}

bool Configuration::isNull(const QString& column) const
{
    // A column missing from the row gives an invalid QVariant, which counts as Null here too.
    const QVariant stored = value(column);
    return !stored.isValid() || stored.isNull();
}

QString Configuration::text(const QString& column, const QString& whenNull) const
{
    return NullTo<QString>(value(column), whenNull);
}

qint64 Configuration::number(const QString& column, qint64 whenNull) const
{
    return NullTo<qint64>(value(column), whenNull);
}

bool Configuration::flag(const QString& column) const
{
    // Any non-zero number counts as set, e.g. both -1 and 1 give true; Null and a missing column
    // read as 0.
    return number(column, 0) != 0;
}

bool writeConfiguration(db::Connection& master, const ConfigurationValues& values, QString* error)
{
    // Nothing to store: succeeds without touching the database.
    if (values.isEmpty())
        return true;
    const std::optional<QStringList> columns = tableColumns(master, error);
    if (!columns)
        return false;
    QStringList assignments;
    QVariantList bindings;
    for (const auto& [name, value] : values) {
        // One unknown name refuses the whole list before any SQL runs, so nothing is partly
        // written.
        if (!knownColumn(*columns, name))
            return fail(error, QStringLiteral("tblConfiguration has no column %1").arg(name));
        assignments << name + QStringLiteral(" = ?");
        bindings << value;
    }
    // The assignments and bindings are built in the same order, e.g. two values give "SET A = ?, B
    // = ?", bound first A, then B.
    db::Statement update(master,
                         QStringLiteral("UPDATE tblConfiguration SET %1 "
                                        "WHERE rowid = (SELECT rowid FROM tblConfiguration LIMIT 1)")
                             .arg(assignments.join(QStringLiteral(", "))));
    update.bindAll(bindings);
    if (!update.run(error))
        return false;
    // A statement that ran but changed nothing means the subquery found no row.
    if (master.changes() == 0)
        return fail(error, QStringLiteral("tblConfiguration holds no row"));
    return true;
}

bool addToConfiguration(db::Connection& master, const QString& column, qint64 amount, QString* error)
{
    const std::optional<QStringList> columns = tableColumns(master, error);
    if (!columns)
        return false;
    if (!knownColumn(*columns, column))
        return fail(error, QStringLiteral("tblConfiguration has no column %1").arg(column));
    // The increment happens inside SQL, so there is no read-then-write gap; the checked name
    // appears twice in the text.
    db::Statement update(master,
                         QStringLiteral("UPDATE tblConfiguration SET %1 = %1 + ? "
                                        "WHERE rowid = (SELECT rowid FROM tblConfiguration LIMIT 1)")
                             .arg(column));
    // The single placeholder is parameter 1.
    update.bind(1, amount);
    // No change count is checked here, so an empty table still returns true.
    return update.run(error);
}

} // namespace core
