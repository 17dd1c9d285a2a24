/*
 * Builds the SQL for a list's bounced or unsubscribed rows and counts them. It deletes them either
 * all at once within the filter or by ID, each time optionally writing the rows to a delimited
 * file first. Every delete path runs in one transaction that commits only after the export file
 * has committed, so an error before that returns without committing.
 */
#include "postvane/lists/PurgeList.h"

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

namespace lists {

namespace {

// purgeSelected reports after every 10000 IDs: 25000 IDs report at 10000 and 20000, then at 25000
// once the commit is done.
constexpr qint64 reportEveryRows = 10000;

bool setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Both, and any value outside the enum, fall out of the switch to the condition that matches
// either mark.
QString kindCondition(PurgeKind kind)
{
    switch (kind) {
    case PurgeKind::Unsubscribes:
        return QStringLiteral("(UnsubscribeDate IS NOT NULL)");
    case PurgeKind::Bounces:
        return QStringLiteral("(BounceDate IS NOT NULL)");
    case PurgeKind::Both:
        break;
    }
    return QStringLiteral("(UnsubscribeDate IS NOT NULL) OR (BounceDate IS NOT NULL)");
}

QString selectColumns()
{
    QStringList columns;
    for (const QString& column : listWindowColumns())
        columns << db::quoteIdent(column);
    return columns.join(QLatin1Char(','));
}

} // namespace

// The filter is wrapped in parentheses so an OR inside it cannot escape the kind. Filter A OR B
// with Bounces gives (A OR B) AND ((BounceDate IS NOT NULL)). A filter of only spaces counts as
// none.
QString purgeCondition(PurgeKind kind, const QString& filter)
{
    if (filter.trimmed().isEmpty())
        return kindCondition(kind);
    return QStringLiteral("(%1) AND (%2)").arg(filter, kindCondition(kind));
}

QString purgeGridSql(const QString& list, PurgeKind kind, const QString& filter)
{
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3")
        .arg(selectColumns(), db::quoteIdent(list), purgeCondition(kind, filter));
}

bool checkPurgeSql(db::Connection& lists, const QString& list, const QString& filter, QString* error)
{
    // Checked with Both only: the kind adds fixed text, so the filter is the part that varies.
    return db::isReadOnlyQuery(lists, purgeGridSql(list, PurgeKind::Both, filter), error);
}

std::optional<PurgeCounts>
purgeCounts(db::Connection& lists, const QString& list, const QString& filter, QString* error)
{
    if (!checkPurgeSql(lists, list, filter, error))
        return std::nullopt;
    // One pass counts all three.
    db::Statement query(lists,
                        QStringLiteral("SELECT COUNT(BounceDate), COUNT(UnsubscribeDate), COUNT(*) FROM %1 WHERE %2")
                            .arg(db::quoteIdent(list), purgeCondition(PurgeKind::Both, filter)));
    if (!query.next()) {
        setError(error, query.hasError() ? query.error() : QStringLiteral("The list cannot be counted."));
        return std::nullopt;
    }
    // COUNT of a column counts its non-null values, so a row with both dates adds 1 to bounces, 1
    // to unsubscribes and 1 to total. Total can therefore be below their sum.
    return PurgeCounts{query.integer(0), query.integer(1), query.integer(2)};
}

QStringList purgeExportHeader()
{
    QStringList header = listWindowColumns();
    header.last() = QString();
    return header;
}

std::optional<qint64> purgeAll(db::Connection& lists,
                               const QString& list,
                               PurgeKind kind,
                               const QString& filter,
                               const PurgeExport& exportTo,
                               const PurgeOrder& order,
                               const Progress& progress,
                               QString* error)
{
    if (!checkPurgeSql(lists, list, filter, error))
        return std::nullopt;
    const QString where = purgeCondition(kind, filter);
    // A write transaction from the start: no other program changes the list between the export
    // and the delete, so exactly the exported rows go.
    db::Transaction txn(lists);
    if (!txn.isActive()) {
        setError(error, txn.error());
        return std::nullopt;
    }
    if (!exportTo.path.isEmpty()) {
        QString sql = purgeGridSql(list, kind, filter);
        // The order column goes into the SQL text only when it is one of the list window's
        // columns, compared without case; ID breaks ties so the export order is fixed.
        if (listWindowColumns().contains(order.column, Qt::CaseInsensitive))
            sql += QStringLiteral(" ORDER BY %1 %2, ID")
                       .arg(db::quoteIdent(order.column), QLatin1String(order.descending ? "DESC" : "ASC"));
        QString countError;
        // A failed count is not fatal: the empty result converts to 0, which the progress function
        // treats as an unknown total.
        const qint64 total =
            db::scalar(lists,
                       QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(db::quoteIdent(list), where),
                       {},
                       &countError)
                .toLongLong();
        DelimitedFile file(exportTo.path, exportTo.format);
        if (!file.open(error))
            return std::nullopt;
        db::Statement query(lists, sql);
        qint64 written = 0;
        // A failed write or a failed file commit returns before the delete, with the transaction
        // never committed.
        if (!writeRows(file, query, purgeExportHeader(), total, progress, &written, error) || !file.commit(error))
            return std::nullopt;
    }
    if (!db::execute(lists, QStringLiteral("DELETE FROM %1 WHERE %2").arg(db::quoteIdent(list), where), {}, error))
        return std::nullopt;
    // changes() is read straight after the DELETE, before the commit, so it counts only this
    // statement's rows.
    const qint64 deleted = lists.changes();
    if (!txn.commit(error))
        return std::nullopt;
    return deleted;
}

std::optional<qint64> purgeSelected(db::Connection& lists,
                                    const QString& list,
                                    std::span<const qint64> ids,
                                    const PurgeExport& exportTo,
                                    const Progress& progress,
                                    QString* error)
{
    const QString table = db::quoteIdent(list);
    const qint64 total = qint64(ids.size());
    db::Transaction txn(lists);
    if (!txn.isActive()) {
        setError(error, txn.error());
        return std::nullopt;
    }
    db::Statement remove(lists, QStringLiteral("DELETE FROM %1 WHERE ID = ?").arg(table));
    const bool exporting = !exportTo.path.isEmpty();
    DelimitedFile file(exportTo.path, exportTo.format);
    std::optional<db::Statement> read;
    const QStringList columns = exporting ? listWindowColumns() : QStringList();
    ValueFormatter formatter(columns);
    if (exporting) {
        if (!file.open(error))
            return std::nullopt;
        file.writeRow(purgeExportHeader());
        read.emplace(lists, QStringLiteral("SELECT %1 FROM %2 WHERE ID = ?").arg(selectColumns(), table));
    }
    for (const db::Statement* statement : {&remove, read ? &*read : nullptr}) {
        if (statement && !statement->isValid()) {
            setError(error, statement->error());
            return std::nullopt;
        }
    }
    qint64 deleted = 0;
    qint64 done = 0;
    QStringList values;
    // Each ID is read and written before it is deleted, so the file follows the order of ids.
    for (const qint64 id : ids) {
        if (exporting) {
            read->reset();
            read->bind(1, id);
            // An ID no longer in the list gives no row and no error, so it is skipped in the file.
            // Its DELETE then changes 0 rows, so three IDs with one gone return 2.
            if (read->next()) {
                values.clear();
                for (int c = 0; c < columns.size(); ++c)
                    values << formatter.text(read->value(c), c);
                file.writeRow(values);
            } else if (read->hasError()) {
                setError(error, read->error());
                return std::nullopt;
            }
        }
        remove.reset();
        remove.bind(1, id);
        if (!remove.run(error))
            return std::nullopt;
        deleted += lists.changes();
        // A false return stops with the stopped text and returns without committing.
        if (++done % reportEveryRows == 0 && !report(progress, done, total)) {
            setError(error, QString::fromLatin1(stoppedText));
            return std::nullopt;
        }
    }
    // The file is complete before the rows go for good.
    if (exporting && !file.commit(error))
        return std::nullopt;
    if (!txn.commit(error))
        return std::nullopt;
    // The final report comes after the commit; its answer is ignored because nothing is left to
    // undo.
    report(progress, total, total);
    return deleted;
}

} // namespace lists
