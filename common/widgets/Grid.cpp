#include "common/widgets/Grid.h"

#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QSaveFile>
#include <QSortFilterProxyModel>
#include <QTextStream>

#include <map>

namespace {

constexpr const char* layoutMagic = "PostvaneGridLayout";
constexpr int layoutVersion = 1;

struct ColumnLayout
{
    QString field;
    int visual = 0;
    int width = 0;
    bool hidden = false;
};

struct Layout
{
    QString sortField;
    Qt::SortOrder order = Qt::AscendingOrder;
    std::vector<ColumnLayout> columns;
};

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

Grid::Grid(QWidget* parent)
    : QTableView(parent)
    , m_model(new GridModel(this))
    , m_proxy(new QSortFilterProxyModel(this))
{
    m_proxy->setSourceModel(m_model);
    m_proxy->setSortRole(Qt::EditRole);
    m_proxy->setSortCaseSensitivity(Qt::CaseInsensitive);
    m_proxy->setDynamicSortFilter(true);
    setModel(m_proxy);

    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setAlternatingRowColors(true);
    setWordWrap(false);
    verticalHeader()->hide();
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setStretchLastSection(true);
    horizontalHeader()->setHighlightSections(false);
    // No sort until the user or a layout chooses one: the rows stand as the record source gives them.
    horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    setSortingEnabled(true);

    connect(this, &QAbstractItemView::activated, this, [this](const QModelIndex&) { emit rowActivated(); });
}

bool Grid::setDatabase(const QString& path, QString* error)
{
    db::Connection conn;
    if (!conn.open(path, error))
        return false;
    m_connection = std::move(conn);
    return true;
}

bool Grid::rebind(QString* error)
{
    if (!m_connection.isOpen()) {
        setError(error, QStringLiteral("The grid has no database."));
        return false;
    }
    const QString field = sortField();
    const Qt::SortOrder order = sortOrder();
    const bool firstBind = m_model->fields().isEmpty();
    if (!m_model->load(m_connection, m_recordSource, error))
        return false;
    // The proxy keeps its sort column across the reset; set it again by name in case the
    // record source now orders its columns differently.
    if (!field.isEmpty())
        sortByField(field, order);
    if (firstBind) {
        horizontalHeader()->resizeSections(QHeaderView::ResizeToContents);
        horizontalHeader()->setStretchLastSection(true);
    }
    return true;
}

int Grid::rowCount() const
{
    return m_proxy->rowCount();
}

int Grid::sourceRow(int row) const
{
    if (row < 1 || row > m_proxy->rowCount())
        return -1;
    return m_proxy->mapToSource(m_proxy->index(row - 1, 0)).row();
}

int Grid::row() const
{
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.row() + 1 : 0;
}

void Grid::setRow(int row)
{
    if (row < 1 || row > rowCount())
        return;
    const QModelIndex index = m_proxy->index(row - 1, qMax(0, currentIndex().column()));
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    scrollTo(index);
}

bool Grid::isRowSelected(int row) const
{
    if (row < 1 || row > rowCount())
        return false;
    return selectionModel()->isRowSelected(row - 1, {});
}

void Grid::setRowSelected(int row, bool selected)
{
    if (row < 1 || row > rowCount())
        return;
    const QModelIndex index = m_proxy->index(row - 1, 0);
    selectionModel()->select(
        index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) | QItemSelectionModel::Rows);
}

QVariant Grid::value(const QString& field) const
{
    return value(row(), field);
}

QVariant Grid::value(int row, const QString& field) const
{
    const int source = sourceRow(row);
    if (source < 0)
        return {};
    return m_model->rawValue(source, m_model->fieldColumn(field));
}

QString Grid::sortField() const
{
    const int column = m_proxy->sortColumn();
    if (column < 0 || column >= m_model->fields().size())
        return {};
    return m_model->fields().at(column);
}

Qt::SortOrder Grid::sortOrder() const
{
    return m_proxy->sortOrder();
}

