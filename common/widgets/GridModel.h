#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <vector>

namespace db {
class Connection;
}

// The rows of a record source (one SQL query) as a read-only table. Display text is the value as
// text; the edit role holds the raw value, which sorting uses so numbers sort as numbers.
class GridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit GridModel(QObject* parent = nullptr);

    // Runs the query and replaces every row. On failure the model keeps its old rows.
    [[nodiscard]] bool load(db::Connection& conn, const QString& sql, QString* error = nullptr);
    void clear();

    const QStringList& fields() const { return m_fields; }
    // Column of a field of the record source (letter case ignored), -1 when missing.
    int fieldColumn(const QString& field) const;
    void setCaption(const QString& field, const QString& caption);
    QString caption(int column) const;

    QVariant rawValue(int row, int column) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QStringList m_fields;
    QHash<QString, QString> m_captions; // by lower-case field name
    std::vector<QVariantList> m_rows;
};
