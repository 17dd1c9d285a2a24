#include "common/widgets/GridModel.h"

#include "platform/db/Statement.h"

GridModel::GridModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

bool GridModel::load(db::Connection& conn, const QString& sql, QString* error)
{
    db::Statement query(conn, sql);
    std::vector<QVariantList> rows;
    QStringList fields;
    if (query.isValid())
        fields = query.columnNames();
    while (query.next()) {
        QVariantList row;
        row.reserve(fields.size());
        for (int c = 0; c < fields.size(); ++c)
            row << query.value(c);
        rows.push_back(std::move(row));
    }
    if (query.hasError() || !query.isValid()) {
        if (error)
            *error = query.error().isEmpty() ? QStringLiteral("The record source could not be read.") : query.error();
        return false;
    }
    beginResetModel();
    m_fields = fields;
    m_rows = std::move(rows);
    endResetModel();
    return true;
}

void GridModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_fields.clear();
    endResetModel();
}

int GridModel::fieldColumn(const QString& field) const
{
    for (int c = 0; c < m_fields.size(); ++c) {
        if (m_fields.at(c).compare(field, Qt::CaseInsensitive) == 0)
            return c;
    }
    return -1;
}

void GridModel::setCaption(const QString& field, const QString& caption)
{
    m_captions.insert(field.toLower(), caption);
    const int column = fieldColumn(field);
    if (column >= 0)
        emit headerDataChanged(Qt::Horizontal, column, column);
}

QString GridModel::caption(int column) const
{
    if (column < 0 || column >= m_fields.size())
        return {};
    return m_captions.value(m_fields.at(column).toLower(), m_fields.at(column));
}

QVariant GridModel::rawValue(int row, int column) const
{
    if (row < 0 || row >= int(m_rows.size()) || column < 0 || column >= m_fields.size())
        return {};
    return m_rows[size_t(row)].at(column);
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const QVariant& value = m_rows[size_t(index.row())].at(index.column());
    switch (role) {
    case Qt::DisplayRole:
        return value.isNull() ? QString() : value.toString();
    case Qt::EditRole:
        return value;
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_fields.size())
        return caption(section);
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}
