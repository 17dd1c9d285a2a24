/*
 * Grid is a table view that owns a GridModel and reads through a database connection of its own.
 * It converts between the caller's 1-based rows and columns (-1 for the new-row line, 0 for none)
 * and the model's 0-based indexes. The constructor routes the model's hooks into the grid's
 * signals, so handlers can cancel or rewrite a cell or a record. rebind reads a table source or a
 * query source again, and setKeys stores any pending edit before it reorders. A pending record is
 * stored when the user leaves its row or presses Enter, and layouts are saved as tab-separated
 * text that is applied only once the whole file has parsed.
 */
#include "common/widgets/Grid.h"

#include "platform/db/SqlText.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <map>

namespace {

// Magic word that opens every layout file; loadLayout rejects a file whose header does not start
// with it.
constexpr const char* layoutMagic = "PostvaneGridLayout";
// 1: sort and columns; 2 adds the group key.
constexpr int layoutVersion = 2;

// One "column" line of a layout file: field name, visual position, width in pixels and hidden flag
// (written as 1 or 0).
struct ColumnLayout
{
    QString field;
    int visual = 0;
    int width = 0;
    bool hidden = false;
};

// A whole layout file held in memory, so that a file failing halfway never reaches the header.
struct Layout
{
    QString sortField;
    Qt::SortOrder order = Qt::AscendingOrder;
    QString groupField;
    Qt::SortOrder groupOrder = Qt::AscendingOrder;
    std::vector<ColumnLayout> columns;
};

// Writes only when the caller passed an error pointer, which keeps that parameter optional on
// every method that takes it.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Accepts exactly "asc" or "desc". Any other text returns false and leaves *order as it was, and
// loadLayout then rejects the file.
bool readOrder(const QString& text, Qt::SortOrder* order)
{
    if (text == QLatin1String("asc"))
        *order = Qt::AscendingOrder;
    else if (text == QLatin1String("desc"))
        *order = Qt::DescendingOrder;
    else
        return false;
    return true;
}

// Inverse of readOrder, so a saved layout always reads back.
const char* orderText(Qt::SortOrder order)
{
    return order == Qt::AscendingOrder ? "asc" : "desc";
}

} // namespace

Grid::Grid(QWidget* parent)
    : QTableView(parent)
    , m_model(new GridModel(this))
{
    setModel(m_model);

    GridModel::Hooks hooks;
    // The model reports 0-based columns and the signal carries 1-based ones, so model column 2
    // reaches handlers as column 3. A handler may rewrite the value through newValue.
    // m_cellRefused records the outcome so storePendingEdit can tell whether the commit it started
    // was refused.
    hooks.cellChanging = [this](int column, const QVariant& oldValue, QVariant& newValue) {
        bool cancel = false;
        emit beforeCellUpdate(column + 1, oldValue, &newValue, &cancel);
        m_cellRefused = cancel;
        return !cancel;
    };
    // Stores the record only when no handler set cancel.
    hooks.recordStoring = [this] {
        bool cancel = false;
        emit beforeRecordUpdate(&cancel);
        return !cancel;
    };
    hooks.recordStored = [this] { emit afterRecordUpdate(); };
    m_model->setHooks(std::move(hooks));

    // Editing stays off until rebind finds an editable source.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setWordWrap(false);
    // Tab moves on to the window's next control, as in every other control; arrows move the cell.
    setTabKeyNavigation(false);
    verticalHeader()->hide();
    // Fixed row heights keep a million rows cheap for the view.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 6 pixels; setFontSize uses the same formula.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    // Sizing a column to its contents looks at no more than one page's worth of rows.
    horizontalHeader()->setResizeContentsPrecision(GridModel::pageSize);
    horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(horizontalHeader(), &QWidget::customContextMenuRequested, this, &Grid::showHeaderMenu);
    // No sort until the user or a layout chooses one: the rows stand as the record source gives them.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    // Turned on only after the indicator has been cleared, so the sort that setSortingEnabled
    // triggers at once runs on section -1 and not on column 0.
    setSortingEnabled(true);

    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex& index) {
        // Group rows carry no record, so activating one emits nothing.
        if (!m_model->isGroupRow(index.row()))
            emit rowActivated();
    });
}

