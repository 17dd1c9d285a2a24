/*
 * Builds the row order for a sorted or grouped grid as temporary tables: an order table of
 * positions, keys and group values filled by one sorted INSERT, and a group table found by one
 * walk over that order. While a long order is built, previewRows and previewGroups give the first
 * rows or first groups from the grid's own connection. OrderJob runs buildOrderTables on a worker
 * thread with a connection it opens itself. cancel() interrupts that thread's statement, and after
 * the job is done, takeConnection hands over the connection that holds the finished tables.
 */
#include "common/widgets/GridOrder.h"

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QThread>

#include <algorithm>
#include <cstring>
#include <sqlite3.h>

namespace grid {

namespace {

// Rows (in pages) and groups shown while the order is built.
constexpr int previewPageCount = 2;
// The preview keeps as many groups as one page holds rows.
constexpr int previewGroupCount = pageSize;

// NOCASE folds ASCII letters only.
constexpr char16_t foldAscii(char16_t c)
{
    // Only 'A' to 'Z' move, by 32 to their lowercase form; every other code unit, accented letters
    // included, stays as it is.
    return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
}

// Values the NOCASE order keeps together: text equal but for ASCII letter case, or equal values.
bool sameGroup(const QVariant& a, const QVariant& b)
{
    // A NULL shares a group only with another NULL.
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    const bool textA = a.typeId() == QMetaType::QString;
    const bool textB = b.typeId() == QMetaType::QString;
    // Text never groups with a non-text value, so the number 1 and the text "1" fall in separate
    // groups.
    if (textA != textB)
        return false;
    if (!textA)
        return a == b;
    const QString x = a.toString();
    const QString y = b.toString();
    // Folding maps each code unit to exactly one, so strings of different lengths can never match;
    // "Abc" and "aBC" do match.
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        if (foldAscii(x.at(i).unicode()) != foldAscii(y.at(i).unicode()))
            return false;
    }
    return true;
}

// A value as SQLite orders it under NOCASE: NULL, then numbers, then text (ASCII letters folded),
// then blobs. Text and blobs are viewed, not copied.
struct OrderValue
{
    int rank = 0; // 0 NULL, 1 number, 2 text, 3 blob
    double number = 0;
    QByteArrayView bytes;
};

int compareNoCase(QByteArrayView a, QByteArrayView b)
{
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        // Bytes are read as unsigned, so the UTF-8 bytes of non-ASCII characters (above 127) sort
        // after all ASCII, and only bytes 65 to 90 are folded.
        const char16_t p = foldAscii(static_cast<unsigned char>(a[i]));
        const char16_t q = foldAscii(static_cast<unsigned char>(b[i]));
        if (p != q)
            return p < q ? -1 : 1;
    }
    // With an equal common prefix, the shorter value comes first: "ab" sorts before "abc".
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int compareValues(const OrderValue& a, const OrderValue& b)
{
    // Rank decides before content, so every number comes before every text.
    if (a.rank != b.rank)
        return a.rank < b.rank ? -1 : 1;
    switch (a.rank) {
    case 1:
        return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    case 2:
        return compareNoCase(a.bytes, b.bytes);
    case 3: {
        // Blobs compare byte by byte over the common length, then the shorter one comes first.
        const int c = std::memcmp(a.bytes.data(), b.bytes.data(), size_t(qMin(a.bytes.size(), b.bytes.size())));
        return c != 0 ? c : a.bytes.size() == b.bytes.size() ? 0 : a.bytes.size() < b.bytes.size() ? -1 : 1;
    }
    default:
        return 0;
    }
}

// One pass over the order, which already holds each group's rows together, finds where each
// group begins, without a second sort of the whole list.
bool fillGroupTable(
    db::Connection& conn, const OrderPlan& plan, int count, QString* why, const std::atomic<bool>* cancelled)
{
    // Reads the order in position order, so the rows of each group arrive together because the
    // group term leads the ORDER BY.
    db::Statement walk(conn, QStringLiteral("SELECT pos, g FROM temp.%1 ORDER BY pos").arg(db::quoteIdent(plan.order)));
    db::Statement add(
        conn,
        QStringLiteral("INSERT INTO temp.%1 (val, cnt, start) VALUES (?, ?, ?)").arg(db::quoteIdent(plan.groups)));
    QVariant value;
    int start = 0;
    // Writes the group that is still open. start is 0 only before the first row, so nothing is
    // written for it. A group starting at 5 whose successor starts at 9 gets cnt 4.
    const auto flush = [&](int end) {
        if (start == 0)
            return true;
        add.reset();
        add.bind(1, value).bind(2, end - start).bind(3, start);
        return add.run(why);
    };
    while (walk.next()) {
        const int pos = int(walk.integer(0));
        // The atomic flag is read only when pos is a multiple of 65536, which keeps the check off
        // almost every row.
        if (cancelled && (pos & 0xffff) == 0 && cancelled->load()) {
            *why = QStringLiteral("The order was cancelled.");
            return false;
        }
        const QVariant g = walk.value(1);
        // Rows that share the open group's value under NOCASE rules are skipped and only extend
        // that group.
        if (start != 0 && sameGroup(value, g))
            continue;
        if (!flush(pos))
            return false;
        value = g;
        start = pos;
    }
    if (walk.hasError()) {
        *why = walk.error();
        return false;
    }
    // count + 1 closes the last group: with 10 rows and a last group starting at 8, it gets cnt 3.
    // An empty order leaves start at 0, so no row is written.
    return flush(count + 1);
}

bool buildGroupTable(db::Connection& conn,
                     const OrderPlan& plan,
                     int count,
                     int* groupCount,
                     QString* why,
                     const std::atomic<bool>* cancelled)
{
    const QString groups = db::quoteIdent(plan.groups);
    // gpos is an INTEGER PRIMARY KEY, so the groups inserted in order get 1, 2 and so on, each
    // group's rank.
    if (!db::execute(conn,
                     QStringLiteral("CREATE TEMP TABLE %1 (gpos INTEGER PRIMARY KEY, val, cnt INTEGER, start INTEGER)")
                         .arg(groups),
                     {},
                     why))
        return false;
    if (!fillGroupTable(conn, plan, count, why, cancelled))
        return false;
    // The index on start is made after the table is filled, so the inserts don't maintain it row
    // by row.
    if (!db::execute(conn,
                     QStringLiteral("CREATE INDEX temp.%1 ON %2 (start)")
                         .arg(db::quoteIdent(plan.groups + QStringLiteral("_start")), groups),
                     {},
                     why))
        return false;
    *groupCount = db::scalar(conn, QStringLiteral("SELECT coalesce(max(gpos), 0) FROM temp.%1").arg(groups)).toInt();
    return true;
}

bool buildTables(db::Connection& conn,
                 const OrderPlan& plan,
                 int* count,
                 int* groupCount,
                 QString* why,
                 const std::atomic<bool>* cancelled)
{
    // All reads and writes run in one transaction, so they share one snapshot. On failure
    // buildOrderTables rolls it back.
    if (!conn.exec(QStringLiteral("BEGIN"), why))
        return false;
    const QString order = db::quoteIdent(plan.order);
    if (!db::execute(
            conn, QStringLiteral("CREATE TEMP TABLE %1 (pos INTEGER PRIMARY KEY, k INTEGER, g)").arg(order), {}, why))
        return false;
    // The rows go in sorted, so the INTEGER PRIMARY KEY pos numbers them 1..n in order.
    if (!db::execute(conn, plan.fill, {}, why))
        return false;
    *count = db::scalar(conn, QStringLiteral("SELECT coalesce(max(pos), 0) FROM temp.%1").arg(order)).toInt();
    *groupCount = 0;
    // The group table is built only for a grouped plan; otherwise groupCount stays 0.
    if (!plan.groups.isEmpty() && !buildGroupTable(conn, plan, *count, groupCount, why, cancelled))
        return false;
    return conn.exec(QStringLiteral("COMMIT"), why);
}

// A group value as read by the preview scan: text and blobs viewed in `blob` or the statement.
OrderValue scannedValue(const db::Statement& scan, QVariant* number, QByteArray* blob)
{
    OrderValue value;
    // Text is viewed in the statement's own buffer, which stays valid only until the statement
    // steps again.
    if (scan.textBytes(0, &value.bytes)) {
        value.rank = 2;
    } else if (!scan.isNull(0)) {
        *number = scan.value(0);
        // A blob is copied into the caller's blob, and the view points there, so it lives as long
        // as the caller keeps that array.
        if (number->typeId() == QMetaType::QByteArray) {
            value.rank = 3;
            *blob = number->toByteArray();
            value.bytes = *blob;
        } else {
            // Any other non-NULL value is ranked a number and compared as a double.
            value.rank = 1;
            value.number = number->toDouble();
        }
    }
    return value;
}

} // namespace

