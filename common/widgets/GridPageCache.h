#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <list>
#include <map>
#include <utility>
#include <vector>

namespace db {
class Connection;
class Statement;
} // namespace db

namespace grid {

// Passes a failure's text to the caller that asked for it.
inline void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// Rows are read in pages of this many positions.
constexpr int pageSize = 128;

// Where a grid's rows come from: a table (or the copy of a query's result) on the grid's
// connection, the integer key that tells its rows apart and an optional SQL condition.
struct Source
{
    db::Connection* conn = nullptr;
    QString table; // as SQL (quoted)
    QString key; // as SQL: s."field" or s.rowid
    QString condition;
    QStringList fields;

    QString from() const; // FROM ... [WHERE ...]
    QString where(const QString& extra) const; // FROM ... WHERE condition AND extra
    QString columns() const; // the fields as SQL, in their order
    QString keyColumn() const { return key.mid(2); } // without "s."
    QString orderTerm(int column, Qt::SortOrder order) const;
};

// The order in place: position -> key in an order table (and groups in a group table), or, unsorted
// and ungrouped (identity), the rank by key.
struct Order
{
    db::Connection* own = nullptr; // the connection an order built in the background lives on
    QString table;
    QString groups;
    bool identity = false;
    int count = 0;
    int groupCount = 0;

    bool isReady() const { return identity || !table.isEmpty(); }
    // The connection that holds the order's temporary tables.
    db::Connection& conn(const Source& source) const { return own ? *own : *source.conn; }
};

struct Page
{
    std::vector<qint64> keys; // 0 for a position whose record is gone
    std::vector<QVariantList> rows;

    static Page blank();
};

struct Group
{
    QVariant value;
    int count = 0;
    int start = 0; // first position of its rows
};

// The values of columns first..first+count-1 of the current row.
QVariantList readValues(const db::Statement& row, int first, int count);

// The text a cell shows: empty for Null, a double in full.
QString displayText(const QVariant& value);

// The rows and groups read so far, the most recently used kept. While an order is built only its
// first rows and groups (the preview) are known.
class PageCache
{
public:
    const Page* page(const Source& source, const Order& order, int pageIndex) const;
    const Group* group(const Source& source, const Order& order, int number) const;

    void setPreview(std::vector<Page> pages, std::vector<Group> groups);
    void clearPreview();
    // A page whose rows changed; from a page on, what was known of the keys that bound pages.
    void dropPage(int pageIndex);
    void dropBoundsFrom(int pageIndex);
    void clear();

    int pagesRead() const { return m_pagesRead; }

private:
    const Page* readOrdered(const Source& source, const Order& order, int pageIndex) const;
    const Page* readByKey(const Source& source, const Order& order, int pageIndex) const;
    const Page* keep(int pageIndex, Page page) const;

    mutable std::map<int, std::pair<qint64, qint64>> m_bounds; // first and last key of pages read
    mutable std::map<int, Page> m_pages;
    mutable std::list<int> m_pageAge; // most recent first
    mutable std::map<int, std::vector<Group>> m_groupPages;
    mutable int m_pagesRead = 0;
    bool m_previewing = false;
    std::vector<Page> m_previewPages;
    std::vector<Group> m_previewGroups;
};

} // namespace grid