Grid::~Grid()
{
    // The model's temporary tables go with the connection; drop the model first so it never
    // outlives the connection it points at.
    setModel(nullptr);
    // Deleted here in the body because members such as m_connection are destroyed only after the
    // body returns. Left as a QObject child, the model would be destroyed after the connection had
    // already gone.
    delete m_model;
    m_model = nullptr;
}

bool Grid::setDatabase(const QString& path, QString* error)
{
    // The file is opened into a local connection first, so a failed open leaves the current
    // connection and rows untouched. On success the model is cleared before the old connection is
    // replaced, so its temporary tables are dropped on the connection that holds them.
    db::Connection conn;
    if (!conn.open(path, error))
        return false;
    m_model->clear();
    m_connection = std::move(conn);
    return true;
}

void Grid::setRecordSource(const QString& sql)
{
    // Clearing m_table sends rebind down the query path.
    m_recordSource = sql;
    m_table.clear();
}

void Grid::setTableSource(
    const QString& table, const QStringList& fields, const QString& keyField, const QString& condition, bool editable)
{
    m_table = table;
    m_tableFields = fields;
    m_keyField = keyField;
    m_condition = condition;
    m_editable = editable;
    m_recordSource = QStringLiteral("SELECT %1 FROM %2").arg(fields.join(QStringLiteral(",")), db::quoteIdent(table));
    if (!condition.trimmed().isEmpty())
        m_recordSource += QStringLiteral(" WHERE ") + condition;
}

bool Grid::rebind(QString* error)
{
    if (!m_connection.isOpen()) {
        setError(error, QStringLiteral("The grid has no database."));
        return false;
    }
    // True on the very first bind and again after setDatabase cleared the model.
    const bool firstBind = m_model->fields().isEmpty();
    // Captured before the reload resets the model; an invalid index (-1) is clamped to 0.
    const int row = qMax(0, currentIndex().row());
    const int column = qMax(0, currentIndex().column());
    bool ok = false;
    // A table source takes precedence over a query.
    if (!m_table.isEmpty())
        ok = m_model->bindTable(m_connection, m_table, m_tableFields, m_keyField, m_condition, m_editable, error);
    else
        ok = m_model->load(m_connection, m_recordSource, error);
    if (!ok)
        return false;
    setEditTriggers(m_model->isEditable() ? QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                                QAbstractItemView::AnyKeyPressed
                                          : QAbstractItemView::NoEditTriggers);
    // Synced from the model because a rebind can remap the keys to new column numbers.
    horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    // Only a first bind sizes columns to their contents; later binds keep the user's widths. A
    // later bind puts the current cell back, clamped to the last row: current row 50 with 30 rows
    // left becomes row 29 (0-based).
    if (firstBind) {
        horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
        horizontalHeader()->setStretchLastSection(true);
    } else if (m_model->rowCount() > 0) {
        selectionModel()->setCurrentIndex(m_model->index(qMin(row, m_model->rowCount() - 1), column),
                                          QItemSelectionModel::NoUpdate);
    }
    widenToContents();
    return true;
}

// Only ever widens a column, never narrows it, and stops at 320 px. A hint of 500 becomes 320: a
// 100 px column grows to 320, a 400 px column is left alone. An empty grid returns early because
// it has no values to measure.
void Grid::widenToContents()
{
    // A column sized while the grid was empty (or stored so) would cut its values short.
    constexpr int widest = 320;
    QHeaderView* header = horizontalHeader();
    if (m_model->rowCount() == 0)
        return;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const int wanted = qMin(widest, qMax(sizeHintForColumn(column), header->sectionSizeHint(column)));
        if (header->sectionSize(column) < wanted)
            header->resizeSection(column, wanted);
    }
}