OrderPlan planOrder(const Source& source,
                    int serial,
                    int sortColumn,
                    Qt::SortOrder sortOrder,
                    int groupColumn,
                    Qt::SortOrder groupOrder)
{
    const bool grouped = groupColumn >= 0;
    OrderPlan plan;
    // The serial keeps each build's table names apart, so a new order never collides with the
    // tables of the one it replaces.
    plan.order = QStringLiteral("pv_grid%1_order").arg(serial);
    plan.groups = grouped ? QStringLiteral("pv_grid%1_groups").arg(serial) : QString();
    plan.groupField = grouped ? QStringLiteral("s.") + db::quoteIdent(source.fields.at(groupColumn)) : QString();
    plan.groupOrder = groupOrder;
    // The group term comes first, so each group's rows are contiguous, then the sort term. The key
    // comes last as a tiebreak, so equal values still get a fixed order.
    if (grouped)
        plan.terms << source.orderTerm(groupColumn, groupOrder);
    if (sortColumn >= 0)
        plan.terms << source.orderTerm(sortColumn, sortOrder);
    plan.terms << source.key;
    // g gets NULL when ungrouped, so the order table has the same shape either way.
    plan.fill = QStringLiteral("INSERT INTO temp.%1 (k, g) SELECT %2, %3%4 ORDER BY %5")
                    .arg(db::quoteIdent(plan.order),
                         source.key,
                         grouped ? plan.groupField : QStringLiteral("NULL"),
                         source.from(),
                         plan.terms.join(QStringLiteral(", ")));
    return plan;
}

