#pragma once

#include "common/widgets/GridModel.h"
#include "platform/db/Connection.h"

#include <QTableView>

class QSortFilterProxyModel;

// The bound, read-only grid of the campaign list and later windows: it opens its own connection
// to a database file, shows the rows of a record source, sorts by a header click and keeps that
// sort across a rebind, and saves and loads its layout (column order, widths, sort) in a file.
// Rows count from 1; 0 means "no row".
class Grid : public QTableView
{
    Q_OBJECT

public:
    explicit Grid(QWidget* parent = nullptr);

    // The database the grid reads, through a connection of its own.
    [[nodiscard]] bool setDatabase(const QString& path, QString* error = nullptr);
    QString database() const { return m_connection.path(); }
    void setRecordSource(const QString& sql) { m_recordSource = sql; }
    const QString& recordSource() const { return m_recordSource; }
    // Design captions by field name.
    void setCaption(const QString& field, const QString& caption) { m_model->setCaption(field, caption); }

    // Drops the rows and reads the record source anew; the user's sort survives. On failure the
    // grid keeps the rows it had.
    [[nodiscard]] bool rebind(QString* error = nullptr);

    int rowCount() const;
    int row() const; // current row, 0 when none
    void setRow(int row);
    bool isRowSelected(int row) const;
    void setRowSelected(int row, bool selected);
    // A column of the current row, by field name of the record source; null when none.
    QVariant value(const QString& field) const;
    QVariant value(int row, const QString& field) const;

    // Layout files hold our own versioned text; a file that cannot be read changes nothing.
    [[nodiscard]] bool loadLayout(const QString& path, QString* error = nullptr);
    [[nodiscard]] bool saveLayout(const QString& path, QString* error = nullptr) const;
    void setFontSize(double points);

    // The sort chosen by the user: field name (empty for none) and order.
    QString sortField() const;
    Qt::SortOrder sortOrder() const;
    void sortByField(const QString& field, Qt::SortOrder order);

    GridModel* gridModel() const { return m_model; }

    // Where a layout file is read and written: the program folder, or the data folder when the
    // program folder is not writable (a copy written there is read back first).
    static QString layoutReadPath(const QString& fileName, const QString& programDir, const QString& dataDir);
    static QString layoutWritePath(const QString& fileName, const QString& programDir, const QString& dataDir);

signals:
    // The user activated a row (double click or Enter).
    void rowActivated();

private:
    int sourceRow(int row) const; // 1-based view row -> model row, -1 when out of range

    db::Connection m_connection;
    QString m_recordSource;
    GridModel* m_model;
    QSortFilterProxyModel* m_proxy;
};

// First selected row of the grid, made its current row; 0 when none is selected.
int GetSelectedRow(Grid& grid);
