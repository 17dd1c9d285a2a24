#include "common/widgets/GridModel.h"

#include "common/widgets/GridOrder.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <algorithm>
#include <atomic>
#include <limits>

namespace {

// Lists at least this long are sorted and grouped in the background; shorter ones order at once.
constexpr int backgroundRows = 20000;
// Find looks this far past its start by walking the order first; beyond that one pass over the
// table is quicker than a lookup per row.
constexpr int nearWindow = 4096;

std::atomic<int> nextModelId{1};

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString likePattern(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

QString displayText(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

} // namespace

GridModel::GridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    m_serial = nextModelId.fetch_add(1) * 100000;
}

// The temporary tables live and die with the grid's connection, which may already be gone here.
GridModel::~GridModel()
{
    cancelOrdering();
}

bool GridModel::load(db::Connection& conn, const QString& sql, QString* error)
{
    const QString copy = QStringLiteral("pv_grid%1_copy").arg(++m_serial);
    if (!db::execute(conn,
                     QStringLiteral("CREATE TEMP TABLE %1 AS SELECT * FROM (%2)").arg(db::quoteIdent(copy), sql),
                     {},
                     error))
        return false;
    QStringList fields;
    {
        db::Statement probe(conn, QStringLiteral("SELECT * FROM temp.%1 LIMIT 0").arg(db::quoteIdent(copy)));
        fields = probe.columnNames();
    }
    const QString sortField = m_sortColumn >= 0 ? m_source.fields.value(m_sortColumn) : QString();
    const QString groupField = m_groupColumn >= 0 ? m_source.fields.value(m_groupColumn) : QString();

    // Keep the old state until the new one stands.
    const grid::Source oldSource = m_source;
    const QString oldCopy = m_copyTable;
    const bool oldEditable = m_editable;
    const bool oldFromQuery = m_fromQuery;
    const QString oldQuery = m_query;
    const int oldSort = m_sortColumn;
    const int oldGroup = m_groupColumn;

    m_source = grid::Source{
        &conn, QStringLiteral("temp.") + db::quoteIdent(copy), QStringLiteral("s.rowid"), QString(), fields};
    m_editable = false;
    m_fromQuery = true;
    m_query = sql;
    m_sortColumn = sortField.isEmpty() ? -1 : fieldColumn(sortField);
    m_groupColumn = groupField.isEmpty() ? -1 : fieldColumn(groupField);
    m_copyTable = copy;
    if (!buildOrder(error)) {
        (void)db::execute(conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(copy)));
        m_source = oldSource;
        m_editable = oldEditable;
        m_fromQuery = oldFromQuery;
        m_query = oldQuery;
        m_sortColumn = oldSort;
        m_groupColumn = oldGroup;
        m_copyTable = oldCopy;
        return false;
    }
    if (!oldCopy.isEmpty() && oldSource.conn)
        (void)db::execute(*oldSource.conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(oldCopy)));
    return true;
}

bool GridModel::bindTable(db::Connection& conn,
                          const QString& table,
                          const QStringList& fields,
                          const QString& keyField,
                          const QString& condition,
                          bool editable,
                          QString* error)
{
    // Keys set before the first bind stand by number; later ones follow their field.
    const bool firstBind = m_source.fields.isEmpty();
    const int keptSort = m_sortColumn < fields.size() ? m_sortColumn : -1;
    const int keptGroup = m_groupColumn < fields.size() ? m_groupColumn : -1;
    const QString sortField = m_sortColumn >= 0 ? m_source.fields.value(m_sortColumn) : QString();
    const QString groupField = m_groupColumn >= 0 ? m_source.fields.value(m_groupColumn) : QString();
    if (m_source.conn && !m_copyTable.isEmpty()) {
        (void)db::execute(*m_source.conn,
                          QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(m_copyTable)));
        m_copyTable.clear();
    }
    m_source.conn = &conn;
    m_source.table = db::quoteIdent(table);
    m_source.key = QStringLiteral("s.") + db::quoteIdent(keyField);
    m_source.condition = condition.trimmed();
    m_source.fields = fields;
    m_editable = editable;
    m_fromQuery = false;
    m_query.clear();
    m_sortColumn = firstBind ? keptSort : sortField.isEmpty() ? -1 : fieldColumn(sortField);
    m_groupColumn = firstBind ? keptGroup : groupField.isEmpty() ? -1 : fieldColumn(groupField);
    if (m_source.key == QStringLiteral("s.\"rowid\""))
        m_source.key = QStringLiteral("s.rowid");
    m_countedSource.clear();
    if (!buildOrder(error)) {
        clear();
        return false;
    }
    return true;
}