bool buildOrderTables(db::Connection& conn,
                      const OrderPlan& plan,
                      int* count,
                      int* groupCount,
                      QString* error,
                      const std::atomic<bool>* cancelled)
{
    QString why;
    // On failure the transaction is rolled back and both tables are dropped, so no partial order
    // survives. The ROLLBACK result is ignored because BEGIN itself may have failed.
    if (buildTables(conn, plan, count, groupCount, &why, cancelled))
        return true;
    (void)conn.exec(QStringLiteral("ROLLBACK"));
    for (const QString& table : {plan.order, plan.groups}) {
        if (!table.isEmpty())
            (void)db::execute(conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(table)));
    }
    setError(error, why);
    return false;
}

bool previewRows(const Source& source, const OrderPlan& plan, std::vector<Page>* preview, QString* error)
{
    // A top-N query: one pass over the table that keeps only the first rows of the order.
    db::Statement top(*source.conn,
                      QStringLiteral("SELECT %1, %2%3 ORDER BY %4 LIMIT ?")
                          .arg(source.key, source.columns(), source.from(), plan.terms.join(QStringLiteral(", "))));
    // The limit is two pages of rows.
    top.bind(1, previewPageCount * pageSize);
    // Pages start blank, so a list shorter than the preview leaves the remaining slots empty.
    std::vector<Page> pages(previewPageCount, Page::blank());
    int position = 0;
    while (top.next()) {
        // A position picks its page by division and its slot by remainder: position pageSize + 3
        // lands in page 1, slot 3.
        Page& page = pages[size_t(position / pageSize)];
        const size_t slot = size_t(position % pageSize);
        page.keys[slot] = top.integer(0);
        page.rows[slot] = readValues(top, 1, int(source.fields.size()));
        ++position;
    }
    if (top.hasError()) {
        setError(error, top.error());
        return false;
    }
    *preview = std::move(pages);
    return true;
}

