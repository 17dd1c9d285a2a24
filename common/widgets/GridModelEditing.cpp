/*
 * Cell edits gather in a pending record for one row: setData copies that row's stored values once,
 * marks the edited columns dirty, and stores the previous row first when editing moves to another
 * one. storePendingEdit writes only the dirty columns, as an UPDATE by key for a record row or an
 * INSERT for the new-row line. An INSERT also appends the new key to the order table, unless the
 * order is the key order itself. deleteRows turns rows into order positions, deletes them in one
 * transaction and then rebuilds the order, because later positions shift.
 */
#include "common/widgets/GridModel.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <algorithm>

// Editing by record: the pending record, storing it (UPDATE or INSERT) and deleting rows.

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // An edit starts on a row of the full order.
    finishOrdering();
    const int row = index.row();
    // Moving to another row stores the previous record first; if that store fails or is refused,
    // this edit is rejected too.
    if (m_pendingRow >= 0 && m_pendingRow != row && !storePendingEdit())
        return false;
    const QVariant old = data(index, Qt::EditRole);
    // An editor closed without a change stores nothing and asks no rule.
    if (grid::displayText(old) == grid::displayText(value))
        return true;
    // The cellChanging hook may rewrite accepted, and the rewritten value is what goes into the
    // pending record.
    QVariant accepted = value;
    if (m_hooks.cellChanging && !m_hooks.cellChanging(index.column(), old, accepted))
        return false;
    // On the first edit of a row, every field is copied from storage (nulls for the new-row line),
    // so that only the dirty flags decide what is written later.
    if (m_pendingRow != row) {
        m_pendingRow = row;
        m_pendingValues.clear();
        for (int c = 0; c < m_source.fields.size(); ++c)
            m_pendingValues << (isNewRow(row) ? QVariant() : storedValue(row, c));
        m_pendingDirty.assign(size_t(m_source.fields.size()), false);
    }
    m_pendingValues[index.column()] = accepted;
    m_pendingDirty[size_t(index.column())] = true;
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

void GridModel::discardPendingEdit()
{
    if (m_pendingRow < 0)
        return;
    const int row = m_pendingRow;
    m_pendingRow = -1;
    m_pendingValues.clear();
    m_pendingDirty.clear();
    // A reload or delete may have shrunk the model, so the row's index could be past the end; no
    // signal is sent then.
    if (row < rowCount()) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
    }
}

bool GridModel::storePendingEdit(QString* error)
{
    if (m_pendingRow < 0)
        return true;
    // Cleared so that a refused store leaves an empty error, which tells it apart from a database
    // failure.
    if (error)
        error->clear();
    const int row = m_pendingRow;
    const Place where = place(row);
    QStringList columns;
    QVariantList values;
    for (int c = 0; c < m_source.fields.size(); ++c) {
        if (m_pendingDirty[size_t(c)]) {
            columns << db::quoteIdent(m_source.fields.at(c));
            values << m_pendingValues.at(c);
        }
    }
    // With nothing dirty there is nothing to write, and the recordStoring hook is not asked.
    if (columns.isEmpty()) {
        discardPendingEdit();
        return true;
    }
    if (m_hooks.recordStoring && !m_hooks.recordStoring()) {
        discardPendingEdit();
        return false;
    }
    // If the row is no longer a record or the new-row line, for example after the grouping
    // changed, the edit is dropped without an error.
    if (where.kind != Place::Record && where.kind != Place::NewRow) {
        discardPendingEdit();
        return true;
    }
    const bool stored = where.kind == Place::Record ? updateRecord(row, where.position, columns, values, error)
                                                    : insertRecord(columns, values, error);
    // On a database failure the pending values stay, so the store can be tried again; recordStored
    // runs only after success.
    if (!stored)
        return false;
    if (m_hooks.recordStored)
        m_hooks.recordStored();
    return true;
}

