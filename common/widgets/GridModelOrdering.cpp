#include "common/widgets/GridModel.h"
#include "common/widgets/GridOrder.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

// Sorting and grouping: the order is planned, shown in part at once and, for a long list, built
// in the background and put in place when done.

namespace {

// Lists at least this long are sorted and grouped in the background; shorter ones order at once.
constexpr int backgroundRows = 20000;

} // namespace

bool GridModel::buildOrder(QString* error)
{
    cancelOrdering();
    db::Connection& conn = *m_source.conn;
    const int serial = ++m_serial;
    if (!isGrouped() && m_sortColumn < 0) {
        // Unsorted: positions follow the key, so no order table is needed and a list of any
        // size opens at the cost of counting it.
        int rows = 0;
        if (!countRows(&rows, error))
            return false;
        adoptOrder(grid::Order{nullptr, QString(), QString(), true, rows, 0});
        m_countedSource = m_source.from();
        return true;
    }
    grid::OrderPlan plan = grid::planOrder(m_source, serial, m_sortColumn, m_sortOrder, m_groupColumn, m_groupOrder);

    // A long table on a database file is ordered in the background; the rest here.
    const QString path = conn.path();
    if (!m_fromQuery && !path.isEmpty() && path != QLatin1String(":memory:")) {
        int rows = m_order.count;
        if (m_countedSource != m_source.from() && !countRows(&rows, error))
            return false;
        if (rows >= backgroundRows)
            return startOrdering(std::move(plan), rows, error);
    }
    grid::Order order;
    order.table = plan.order;
    order.groups = plan.groups;
    if (!grid::buildOrderTables(conn, plan, &order.count, &order.groupCount, error))
        return false;
    adoptOrder(order);
    m_countedSource = m_source.from();
    return true;
}

bool GridModel::countRows(int* rows, QString* error) const
{
    QString why;
    const QVariant counted = db::scalar(*m_source.conn, QStringLiteral("SELECT count(*)") + m_source.from(), {}, &why);
    if (counted.isNull()) {
        grid::setError(error, why);
        return false;
    }
    *rows = counted.toInt();
    return true;
}

bool GridModel::startOrdering(grid::OrderPlan plan, int rows, QString* error)
{
    // The first rows come from the grid's connection before the worker starts.
    std::vector<grid::Page> pages;
    std::vector<grid::Group> groups;
    const bool previewed = isGrouped() ? grid::previewGroups(m_source, plan, &groups, &rows, error)
                                       : grid::previewRows(m_source, plan, &pages, error);
    if (!previewed)
        return false;

    beginResetModel();
    dropOrderTables();
    m_order = grid::Order{nullptr, QString(), QString(), false, rows, int(groups.size())};
    m_open.clear();
    dropPendingValues();
    m_cache.clear();
    m_cache.setPreview(std::move(pages), std::move(groups));
    m_job = std::make_unique<grid::OrderJob>(m_source.conn->path(), std::move(plan), [this] {
        QMetaObject::invokeMethod(
            this, [this] { adoptOrdering(); }, Qt::QueuedConnection);
    });
    endResetModel();
    return true;
}

void GridModel::cancelOrdering()
{
    if (!m_job)
        return;
    m_job->cancel();
    m_job->wait();
    m_job.reset();
    m_cache.clearPreview();
}

void GridModel::finishOrdering()
{
    if (!m_job)
        return;
    m_job->wait();
    adoptOrdering();
}

void GridModel::adoptOrdering()
{
    if (!m_job || !m_job->isDone())
        return;
    m_job->wait();
    const std::unique_ptr<grid::OrderJob> job = std::move(m_job);
    m_cache.clearPreview();
    const grid::OrderPlan& plan = job->plan();
    grid::Order order;
    order.table = plan.order;
    order.groups = plan.groups;
    if (!job->ok()) {
        // The worker could not order (its own connection failed): order here as a short list does.
        QString why;
        if (grid::buildOrderTables(*m_source.conn, plan, &order.count, &order.groupCount, &why))
            adoptOrder(order);
        else
            qWarning("The grid cannot order its rows: %s", qPrintable(why.isEmpty() ? job->error() : why));
        emit orderCompleted();
        return;
    }
    order.count = job->count();
    order.groupCount = job->groupCount();
    // Same rows and groups as shown: the rows past the first ones fill in where they stand.
    if (order.count == m_order.count && order.groupCount == m_order.groupCount) {
        dropOrderTables();
        m_orderDb = job->takeConnection();
        order.own = m_orderDb.get();
        m_order = order;
        m_cache.clear();
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    } else {
        adoptOrder(order, job->takeConnection());
    }
    m_countedSource = m_source.from();
    emit orderCompleted();
}

void GridModel::dropOrderTables()
{
    if (m_orderDb) {
        // Its temporary tables go with it.
        m_order.own = nullptr;
        m_orderDb.reset();
        return;
    }
    if (!m_source.conn || !m_source.conn->isOpen())
        return;
    for (const QString& table : {m_order.table, m_order.groups}) {
        if (!table.isEmpty())
            (void)db::execute(*m_source.conn,
                              QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(table)));
    }
}

// Swaps in a freshly built order (none: rows in key order) and drops the one it replaces.
void GridModel::adoptOrder(grid::Order order, std::unique_ptr<db::Connection> orderDb)
{
    beginResetModel();
    dropOrderTables();
    m_orderDb = std::move(orderDb);
    order.own = m_orderDb.get();
    order.identity = order.table.isEmpty();
    m_order = order;
    m_open.clear();
    dropPendingValues();
    m_cache.clear();
    endResetModel();
}

void GridModel::dropPendingValues()
{
    m_pendingRow = -1;
    m_pendingValues.clear();
    m_pendingDirty.clear();
}

bool GridModel::setOrdering(
    int sortColumn, Qt::SortOrder sortOrder, int groupColumn, Qt::SortOrder groupOrder, QString* error)
{
    if (!m_source.fields.isEmpty() && sortColumn >= m_source.fields.size())
        sortColumn = -1;
    if (!m_source.fields.isEmpty() && groupColumn >= m_source.fields.size())
        groupColumn = -1;
    const int oldSort = m_sortColumn;
    const Qt::SortOrder oldSortOrder = m_sortOrder;
    const int oldGroup = m_groupColumn;
    const Qt::SortOrder oldGroupOrder = m_groupOrder;
    m_sortColumn = qMax(-1, sortColumn);
    m_sortOrder = sortOrder;
    m_groupColumn = qMax(-1, groupColumn);
    m_groupOrder = groupOrder;
    if (!m_source.conn)
        return true;
    if (!buildOrder(error)) {
        m_sortColumn = oldSort;
        m_sortOrder = oldSortOrder;
        m_groupColumn = oldGroup;
        m_groupOrder = oldGroupOrder;
        return false;
    }
    return true;
}

void GridModel::sort(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    if (hasPendingEdit() && !storePendingEdit())
        return;
    (void)setOrdering(column, order, m_groupColumn, m_groupOrder);
}