void Grid::setColumnCaption(int column, const QString& caption)
{
    // An out-of-range column number yields an empty field, and then nothing changes. Captions are
    // kept by field name.
    const QString field = columnField(column);
    if (!field.isEmpty())
        m_model->setCaption(field, caption);
}

// ---- rows ----

int Grid::rowCount() const
{
    // Subtracts the new-row line whenever the model has one.
    return m_model->rowCount() - (m_model->hasNewRow() ? 1 : 0);
}

// Maps 1 to 0 and rowCount() to rowCount()-1; -1 maps to the model's new-row index. 0 and anything
// past the last shown row give -1, and callers treat that as "no row".
int Grid::viewRow(int row) const
{
    if (row == -1)
        return m_model->newRow();
    if (row < 1 || row > rowCount())
        return -1;
    return row - 1;
}

int Grid::row() const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return 0;
    // The new-row line reports -1 rather than its position.
    return m_model->isNewRow(current.row()) ? -1 : current.row() + 1;
}

void Grid::setRow(int row)
{
    // Keeps the current column, moves the current index without touching the selection, and then
    // scrolls to it.
    const int target = viewRow(row);
    if (target < 0)
        return;
    const QModelIndex index = m_model->index(target, qMax(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

int Grid::column() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() + 1 : 0;
}

void Grid::setColumn(int column)
{
    if (column < 1 || column > columnCount())
        return;
    // Uses the current row, or row 0 when there is none; a grid with no rows returns here.
    const int target = currentIndex().isValid() ? currentIndex().row() : 0;
    if (target >= m_model->rowCount())
        return;
    const QModelIndex index = m_model->index(target, column - 1);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

bool Grid::isRowSelected(int row) const
{
    const int target = viewRow(row);
    if (target < 0)
        return false;
    // Group rows are never selectable, so asking about one returns false.
    return selectionModel()->isRowSelected(target, {});
}

void Grid::setRowSelected(int row, bool selected)
{
    const int target = viewRow(row);
    if (target < 0)
        return;
    const QModelIndex index = m_model->index(target, 0);
    // The Rows flag selects or deselects the whole row, not only column 0.
    selectionModel()->select(
        index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

// Selection ranges can overlap or arrive out of order, so the 1-based result is sorted and
// duplicates are removed. The new-row line (last) and group rows are left out.
std::vector<int> Grid::selectedRows() const
{
    std::vector<int> rows;
    const int last = m_model->rowCount() - (m_model->hasNewRow() ? 1 : 0);
    for (const QItemSelectionRange& range : selectionModel()->selection()) {
        for (int r = range.top(); r <= range.bottom() && r < last; ++r) {
            if (!m_model->isGroupRow(r))
                rows.push_back(r + 1);
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int Grid::selectedRowCount() const
{
    return int(selectedRows().size());
}

QVariant Grid::value(const QString& field) const
{
    return value(row(), field);
}

QVariant Grid::value(int row, const QString& field) const
{
    // Reads the stored value, never the pending edit. The field lookup ignores letter case, and an
    // unknown field gives column -1, which reads as null.
    const int target = viewRow(row);
    if (target < 0)
        return {};
    return m_model->rawValue(target, m_model->fieldColumn(field));
}

QVariant Grid::cellValue(int column) const
{
    const QModelIndex current = currentIndex();
    if (!current.isValid() || column < 1 || column > columnCount())
        return {};
    // EditRole on the current row, which returns the pending values when the current row holds the
    // pending edit.
    return m_model->data(m_model->index(current.row(), column - 1), Qt::EditRole);
}

QVariant Grid::pendingValue(int column) const
{
    if (!m_model->hasPendingEdit() || column < 1 || column > columnCount())
        return {};
    // Reads the pending row whatever the current row is.
    return m_model->data(m_model->index(m_model->pendingRow(), column - 1), Qt::EditRole);
}

// ---- editing ----

void Grid::editCell()
{
    const QModelIndex current = currentIndex();
    if (!current.isValid())
        return;
    // Focus comes first, and edit is skipped when an editor is already open.
    setFocus();
    if (state() != QAbstractItemView::EditingState)
        edit(current);
}

bool Grid::storePendingEdit(QString* error)
{
    // Cleared so that a false result with an empty error means a handler refused the value or
    // record.
    if (error)
        error->clear();
    if (isEditing()) {
        // The open editor writes its text first, through the cell rule; a refused value stops here.
        for (QWidget* editor : viewport()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!editor->isVisible())
                continue;
            m_cellRefused = false;
            commitData(editor);
            if (m_cellRefused)
                return false;
            closeEditor(editor, QAbstractItemDelegate::NoHint);
            break;
        }
    }
    return m_model->storePendingEdit(error);
}

bool Grid::deleteSelected(QString* error)
{
    const std::vector<int> rows = selectedRows();
    // Nothing selected is success.
    if (rows.empty())
        return true;
    bool cancel = false;
    emit beforeDelete(int(rows.size()), &cancel);
    // A cancelled delete is not a failure, so it returns true.
    if (cancel)
        return true;
    std::vector<int> modelRows;
    modelRows.reserve(rows.size());
    for (const int r : rows)
        modelRows.push_back(r - 1);
    // The rows are sorted, so this is the lowest model row. Deleting shown rows 5-7 of 10 leaves 7
    // rows, and the current row becomes model row qMin(4, 6) = 4, the row after the gap.
    const int first = modelRows.front();
    if (m_model->deleteRows(modelRows, error) < 0)
        return false;
    clearSelection();
    if (m_model->rowCount() > 0)
        selectionModel()->setCurrentIndex(m_model->index(qMin(first, m_model->rowCount() - 1), 0),
                                          QItemSelectionModel::NoUpdate);
    return true;
}

// ---- sort and group ----

bool Grid::setKeys(int sortColumn, Qt::SortOrder sortOrder, int groupColumn, Qt::SortOrder groupOrder, QString* error)
{
    // Columns are 1-based with 0 for none, and the model's are 0-based with -1 for none. When
    // nothing changes, only the header indicator is re-synced, which undoes any indicator change a
    // header click made.
    const bool same = sortColumn - 1 == m_model->sortColumn() && sortOrder == m_model->sortOrder() &&
                      groupColumn - 1 == m_model->groupColumn() && groupOrder == m_model->groupOrder();
    if (!same) {
        // A pending edit that cannot be stored leaves the keys as they were.
        if (m_model->hasPendingEdit() && !storePendingEdit(error))
            return false;
        if (!m_model->setOrdering(sortColumn - 1, sortOrder, groupColumn - 1, groupOrder, error))
            return false;
    }
    horizontalHeader()->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    return true;
}

QString Grid::sortField() const
{
    // With no sort key, value(-1) returns an empty string.
    return m_model->fields().value(m_model->sortColumn());
}

void Grid::sortByField(const QString& field, Qt::SortOrder order)
{
    // An empty or unknown field gives column 0, which clears the sort; the group key is kept.
    const int column = field.isEmpty() ? 0 : columnNumber(field);
    (void)setKeys(column, order, groupKey(), groupOrder());
}

void Grid::groupByColumn(int column, Qt::SortOrder order)
{
    (void)setKeys(sortKey(), sortOrder(), column, order);
}

void Grid::showHeaderMenu(const QPoint& pos)
{
    // A logical index, that is a record-source column, so the actions add 1. The remove actions
    // appear only when a key is set.
    const int section = horizontalHeader()->logicalIndexAt(pos);
    if (section < 0)
        return;
    QMenu menu(this);
    menu.addAction(QStringLiteral("Sort Ascending"), this, [this, section] {
        (void)setKeys(section + 1, Qt::AscendingOrder, groupKey(), groupOrder());
    });
    menu.addAction(QStringLiteral("Sort Descending"), this, [this, section] {
        (void)setKeys(section + 1, Qt::DescendingOrder, groupKey(), groupOrder());
    });
    if (sortKey() > 0)
        menu.addAction(QStringLiteral("Remove Sort"), this, [this] {
            (void)setKeys(0, Qt::AscendingOrder, groupKey(), groupOrder());
        });
    menu.addSeparator();
    menu.addAction(QStringLiteral("Group by This Column"), this, [this, section] {
        groupByColumn(section + 1, Qt::AscendingOrder);
    });
    if (groupKey() > 0)
        menu.addAction(QStringLiteral("Remove Grouping"), this, [this] { groupByColumn(0, Qt::AscendingOrder); });
    menu.exec(horizontalHeader()->mapToGlobal(pos));
}

// ---- find ----

bool Grid::find(int column, const QString& text, int& startRow, int direction, QString* error)
{
    if (error)
        error->clear();
    // startRow is 1-based and is both read and written. -1 starts from the new-row line, values
    // past the end are clamped to the last row, and 0 leaves from at -1.
    int from = -1;
    if (startRow == -1)
        from = m_model->newRow();
    else if (startRow >= 1)
        from = qMin(startRow, rowCount()) - 1;
    const int found = m_model->find(column - 1, text, from, direction, error);
    if (found < 0)
        return false;
    // qBound keeps the index valid even for a column number outside the grid.
    const QModelIndex index = m_model->index(found, qBound(0, column - 1, columnCount() - 1));
    // The hit replaces the selection with its whole row.
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    scrollTo(index);
    // Written back so the next call carries on past this hit: starting at 3 going forward, a hit
    // at model row 7 sets startRow to 8.
    startRow = found + 1;
    return true;
}

// ---- events ----

void Grid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    QTableView::currentChanged(current, previous);
    // Stores only when the current row moves away from the pending row; moving between columns of
    // that row stores nothing.
    if (!previous.isValid() || current.row() == previous.row() || m_model->pendingRow() != previous.row())
        return;
    // Leaving a row stores its record, as a bound grid does.
    QString error;
    // A refusal leaves the error empty and is not signalled; only a database failure emits
    // storeFailed.
    if (!m_model->storePendingEdit(&error) && !error.isEmpty())
        emit storeFailed(error);
}

void Grid::keyPressEvent(QKeyEvent* event)
{
    const QModelIndex current = currentIndex();
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    // On a group row, Enter toggles it, Plus or Right opens it, and Minus or Left closes it; the
    // key goes no further.
    if (current.isValid() && m_model->isGroupRow(current.row())) {
        if (enter || event->key() == Qt::Key_Plus || event->key() == Qt::Key_Right) {
            m_model->setGroupOpen(current.row(), enter ? !m_model->isGroupOpen(current.row()) : true);
            return;
        }
        if (event->key() == Qt::Key_Minus || event->key() == Qt::Key_Left) {
            m_model->setGroupOpen(current.row(), false);
            return;
        }
    }
    // Enter on the pending row outside an editor stores the record instead of the view's own Enter
    // handling.
    if (enter && !isEditing() && current.isValid() && m_model->pendingRow() == current.row()) {
        QString error;
        if (!m_model->storePendingEdit(&error) && !error.isEmpty())
            emit storeFailed(error);
        return;
    }
    QTableView::keyPressEvent(event);
}

void Grid::mousePressEvent(QMouseEvent* event)
{
    const QModelIndex index = indexAt(event->position().toPoint());
    // A left click on a group row makes it current without selecting it and toggles it. The view's
    // own handling is skipped, and other buttons pass through.
    if (index.isValid() && m_model->isGroupRow(index.row()) && event->button() == Qt::LeftButton) {
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        m_model->setGroupOpen(index.row(), !m_model->isGroupOpen(index.row()));
        return;
    }
    QTableView::mousePressEvent(event);
}

void Grid::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (!m_model->isGrouped())
        return;
    // Group rows span the whole width: their text is painted over the row.
    QPainter painter(viewport());
    // rowAt gives -1 past the last row: a negative first means no rows are in view, and a negative
    // last means the rows end above the bottom edge.
    const int first = rowAt(0);
    int last = rowAt(viewport()->height() - 1);
    if (first < 0)
        return;
    if (last < 0)
        last = m_model->rowCount() - 1;
    for (int r = first; r <= last; ++r) {
        if (!m_model->isGroupRow(r))
            continue;
        // Painted over the cells the base class drew, across the full viewport width; the current
        // group row is filled with midlight.
        const QRect rect(0, rowViewportPosition(r), viewport()->width(), rowHeight(r));
        const bool current = currentIndex().row() == r;
        painter.fillRect(rect, current ? palette().midlight() : palette().button());
        painter.setPen(palette().color(QPalette::ButtonText));
        QFont bold = font();
        bold.setBold(true);
        painter.setFont(bold);
        // One of two marks, chosen by whether the group is open.
        const QString mark = m_model->isGroupOpen(r) ? QStringLiteral("\u25BE ") : QStringLiteral("\u25B8 ");
        painter.drawText(rect.adjusted(4, 0, -4, 0),
                         Qt::AlignVCenter | Qt::AlignLeft,
                         mark + m_model->data(m_model->index(r, 0), GridModel::GroupTextRole).toString());
        painter.setPen(palette().color(QPalette::Mid));
        painter.drawLine(rect.bottomLeft(), rect.bottomRight());
    }
}

// ---- layout ----

bool Grid::saveLayout(const QString& path, QString* error) const
{
    // QSaveFile writes to a temporary file and replaces the target only on commit, so a failed
    // write leaves the old layout intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    QTextStream out(&file);
    // A header line holds the magic word and the version. It is followed by the sort and group
    // lines (an empty field when there is no key) and one line per logical column, such as
    // "column<TAB>name<TAB>2<TAB>120<TAB>0".
    out << layoutMagic << ' ' << layoutVersion << '\n';
    out << "sort\t" << sortField() << '\t' << orderText(sortOrder()) << '\n';
    out << "group\t" << m_model->fields().value(m_model->groupColumn()) << '\t' << orderText(groupOrder()) << '\n';
    const QHeaderView* header = horizontalHeader();
    for (int c = 0; c < m_model->fields().size(); ++c) {
        out << "column\t" << m_model->fields().at(c) << '\t' << header->visualIndex(c) << '\t' << header->sectionSize(c)
            << '\t' << (header->isSectionHidden(c) ? 1 : 0) << '\n';
    }
    out.flush();
    if (!file.commit()) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    return true;
}

bool Grid::loadLayout(const QString& path, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        setError(error, QStringLiteral("Cannot read %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    const auto bad = [&](const QString& why) {
        setError(error, QStringLiteral("%1 is not a grid layout file (%2).").arg(QDir::toNativeSeparators(path), why));
        return false;
    };
    // Files over 1 MiB are rejected before any reading.
    if (file.size() > 1024 * 1024)
        return bad(QStringLiteral("too large"));

    // Read the whole file first; the grid changes only when all of it is sound.
    QTextStream in(&file);
    // The header must split on one space into exactly two parts.
    const QStringList head = in.readLine().split(QLatin1Char(' '));
    if (head.size() != 2 || head.at(0) != QLatin1String(layoutMagic))
        return bad(QStringLiteral("no header"));
    bool ok = false;
    const int version = head.at(1).toInt(&ok);
    if (!ok || version < 1 || version > layoutVersion)
        return bad(QStringLiteral("version %1").arg(head.at(1)));

    Layout layout;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty())
            continue;
        const QStringList parts = line.split(QLatin1Char('\t'));
        // Unknown keywords and wrong field counts reject the file, quoting up to 40 characters of
        // the line. A group line is accepted only from version 2 on, so in a version 1 file it
        // rejects the file.
        if (parts.at(0) == QLatin1String("sort") && parts.size() == 3) {
            layout.sortField = parts.at(1);
            if (!readOrder(parts.at(2), &layout.order))
                return bad(QStringLiteral("sort order"));
        } else if (parts.at(0) == QLatin1String("group") && parts.size() == 3 && version >= 2) {
            layout.groupField = parts.at(1);
            if (!readOrder(parts.at(2), &layout.groupOrder))
                return bad(QStringLiteral("group order"));
        } else if (parts.at(0) == QLatin1String("column") && parts.size() == 5) {
            ColumnLayout column;
            bool okVisual = false;
            bool okWidth = false;
            column.field = parts.at(1);
            column.visual = parts.at(2).toInt(&okVisual);
            column.width = parts.at(3).toInt(&okWidth);
            // Only "1" hides a column; any other text shows it.
            column.hidden = parts.at(4) == QLatin1String("1");
            // Widths must lie between 0 and 100000 and visual positions must not be negative; a
            // width of 0 later keeps the current width.
            if (!okVisual || !okWidth || column.width < 0 || column.width > 100000 || column.visual < 0)
                return bad(QStringLiteral("column %1").arg(column.field));
            layout.columns.push_back(column);
        } else {
            return bad(QStringLiteral("line \"%1\"").arg(line.left(40)));
        }
    }

    QHeaderView* header = horizontalHeader();
    // Columns in their saved visual order; a field the record source no longer has is skipped.
    std::map<int, const ColumnLayout*> byVisual;
    for (const ColumnLayout& column : layout.columns) {
        if (m_model->fieldColumn(column.field) >= 0)
            byVisual.emplace(column.visual, &column);
    }
    // Fails only when the grid has fields and the file has columns but none of them match. An
    // unbound grid accepts the file and applies no columns.
    if (!m_model->fields().isEmpty() && byVisual.empty() && !layout.columns.empty())
        return bad(QStringLiteral("none of its columns belongs to this grid"));

    int target = 0;
    // Matched columns move to consecutive positions in saved order, so gaps collapse: saved 0, 3,
    // 5 become 0, 1, 2. Columns missing from the file end up after them.
    for (const auto& [visual, column] : byVisual) {
        const int logical = m_model->fieldColumn(column->field);
        header->moveSection(header->visualIndex(logical), target++);
        if (column->width > 0)
            header->resizeSection(logical, column->width);
        header->setSectionHidden(logical, column->hidden);
    }
    (void)setKeys(columnNumber(layout.sortField),
                  layout.order,
                  layout.groupField.isEmpty() ? 0 : columnNumber(layout.groupField),
                  layout.groupOrder);
    return true;
}

void Grid::setFontSize(double points)
{
    QFont f = font();
    f.setPointSizeF(points);
    setFont(f);
    horizontalHeader()->setFont(f);
    // Uses the same row-height formula as the constructor, so rows fit the new font.
    verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 6);
}

QString Grid::layoutReadPath(const QString& fileName, const QString& programDir, const QString& dataDir)
{
    // Prefers the location where writes go, then falls back to the program folder's copy.
    const QString written = layoutWritePath(fileName, programDir, dataDir);
    if (QFileInfo::exists(written))
        return written;
    return QDir(programDir).filePath(fileName);
}

QString Grid::layoutWritePath(const QString& fileName, const QString& programDir, const QString& dataDir)
{
    const QFileInfo folder(programDir);
    const QFileInfo existing(QDir(programDir).filePath(fileName));
    // The program folder is used when it is writable and any existing file there is too. Otherwise
    // the data folder is used, unless dataDir is empty: a read-only program folder with dataDir
    // "/d" gives "/d/" plus the file name.
    const bool writable = folder.isWritable() && (!existing.exists() || existing.isWritable());
    return QDir(writable || dataDir.isEmpty() ? programDir : dataDir).filePath(fileName);
}

int GetSelectedRow(Grid& grid)
{
    // Takes the lowest selected record row and makes it current.
    const std::vector<int> rows = grid.selectedRows();
    if (rows.empty())
        return 0;
    grid.setRow(rows.front());
    return rows.front();
}
