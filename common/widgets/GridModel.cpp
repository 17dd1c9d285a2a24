/*
 * GridModel serves a Grid's rows from a database source. It either copies a query into a temporary
 * table (load) or reads a table in place (bindTable). place() maps each view row to a record
 * position, a group row or the new-row line, using the order's counts and the map of open groups.
 * Values then come from pages fetched by record position. Grouped display shows one row per group,
 * with the records of each open group inserted below its header row. Captions and format
 * conditions are kept by field name and survive clear().
 */
#include "common/widgets/GridModel.h"

#include "common/widgets/GridOrder.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <atomic>

// The source the model reads, its rows and what they show. Ordering, editing and find live in
// GridModelOrdering.cpp, GridModelEditing.cpp and GridModelFind.cpp.

namespace {

// Process-wide counter, so that models sharing a connection build different temporary table names.
std::atomic<int> nextModelId{1};

} // namespace

GridModel::GridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    // Each model's serial starts at its id times 100000 and load increments it, so the second
    // model's copies are numbered 200001, 200002 and on.
    m_serial = nextModelId.fetch_add(1) * 100000;
}

// The temporary tables live and die with the grid's connection, which may already be gone here.
GridModel::~GridModel()
{
    // Only cancels ordering work; no tables are dropped here.
    cancelOrdering();
}

bool GridModel::load(db::Connection& conn, const QString& sql, QString* error)
{
    // A fresh name on every load, so the new copy can be built while the old one still backs the
    // rows shown.
    const QString copy = QStringLiteral("pv_grid%1_copy").arg(++m_serial);
    if (!db::execute(conn,
                     QStringLiteral("CREATE TEMP TABLE %1 AS SELECT * FROM (%2)").arg(db::quoteIdent(copy), sql),
                     {},
                     error))
        return false;
    QStringList fields;
    {
        // LIMIT 0 fetches no rows; the statement is used only for the column names of the copy.
        db::Statement probe(conn, QStringLiteral("SELECT * FROM temp.%1 LIMIT 0").arg(db::quoteIdent(copy)));
        fields = probe.columnNames();
    }
    // Keys are remembered by field name, so they follow their field when the query's columns move.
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
    // If the order cannot be built, the new copy is dropped and every saved field is restored, so
    // the rows shown stay. The old copy is dropped only after success.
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
    // Before the first bind, keys stand by number while they are in range: sort column 2 survives
    // a bind of 5 fields but becomes -1 with 2 fields. Later binds follow the field name.
    const int keptSort = m_sortColumn < fields.size() ? m_sortColumn : -1;
    const int keptGroup = m_groupColumn < fields.size() ? m_groupColumn : -1;
    const QString sortField = m_sortColumn >= 0 ? m_source.fields.value(m_sortColumn) : QString();
    const QString groupField = m_groupColumn >= 0 ? m_source.fields.value(m_groupColumn) : QString();
    // A copy left from an earlier query source is dropped, since a table is read in place.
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
    // A key given as rowid is turned back into the bare rowid form.
    if (m_source.key == QStringLiteral("s.\"rowid\""))
        m_source.key = QStringLiteral("s.rowid");
    m_countedSource.clear();
    if (!buildOrder(error)) {
        // Unlike load, a failed bind clears the model instead of restoring the old source.
        clear();
        return false;
    }
    return true;
}

bool GridModel::reload(QString* error)
{
    if (!m_source.conn) {
        grid::setError(error, QStringLiteral("The grid has no record source."));
        return false;
    }
    // Rows may have come or gone since they were counted.
    m_countedSource.clear();
    // A query source is copied again; a table source only rebuilds its order.
    if (m_fromQuery)
        return load(*m_source.conn, m_query, error);
    return buildOrder(error);
}

void GridModel::dropTemporaries()
{
    cancelOrdering();
    dropOrderTables();
    // The copy table is dropped only while its connection is still open.
    if (m_source.conn && m_source.conn->isOpen() && !m_copyTable.isEmpty())
        (void)db::execute(*m_source.conn,
                          QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(m_copyTable)));
}

void GridModel::clear()
{
    // The reset bracket makes views drop every index they hold. Open groups, keys and the pending
    // edit are all lost.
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

// Ignores letter case and returns the first match, or -1 when there is none.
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
    // Keys are lowercased, as in caption(). Nothing is emitted when the caption is unchanged or
    // the field is not in the source.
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
    // Falls back to the field name itself.
    return m_captions.value(m_source.fields.at(column).toLower(), m_source.fields.at(column));
}

