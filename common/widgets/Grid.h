#pragma once

#include "common/widgets/GridModel.h"
#include "platform/db/Connection.h"

#include <QTableView>

#include <vector>

// The bound grid of the campaign list, the list window and later windows: it opens its own
// connection to a database file and shows the rows of a record source (a query, read-only) or of
// a table (editable), reading them in pages as they come into view, so a list of a million rows
// opens at once. Sort (a header click), group (group rows with their counts, opened on demand),
// count and find run in SQL. Layout files hold our own versioned text.
//
// Rows count from 1 in the order shown (group rows included); 0 means "no row" and -1 is the
// new-row line. Columns count from 1 in the order of the record source.
class Grid : public QTableView
{
    Q_OBJECT

public:
    explicit Grid(QWidget* parent = nullptr);
    ~Grid() override;

    // The database the grid reads, through a connection of its own.
    [[nodiscard]] bool setDatabase(const QString& path, QString* error = nullptr);
    QString database() const { return m_connection.path(); }
    // A query, shown read-only.
    void setRecordSource(const QString& sql);
    const QString& recordSource() const { return m_recordSource; }
    // A table read in place: its fields in order, its integer key and an optional condition.
    void setTableSource(const QString& table,
                        const QStringList& fields,
                        const QString& keyField,
                        const QString& condition,
                        bool editable);
    // Design captions by field name.
    void setCaption(const QString& field, const QString& caption) { m_model->setCaption(field, caption); }

    // Drops the rows and reads the record source anew; sort and group survive. On failure the
    // grid keeps the rows it had.
    [[nodiscard]] bool rebind(QString* error = nullptr);

    // Columns.
    int columnCount() const { return m_model->columnCount(); }
    int columnNumber(const QString& field) const { return m_model->fieldColumn(field) + 1; } // 0 when missing
    QString columnField(int column) const { return m_model->fields().value(column - 1); }
    QString columnCaption(int column) const { return m_model->caption(column - 1); }
    void setColumnCaption(int column, const QString& caption);

    // Rows.
    int rowCount() const; // rows shown, group rows included, the new-row line not
    int recordCount() const { return m_model->recordCount(); }
    int row() const; // current row: 0 when none, -1 on the new-row line
    void setRow(int row);
    int column() const; // current column, 0 when none
    void setColumn(int column);
    bool isRowSelected(int row) const;
    void setRowSelected(int row, bool selected);
    std::vector<int> selectedRows() const; // record rows only, in order
    int selectedRowCount() const;
    bool isGroupRow(int row) const { return row > 0 && m_model->isGroupRow(row - 1); }
    void setGroupOpen(int row, bool open) { m_model->setGroupOpen(row - 1, open); }
    // A column of the current row, by field name of the record source; null when none. The
    // current row's pending edit shows in cellValue, not in value.
    QVariant value(const QString& field) const;
    QVariant value(int row, const QString& field) const;
    QVariant cellValue(int column) const;

    // Editing (an editable table source).
    void setNewRowAllowed(bool allowed) { m_model->setNewRowAllowed(allowed); }
    void editCell(); // the current cell into edit mode
    bool isEditing() const { return state() == QAbstractItemView::EditingState; }
    bool hasPendingEdit() const { return m_model->hasPendingEdit(); }
    // A column of the pending record (the record about to be stored); null when none.
    QVariant pendingValue(int column) const;
    // Commits an open cell editor and stores the pending record. False when the record was
    // refused (error empty) or could not be written (error says why; the edit stays pending).
    [[nodiscard]] bool storePendingEdit(QString* error = nullptr);
    // Deletes the selected records after beforeDelete; false on a database failure.
    [[nodiscard]] bool deleteSelected(QString* error = nullptr);

    // Sort and group keys: a column number (0 for none) and an order; one key each.
    int sortKey() const { return m_model->sortColumn() + 1; }
    Qt::SortOrder sortOrder() const { return m_model->sortOrder(); }
    int groupKey() const { return m_model->groupColumn() + 1; }
    Qt::SortOrder groupOrder() const { return m_model->groupOrder(); }
    [[nodiscard]] bool setKeys(
        int sortColumn, Qt::SortOrder sortOrder, int groupColumn, Qt::SortOrder groupOrder, QString* error = nullptr);
    QString sortField() const;
    void sortByField(const QString& field, Qt::SortOrder order);
    void groupByColumn(int column, Qt::SortOrder order);

    // Rows whose field is not empty are written in the colour; later conditions win.
    void addFormatCondition(const QString& field, const QColor& colour) { m_model->addFormatCondition(field, colour); }

    // Finds the text (contained, letter case ignored) in a column from the row after `startRow`
    // (forward, direction 1) or before it (-1); a hit becomes the current row and `startRow`.
    [[nodiscard]] bool find(int column, const QString& text, int& startRow, int direction, QString* error = nullptr);

    // Layout files hold our own versioned text; a file that cannot be read changes nothing.
    [[nodiscard]] bool loadLayout(const QString& path, QString* error = nullptr);
    [[nodiscard]] bool saveLayout(const QString& path, QString* error = nullptr) const;
    // Widens each shown column narrower than its values (up to a limit); rebind does it itself.
    void widenToContents();
    void setFontSize(double points);

    GridModel* gridModel() const { return m_model; }

    // Where a layout file is read and written: the program folder, or the data folder when the
    // program folder is not writable (a copy written there is read back first).
    static QString layoutReadPath(const QString& fileName, const QString& programDir, const QString& dataDir);
    static QString layoutWritePath(const QString& fileName, const QString& programDir, const QString& dataDir);

signals:
    // The user activated a row (double click or Enter).
    void rowActivated();
    // The grid's events. Set *cancel to keep the value, the record or the rows as they were.
    void beforeCellUpdate(int column, const QVariant& oldValue, QVariant* newValue, bool* cancel);
    void beforeRecordUpdate(bool* cancel);
    void afterRecordUpdate();
    void beforeDelete(int count, bool* cancel);
    // Storing a record failed in the database when the grid left its row.
    void storeFailed(const QString& error);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int viewRow(int row) const; // 1-based row (or -1) -> model row, -1 when none
    void showHeaderMenu(const QPoint& pos);

    db::Connection m_connection;
    QString m_recordSource;
    QString m_table;
    QStringList m_tableFields;
    QString m_keyField;
    QString m_condition;
    bool m_editable = false;
    bool m_cellRefused = false;
    GridModel* m_model;
};

// First selected row of the grid, made its current row; 0 when none is selected.
int GetSelectedRow(Grid& grid);
