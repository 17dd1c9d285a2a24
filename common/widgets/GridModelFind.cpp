#include "common/widgets/GridModel.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <algorithm>
#include <limits>

// Find: the next row whose column holds a text, forward or back, through the sort order.

namespace {

// Find looks this far past its start by walking the order first; beyond that one pass over the
// table is quicker than a lookup per row.
constexpr int nearWindow = 4096;

QString likePattern(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace

int GridModel::find(int column, const QString& text, int fromRow, int direction, QString* error)
{
    finishOrdering();
    if (!m_source.conn || column < 0 || column >= m_source.fields.size() || !m_order.isReady())
        return -1;
    Search search;
    search.forward = direction >= 0;
    search.from = searchStart(fromRow, search.forward);
    search.match =
        QStringLiteral("CAST(s.%1 AS TEXT) LIKE ? ESCAPE '\\'").arg(db::quoteIdent(m_source.fields.at(column)));
    search.pattern = likePattern(text);
    if (m_order.identity)
        return findByKey(search, error);
    const int found = findInOrder(search, error);
    if (found <= 0)
        return found < 0 ? -2 : -1;
    return rowOfPosition(found);
}

// The position a search starts after (or before): 0 (or past the end) for the whole list.
int GridModel::searchStart(int fromRow, bool forward) const
{
    if (fromRow < 0)
        return forward ? 0 : m_order.count + 1;
    const Place where = place(fromRow);
    switch (where.kind) {
    case Place::Record:
        return where.position;
    case Place::GroupRow:
        if (const grid::Group* info = group(where.group))
            return forward ? info->start - 1 : info->start;
        break;
    case Place::NewRow:
        return m_order.count + 1;
    case Place::None:
        break;
    }
    return forward ? 0 : m_order.count + 1;
}

int GridModel::findByKey(const Search& search, QString* error) const
{
    // Unsorted: walk the keys from the start row's key; the position of a hit is its rank.
    const bool forward = search.forward;
    qint64 fromKey = forward ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
    if (search.from >= 1 && search.from <= m_order.count) {
        const grid::Page* p = page((search.from - 1) / pageSize);
        if (!p)
            return -2;
        fromKey = p->keys[size_t((search.from - 1) % pageSize)];
    }
    const QString& key = m_source.key;
    db::Statement hit(*m_source.conn,
                      QStringLiteral("SELECT %1%2 ORDER BY %1 %3 LIMIT 1")
                          .arg(key,
                               m_source.where(key + (forward ? QStringLiteral(" > ?") : QStringLiteral(" < ?")) +
                                              QStringLiteral(" AND ") + search.match),
                               forward ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    hit.bind(1, fromKey).bind(2, search.pattern);
    if (!hit.next()) {
        if (!hit.hasError())
            return -1;
        grid::setError(error, hit.error());
        return -2;
    }
    const QVariant rank = db::scalar(*m_source.conn,
                                     QStringLiteral("SELECT count(*)") + m_source.where(key + QStringLiteral(" <= ?")),
                                     {hit.integer(0)},
                                     error);
    if (rank.isNull())
        return -2;
    return rank.toInt() - 1;
}

// The position found in the order: near rows first, walking the order, then the rest in one pass
// over the table for the matching keys and one over the order for them. 0 none, -1 on failure.
int GridModel::findInOrder(const Search& search, QString* error) const
{
    const bool forward = search.forward;
    const QString order = db::quoteIdent(m_order.table);
    const int nearFrom = forward ? search.from + 1 : qMax(1, search.from - nearWindow);
    const int nearTo = forward ? qMin(m_order.count, search.from + nearWindow) : search.from - 1;
    db::Statement near(orderConn(),
                       QStringLiteral("SELECT o.pos FROM temp.%1 o JOIN %2 s ON %3 = o.k "
                                      "WHERE o.pos BETWEEN ? AND ? AND %4 ORDER BY o.pos %5 LIMIT 1")
                           .arg(order,
                                m_source.table,
                                m_source.key,
                                search.match,
                                forward ? QStringLiteral("ASC") : QStringLiteral("DESC")));
    near.bind(1, nearFrom).bind(2, nearTo).bind(3, search.pattern);
    if (near.next())
        return int(near.integer(0));
    if (near.hasError()) {
        grid::setError(error, near.error());
        return -1;
    }
    const bool farLeft = forward ? nearTo < m_order.count : nearFrom > 1;
    if (!farLeft)
        return 0;
    db::Statement far(orderConn(),
                      QStringLiteral("SELECT %1(o.pos) FROM temp.%2 o WHERE o.pos %3 ? "
                                     "AND o.k IN (SELECT %4%5 %6 %7)")
                          .arg(forward ? QStringLiteral("min") : QStringLiteral("max"),
                               order,
                               forward ? QStringLiteral(">") : QStringLiteral("<"),
                               m_source.key,
                               m_source.from(),
                               m_source.condition.isEmpty() ? QStringLiteral("WHERE") : QStringLiteral("AND"),
                               search.match));
    far.bind(1, forward ? nearTo : nearFrom).bind(2, search.pattern);
    const int found = far.next() && !far.isNull(0) ? int(far.integer(0)) : 0;
    if (far.hasError()) {
        grid::setError(error, far.error());
        return -1;
    }
    return found;
}
