#include "postvane/data/UpdateDatabase.h"

#include "common/core/Configuration.h"
#include "common/core/ListTables.h"
#include "common/core/Schema.h"
#include "common/core/SettingKeys.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "postvane/data/ListServices.h"

#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <optional>

namespace data {

namespace {

// A statement whose failure is harmless (a column that is there already): its error is dropped.
void ignored(db::Connection& conn, const QString& sql)
{
    QString dropped;
    (void)db::execute(conn, sql, {}, &dropped);
}

// Adds, one statement each, the master columns that the step brought to tables older than it.
void addMasterColumns(db::Connection& master, int step)
{
    for (const schema::Table& table : schema::masterTables()) {
        if (table.step >= step)
            continue;
        for (const schema::Column& column : table.columns) {
            if (column.step == step)
                ignored(master, schema::addColumnSql(QString::fromUtf8(table.name), column));
        }
    }
}

void createMissingTable(db::Connection& conn, const char* name)
{
    if (!TableExists(conn, QString::fromUtf8(name)))
        ignored(conn, schema::createTableSql(*schema::findTable(QString::fromUtf8(name))));
}

// SQLite cannot change a column's declared type in place, so the table is made again under the
// wider definition, with its rows, its counter position and its indexes, all in one transaction.
bool widenTextColumn(db::Connection& lists, const QString& table, const QString& column, int width)
{
    const std::optional<int> size = lists.columnSize(table, column);
    if (!size || *size >= width)
        return true;

    QString error;
    db::Transaction txn(lists);
    if (!txn.isActive())
        return false;
    const QString createSql =
        db::scalar(lists, QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?"), {table})
            .toString();
    const QRegularExpression definition(
        QStringLiteral("((?:^|[,(])\\s*[\"\\[`]?%1[\"\\]`]?\\s+)TEXT\\s*\\(\\s*\\d+\\s*\\)")
            .arg(QRegularExpression::escape(column)),
        QRegularExpression::CaseInsensitiveOption);
    QString widened = createSql;
    widened.replace(definition, QStringLiteral("\\1TEXT(%1)").arg(width));
    if (createSql.isEmpty() || widened == createSql)
        return false;

    QStringList indexes;
    db::Statement indexQuery(lists,
                             QStringLiteral("SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? "
                                            "AND sql IS NOT NULL"));
    indexQuery.bind(1, table);
    while (indexQuery.next())
        indexes << indexQuery.text(0);
    if (indexQuery.hasError())
        return false;

    QString old = QStringLiteral("%1 before widening").arg(table);
    for (int n = 2; TableExists(lists, old); ++n)
        old = QStringLiteral("%1 before widening %2").arg(table).arg(n);
    const QString t = db::quoteIdent(table);
    const QString o = db::quoteIdent(old);
    if (!db::execute(lists, QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(t, o)))
        return false;
    const QVariant sequence =
        TableExists(lists, QStringLiteral("sqlite_sequence"))
            ? db::scalar(lists, QStringLiteral("SELECT seq FROM sqlite_sequence WHERE name = ?"), {old})
            : QVariant();
    if (!db::execute(lists, widened) ||
        !db::execute(lists, QStringLiteral("INSERT INTO %1 SELECT * FROM %2").arg(t, o)))
        return false;
    if (!sequence.isNull() &&
        !db::execute(
            lists, QStringLiteral("UPDATE sqlite_sequence SET seq = MAX(seq, ?) WHERE name = ?"), {sequence, table}))
        return false;
    if (!db::execute(lists, QStringLiteral("DROP TABLE %1").arg(o)))
        return false;
    for (const QString& index : indexes) {
        if (!db::execute(lists, index))
            return false;
    }
    return txn.commit(&error);
}

// Step 2: every table of the lists database that the rule names gets the later list columns
// ("Title" as TEXT(10), as earlier versions added it) and the wider phone and fax columns.
bool bringListsToLayout(db::Connection& lists)
{
    QString error;
    const QStringList tables = ListTables(lists, ListRule::SchemaUpgrade, &error);
    if (!error.isEmpty())
        return false;
    for (const QString& table : tables) {
        for (const char* name :
             {"Text1", "Text2", "Text3", "Numeric1", "Numeric2", "Numeric3", "Title", "Occupation", "Currency"}) {
            schema::Column column = *std::find_if(schema::listColumns().begin(),
                                                  schema::listColumns().end(),
                                                  [&](const schema::Column& c) { return qstrcmp(c.name, name) == 0; });
            if (qstrcmp(name, "Title") == 0)
                column.type = "TEXT(10) COLLATE NOCASE";
            ignored(lists, schema::addColumnSql(table, column));
        }
        (void)widenTextColumn(lists, table, QStringLiteral("PhoneNumber"), 30);
        (void)widenTextColumn(lists, table, QStringLiteral("FaxNumber"), 30);
    }
    return true;
}

} // namespace

qint64 InstallationNumber(const QDateTime& when)
{
    const QDateTime local = when.toLocalTime();
    const double day =
        double(QDate(1899, 12, 30).daysTo(local.date())) + double(local.time().msecsSinceStartOfDay()) / 86400000.0;
    // nearbyint rounds half to even in the default rounding mode.
    return qint64(std::nearbyint((day - 38000.0) * 100000.0));
}

namespace {

// The version the file was last brought to (Null reads as 0); nullopt when it cannot be read.
std::optional<double> storedVersion(db::Connection& master)
{
    const std::optional<core::Configuration> row = core::Configuration::read(master, nullptr);
    const QString column = core::column::databaseVersion;
    if (!row || !row->has(column))
        return std::nullopt;
    return row->isNull(column) ? 0.0 : row->value(column).toDouble();
}

// Gives the installation its number once; a row that cannot be read or written keeps what it has.
void numberInstallation(db::Connection& master, const QDateTime& now)
{
    const std::optional<core::Configuration> row = core::Configuration::read(master, nullptr);
    if (!row || !row->has(core::column::installationNumber) || row->number(core::column::installationNumber) != 0)
        return;
    core::writeConfiguration(master, {{core::column::installationNumber, InstallationNumber(now)}}, nullptr);
}

} // namespace

bool UpdateDatabase(db::Connection& master, db::Connection& lists, const Feedback& feedback, const QDateTime& now)
{
    auto guardedFailure = [&] {
        feedback.traceLine(QStringLiteral("Error updating database"), true);
        return false;
    };

    addMasterColumns(master, 1);
    if (!bringListsToLayout(lists))
        return guardedFailure();
    addMasterColumns(master, 3);
    createMissingTable(lists, schema::listManagementTable);
    addMasterColumns(master, 5);

    // Files older than version 3 kept schedules in a form that no longer holds.
    const std::optional<double> stored = storedVersion(master);
    if (!stored)
        return guardedFailure();
    if (*stored == 0.0 || *stored < 3000.0) {
        if (!db::execute(master,
                         QStringLiteral("UPDATE tblCampaigns SET EnableSchedule = 0, StartTime = '', StartDate = ''")))
            return guardedFailure();
        feedback.showMessage(QStringLiteral("Schedules"),
                             QStringLiteral("Upgrading database files to version 3.  Scheduled campaigns will "
                                            "need to be reset."),
                             MessageIcon::Information);
    }

    addMasterColumns(master, 7);
    if (!TableExists(lists, QString::fromUtf8(schema::globalBouncesTable)))
        CreateNewList(lists, QString::fromUtf8(schema::globalBouncesTable), feedback);
    addMasterColumns(master, 9);

    if (!core::writeConfiguration(master, {{core::column::databaseVersion, schema::databaseVersion()}}, nullptr))
        return guardedFailure();

    addMasterColumns(master, 11);
    numberInstallation(master, now);
    addMasterColumns(master, 12);

    createMissingTable(master, schema::globalFiltersTable);
    addMasterColumns(master, 13);
    createMissingTable(master, schema::multipleListsTable);
    addMasterColumns(master, 14);

    // Every text column of SQLite keeps empty text as it is: nothing to open up.
    return true;
}

} // namespace data