void Grid::sortByField(const QString& field, Qt::SortOrder order)
{
    const int column = field.isEmpty() ? -1 : m_model->fieldColumn(field);
    horizontalHeader()->setSortIndicator(column, order);
    m_proxy->sort(column, order);
}

bool Grid::saveLayout(const QString& path, QString* error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        setError(error, QStringLiteral("Cannot write %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()));
        return false;
    }
    QTextStream out(&file);
    out << layoutMagic << ' ' << layoutVersion << '\n';
    out << "sort\t" << sortField() << '\t' << (sortOrder() == Qt::AscendingOrder ? "asc" : "desc") << '\n';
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
    if (file.size() > 1024 * 1024)
        return bad(QStringLiteral("too large"));

    // Read the whole file first; the grid changes only when all of it is sound.
    QTextStream in(&file);
    const QStringList head = in.readLine().split(QLatin1Char(' '));
    if (head.size() != 2 || head.at(0) != QLatin1String(layoutMagic))
        return bad(QStringLiteral("no header"));
    bool ok = false;
    const int version = head.at(1).toInt(&ok);
    if (!ok || version != layoutVersion)
        return bad(QStringLiteral("version %1").arg(head.at(1)));

    Layout layout;
    while (!in.atEnd()) {
        const QString line = in.readLine();
        if (line.isEmpty())
            continue;
        const QStringList parts = line.split(QLatin1Char('\t'));
        if (parts.at(0) == QLatin1String("sort") && parts.size() == 3) {
            layout.sortField = parts.at(1);
            if (parts.at(2) != QLatin1String("asc") && parts.at(2) != QLatin1String("desc"))
                return bad(QStringLiteral("sort order"));
            layout.order = parts.at(2) == QLatin1String("asc") ? Qt::AscendingOrder : Qt::DescendingOrder;
        } else if (parts.at(0) == QLatin1String("column") && parts.size() == 5) {
            ColumnLayout column;
            bool okVisual = false;
            bool okWidth = false;
            column.field = parts.at(1);
            column.visual = parts.at(2).toInt(&okVisual);
            column.width = parts.at(3).toInt(&okWidth);
            column.hidden = parts.at(4) == QLatin1String("1");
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
    if (!m_model->fields().isEmpty() && byVisual.empty() && !layout.columns.empty())
        return bad(QStringLiteral("none of its columns belongs to this grid"));

    int target = 0;
    for (const auto& [visual, column] : byVisual) {
        const int logical = m_model->fieldColumn(column->field);
        header->moveSection(header->visualIndex(logical), target++);
        if (column->width > 0)
            header->resizeSection(logical, column->width);
        header->setSectionHidden(logical, column->hidden);
    }
    sortByField(m_model->fieldColumn(layout.sortField) >= 0 ? layout.sortField : QString(), layout.order);
    return true;
}

void Grid::setFontSize(double points)
{
    QFont f = font();
    f.setPointSizeF(points);
    setFont(f);
    horizontalHeader()->setFont(f);
    verticalHeader()->setDefaultSectionSize(QFontMetrics(f).height() + 6);
}

QString Grid::layoutReadPath(const QString& fileName, const QString& programDir, const QString& dataDir)
{
    const QString written = layoutWritePath(fileName, programDir, dataDir);
    if (QFileInfo::exists(written))
        return written;
    return QDir(programDir).filePath(fileName);
}

QString Grid::layoutWritePath(const QString& fileName, const QString& programDir, const QString& dataDir)
{
    const QFileInfo folder(programDir);
    const QFileInfo existing(QDir(programDir).filePath(fileName));
    const bool writable = folder.isWritable() && (!existing.exists() || existing.isWritable());
    return QDir(writable || dataDir.isEmpty() ? programDir : dataDir).filePath(fileName);
}

int GetSelectedRow(Grid& grid)
{
    const int count = grid.rowCount();
    for (int row = 1; row <= count; ++row) {
        if (grid.isRowSelected(row)) {
            grid.setRow(row);
            return row;
        }
    }
    return 0;
}
