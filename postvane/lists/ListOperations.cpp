/*
 * Carries out the list panel's whole-table work on the lists and master SQLite connections:
 * copying a list table with its rows and AUTOINCREMENT counter, appending one list to another,
 * renaming and dropping list tables, and finding which campaigns name a list. copyList and
 * appendList both count the source's rows first, open a transaction and hand the row copying to
 * copyRows. copyRows moves rows in ID chunks and reports progress between chunks, so a stop from
 * the Progress callback ends the work inside that transaction. Each connection has its own
 * transaction, so renameList undoes its table rename by hand when the campaign rows cannot be
 * changed.
 */
#include "postvane/lists/ListOperations.h"

#include "common/core/NameList.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/CampaignCommands.h"

#include <limits>

namespace lists {

namespace {

// Rows copied between two progress reports (and between two chances to stop).
constexpr qint64 chunkRows = 50000;

// Stores the text only when the caller gave a place for it, and returns false. A bool function can
// then end with return fail(...), and an optional one can call it before returning nullopt.
bool fail(QString* error, const QString& text)
{
    if (error)
        *error = text;
    return false;
}

// Each name is quoted as an identifier and joined with bare commas. The same text serves as both
// the INSERT column list and the SELECT list in copyRows.
QString columnList(const QStringList& columns)
{
    QStringList quoted;
    for (const QString& column : columns)
        quoted << db::quoteIdent(column);
    return quoted.join(QLatin1Char(','));
}

// A failure is known by readError being filled, not by the returned value. The count only serves
// as the progress total: copyRows stops when no IDs are left, not after this many rows.
std::optional<qint64> rowCount(db::Connection& conn, const QString& table, QString* error)
{
    QString readError;
    const QVariant count =
        db::scalar(conn, QStringLiteral("SELECT COUNT(*) FROM %1").arg(db::quoteIdent(table)), {}, &readError);
    if (!readError.isEmpty()) {
        fail(error, readError);
        return std::nullopt;
    }
    return count.toLongLong();
}

// Copies the named columns of every row of `source` into `target` in ID order, a chunk of IDs at a
// time so progress can be told. Runs inside the caller's transaction.
bool copyRows(db::Connection& conn,
              const QString& source,
              const QString& target,
              const QStringList& columns,
              qint64 total,
              const Progress& progress,
              qint64* copied,
              QString* error)
{
    const QString src = db::quoteIdent(source);
    const QString cols = columnList(columns);
    // Gives the highest ID among the next chunkRows IDs above the bound one, or NULL when none is
    // left. With IDs 1 to 120000 and chunks of 50000 it gives 50000, 100000, 120000 and then NULL,
    // so gaps in the IDs never make a chunk smaller than chunkRows.
    db::Statement boundary(
        conn, QStringLiteral("SELECT MAX(ID) FROM (SELECT ID FROM %1 WHERE ID > ? ORDER BY ID LIMIT ?)").arg(src));
    // Copies the half-open range (last, upTo], so each row falls in exactly one chunk. Both
    // statements are prepared once and are only reset and rebound for each chunk.
    db::Statement insert(conn,
                         QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3 WHERE ID > ? AND ID <= ? ORDER BY ID")
                             .arg(db::quoteIdent(target), cols, src));
    if (!boundary.isValid())
        return fail(error, boundary.error());
    if (!insert.isValid())
        return fail(error, insert.error());
    // Starting below every possible ID makes the first chunk begin at the lowest ID, negative ones
    // included.
    qint64 last = std::numeric_limits<qint64>::min();
    *copied = 0;
    // The first report comes before any row is copied, so a stop asked for at once ends the work
    // before the first chunk.
    if (!report(progress, 0, total))
        return fail(error, QString::fromLatin1(stoppedText));
    for (;;) {
        boundary.reset();
        boundary.bind(1, last).bind(2, chunkRows);
        if (!boundary.next())
            return fail(error, boundary.error());
        // An empty range means every row has been copied.
        if (boundary.isNull(0))
            return true;
        const qint64 upTo = boundary.integer(0);
        insert.reset();
        insert.bind(1, last).bind(2, upTo);
        // A failed insert leaves its reason in error through run(). The count then adds the rows
        // that this insert wrote, as the connection's changes() reports them.
        if (!insert.run(error))
            return false;
        *copied += conn.changes();
        // Moving last to the boundary makes the next boundary query start after the rows just
        // copied.
        last = upTo;
        // A stop returns false, so the caller does not commit its transaction.
        if (!report(progress, *copied, total))
            return fail(error, QString::fromLatin1(stoppedText));
    }
}

} // namespace

std::optional<std::vector<CampaignUse>> campaignsUsingList(db::Connection& master, const QString& list, QString* error)
{
    db::Statement query(master,
                        QStringLiteral("SELECT CampaignID, CampaignName FROM tblCampaigns "
                                       "WHERE ListName = ?1 COLLATE NOCASE OR CampaignID IN "
                                       "(SELECT CampaignID FROM tblMultipleLists WHERE ListName = ?1 COLLATE NOCASE) "
                                       "ORDER BY CampaignID"));
    // Both ?1 places in the query take this one bound value.
    query.bind(1, list);
    std::vector<CampaignUse> found;
    while (query.next())
        found.push_back({query.integer(0), query.text(1)});
    // next() turns false both at the end of the rows and on an error. hasError() tells the two
    // apart, so a partial result is never returned as complete.
    if (query.hasError()) {
        fail(error, query.error());
        return std::nullopt;
    }
    return found;
}

std::optional<std::vector<CampaignUse>>
runningCampaignsUsingList(db::Connection& master, const QString& dataPath, const QString& list, QString* error)
{
    // On a read error the reason is already in error.
    auto campaigns = campaignsUsingList(master, list, error);
    if (!campaigns)
        return std::nullopt;
    std::vector<CampaignUse> running;
    for (CampaignUse& use : *campaigns) {
        // A campaign counts as running while its sender holds the title lock under dataPath. Each
        // match is moved out of the local vector, which is dropped on return.
        if (proc::isTitleHeld(dataPath, campaigns::senderWindowTitle(use.campaignId)))
            running.push_back(std::move(use));
    }
    return running;
}

QString campaignNames(const std::vector<CampaignUse>& campaigns)
{
    QStringList names;
    for (const CampaignUse& use : campaigns)
        names << use.name;
    return namesInText(names);
}

QString listInUseText(const QString& list, const QString& doing, const std::vector<CampaignUse>& running)
{
    return QStringLiteral("The list \"%1\" cannot be %2 while the campaign %3 that uses it is running. "
                          "Try again when the campaign has finished.")
        .arg(list, doing, campaignNames(running));
}

bool copyList(db::Connection& lists, const QString& from, const QString& to, const Progress& progress, QString* error)
{
    const QStringList sourceColumns = lists.columns(from);
    // No columns means there is no such table.
    if (sourceColumns.isEmpty())
        return fail(error, QStringLiteral("The list \"%1\" does not exist.").arg(from));
    // The new table has the list layout; a source made before a column existed gives it its default.
    QStringList columns;
    // The loop runs over the schema's names, not the source's. Any extra column of the source is
    // therefore left out, and both column lists use the schema's spelling.
    for (const QString& column : schema::listColumnNames()) {
        if (sourceColumns.contains(column, Qt::CaseInsensitive))
            columns << column;
    }
    // Counted before the transaction begins; only the progress total uses it.
    const std::optional<qint64> total = rowCount(lists, from, error);
    if (!total)
        return false;

    db::Transaction txn(lists);
    if (!txn.isActive())
        return fail(error, txn.error());
    // The first entry of createListTableSql makes the table and its second makes the index; they
    // run at two different points below.
    const QStringList create = schema::createListTableSql(to);
    if (!db::execute(lists, create.at(0), {}, error))
        return false;
    qint64 copied = 0;
    if (!copyRows(lists, from, to, columns, *total, progress, &copied, error))
        return false;
    // The index is built once over the copied rows, which is quicker than keeping it up per row.
    if (!db::execute(lists, create.at(1), {}, error))
        return false;
    // The counter goes on where the source's stood, so an ID deleted from the source is never
    // handed out again in the copy either (IDs are in unsubscribe links).
    if (!db::execute(lists, QStringLiteral("DELETE FROM sqlite_sequence WHERE name = ?"), {to}, error))
        return false;
    // The counter becomes the larger of the source's counter, found in any letter case, and the
    // highest copied ID. For example, a source counter of 500 with rows 481 to 500 deleted gives
    // 500, so the next ID is 501. The row the inserts made for the new table was deleted just
    // above, so this row is its only one. When the source has no counter row and no rows, s is
    // NULL and nothing is inserted.
    if (!db::execute(lists,
                     QStringLiteral("INSERT INTO sqlite_sequence (name, seq) SELECT ?, s FROM (SELECT MAX(seq) AS s "
                                    "FROM (SELECT seq FROM sqlite_sequence WHERE name = ? COLLATE NOCASE "
                                    "UNION ALL SELECT MAX(ID) FROM %1)) WHERE s IS NOT NULL")
                         .arg(db::quoteIdent(to)),
                     {to, from},
                     error))
        return false;
    // Nothing of the copy is committed before this point.
    return txn.commit(error);
}

bool renameList(db::Connection& lists, db::Connection& master, const QString& from, const QString& to, QString* error)
{
    // The lists database changes first. The master transaction below can then be undone only by
    // renaming the table back.
    if (!schema::renameListTable(lists, from, to, error))
        return false;
    QString masterError;
    {
        // Each step runs only when the one before it succeeded, and the first failure leaves its
        // reason in masterError. The block ends the Transaction object before the table is renamed
        // back.
        db::Transaction txn(master);
        const bool done =
            txn.isActive() &&
            db::execute(master,
                        QStringLiteral("UPDATE tblCampaigns SET ListName = ? WHERE ListName = ? COLLATE NOCASE"),
                        {to, from},
                        &masterError) &&
            db::execute(master,
                        QStringLiteral("UPDATE tblMultipleLists SET ListName = ? WHERE ListName = ? COLLATE NOCASE"),
                        {to, from},
                        &masterError) &&
            txn.commit(&masterError);
        if (done)
            return true;
        // When the transaction never became active, no step wrote a reason, so the transaction's
        // own error is taken.
        if (masterError.isEmpty())
            masterError = txn.error();
    }
    QString undoError;
    // Renaming back restores the state from before the call. If that fails too, the table keeps
    // the new name while the campaigns still name the old one, and the message gives both reasons.
    if (!schema::renameListTable(lists, to, from, &undoError))
        return fail(error,
                    QStringLiteral("The campaigns could not be changed (%1), and the list keeps its new name: %2")
                        .arg(masterError, undoError));
    return fail(error,
                QStringLiteral("The campaigns could not be changed, so the list keeps its name: ") + masterError);
}

bool dropList(db::Connection& lists, const QString& list, QString* error)
{
    // The name goes in as a quoted identifier, since SQLite cannot bind a table name as a
    // parameter.
    return db::execute(lists, QStringLiteral("DROP TABLE %1").arg(db::quoteIdent(list)), {}, error);
}

bool deleteList(db::Connection& lists, db::Connection& master, const QString& list, QString* error)
{
    // The table goes first; when dropping fails, the master rows are left as they were.
    if (!dropList(lists, list, error))
        return false;
    QString masterError;
    // A failure here cannot be undone, because the table is already dropped, so it is reported as
    // a partial deletion.
    if (!db::execute(master,
                     QStringLiteral("DELETE FROM tblMultipleLists WHERE ListName = ? COLLATE NOCASE"),
                     {list},
                     &masterError))
        return fail(error, QStringLiteral("The list was deleted, but campaigns still name it: ") + masterError);
    return true;
}

std::optional<qint64> appendList(
    db::Connection& lists, const QString& source, const QString& target, const Progress& progress, QString* error)
{
    // The source's own column names are used, so the target must have each of them. A missing one
    // makes the insert fail to prepare, and that error is returned.
    QStringList columns = lists.columns(source);
    if (columns.isEmpty()) {
        fail(error, QStringLiteral("The list \"%1\" does not exist.").arg(source));
        return std::nullopt;
    }
    if (!lists.tableExists(target)) {
        fail(error, QStringLiteral("The list \"%1\" does not exist.").arg(target));
        return std::nullopt;
    }
    // With ID left out, source IDs that already exist in the target cannot clash with its rows.
    columns.removeIf(
        [](const QString& column) { return column.compare(QLatin1String("ID"), Qt::CaseInsensitive) == 0; });
    const std::optional<qint64> total = rowCount(lists, source, error);
    if (!total)
        return std::nullopt;
    db::Transaction txn(lists);
    if (!txn.isActive()) {
        fail(error, txn.error());
        return std::nullopt;
    }
    qint64 copied = 0;
    // The commit is tried only after every chunk has been copied. The returned count is the sum of
    // the rows each chunk's insert wrote.
    if (!copyRows(lists, source, target, columns, *total, progress, &copied, error) || !txn.commit(error))
        return std::nullopt;
    return copied;
}

} // namespace lists
