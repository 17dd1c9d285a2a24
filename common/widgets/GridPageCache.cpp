/*
 * Reads a grid's rows and groups with SQL in pages of pageSize positions and keeps them in memory.
 * page() serves a cached page first, then the preview while one is set, and otherwise reads the
 * page. An order table maps positions to keys; for the identity order, rows come straight from the
 * source table by key rank. readByKey records the first and last key of each fully read page in
 * m_bounds, so a neighbouring page can seek from that key instead of counting an offset. Row pages
 * are capped at maxPages with least-recently-used eviction, while the group cache is emptied
 * whenever it reaches the cap.
 */
#include "common/widgets/GridPageCache.h"

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <algorithm>

namespace grid {

namespace {

// Cap on cached row pages and on cached group pages; at a pageSize of 128 that is up to 8192
// positions each.
constexpr int maxPages = 64;

} // namespace

QString Source::from() const
{
    // The FROM clause with only the source's own condition, if it has one.
    return where({});
}

QString Source::where(const QString& extra) const
{
    // The source condition is wrapped in parentheses so that an OR inside it cannot bind to the
    // extra term: condition "a=1 OR b=2" with extra "k > ?" gives " FROM t s WHERE (a=1 OR b=2)
    // AND k > ?". With neither term, no WHERE is written.
    QStringList terms;
    if (!condition.isEmpty())
        terms << QLatin1Char('(') + condition + QLatin1Char(')');
    if (!extra.isEmpty())
        terms << extra;
    // The table is aliased s, which the key, columns() and orderTerm() all refer to.
    return QStringLiteral(" FROM ") + table + QStringLiteral(" s") +
           (terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND ")));
}

QString Source::columns() const
{
    QStringList list;
    // Each field is quoted and prefixed with the alias, in the order of fields, so readValues can
    // read the values back by position.
    for (const QString& field : fields)
        list << QStringLiteral("s.") + db::quoteIdent(field);
    return list.join(QStringLiteral(", "));
}

// column must be a valid index into fields; the NOCASE collation applies only to text comparisons.
QString Source::orderTerm(int column, Qt::SortOrder order) const
{
    // NOCASE as Jet compares text; numbers still compare as numbers.
    return QStringLiteral("s.") + db::quoteIdent(fields.at(column)) + QStringLiteral(" COLLATE NOCASE ") +
           (order == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

Page Page::blank()
{
    Page page;
    // Every slot starts with key 0 and an empty row, so a position that no query row fills reads
    // as a record that is gone.
    page.keys.assign(pageSize, 0);
    page.rows.assign(pageSize, QVariantList());
    return page;
}

QString displayText(const QVariant& value)
{
    // Null and invalid values both show as empty text.
    if (value.isNull() || !value.isValid())
        return {};
    // Doubles print with up to 15 significant digits in 'g' form: 2.5 shows as "2.5" and 1.0/3 as
    // "0.333333333333333".
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

QVariantList readValues(const db::Statement& row, int first, int count)
{
    QVariantList values;
    values.reserve(count);
    // Reads count consecutive result columns starting at index first; a count of 0 gives an empty
    // list.
    for (int c = 0; c < count; ++c)
        values << row.value(first + c);
    return values;
}

const Page* PageCache::page(const Source& source, const Order& order, int pageIndex) const
{
    // A cached page moves to the front of m_pageAge, so eviction picks the least recently used
    // page.
    if (auto found = m_pages.find(pageIndex); found != m_pages.end()) {
        m_pageAge.remove(pageIndex);
        m_pageAge.push_front(pageIndex);
        return &found->second;
    }
    // While previewing, only cached pages and the preview's pages exist; a page past the preview
    // gives null instead of a database read.
    if (m_previewing)
        return size_t(pageIndex) < m_previewPages.size() ? &m_previewPages[size_t(pageIndex)] : nullptr;
    // Without a connection, or before the order is built, there is nothing to read.
    if (!source.conn || !order.isReady())
        return nullptr;
    return order.identity ? readByKey(source, order, pageIndex) : readOrdered(source, order, pageIndex);
}

const Page* PageCache::readOrdered(const Source& source, const Order& order, int pageIndex) const
{
    // The LEFT JOIN keeps a position whose source row no longer exists; its null key column
    // becomes key 0 below.
    db::Statement query(order.conn(source),
                        QStringLiteral("SELECT o.pos, %1, %2 FROM temp.%3 o LEFT JOIN %4 s ON %1 = o.k "
                                       "WHERE o.pos BETWEEN ? AND ? ORDER BY o.pos")
                            .arg(source.key, source.columns(), db::quoteIdent(order.table), source.table));
    // Positions are 1-based: page 0 covers 1..128 and page 2 covers 257..384.
    const int first = pageIndex * pageSize + 1;
    query.bind(1, first).bind(2, first + pageSize - 1);
    Page fresh = Page::blank();
    while (query.next()) {
        const int slot = int(query.integer(0)) - first;
        // A position outside the page is skipped rather than written out of range.
        if (slot < 0 || slot >= pageSize)
            continue;
        fresh.keys[size_t(slot)] = query.isNull(1) ? 0 : query.integer(1);
        fresh.rows[size_t(slot)] = readValues(query, 2, int(source.fields.size()));
    }
    return keep(pageIndex, std::move(fresh));
}

const Page* PageCache::readByKey(const Source& source, const Order& order, int pageIndex) const
{
    const int first = pageIndex * pageSize + 1;
    // last is clipped to the row count: with a count of 300, page 2 covers 257..300, which is 44
    // rows.
    const int last = qMin(first + pageSize - 1, order.count);
    const QString& key = source.key;
    // From a neighbouring page's key when one was read, else counted from the nearer end.
    QString sql = QStringLiteral("SELECT %1, %2").arg(key, source.columns());
    QVariantList params;
    bool descending = false;
    // If page 4 ended at key 900, page 5 reads keys greater than 900 in ascending order, limited
    // to pageSize rows.
    if (auto before = m_bounds.find(pageIndex - 1); before != m_bounds.end()) {
        sql += source.where(key + QStringLiteral(" > ?")) + QStringLiteral(" ORDER BY %1 LIMIT ?").arg(key);
        params << before->second.second << pageSize;
    } else if (auto after = m_bounds.find(pageIndex + 1); after != m_bounds.end()) {
        descending = true;
        sql += source.where(key + QStringLiteral(" < ?")) + QStringLiteral(" ORDER BY %1 DESC LIMIT ?").arg(key);
        params << after->second.first << (last - first + 1);
    } else if (first - 1 <= order.count - last) {
        sql += source.where({}) + QStringLiteral(" ORDER BY %1 LIMIT ? OFFSET ?").arg(key);
        params << pageSize << first - 1;
    } else {
        descending = true;
        sql += source.where({}) + QStringLiteral(" ORDER BY %1 DESC LIMIT ? OFFSET ?").arg(key);
        params << (last - first + 1) << order.count - last;
    }
    db::Statement query(*source.conn, sql);
    query.bindAll(params);
    std::vector<std::pair<qint64, QVariantList>> read;
    while (query.next())
        read.emplace_back(query.integer(0), readValues(query, 1, int(source.fields.size())));
    // Descending reads are reversed so the slots run in ascending key order.
    if (descending)
        std::reverse(read.begin(), read.end());
    Page fresh = Page::blank();
    for (size_t slot = 0; slot < read.size() && slot < size_t(pageSize); ++slot) {
        fresh.keys[slot] = read[slot].first;
        fresh.rows[slot] = std::move(read[slot].second);
    }
    // Bounds are recorded only when the page got exactly its expected number of rows, so a short
    // read never becomes a seek point for a neighbour.
    if (!read.empty() && int(read.size()) == last - first + 1)
        m_bounds[pageIndex] = {read.front().first, read.back().first};
    return keep(pageIndex, std::move(fresh));
}

const Page* PageCache::keep(int pageIndex, Page page) const
{
    // Every read is counted for pagesRead(). At the cap, the page at the back of the age list, the
    // least recently used, is evicted before the new one is stored as most recent.
    ++m_pagesRead;
    if (int(m_pages.size()) >= maxPages) {
        m_pages.erase(m_pageAge.back());
        m_pageAge.pop_back();
    }
    m_pageAge.push_front(pageIndex);
    return &m_pages.emplace(pageIndex, std::move(page)).first->second;
}

const Group* PageCache::group(const Source& source, const Order& order, int number) const
{
    // number is 1-based and must lie within the order's group count.
    if (number < 1 || number > order.groupCount || !source.conn)
        return nullptr;
    if (m_previewing)
        return size_t(number) <= m_previewGroups.size() ? &m_previewGroups[size_t(number - 1)] : nullptr;
    // Groups are cached in pages like rows: group 130 lies on page 1, slot 1.
    const int pageIndex = (number - 1) / pageSize;
    auto found = m_groupPages.find(pageIndex);
    if (found == m_groupPages.end()) {
        // At the cap, the whole group cache is emptied rather than evicted one page at a time.
        if (m_groupPages.size() >= size_t(maxPages))
            m_groupPages.clear();
        db::Statement query(order.conn(source),
                            QStringLiteral("SELECT gpos, val, cnt, start FROM temp.%1 WHERE gpos BETWEEN ? AND ?")
                                .arg(db::quoteIdent(order.groups)));
        const int first = pageIndex * pageSize + 1;
        query.bind(1, first).bind(2, first + pageSize - 1);
        // Slots that no row fills stay default groups with a null value, a count of 0 and a start
        // of 0.
        std::vector<Group> groups(pageSize);
        while (query.next()) {
            const int slot = int(query.integer(0)) - first;
            if (slot < 0 || slot >= pageSize)
                continue;
            groups[size_t(slot)] = {query.value(1), int(query.integer(2)), int(query.integer(3))};
        }
        found = m_groupPages.emplace(pageIndex, std::move(groups)).first;
    }
    return &found->second[size_t((number - 1) % pageSize)];
}

void PageCache::setPreview(std::vector<Page> pages, std::vector<Group> groups)
{
    // Pages already in m_pages are still served ahead of the preview by page().
    m_previewing = true;
    m_previewPages = std::move(pages);
    m_previewGroups = std::move(groups);
}

void PageCache::clearPreview()
{
    m_previewing = false;
    m_previewPages.clear();
    m_previewGroups.clear();
}

// Removes the page from both the map and the age list so they stay in step; the next page() call
// reads it again.
void PageCache::dropPage(int pageIndex)
{
    m_pages.erase(pageIndex);
    m_pageAge.remove(pageIndex);
}

void PageCache::dropBoundsFrom(int pageIndex)
{
    // Drops the bounds of pageIndex and every later page; earlier pages keep theirs and can still
    // seed seeks.
    m_bounds.erase(m_bounds.lower_bound(pageIndex), m_bounds.end());
}

void PageCache::clear()
{
    // The preview and m_pagesRead are left as they are.
    m_bounds.clear();
    m_pages.clear();
    m_pageAge.clear();
    m_groupPages.clear();
}

} // namespace grid
