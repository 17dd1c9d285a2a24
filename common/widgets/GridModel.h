#pragma once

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

    const QStringList& fields() const { return m_fields; }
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
    [[nodiscard]] bool setOrdering(int sortColumn,
                                   Qt::SortOrder sortOrder,
                                   int groupColumn,
                                   Qt::SortOrder groupOrder,
                                   QString* error = nullptr);
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;
    bool isGrouped() const { return m_groupColumn >= 0; }

    // Groups: open or close the group of a group row; the row count changes.
    bool isGroupRow(int row) const;
    bool isGroupOpen(int row) const;
    void setGroupOpen(int row, bool open);
    int groupCount() const { return m_groupCount; }

    // Rows of the list (group rows and the new-row line not counted).
    int recordCount() const { return m_count; }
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
    int pagesRead() const { return m_pagesRead; }
    static constexpr int pageSize = 128;

signals:
    // The order built in the background is in place: every row shows.
    void orderCompleted();

private:
    struct OrderJob;
    struct OrderPlan
    {
        QString order; // temporary table names
        QString groups; // empty when not grouped
        QStringList terms; // the ORDER BY terms of fill
        QString fill; // INSERT INTO the order table ... ORDER BY ...
    };
    struct Page
    {
        std::vector<qint64> keys; // 0 for a position whose record is gone
        std::vector<QVariantList> rows;
    };
    struct Group
    {
        QVariant value;
        int count = 0;
        int start = 0; // first position of its rows
    };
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

    bool buildOrder(QString* error);
    // Shows the first rows (or groups) of the plan and orders the rest in the background.
    bool startOrdering(OrderPlan plan, int rows, QString* error);
    bool previewRows(const QStringList& terms, std::vector<Page>* preview, QString* error);
    bool previewGroups(const QString& groupField, std::vector<Group>* preview, int* rows, QString* error);
    void cancelOrdering();
    // Puts the background order in place once its worker is done.
    void adoptOrdering();
    // Swaps in an order built on the grid's connection, or on `orderDb` when given.
    void adoptOrder(const QString& orderTable,
                    const QString& groupTable,
                    int count,
                    int groupCount,
                    std::unique_ptr<db::Connection> orderDb = {});
    void dropOrderTables();
    // The keys at positions of the order.
    bool keysAt(const std::vector<int>& positions, std::vector<qint64>* keys, QString* error) const;
    // The connection that holds the order's temporary tables.
    db::Connection& orderConn() const { return m_orderDb ? *m_orderDb : *m_conn; }
    void dropTemporaries();
    void resetCaches();
    Place place(int row) const;
    int rowOfGroup(int group) const;
    int rowOfPosition(int position);
    const Page* page(int pageIndex) const;
    const Page* identityPage(int pageIndex, const QString& columns) const;
    QString where(const QString& extra) const; // FROM ... WHERE condition AND extra
    const Group* group(int index) const;
    QVariant storedValue(int row, int column) const;
    QString orderTerm(int column, Qt::SortOrder order) const;
    QString source() const; // FROM ... [WHERE ...]

    db::Connection* m_conn = nullptr;
    QString m_table; // as SQL (quoted)
    QString m_key; // as SQL
    QString m_condition;
    QStringList m_fields;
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
    QString m_orderTable;
    QString m_groupTable;
    QString m_copyTable; // the copied query result
    int m_count = 0;
    int m_groupCount = 0;
    std::map<int, Group> m_open; // open groups by number

    // Unsorted and ungrouped: the position of a row is its rank by key; no order table.
    bool m_identity = false;
    mutable std::map<int, std::pair<qint64, qint64>> m_bounds; // first and last key of pages read
    mutable std::map<int, Page> m_pages;
    mutable std::list<int> m_pageAge; // most recent first
    mutable std::map<int, std::vector<Group>> m_groupPages;
    mutable int m_pagesRead = 0;

    // The order built in the background lives on its own connection; none while ordered here.
    std::unique_ptr<db::Connection> m_orderDb;
    std::unique_ptr<OrderJob> m_job;
    std::vector<Page> m_previewPages; // the first rows while the order is built
    std::vector<Group> m_previewGroups; // the first groups while the order is built
    QString m_countedSource; // source() for which m_count holds

    std::vector<std::pair<QString, QColor>> m_formats;
    Hooks m_hooks;
    int m_pendingRow = -1;
    QVariantList m_pendingValues;
    std::vector<bool> m_pendingDirty;
};