bool GridModel::updateRecord(int row, int position, const QStringList& columns, QVariantList values, QString* error)
{
    const std::optional<qint64> id = key(row);
    if (!id) {
        grid::setError(error, QStringLiteral("The record no longer exists."));
        return false;
    }
    QStringList assignments;
    for (const QString& column : columns)
        assignments << column + QStringLiteral(" = ?");
    // The key is bound last, to match the final placeholder in the WHERE clause.
    values << *id;
    if (!db::execute(*m_source.conn,
                     QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                         .arg(m_source.table, assignments.join(QStringLiteral(", ")), m_source.keyColumn()),
                     values,
                     error))
        return false;
    // Only the page holding this position is read again; for example, with a page size of 100,
    // position 250 drops page 2.
    m_cache.dropPage((position - 1) / pageSize);
    dropPendingValues();
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

bool GridModel::insertRecord(const QStringList& columns, const QVariantList& values, QString* error)
{
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    // The transaction covers the INSERT and, when the order lives on the same connection, the new
    // row of the order table as well.
    db::Transaction txn(*m_source.conn);
    if (!db::execute(*m_source.conn,
                     QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(m_source.table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                     values,
                     error))
        return false;
    const qint64 id = m_source.conn->lastInsertId();
    const auto order = [&] {
        // An identity order is the key order itself and needs no entry; otherwise the new key
        // takes position count+1, the end of the order.
        return m_order.identity ||
               db::execute(
                   orderConn(),
                   QStringLiteral("INSERT INTO temp.%1 (pos, k) VALUES (?, ?)").arg(db::quoteIdent(m_order.table)),
                   {m_order.count + 1, id},
                   error);
    };
    // An order on its own connection is outside the transaction: it follows the commit.
    if (m_orderDb ? !txn.commit(error) || !order() : !order() || !txn.commit(error))
        return false;
    dropPendingValues();
    // count is the old record count, so the new record takes row count, where the new-row line
    // was. For example, with 10 records the new-row line moves from row 10 to row 11.
    const int count = m_order.count;
    beginInsertRows({}, count, count);
    // The last page grows: what was known of its keys no longer bounds its neighbours.
    m_cache.dropBoundsFrom(qMax(0, count - 1) / pageSize);
    m_order.count = count + 1;
    // The new position count+1 lies on page count/pageSize, and that page is read again.
    m_cache.dropPage(count / pageSize);
    endInsertRows();
    // Row count+1 is now the new-row line, shown empty again.
    emit dataChanged(index(count + 1, 0), index(count + 1, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, count, count + 1);
    return true;
}

int GridModel::deleteRows(const std::vector<int>& rows, QString* error)
{
    // Without a connection, or when the model is read-only, nothing is deleted and the result is
    // 0, not -1.
    if (!m_source.conn || !m_editable)
        return 0;
    // Rows must map to positions of the full order, so the background order is finished first.
    finishOrdering();
    std::vector<int> positions;
    positions.reserve(rows.size());
    for (const int row : rows) {
        const Place where = place(row);
        if (where.kind == Place::Record)
            positions.push_back(where.position);
    }
    if (positions.empty())
        return 0;
    // Sorting and removing duplicates makes a row listed twice count once and lets deletePositions
    // merge runs.
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    // The pending record is dropped, not stored, because its row may be deleted or move.
    discardPendingEdit();
    // Forgetting the counted source makes buildOrder count the rows again.
    m_countedSource.clear();

    // An order on its own connection gives its keys there; they are deleted here.
    std::vector<qint64> keys;
    if (m_orderDb && !keysAt(positions, &keys, error))
        return -1;
    int deleted = 0;
    {
        db::Transaction txn(*m_source.conn);
        // A transaction that failed to begin reports its own error.
        if (!txn.isActive()) {
            grid::setError(error, txn.error());
            return -1;
        }
        const bool removed =
            m_orderDb ? deleteKeys(keys, &deleted, error) : deletePositions(positions, &deleted, error);
        if (!removed || !txn.commit(error))
            return -1;
    }
    // Positions after the deleted ones move up: read the order anew.
    if (!buildOrder(error))
        return -1;
    return deleted;
}

bool GridModel::deleteKeys(const std::vector<qint64>& keys, int* deleted, QString* error)
{
    // Keys go in batches of 500 placeholders, which keeps the parameter list of each statement
    // bounded.
    constexpr size_t chunk = 500;
    for (size_t from = 0; from < keys.size(); from += chunk) {
        QStringList marks;
        QVariantList values;
        for (size_t i = from; i < qMin(keys.size(), from + chunk); ++i) {
            marks << QStringLiteral("?");
            values << keys[i];
        }
        if (!db::execute(*m_source.conn,
                         QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)")
                             .arg(m_source.table, m_source.keyColumn(), marks.join(QLatin1Char(','))),
                         values,
                         error))
            return false;
        *deleted += m_source.conn->changes();
    }
    return true;
}

bool GridModel::deletePositions(const std::vector<int>& positions, int* deleted, QString* error)
{
    // Positions a to b: from the order table, or (unsorted) the a-th to b-th key in key order.
    const QString keyColumn = m_source.keyColumn();
    // ?1 and ?2 are the first and last positions of a range; in key order, LIMIT and OFFSET select
    // them, so range 3..5 gives LIMIT 3 OFFSET 2.
    db::Statement remove(
        *m_source.conn,
        m_order.identity
            ? QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT %3%4 ORDER BY %3 LIMIT ?2 - ?1 + 1 OFFSET ?1 - 1)")
                  .arg(m_source.table, keyColumn, m_source.key, m_source.where({}))
            : QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT k FROM temp.%3 WHERE pos BETWEEN ?1 AND ?2)")
                  .arg(m_source.table, keyColumn, db::quoteIdent(m_order.table)));
    std::vector<std::pair<int, int>> ranges;
    // Consecutive positions merge into runs: 2, 3, 4, 7 gives the ranges (2,4) and (7,7).
    for (size_t i = 0; i < positions.size();) {
        size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        ranges.emplace_back(positions[i], positions[j]);
        i = j + 1;
    }
    // Last range first, so the positions of the earlier ones stay where they were.
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
        // The statement is reset before rebinding so that it can run again for the next range.
        remove.reset();
        remove.bind(1, range->first).bind(2, range->second);
        if (!remove.run(error))
            return false;
        *deleted += m_source.conn->changes();
    }
    return true;
}

bool GridModel::keysAt(const std::vector<int>& positions, std::vector<qint64>* keys, QString* error) const
{
    db::Statement read(orderConn(),
                       QStringLiteral("SELECT k FROM temp.%1 WHERE pos = ?").arg(db::quoteIdent(m_order.table)));
    for (const int position : positions) {
        read.reset();
        read.bind(1, position);
        // A position with no row or with a null key is skipped, so fewer keys than positions can
        // come back.
        if (read.next() && !read.isNull(0))
            keys->push_back(read.integer(0));
        if (read.hasError()) {
            grid::setError(error, read.error());
            return false;
        }
    }
    return true;
}