void GridModel::setNewRowAllowed(bool allowed)
{
    if (allowed == m_newRowAllowed)
        return;
    // A reset, because the new-row line adds or removes a row.
    beginResetModel();
    m_newRowAllowed = allowed;
    endResetModel();
}

void GridModel::addFormatCondition(const QString& field, const QColor& colour)
{
    // Appended, and data() lets later conditions win; all rows are repainted for the foreground
    // role.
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
    // Grouped: one row per group plus the records of each open group, with no new-row line. Three
    // groups with group 2 open on 4 records give 7 rows.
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
    // Walks open groups in ascending number. Take groups 1-3 with group 2 open (4 records, start
    // 6): row 0 is group 1 and row 1 is group 2's header. Rows 2-5 are positions 6-9 (row 3 gives
    // 6+2-1=7), row 6 is group 3, and row 7 is past the end.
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
    // Header row of a group: each open group before it adds its records. With group 2 open on 4
    // records, group 3's header is row 2+4=6.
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
    // Positions are 1-based: position p lies on page (p-1)/pageSize at slot (p-1)%pageSize. A page
    // that cannot be had reads as null.
    const grid::Page* p = page((where.position - 1) / pageSize);
    if (!p)
        return {};
    const QVariantList& values = p->rows[size_t((where.position - 1) % pageSize)];
    return column < values.size() ? values.at(column) : QVariant();
}

QVariant GridModel::rawValue(int row, int column) const
{
    // Same as storedValue, so a pending edit never shows here.
    return storedValue(row, column);
}

std::optional<qint64> GridModel::key(int row) const
{
    const Place where = place(row);
    if (where.kind != Place::Record)
        return std::nullopt;
    const grid::Page* p = page((where.position - 1) / pageSize);
    // A key of 0 counts as no key.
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
    // Nothing happens unless the row is a group row and its state actually changes; empty groups
    // never open.
    if (where.kind != Place::GroupRow || (m_open.count(where.group) > 0) == open)
        return;
    if (open) {
        const grid::Group* info = group(where.group);
        if (!info || info->count <= 0)
            return;
        const grid::Group copy = *info;
        // The group's info is copied in, and its records are inserted directly below the header
        // row.
        beginInsertRows({}, row + 1, row + copy.count);
        m_open.emplace(where.group, copy);
        endInsertRows();
    } else {
        const int count = m_open.at(where.group).count;
        // A pending edit inside the closing group is discarded before its rows disappear.
        if (m_pendingRow > row && m_pendingRow <= row + count)
            discardPendingEdit();
        beginRemoveRows({}, row + 1, row + count);
        m_open.erase(where.group);
        endRemoveRows();
    }
    // Repaints the header row so its mark follows the new state.
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int GridModel::rowOfPosition(int position)
{
    if (!isGrouped())
        return position - 1;
    // Finds the group with the largest start at or before the position, opens it, and returns the
    // view row. Take group 2 with its header on row 1 and start 6: position 8 gives 1+(8-6)+1=4.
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
        // Only column 0 carries the text, for example "City: Leeds (1 item)", with "(empty)" for a
        // null value.
        if (role == GroupTextRole || (role == Qt::DisplayRole && index.column() == 0)) {
            const grid::Group* info = group(where.group);
            if (!info)
                return {};
            const QString value = info->value.isNull() ? QStringLiteral("(empty)") : grid::displayText(info->value);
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
        // The pending row shows its edited values rather than the stored ones.
        const QVariant value =
            pending ? m_pendingValues.value(index.column()) : storedValue(index.row(), index.column());
        return role == Qt::DisplayRole ? QVariant(grid::displayText(value)) : value;
    }
    case Qt::ForegroundRole: {
        if (where.kind != Place::Record || m_formats.empty())
            return {};
        // A condition matches when its field is not null and has display text; the last match sets
        // the colour. The new-row line gets none.
        QVariant colour;
        for (const auto& [field, rule] : m_formats) {
            const QVariant value = storedValue(index.row(), fieldColumn(field));
            if (!value.isNull() && !grid::displayText(value).isEmpty())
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
    // Vertical header labels mark the pending row and the new-row line ("*").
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
    // Group rows are not selectable, which is why selections never include them.
    if (where.kind == Place::GroupRow)
        return flags;
    flags |= Qt::ItemIsSelectable;
    // Cells are editable only in an editable table source, never from a query, and never in the
    // key column.
    if (m_editable && !m_fromQuery && (where.kind == Place::Record || where.kind == Place::NewRow) &&
        QStringLiteral("s.") + db::quoteIdent(m_source.fields.value(index.column())) != m_source.key)
        flags |= Qt::ItemIsEditable;
    return flags;
}
