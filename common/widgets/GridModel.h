#pragma once

#include "common/widgets/GridPageCache.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace db {
class Connection;
}

namespace grid {
struct OrderPlan;
class OrderJob;
} // namespace grid

// The rows of a table or of a record source (one SQL query) as a table model that never holds
// the whole list: the row order lives in a temporary table of the grid's own connection (position
// -> key), and rows are read in pages as the view asks for them. Sorting, grouping, counting and
// finding are SQL. When grouped, the model is flat: a group row (its value and count) stands
// before its rows, which show only while the group is open.
//
// A sort or group of a long table is ordered in the background, on a connection of its own: the
// first rows show at once (a top-N query, or for groups one pass that counts the first groups),
// the rest appear when the order is in place (orderCompleted). Meanwhile rows past the first ones
// show empty; finding, editing, deleting and opening a group wait for the order.
//
// Editing is by record: cell values go into a pending record, which is stored (UPDATE or INSERT)
// when stored explicitly or when the grid leaves the row. The new-row line is the last row of an
// ungrouped editable model.
class GridModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Role
    {
        GroupRowRole = Qt::UserRole + 1, // bool: the row is a group row
        GroupTextRole, // the text of a group row
        GroupOpenRole, // bool: the group row's rows are shown
        NewRowRole, // bool: the row is the new-row line
    };

    // What the model asks before it stores (the grid's events); unset means "go ahead".
    struct Hooks
    {
        // A cell's new value (column from 0): may change the value; false refuses it.
        std::function<bool(int column, const QVariant& oldValue, QVariant& newValue)> cellChanging;
        // A record about to be stored: false refuses it (the pending edit is dropped).
        std::function<bool()> recordStoring;
        std::function<void()> recordStored;
    };

    explicit GridModel(QObject* parent = nullptr);
    ~GridModel() override;

    // A query of any shape, read-only: its result is copied into a temporary table first. On
    // failure the model keeps its old rows.
    [[nodiscard]] bool load(db::Connection& conn, const QString& sql, QString* error = nullptr);
    // A table read in place: the fields in their order, the key field that tells rows apart (an
    // integer key) and an optional SQL condition. Editable when `editable`.
    [[nodiscard]] bool bindTable(db::Connection& conn,
                                 const QString& table,
                                 const QStringList& fields,
                                 const QString& keyField,
                                 const QString& condition,
                                 bool editable,
                                 QString* error = nullptr);
    // Reads the same source anew, keeping sort and group.
    [[nodiscard]] bool reload(QString* error = nullptr);
    void clear();

    const QStringList& fields() const { return m_source.fields; }
    // Column of a field of the record source (letter case ignored), -1 when missing.
    int fieldColumn(const QString& field) const;
    void setCaption(const QString& field, const QString& caption);
    QString caption(int column) const;
    bool isEditable() const { return m_editable; }

    // Sort and group keys, by column (-1 none). Changing them reads the order anew.
    int sortColumn() const { return m_sortColumn; }
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    int groupColumn() const { return m_groupColumn; }
    Qt::SortOrder groupOrder() const { return m_groupOrder; }
    [[nodiscard]] bool setOrdering(
        int sortColumn, Qt::SortOrder sortOrder, int groupColumn, Qt::SortOrder groupOrder, QString* error = nullptr);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    bool isGrouped() const { return m_groupColumn >= 0; }

    // Groups: open or close the group of a group row; the row count changes.
    bool isGroupRow(int row) const;
    bool isGroupOpen(int row) const;
    void setGroupOpen(int row, bool open);
    int groupCount() const { return m_order.groupCount; }

    // Rows of the list (group rows and the new-row line not counted).
    int recordCount() const { return m_order.count; }
    bool hasNewRow() const { return m_editable && m_newRowAllowed && !isGrouped(); }
    void setNewRowAllowed(bool allowed);
    int newRow() const { return hasNewRow() ? rowCount() - 1 : -1; }
    bool isNewRow(int row) const { return hasNewRow() && row == rowCount() - 1; }

    // Values of a row as stored (pending edits not included); null for group rows.
    QVariant rawValue(int row, int column) const;
    // The key of a record row; nullopt for group rows and the new-row line.
    std::optional<qint64> key(int row) const;

    // Text colours of rows whose field is not empty; a later rule wins.
    void addFormatCondition(const QString& field, const QColor& colour);
    void clearFormatConditions();

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // The pending record (row, -1 for none) and storing it. A refused record is dropped and
    // store returns false with an empty error; a database failure keeps it pending.
    int pendingRow() const { return m_pendingRow; }
    bool hasPendingEdit() const { return m_pendingRow >= 0; }
    [[nodiscard]] bool storePendingEdit(QString* error = nullptr);
    void discardPendingEdit();

    // Deletes the records of the rows (group rows and the new-row line are skipped) in one
    // transaction, then reads the order anew. Returns the number deleted, -1 on failure.
    int deleteRows(const std::vector<int>& rows, QString* error = nullptr);

    // Finds the next row after (direction 1) or before (-1) `fromRow` whose column contains the
    // text (letter case ignored); fromRow -1 searches from the top. Opens the group of the row
    // found. Returns the row, -1 when none, -2 on a database failure.
    int find(int column, const QString& text, int fromRow, int direction, QString* error = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // True while a sort or group is ordered in the background.
    bool isOrdering() const { return m_job != nullptr; }
    // Waits for the background order and puts it in place (nothing when none is running).
    void finishOrdering();

    // Pages read from the database so far (for tests and the benchmark).
    int pagesRead() const { return m_cache.pagesRead(); }
    static constexpr int pageSize = grid::pageSize;

signals:
    // The order built in the background is in place: every row shows.
    void orderCompleted();

private:
    // What a row of the flat model stands for.
    struct Place
    {
        enum Kind
        {
            None,
            GroupRow,
            Record,
            NewRow,
        } kind = None;
        int group = 0; // 1-based
        int position = 0; // 1-based position in the order
    };
    // A find: the condition on the column, its pattern and the position it starts from.
    struct Search
    {
        bool forward = true;
        int from = 0;
        QString match;
        QString pattern;
    };

    bool buildOrder(QString* error);
    bool countRows(int* rows, QString* error) const;
    // Shows the first rows (or groups) of the plan and orders the rest in the background.
    bool startOrdering(grid::OrderPlan plan, int rows, QString* error);
    void cancelOrdering();
    // Puts the background order in place once its worker is done.
    void adoptOrdering();
    // Swaps in an order built on the grid's connection, or on `orderDb` when given.
    void adoptOrder(grid::Order order, std::unique_ptr<db::Connection> orderDb = {});
    void dropOrderTables();
    void dropPendingValues();
    bool updateRecord(int row, int position, const QStringList& columns, QVariantList values, QString* error);
    bool insertRecord(const QStringList& columns, const QVariantList& values, QString* error);
    bool deleteKeys(const std::vector<qint64>& keys, int* deleted, QString* error);
    bool deletePositions(const std::vector<int>& positions, int* deleted, QString* error);
    // The keys at positions of the order.
    bool keysAt(const std::vector<int>& positions, std::vector<qint64>* keys, QString* error) const;
    int searchStart(int fromRow, bool forward) const;
    int findByKey(const Search& search, QString* error) const;
    int findInOrder(const Search& search, QString* error) const;
    // The connection that holds the order's temporary tables.
    db::Connection& orderConn() const { return m_order.conn(m_source); }
    void dropTemporaries();
    Place place(int row) const;
    int rowOfGroup(int group) const;
    int rowOfPosition(int position);
    const grid::Page* page(int pageIndex) const { return m_cache.page(m_source, m_order, pageIndex); }
    const grid::Group* group(int number) const { return m_cache.group(m_source, m_order, number); }
    QVariant storedValue(int row, int column) const;

    grid::Source m_source;
    QHash<QString, QString> m_captions; // by lower-case field name
    bool m_editable = false;
    bool m_newRowAllowed = true;
    bool m_fromQuery = false;
    QString m_query;

    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    int m_groupColumn = -1;
    Qt::SortOrder m_groupOrder = Qt::AscendingOrder;

    int m_serial = 0; // names the temporary tables of this model
    QString m_copyTable; // the copied query result
    grid::Order m_order;
    std::map<int, grid::Group> m_open; // open groups by number
    grid::PageCache m_cache;

    // The order built in the background lives on its own connection; none while ordered here.
    std::unique_ptr<db::Connection> m_orderDb;
    std::unique_ptr<grid::OrderJob> m_job;
    QString m_countedSource; // source() for which the order's count holds

    std::vector<std::pair<QString, QColor>> m_formats;
    Hooks m_hooks;
    int m_pendingRow = -1;
    QVariantList m_pendingValues;
    std::vector<bool> m_pendingDirty;
};