bool previewGroups(const Source& source, const OrderPlan& plan, std::vector<Group>* preview, int* rows, QString* error)
{
    // One pass over the group column: it counts the rows and keeps the first groups of the order
    // with their counts, so those groups show with the numbers the full order will give them.
    struct Kept
    {
        int rank = 0;
        double number = 0;
        QByteArray bytes;
        QVariant value; // as shown: the value of a row of the group
        int count = 0;
    };
    // A descending group order flips every comparison, so kept stays in display order.
    const bool descending = plan.groupOrder == Qt::DescendingOrder;
    const auto view = [](const Kept& kept) { return OrderValue{kept.rank, kept.number, kept.bytes}; };
    const auto before = [descending](const OrderValue& a, const OrderValue& b) {
        const int c = compareValues(a, b);
        return descending ? c > 0 : c < 0;
    };
    std::vector<Kept> kept; // in order, at most previewGroupCount
    *rows = 0;
    db::Statement scan(*source.conn, QStringLiteral("SELECT %1%2").arg(plan.groupField, source.from()));
    while (scan.next()) {
        ++*rows;
        QVariant number;
        QByteArray blob;
        const OrderValue value = scannedValue(scan, &number, &blob);
        // Finds the first kept group that does not sort before this value, which is either its own
        // group or the point to insert a new one.
        const auto at = std::lower_bound(
            kept.begin(), kept.end(), value, [&](const Kept& k, const OrderValue& v) { return before(view(k), v); });
        // Equal under NOCASE rules, so "abc" counts toward a kept "ABC" group, and the shown value
        // stays the first one seen.
        if (at != kept.end() && compareValues(view(*at), value) == 0) {
            ++at->count;
            continue;
        }
        // A value past the last of a full list can't be among the first groups. It is still
        // counted in rows.
        if (at == kept.end() && int(kept.size()) >= previewGroupCount)
            continue;
        const QVariant shown = value.rank == 2   ? QVariant(QString::fromUtf8(value.bytes))
                               : value.rank == 0 ? QVariant()
                                                 : number;
        kept.insert(at, Kept{value.rank, value.number, value.bytes.toByteArray(), shown, 1});
        // An insert into a full list pushes out the last group, which is no longer among the first
        // previewGroupCount.
        if (int(kept.size()) > previewGroupCount)
            kept.pop_back();
    }
    if (scan.hasError()) {
        setError(error, scan.error());
        return false;
    }
    std::vector<Group> groups;
    // Starts are 1-based running sums: counts 3 and 5 give starts 1 and 4.
    int start = 1;
    for (const Kept& k : kept) {
        groups.push_back(Group{k.value, k.count, start});
        start += k.count;
    }
    *preview = std::move(groups);
    return true;
}

OrderJob::OrderJob(QString path, OrderPlan plan, std::function<void()> done)
    : m_path(std::move(path))
    , m_plan(std::move(plan))
{
    // m_worker is declared last, so every other member is set up before the thread starts running.
    m_worker = std::thread([this, done = std::move(done)] { run(done); });
}

OrderJob::~OrderJob()
{
    // Joining here means the worker never outlives the members it writes.
    if (m_worker.joinable())
        m_worker.join();
}

void OrderJob::run(const std::function<void()>& done)
{
    auto own = std::make_unique<db::Connection>();
    QString why;
    if (own->open(m_path, &why)) {
        {
            const std::lock_guard<std::mutex> lock(m_guard);
            // The handle is published under the lock so cancel() can interrupt the build while it
            // runs.
            m_handle = own->handle();
        }
        // The sorter may use more cores; the window's thread stays free either way.
        (void)own->exec(QStringLiteral("PRAGMA threads = %1").arg(qBound(0, QThread::idealThreadCount() - 1, 4)));
        // A cancel that came before the open skips the build. The flag also reaches the group
        // walk, which no interrupt stops between its statements.
        m_ok = !m_cancelled && buildOrderTables(*own, m_plan, &m_count, &m_groupCount, &why, &m_cancelled);
        const std::lock_guard<std::mutex> lock(m_guard);
        // The handle is cleared under the lock before the connection can close, so cancel() never
        // interrupts a closed handle.
        m_handle = nullptr;
    }
    m_error = why;
    // Only a successful build keeps its connection, because its temporary tables are the order; a
    // failed one is closed here.
    if (m_ok)
        m_conn = std::move(own);
    own.reset();
    // m_done is set only after every result is written, and done runs after it, still on the
    // worker thread.
    m_done = true;
    done();
}

void OrderJob::cancel()
{
    // The flag is set first, so a build that has not reached a statement yet still stops at its
    // next check.
    m_cancelled = true;
    const std::lock_guard<std::mutex> lock(m_guard);
    if (m_handle)
        sqlite3_interrupt(m_handle);
}

void OrderJob::wait()
{
    if (m_worker.joinable())
        m_worker.join();
}

std::unique_ptr<db::Connection> OrderJob::takeConnection()
{
    // The connection is moved out, so a second call returns null.
    return std::move(m_conn);
}

} // namespace grid