bool GridModel::reload(QString* error)
{
    if (!m_source.conn) {
        setError(error, QStringLiteral("The grid has no record source."));
        return false;
    }
    // Rows may have come or gone since they were counted.
    m_countedSource.clear();
    if (m_fromQuery)
        return load(*m_source.conn, m_query, error);
    return buildOrder(error);
}

void GridModel::dropTemporaries()
{
    cancelOrdering();
    dropOrderTables();
    if (m_source.conn && m_source.conn->isOpen() && !m_copyTable.isEmpty())
        (void)db::execute(*m_source.conn,
                          QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(m_copyTable)));
}

void GridModel::clear()
{
    beginResetModel();
    dropTemporaries();
    m_order = grid::Order();
    m_copyTable.clear();
    m_countedSource.clear();
    m_source.fields.clear();
    m_source.table.clear();
    m_source.conn = nullptr;
    m_open.clear();
    m_sortColumn = -1;
    m_groupColumn = -1;
    m_pendingRow = -1;
    m_cache.clear();
    endResetModel();
}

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
        setError(error, why);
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

int GridModel::fieldColumn(const QString& field) const
{
    for (int c = 0; c < m_source.fields.size(); ++c) {
        if (m_source.fields.at(c).compare(field, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

void GridModel::setCaption(const QString& field, const QString& caption)
{
    const QString key = field.toLower();
    if (m_captions.contains(key) && m_captions.value(key) == caption)
        return;
    m_captions.insert(key, caption);
    const int column = fieldColumn(field);
    if (column >= 0)
        emit headerDataChanged(Qt::Horizontal, column, column);
}

QString GridModel::caption(int column) const
{
    if (column < 0 || column >= m_source.fields.size())
        return {};
    return m_captions.value(m_source.fields.at(column).toLower(), m_source.fields.at(column));
}

void GridModel::setNewRowAllowed(bool allowed)
{
    if (allowed == m_newRowAllowed)
        return;
    beginResetModel();
    m_newRowAllowed = allowed;
    endResetModel();
}

void GridModel::addFormatCondition(const QString& field, const QColor& colour)
{
    m_formats.emplace_back(field, colour);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
}

void GridModel::clearFormatConditions()
{
    m_formats.clear();
}

// ---- rows ----

int GridModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (isGrouped()) {
        int rows = m_order.groupCount;
        for (const auto& [number, group] : m_open)
            rows += group.count;
        return rows;
    }
    return m_order.count + (hasNewRow() ? 1 : 0);
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_source.fields.size());
}

GridModel::Place GridModel::place(int row) const
{
    Place result;
    if (row < 0)
        return result;
    if (!isGrouped()) {
        if (row < m_order.count) {
            result.kind = Place::Record;
            result.position = row + 1;
        } else if (hasNewRow() && row == m_order.count) {
            result.kind = Place::NewRow;
        }
        return result;
    }
    int offset = 0;
    for (const auto& [number, group] : m_open) {
        const int header = number - 1 + offset;
        if (row < header)
            break;
        if (row == header) {
            result.kind = Place::GroupRow;
            result.group = number;
            return result;
        }
        if (row <= header + group.count) {
            result.kind = Place::Record;
            result.group = number;
            result.position = group.start + (row - header) - 1;
            return result;
        }
        offset += group.count;
    }
    const int number = row - offset + 1;
    if (number <= m_order.groupCount) {
        result.kind = Place::GroupRow;
        result.group = number;
    }
    return result;
}

int GridModel::rowOfGroup(int group) const
{
    int row = group - 1;
    for (const auto& [number, open] : m_open) {
        if (number >= group)
            break;
        row += open.count;
    }
    return row;
}

QVariant GridModel::storedValue(int row, int column) const
{
    const Place where = place(row);
    if (where.kind != Place::Record || column < 0 || column >= m_source.fields.size())
        return {};
    const grid::Page* p = page((where.position - 1) / pageSize);
    if (!p)
        return {};
    const QVariantList& values = p->rows[size_t((where.position - 1) % pageSize)];
    return column < values.size() ? values.at(column) : QVariant();
}

QVariant GridModel::rawValue(int row, int column) const
{
    return storedValue(row, column);
}

std::optional<qint64> GridModel::key(int row) const
{
    const Place where = place(row);
    if (where.kind != Place::Record)
        return std::nullopt;
    const grid::Page* p = page((where.position - 1) / pageSize);
    if (!p || p->keys[size_t((where.position - 1) % pageSize)] == 0)
        return std::nullopt;
    return p->keys[size_t((where.position - 1) % pageSize)];
}

bool GridModel::isGroupRow(int row) const
{
    return place(row).kind == Place::GroupRow;
}

bool GridModel::isGroupOpen(int row) const
{
    const Place where = place(row);
    return where.kind == Place::GroupRow && m_open.count(where.group) > 0;
}

void GridModel::setGroupOpen(int row, bool open)
{
    finishOrdering();
    const Place where = place(row);
    if (where.kind != Place::GroupRow || (m_open.count(where.group) > 0) == open)
        return;
    if (open) {
        const grid::Group* info = group(where.group);
        if (!info || info->count <= 0)
            return;
        const grid::Group copy = *info;
        beginInsertRows({}, row + 1, row + copy.count);
        m_open.emplace(where.group, copy);
        endInsertRows();
    } else {
        const int count = m_open.at(where.group).count;
        if (m_pendingRow > row && m_pendingRow <= row + count)
            discardPendingEdit();
        beginRemoveRows({}, row + 1, row + count);
        m_open.erase(where.group);
        endRemoveRows();
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int GridModel::rowOfPosition(int position)
{
    if (!isGrouped())
        return position - 1;
    db::Statement query(orderConn(),
                        QStringLiteral("SELECT gpos, start FROM temp.%1 WHERE start <= ? ORDER BY start DESC LIMIT 1")
                            .arg(db::quoteIdent(m_order.groups)));
    query.bind(1, position);
    if (!query.next())
        return -1;
    const int number = int(query.integer(0));
    const int start = int(query.integer(1));
    const int header = rowOfGroup(number);
    setGroupOpen(header, true);
    return header + (position - start) + 1;
}

// ---- display ----

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Place where = place(index.row());
    switch (where.kind) {
    case Place::None:
        return {};
    case Place::GroupRow: {
        if (role == GroupRowRole)
            return true;
        if (role == GroupOpenRole)
            return m_open.count(where.group) > 0;
        if (role == GroupTextRole || (role == Qt::DisplayRole && index.column() == 0)) {
            const grid::Group* info = group(where.group);
            if (!info)
                return {};
            const QString value = info->value.isNull() ? QStringLiteral("(empty)") : displayText(info->value);
            return QStringLiteral("%1: %2 (%3 %4)")
                .arg(caption(m_groupColumn), value)
                .arg(info->count)
                .arg(info->count == 1 ? QStringLiteral("item") : QStringLiteral("items"));
        }
        return {};
    }
    case Place::NewRow:
    case Place::Record:
        break;
    }
    if (role == GroupRowRole || role == GroupOpenRole)
        return false;
    if (role == NewRowRole)
        return where.kind == Place::NewRow;
    const bool pending = index.row() == m_pendingRow;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const QVariant value =
            pending ? m_pendingValues.value(index.column()) : storedValue(index.row(), index.column());
        return role == Qt::DisplayRole ? QVariant(displayText(value)) : value;
    }
    case Qt::ForegroundRole: {
        if (where.kind != Place::Record || m_formats.empty())
            return {};
        QVariant colour;
        for (const auto& [field, rule] : m_formats) {
            const QVariant value = storedValue(index.row(), fieldColumn(field));
            if (!value.isNull() && !displayText(value).isEmpty())
                colour = rule;
        }
        return colour;
    }
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_source.fields.size())
        return caption(section);
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) {
        if (section == m_pendingRow)
            return QStringLiteral("\u270E");
        if (isNewRow(section))
            return QStringLiteral("*");
        return QString();
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Place where = place(index.row());
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (where.kind == Place::GroupRow)
        return flags;
    flags |= Qt::ItemIsSelectable;
    if (m_editable && !m_fromQuery && (where.kind == Place::Record || where.kind == Place::NewRow) &&
        QStringLiteral("s.") + db::quoteIdent(m_source.fields.value(index.column())) != m_source.key)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// ---- editing ----

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // An edit starts on a row of the full order.
    finishOrdering();
    const int row = index.row();
    if (m_pendingRow >= 0 && m_pendingRow != row && !storePendingEdit())
        return false;
    const QVariant old = data(index, Qt::EditRole);
    // An editor closed without a change stores nothing and asks no rule.
    if (displayText(old) == displayText(value))
        return true;
    QVariant accepted = value;
    if (m_hooks.cellChanging && !m_hooks.cellChanging(index.column(), old, accepted))
        return false;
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
    if (row < rowCount()) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
    }
}

bool GridModel::storePendingEdit(QString* error)
{
    if (m_pendingRow < 0)
        return true;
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
    if (columns.isEmpty()) {
        discardPendingEdit();
        return true;
    }
    if (m_hooks.recordStoring && !m_hooks.recordStoring()) {
        discardPendingEdit();
        return false;
    }
    if (where.kind != Place::Record && where.kind != Place::NewRow) {
        discardPendingEdit();
        return true;
    }
    const bool stored = where.kind == Place::Record ? updateRecord(row, where.position, columns, values, error)
                                                    : insertRecord(columns, values, error);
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
        setError(error, QStringLiteral("The record no longer exists."));
        return false;
    }
    QStringList assignments;
    for (const QString& column : columns)
        assignments << column + QStringLiteral(" = ?");
    values << *id;
    if (!db::execute(*m_source.conn,
                     QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                         .arg(m_source.table, assignments.join(QStringLiteral(", ")), m_source.keyColumn()),
                     values,
                     error))
        return false;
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
    db::Transaction txn(*m_source.conn);
    if (!db::execute(*m_source.conn,
                     QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                         .arg(m_source.table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                     values,
                     error))
        return false;
    const qint64 id = m_source.conn->lastInsertId();
    const auto order = [&] {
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
    const int count = m_order.count;
    beginInsertRows({}, count, count);
    // The last page grows: what was known of its keys no longer bounds its neighbours.
    m_cache.dropBoundsFrom(qMax(0, count - 1) / pageSize);
    m_order.count = count + 1;
    m_cache.dropPage(count / pageSize);
    endInsertRows();
    emit dataChanged(index(count + 1, 0), index(count + 1, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, count, count + 1);
    return true;
}

int GridModel::deleteRows(const std::vector<int>& rows, QString* error)
{
    if (!m_source.conn || !m_editable)
        return 0;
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
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    discardPendingEdit();
    m_countedSource.clear();

    // An order on its own connection gives its keys there; they are deleted here.
    std::vector<qint64> keys;
    if (m_orderDb && !keysAt(positions, &keys, error))
        return -1;
    int deleted = 0;
    {
        db::Transaction txn(*m_source.conn);
        if (!txn.isActive()) {
            setError(error, txn.error());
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
    db::Statement remove(
        *m_source.conn,
        m_order.identity
            ? QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT %3%4 ORDER BY %3 LIMIT ?2 - ?1 + 1 OFFSET ?1 - 1)")
                  .arg(m_source.table, keyColumn, m_source.key, m_source.where({}))
            : QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT k FROM temp.%3 WHERE pos BETWEEN ?1 AND ?2)")
                  .arg(m_source.table, keyColumn, db::quoteIdent(m_order.table)));
    std::vector<std::pair<int, int>> ranges;
    for (size_t i = 0; i < positions.size();) {
        size_t j = i;
        while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
            ++j;
        ranges.emplace_back(positions[i], positions[j]);
        i = j + 1;
    }
    // Last range first, so the positions of the earlier ones stay where they were.
    for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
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
        if (read.next() && !read.isNull(0))
            keys->push_back(read.integer(0));
        if (read.hasError()) {
            setError(error, read.error());
            return false;
        }
    }
    return true;
}

// ---- find ----

int GridModel::find(int column, const QString& text, int fromRow, int direction, QString* error)
{
    finishOrdering();
    if (!m_source.conn || column < 0 || column >= m_source.fields.size() || !m_order.isReady())
        return -1;
    Search search;
    search.forward = direction >= 0;
    search.from = searchStart(fromRow, search.forward);
    search.match =
        QStringLiteral("CAST(s.%1 AS TEXT) LIKE ? ESCAPE '\\'").arg(db::quoteIdent(m_source.fields.at(column)));
    search.pattern = likePattern(text);
    if (m_order.identity)
        return findByKey(search, error);
    const int found = findInOrder(search, error);
    if (found <= 0)
        return found < 0 ? -2 : -1;
    return rowOfPosition(found);
}

// The position a search starts after (or before): 0 (or past the end) for the whole list.
int GridModel::searchStart(int fromRow, bool forward) const
{
    if (fromRow < 0)
        return forward ? 0 : m_order.count + 1;
    const Place where = place(fromRow);
    switch (where.kind) {
    case Place::Record:
        return where.position;
    case Place::GroupRow:
        if (const grid::Group* info = group(where.group))
            return forward ? info->start - 1 : info->start;
        break;
    case Place::NewRow:
        return m_order.count + 1;
    case Place::None:
        break;
    }
    return forward ? 0 : m_order.count + 1;
}

int GridModel::findByKey(const Search& search, QString* error) const
{
    // Unsorted: walk the keys from the start row's key; the position of a hit is its rank.
    const bool forward = search.forward;
    qint64 fromKey = forward ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    if (search.from >= 1 && search.from <= m_order.count) {
        const grid::Page* p = page((search.from - 1) / pageSize);
        if (!p)
            return -2;
        fromKey = p->keys[size_t((search.from - 1) % pageSize)];
    }
    const QString& key = m_source.key;
    db::Statement hit(*m_source.conn,
                      QStringLiteral("SELECT %1%2 ORDER BY %1 %3 LIMIT 1")
                          .arg(key,
                               m_source.where(key + (forward ? QStringLiteral(" > ?") : QStringLiteral(" < ?")) +
                                              QStringLiteral(" AND ") + search.match),
                               forward ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    hit.bind(1, fromKey).bind(2, search.pattern);
    if (!hit.next()) {
        if (!hit.hasError())
            return -1;
        setError(error, hit.error());
        return -2;
    }
    const QVariant rank = db::scalar(*m_source.conn,
                                     QStringLiteral("SELECT count(*)") + m_source.where(key + QStringLiteral(" <= ?")),
                                     {hit.integer(0)},
                                     error);
    if (rank.isNull())
        return -2;
    return rank.toInt() - 1;
}

// The position found in the order: near rows first, walking the order, then the rest in one pass
// over the table for the matching keys and one over the order for them. 0 none, -1 on failure.
int GridModel::findInOrder(const Search& search, QString* error) const
{
    const bool forward = search.forward;
    const QString order = db::quoteIdent(m_order.table);
    const int nearFrom = forward ? search.from + 1 : qMax(1, search.from - nearWindow);
    const int nearTo = forward ? qMin(m_order.count, search.from + nearWindow) : search.from - 1;
    db::Statement near(orderConn(),
                       QStringLiteral("SELECT o.pos FROM temp.%1 o JOIN %2 s ON %3 = o.k "
                                      "WHERE o.pos BETWEEN ? AND ? AND %4 ORDER BY o.pos %5 LIMIT 1")
                           .arg(order,
                                m_source.table,
                                m_source.key,
                                search.match,
                                forward ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    near.bind(1, nearFrom).bind(2, nearTo).bind(3, search.pattern);
    if (near.next())
        return int(near.integer(0));
    if (near.hasError()) {
        setError(error, near.error());
        return -1;
    }
    const bool farLeft = forward ? nearTo < m_order.count : nearFrom > 1;
    if (!farLeft)
        return 0;
    db::Statement far(orderConn(),
                      QStringLiteral("SELECT %1(o.pos) FROM temp.%2 o WHERE o.pos %3 ? "
                                     "AND o.k IN (SELECT %4%5 %6 %7)")
                          .arg(forward ? QStringLiteral("min") : QStringLiteral("max"),
                               order,
                               forward ? QStringLiteral(">") : QStringLiteral("<"),
                               m_source.key,
                               m_source.from(),
                               m_source.condition.isEmpty() ? QStringLiteral("WHERE") : QStringLiteral("AND"),
                               search.match));
    far.bind(1, forward ? nearTo : nearFrom).bind(2, search.pattern);
    const int found = far.next() && !far.isNull(0) ? int(far.integer(0)) : 0;
    if (far.hasError()) {
        setError(error, far.error());
        return -1;
    }
    return found;
}
