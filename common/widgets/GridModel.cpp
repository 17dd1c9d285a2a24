#include "common/widgets/GridModel.h"

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <QThread>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <mutex>
#include <thread>

namespace {

constexpr int maxPages = 64;
// Find looks this far past its start by walking the order first; beyond that one pass over the
// table is quicker than a lookup per row.
constexpr int nearWindow = 4096;

std::atomic<int> nextModelId{1};

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

QString likePattern(const QString& text)
{
    QString escaped = text;
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

// Values the NOCASE order keeps together: text equal but for ASCII letter case, or equal values.
bool sameGroup(const QVariant& a, const QVariant& b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() && b.isNull();
    const bool textA = a.typeId() == QMetaType::QString;
    const bool textB = b.typeId() == QMetaType::QString;
    if (textA != textB)
        return false;
    if (!textA)
        return a == b;
    const QString x = a.toString();
    const QString y = b.toString();
    if (x.size() != y.size())
        return false;
    for (qsizetype i = 0; i < x.size(); ++i) {
        char16_t p = x.at(i).unicode();
        char16_t q = y.at(i).unicode();
        if (p >= 'A' && p <= 'Z')
            p += 32;
        if (q >= 'A' && q <= 'Z')
            q += 32;
        if (p != q)
            return false;
    }
    return true;
}

QString displayText(const QVariant& value)
{
    if (value.isNull() || !value.isValid())
        return {};
    if (value.typeId() == QMetaType::Double)
        return QString::number(value.toDouble(), 'g', 15);
    return value.toString();
}

// Lists at least this long are sorted and grouped in the background; shorter ones order at once.
constexpr int backgroundRows = 20000;
// Rows (in pages) and groups shown while the order is built.
constexpr int previewPageCount = 2;
constexpr int previewGroupCount = GridModel::pageSize;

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
        auto p = static_cast<unsigned char>(a[i]);
        auto q = static_cast<unsigned char>(b[i]);
        if (p >= 'A' && p <= 'Z')
            p += 32;
        if (q >= 'A' && q <= 'Z')
            q += 32;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

int compareValues(const OrderValue& a, const OrderValue& b)
{
    if (a.rank != b.rank)
        return a.rank < b.rank ? -1 : 1;
    switch (a.rank) {
    case 1:
        return a.number < b.number ? -1 : a.number > b.number ? 1 : 0;
    case 2:
        return compareNoCase(a.bytes, b.bytes);
    case 3: {
        const int c = std::memcmp(a.bytes.data(), b.bytes.data(), size_t(qMin(a.bytes.size(), b.bytes.size())));
        return c != 0 ? c : a.bytes.size() == b.bytes.size() ? 0 : a.bytes.size() < b.bytes.size() ? -1 : 1;
    }
    default:
        return 0;
    }
}

// Builds the order table (and the group table) of a plan in one read snapshot; only temporary
// tables are written, so other programs may write the list meanwhile. On failure neither is left.
bool buildOrderTables(db::Connection& conn,
                      const QString& order,
                      const QString& groups,
                      const QString& fill,
                      int* count,
                      int* groupCount,
                      QString* error,
                      const std::atomic<bool>* cancelled = nullptr)
{
    const auto fail = [&](const QString& why) {
        (void)conn.exec(QStringLiteral("ROLLBACK"));
        for (const QString& table : {order, groups}) {
            if (!table.isEmpty())
                (void)db::execute(conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(table)));
        }
        setError(error, why);
        return false;
    };
    QString why;
    if (!conn.exec(QStringLiteral("BEGIN"), &why))
        return fail(why);
    if (!db::execute(conn,
                     QStringLiteral("CREATE TEMP TABLE %1 (pos INTEGER PRIMARY KEY, k INTEGER, g)").arg(db::quoteIdent(order)),
                     {},
                     &why))
        return fail(why);
    if (!db::execute(conn, fill, {}, &why))
        return fail(why);
    *count = db::scalar(conn, QStringLiteral("SELECT coalesce(max(pos), 0) FROM temp.%1").arg(db::quoteIdent(order)))
                 .toInt();
    *groupCount = 0;
    if (!groups.isEmpty()) {
        if (!db::execute(
                conn,
                QStringLiteral("CREATE TEMP TABLE %1 (gpos INTEGER PRIMARY KEY, val, cnt INTEGER, start INTEGER)")
                    .arg(db::quoteIdent(groups)),
                {},
                &why))
            return fail(why);
        // The order already holds each group's rows together: one pass over it finds where each
        // group begins, without a second sort of the whole list.
        db::Statement walk(conn, QStringLiteral("SELECT pos, g FROM temp.%1 ORDER BY pos").arg(db::quoteIdent(order)));
        db::Statement add(conn,
                          QStringLiteral("INSERT INTO temp.%1 (val, cnt, start) VALUES (?, ?, ?)").arg(db::quoteIdent(groups)));
        QVariant value;
        int start = 0;
        const auto flush = [&](int end) {
            if (start == 0)
                return true;
            add.reset();
            add.bind(1, value).bind(2, end - start).bind(3, start);
            return add.run(&why);
        };
        while (walk.next()) {
            const int pos = int(walk.integer(0));
            if (cancelled && (pos & 0xffff) == 0 && cancelled->load())
                return fail(QStringLiteral("The order was cancelled."));
            const QVariant g = walk.value(1);
            if (start != 0 && sameGroup(value, g))
                continue;
            if (!flush(pos))
                return fail(why);
            value = g;
            start = pos;
        }
        if (walk.hasError())
            return fail(walk.error());
        if (!flush(*count + 1))
            return fail(why);
        if (!db::execute(conn,
                         QStringLiteral("CREATE INDEX temp.%1 ON %2 (start)")
                             .arg(db::quoteIdent(groups + QStringLiteral("_start")), db::quoteIdent(groups)),
                         {},
                         &why))
            return fail(why);
        *groupCount =
            db::scalar(conn, QStringLiteral("SELECT coalesce(max(gpos), 0) FROM temp.%1").arg(db::quoteIdent(groups)))
                .toInt();
    }
    if (!conn.exec(QStringLiteral("COMMIT"), &why))
        return fail(why);
    return true;
}

} // namespace

// An order built by a worker thread on a connection of its own, which passes to the model with
// the order's temporary tables when the worker is done.
struct GridModel::OrderJob
{
    QString path;
    OrderPlan plan;
    std::unique_ptr<db::Connection> conn;
    int count = 0;
    int groupCount = 0;
    bool ok = false;
    QString error;
    std::atomic<bool> done{false};
    std::atomic<bool> cancelled{false};
    std::mutex guard; // over `handle`, which cancel() interrupts
    sqlite3* handle = nullptr;
    std::thread worker;

    void run(GridModel* model)
    {
        auto own = std::make_unique<db::Connection>();
        QString why;
        if (own->open(path, &why)) {
            {
                const std::lock_guard<std::mutex> lock(guard);
                handle = own->handle();
            }
            // The sorter may use more cores; the window's thread stays free either way.
            (void)own->exec(QStringLiteral("PRAGMA threads = %1").arg(qBound(0, QThread::idealThreadCount() - 1, 4)));
            ok = !cancelled && buildOrderTables(*own, plan.order, plan.groups, plan.fill, &count, &groupCount, &why,
                                                &cancelled);
            const std::lock_guard<std::mutex> lock(guard);
            handle = nullptr;
        }
        error = why;
        if (ok)
            conn = std::move(own);
        own.reset();
        done = true;
        QMetaObject::invokeMethod(model, [model] { model->adoptOrdering(); }, Qt::QueuedConnection);
    }

    void cancel()
    {
        cancelled = true;
        const std::lock_guard<std::mutex> lock(guard);
        if (handle)
            sqlite3_interrupt(handle);
    }
};

GridModel::GridModel(QObject* parent)
    : QAbstractTableModel(parent)
{
    m_serial = nextModelId.fetch_add(1) * 100000;
}

// The temporary tables live and die with the grid's connection, which may already be gone here.
GridModel::~GridModel()
{
    cancelOrdering();
}

QString GridModel::source() const
{
    QString sql = QStringLiteral(" FROM ") + m_table + QStringLiteral(" s");
    if (!m_condition.isEmpty())
        sql += QStringLiteral(" WHERE (") + m_condition + QLatin1Char(')');
    return sql;
}

QString GridModel::orderTerm(int column, Qt::SortOrder order) const
{
    // NOCASE as Jet compares text; numbers still compare as numbers.
    return QStringLiteral("s.") + db::quoteIdent(m_fields.at(column)) + QStringLiteral(" COLLATE NOCASE ") +
           (order == Qt::AscendingOrder ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

bool GridModel::load(db::Connection& conn, const QString& sql, QString* error)
{
    const QString copy = QStringLiteral("pv_grid%1_copy").arg(++m_serial);
    if (!db::execute(conn,
                     QStringLiteral("CREATE TEMP TABLE %1 AS SELECT * FROM (%2)").arg(db::quoteIdent(copy), sql),
                     {},
                     error))
        return false;
    QStringList fields;
    {
        db::Statement probe(conn, QStringLiteral("SELECT * FROM temp.%1 LIMIT 0").arg(db::quoteIdent(copy)));
        fields = probe.columnNames();
    }
    const QString oldCopy = m_copyTable;
    const QString sortField = m_sortColumn >= 0 ? m_fields.value(m_sortColumn) : QString();
    const QString groupField = m_groupColumn >= 0 ? m_fields.value(m_groupColumn) : QString();

    // Keep the old state until the new one stands.
    db::Connection* oldConn = m_conn;
    const QString oldTable = m_table;
    const QString oldKey = m_key;
    const QString oldCondition = m_condition;
    const QStringList oldFields = m_fields;
    const bool oldEditable = m_editable;
    const bool oldFromQuery = m_fromQuery;
    const QString oldQuery = m_query;
    const int oldSort = m_sortColumn;
    const int oldGroup = m_groupColumn;

    m_conn = &conn;
    m_table = QStringLiteral("temp.") + db::quoteIdent(copy);
    m_key = QStringLiteral("s.rowid");
    m_condition.clear();
    m_fields = fields;
    m_editable = false;
    m_fromQuery = true;
    m_query = sql;
    m_sortColumn = fieldColumn(sortField);
    m_groupColumn = fieldColumn(groupField);
    m_copyTable = copy;
    if (sortField.isEmpty())
        m_sortColumn = -1;
    if (groupField.isEmpty())
        m_groupColumn = -1;
    if (!buildOrder(error)) {
        (void)db::execute(conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(copy)));
        m_conn = oldConn;
        m_table = oldTable;
        m_key = oldKey;
        m_condition = oldCondition;
        m_fields = oldFields;
        m_editable = oldEditable;
        m_fromQuery = oldFromQuery;
        m_query = oldQuery;
        m_sortColumn = oldSort;
        m_groupColumn = oldGroup;
        m_copyTable = oldCopy;
        return false;
    }
    if (!oldCopy.isEmpty() && oldConn)
        (void)db::execute(*oldConn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(oldCopy)));
    return true;
}

bool GridModel::bindTable(db::Connection& conn,
                          const QString& table,
                          const QStringList& fields,
                          const QString& keyField,
                          const QString& condition,
                          bool editable,
                          QString* error)
{
    // Keys set before the first bind stand by number; later ones follow their field.
    const bool firstBind = m_fields.isEmpty();
    const int keptSort = m_sortColumn < fields.size() ? m_sortColumn : -1;
    const int keptGroup = m_groupColumn < fields.size() ? m_groupColumn : -1;
    const QString sortField = m_sortColumn >= 0 ? m_fields.value(m_sortColumn) : QString();
    const QString groupField = m_groupColumn >= 0 ? m_fields.value(m_groupColumn) : QString();
    if (m_conn && !m_copyTable.isEmpty()) {
        (void)db::execute(*m_conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(m_copyTable)));
        m_copyTable.clear();
    }
    m_conn = &conn;
    m_table = db::quoteIdent(table);
    m_key = QStringLiteral("s.") + db::quoteIdent(keyField);
    m_condition = condition.trimmed();
    m_fields = fields;
    m_editable = editable;
    m_fromQuery = false;
    m_query.clear();
    m_sortColumn = firstBind ? keptSort : sortField.isEmpty() ? -1 : fieldColumn(sortField);
    m_groupColumn = firstBind ? keptGroup : groupField.isEmpty() ? -1 : fieldColumn(groupField);
    if (m_key == QStringLiteral("s.\"rowid\""))
        m_key = QStringLiteral("s.rowid");
    m_countedSource.clear();
    if (!buildOrder(error)) {
        clear();
        return false;
    }
    return true;
}

bool GridModel::reload(QString* error)
{
    if (!m_conn) {
        setError(error, QStringLiteral("The grid has no record source."));
        return false;
    }
    // Rows may have come or gone since they were counted.
    m_countedSource.clear();
    if (m_fromQuery)
        return load(*m_conn, m_query, error);
    return buildOrder(error);
}

void GridModel::dropTemporaries()
{
    cancelOrdering();
    dropOrderTables();
    if (m_conn && m_conn->isOpen() && !m_copyTable.isEmpty())
        (void)db::execute(*m_conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(m_copyTable)));
}

void GridModel::clear()
{
    beginResetModel();
    dropTemporaries();
    m_orderTable.clear();
    m_groupTable.clear();
    m_copyTable.clear();
    m_identity = false;
    m_countedSource.clear();
    m_fields.clear();
    m_table.clear();
    m_conn = nullptr;
    m_count = 0;
    m_groupCount = 0;
    m_open.clear();
    m_sortColumn = -1;
    m_groupColumn = -1;
    m_pendingRow = -1;
    resetCaches();
    endResetModel();
}

void GridModel::resetCaches()
{
    m_bounds.clear();
    m_pages.clear();
    m_pageAge.clear();
    m_groupPages.clear();
}

bool GridModel::buildOrder(QString* error)
{
    cancelOrdering();
    db::Connection& conn = *m_conn;
    const int serial = ++m_serial;
    QString why;
    if (!isGrouped() && m_sortColumn < 0) {
        // Unsorted: positions follow the key, so no order table is needed and a list of any
        // size opens at the cost of counting it.
        const QVariant counted = db::scalar(conn, QStringLiteral("SELECT count(*)") + source(), {}, &why);
        if (counted.isNull()) {
            setError(error, why);
            return false;
        }
        adoptOrder(QString(), QString(), counted.toInt(), 0);
        m_countedSource = source();
        return true;
    }

    OrderPlan plan;
    plan.order = QStringLiteral("pv_grid%1_order").arg(serial);
    plan.groups = isGrouped() ? QStringLiteral("pv_grid%1_groups").arg(serial) : QString();
    if (isGrouped())
        plan.terms << orderTerm(m_groupColumn, m_groupOrder);
    if (m_sortColumn >= 0)
        plan.terms << orderTerm(m_sortColumn, m_sortOrder);
    plan.terms << m_key;
    const QString groupField =
        isGrouped() ? QStringLiteral("s.") + db::quoteIdent(m_fields.at(m_groupColumn)) : QStringLiteral("NULL");
    plan.fill = QStringLiteral("INSERT INTO temp.%1 (k, g) SELECT %2, %3%4 ORDER BY %5")
                    .arg(db::quoteIdent(plan.order), m_key, groupField, source(),
                         plan.terms.join(QStringLiteral(", ")));

    // A long table on a database file is ordered in the background; the rest here.
    const QString path = conn.path();
    if (!m_fromQuery && !path.isEmpty() && path != QLatin1String(":memory:")) {
        int rows = m_count;
        if (m_countedSource != source()) {
            const QVariant counted = db::scalar(conn, QStringLiteral("SELECT count(*)") + source(), {}, &why);
            if (counted.isNull()) {
                setError(error, why);
                return false;
            }
            rows = counted.toInt();
        }
        if (rows >= backgroundRows)
            return startOrdering(std::move(plan), rows, error);
    }
    int count = 0;
    int groupCount = 0;
    if (!buildOrderTables(conn, plan.order, plan.groups, plan.fill, &count, &groupCount, error))
        return false;
    adoptOrder(plan.order, plan.groups, count, groupCount);
    m_countedSource = source();
    return true;
}

bool GridModel::startOrdering(OrderPlan plan, int rows, QString* error)
{
    // The first rows come from the grid's connection before the worker starts.
    std::vector<Page> pages;
    std::vector<Group> groups;
    const bool previewed =
        isGrouped() ? previewGroups(QStringLiteral("s.") + db::quoteIdent(m_fields.at(m_groupColumn)), &groups, &rows, error)
                    : previewRows(plan.terms, &pages, error);
    if (!previewed)
        return false;

    beginResetModel();
    dropOrderTables();
    m_orderTable.clear();
    m_groupTable.clear();
    m_identity = false;
    m_count = rows;
    m_groupCount = int(groups.size());
    m_previewPages = std::move(pages);
    m_previewGroups = std::move(groups);
    m_open.clear();
    m_pendingRow = -1;
    m_pendingValues.clear();
    m_pendingDirty.clear();
    resetCaches();
    m_job = std::make_unique<OrderJob>();
    m_job->path = m_conn->path();
    m_job->plan = std::move(plan);
    m_job->worker = std::thread([job = m_job.get(), this] { job->run(this); });
    endResetModel();
    return true;
}

bool GridModel::previewRows(const QStringList& terms, std::vector<Page>* preview, QString* error)
{
    // A top-N query: one pass over the table that keeps only the first rows of the order.
    QStringList columns;
    for (const QString& field : m_fields)
        columns << QStringLiteral("s.") + db::quoteIdent(field);
    db::Statement top(*m_conn,
                      QStringLiteral("SELECT %1, %2%3 ORDER BY %4 LIMIT ?")
                          .arg(m_key, columns.join(QStringLiteral(", ")), source(), terms.join(QStringLiteral(", "))));
    top.bind(1, previewPageCount * pageSize);
    std::vector<Page> pages(previewPageCount);
    for (Page& page : pages) {
        page.keys.assign(pageSize, 0);
        page.rows.assign(pageSize, QVariantList());
    }
    int position = 0;
    while (top.next()) {
        Page& page = pages[size_t(position / pageSize)];
        const size_t slot = size_t(position % pageSize);
        page.keys[slot] = top.integer(0);
        QVariantList values;
        values.reserve(m_fields.size());
        for (int c = 0; c < m_fields.size(); ++c)
            values << top.value(c + 1);
        page.rows[slot] = std::move(values);
        ++position;
    }
    if (top.hasError()) {
        setError(error, top.error());
        return false;
    }
    *preview = std::move(pages);
    return true;
}

bool GridModel::previewGroups(const QString& groupField, std::vector<Group>* preview, int* rows, QString* error)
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
    const bool descending = m_groupOrder == Qt::DescendingOrder;
    const auto view = [](const Kept& kept) { return OrderValue{kept.rank, kept.number, kept.bytes}; };
    const auto before = [descending](const OrderValue& a, const OrderValue& b) {
        const int c = compareValues(a, b);
        return descending ? c > 0 : c < 0;
    };
    std::vector<Kept> kept; // in order, at most previewGroupCount
    *rows = 0;
    db::Statement scan(*m_conn, QStringLiteral("SELECT %1%2").arg(groupField, source()));
    while (scan.next()) {
        ++*rows;
        OrderValue value;
        QVariant number;
        if (scan.textBytes(0, &value.bytes)) {
            value.rank = 2;
        } else if (!scan.isNull(0)) {
            number = scan.value(0);
            if (number.typeId() == QMetaType::QByteArray) {
                value.rank = 3;
                value.bytes = QByteArrayView();
            } else {
                value.rank = 1;
                value.number = number.toDouble();
            }
        }
        QByteArray blob;
        if (value.rank == 3) {
            blob = number.toByteArray();
            value.bytes = blob;
        }
        const auto at = std::lower_bound(kept.begin(), kept.end(), value, [&](const Kept& k, const OrderValue& v) {
            return before(view(k), v);
        });
        if (at != kept.end() && compareValues(view(*at), value) == 0) {
            ++at->count;
            continue;
        }
        if (at == kept.end() && int(kept.size()) >= previewGroupCount)
            continue;
        Kept fresh;
        fresh.rank = value.rank;
        fresh.number = value.number;
        fresh.bytes = value.bytes.toByteArray();
        fresh.value = value.rank == 2 ? QVariant(QString::fromUtf8(value.bytes)) : value.rank == 0 ? QVariant() : number;
        fresh.count = 1;
        kept.insert(at, std::move(fresh));
        if (int(kept.size()) > previewGroupCount)
            kept.pop_back();
    }
    if (scan.hasError()) {
        setError(error, scan.error());
        return false;
    }
    std::vector<Group> groups;
    int start = 1;
    for (const Kept& k : kept) {
        groups.push_back(Group{k.value, k.count, start});
        start += k.count;
    }
    *preview = std::move(groups);
    return true;
}

void GridModel::cancelOrdering()
{
    if (!m_job)
        return;
    m_job->cancel();
    m_job->worker.join();
    m_job.reset();
    m_previewPages.clear();
    m_previewGroups.clear();
}

void GridModel::finishOrdering()
{
    if (!m_job)
        return;
    m_job->worker.join();
    adoptOrdering();
}

void GridModel::adoptOrdering()
{
    if (!m_job || !m_job->done)
        return;
    if (m_job->worker.joinable())
        m_job->worker.join();
    const std::unique_ptr<OrderJob> job = std::move(m_job);
    m_previewPages.clear();
    m_previewGroups.clear();
    if (!job->ok) {
        // The worker could not order (its own connection failed): order here as a short list does.
        int count = 0;
        int groupCount = 0;
        QString why;
        if (buildOrderTables(*m_conn, job->plan.order, job->plan.groups, job->plan.fill, &count, &groupCount, &why))
            adoptOrder(job->plan.order, job->plan.groups, count, groupCount);
        else
            qWarning("The grid cannot order its rows: %s", qPrintable(why.isEmpty() ? job->error : why));
        emit orderCompleted();
        return;
    }
    // Same rows and groups as shown: the rows past the first ones fill in where they stand.
    const bool sameShape = job->count == m_count && job->groupCount == m_groupCount;
    if (sameShape) {
        dropOrderTables();
        m_orderDb = std::move(job->conn);
        m_orderTable = job->plan.order;
        m_groupTable = job->plan.groups;
        resetCaches();
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    } else {
        adoptOrder(job->plan.order, job->plan.groups, job->count, job->groupCount, std::move(job->conn));
    }
    m_countedSource = source();
    emit orderCompleted();
}

void GridModel::dropOrderTables()
{
    if (m_orderDb) {
        // Its temporary tables go with it.
        m_orderDb.reset();
        return;
    }
    if (!m_conn || !m_conn->isOpen())
        return;
    for (const QString& table : {m_orderTable, m_groupTable}) {
        if (!table.isEmpty())
            (void)db::execute(*m_conn, QStringLiteral("DROP TABLE IF EXISTS temp.%1").arg(db::quoteIdent(table)));
    }
}

// Swaps in a freshly built order (none: rows in key order) and drops the one it replaces.
void GridModel::adoptOrder(const QString& orderTable,
                           const QString& groupTable,
                           int count,
                           int groupCount,
                           std::unique_ptr<db::Connection> orderDb)
{
    beginResetModel();
    dropOrderTables();
    m_orderDb = std::move(orderDb);
    m_orderTable = orderTable;
    m_groupTable = groupTable;
    m_identity = orderTable.isEmpty();
    m_count = count;
    m_groupCount = groupCount;
    m_open.clear();
    m_pendingRow = -1;
    m_pendingValues.clear();
    m_pendingDirty.clear();
    resetCaches();
    endResetModel();
}

bool GridModel::setOrdering(int sortColumn, Qt::SortOrder sortOrder, int groupColumn, Qt::SortOrder groupOrder,
                            QString* error)
{
    if (!m_fields.isEmpty() && sortColumn >= m_fields.size())
        sortColumn = -1;
    if (!m_fields.isEmpty() && groupColumn >= m_fields.size())
        groupColumn = -1;
    const int oldSort = m_sortColumn;
    const Qt::SortOrder oldSortOrder = m_sortOrder;
    const int oldGroup = m_groupColumn;
    const Qt::SortOrder oldGroupOrder = m_groupOrder;
    m_sortColumn = qMax(-1, sortColumn);
    m_sortOrder = sortOrder;
    m_groupColumn = qMax(-1, groupColumn);
    m_groupOrder = groupOrder;
    if (!m_conn)
        return true;
    if (!buildOrder(error)) {
        m_sortColumn = oldSort;
        m_sortOrder = oldSortOrder;
        m_groupColumn = oldGroup;
        m_groupOrder = oldGroupOrder;
        return false;
    }
    return true;
}

void GridModel::sort(int column, Qt::SortOrder order)
{
    if (column == m_sortColumn && order == m_sortOrder)
        return;
    if (hasPendingEdit() && !storePendingEdit())
        return;
    (void)setOrdering(column, order, m_groupColumn, m_groupOrder);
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
    const QString key = field.toLower();
    if (m_captions.contains(key) && m_captions.value(key) == caption)
        return;
    m_captions.insert(key, caption);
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

void GridModel::setNewRowAllowed(bool allowed)
{
    if (allowed == m_newRowAllowed)
        return;
    beginResetModel();
    m_newRowAllowed = allowed;
    endResetModel();
}

void GridModel::addFormatCondition(const QString& field, const QColor& colour)
{
    m_formats.emplace_back(field, colour);
    if (rowCount() > 0)
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1), {Qt::ForegroundRole});
}

void GridModel::clearFormatConditions()
{
    m_formats.clear();
}

// ---- rows ----

int GridModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    if (isGrouped()) {
        int rows = m_groupCount;
        for (const auto& [number, group] : m_open)
            rows += group.count;
        return rows;
    }
    return m_count + (hasNewRow() ? 1 : 0);
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_fields.size());
}

GridModel::Place GridModel::place(int row) const
{
    Place result;
    if (row < 0)
        return result;
    if (!isGrouped()) {
        if (row < m_count) {
            result.kind = Place::Record;
            result.position = row + 1;
        } else if (hasNewRow() && row == m_count) {
            result.kind = Place::NewRow;
        }
        return result;
    }
    int offset = 0;
    for (const auto& [number, group] : m_open) {
        const int header = number - 1 + offset;
        if (row < header)
            break;
        if (row == header) {
            result.kind = Place::GroupRow;
            result.group = number;
            return result;
        }
        if (row <= header + group.count) {
            result.kind = Place::Record;
            result.group = number;
            result.position = group.start + (row - header) - 1;
            return result;
        }
        offset += group.count;
    }
    const int number = row - offset + 1;
    if (number <= m_groupCount) {
        result.kind = Place::GroupRow;
        result.group = number;
    }
    return result;
}

int GridModel::rowOfGroup(int group) const
{
    int row = group - 1;
    for (const auto& [number, open] : m_open) {
        if (number >= group)
            break;
        row += open.count;
    }
    return row;
}

const GridModel::Page* GridModel::page(int pageIndex) const
{
    if (auto found = m_pages.find(pageIndex); found != m_pages.end()) {
        m_pageAge.remove(pageIndex);
        m_pageAge.push_front(pageIndex);
        return &found->second;
    }
    if (m_job) {
        // Being ordered: only the first rows are known yet.
        return size_t(pageIndex) < m_previewPages.size() ? &m_previewPages[size_t(pageIndex)] : nullptr;
    }
    if (!m_conn || (m_orderTable.isEmpty() && !m_identity))
        return nullptr;
    QStringList columns;
    for (const QString& field : m_fields)
        columns << QStringLiteral("s.") + db::quoteIdent(field);
    if (m_identity)
        return identityPage(pageIndex, columns.join(QStringLiteral(", ")));
    db::Statement query(orderConn(),
                        QStringLiteral("SELECT o.pos, %1, %2 FROM temp.%3 o LEFT JOIN %4 s ON %1 = o.k "
                                       "WHERE o.pos BETWEEN ? AND ? ORDER BY o.pos")
                            .arg(m_key, columns.join(QStringLiteral(", ")), db::quoteIdent(m_orderTable), m_table));
    const int first = pageIndex * pageSize + 1;
    query.bind(1, first).bind(2, first + pageSize - 1);
    Page fresh;
    fresh.keys.assign(pageSize, 0);
    fresh.rows.assign(pageSize, QVariantList());
    while (query.next()) {
        const int slot = int(query.integer(0)) - first;
        if (slot < 0 || slot >= pageSize)
            continue;
        fresh.keys[size_t(slot)] = query.isNull(1) ? 0 : query.integer(1);
        QVariantList values;
        values.reserve(m_fields.size());
        for (int c = 0; c < m_fields.size(); ++c)
            values << query.value(c + 2);
        fresh.rows[size_t(slot)] = std::move(values);
    }
    ++m_pagesRead;
    if (int(m_pages.size()) >= maxPages) {
        m_pages.erase(m_pageAge.back());
        m_pageAge.pop_back();
    }
    m_pageAge.push_front(pageIndex);
    return &m_pages.emplace(pageIndex, std::move(fresh)).first->second;
}

QString GridModel::where(const QString& extra) const
{
    QStringList terms;
    if (!m_condition.isEmpty())
        terms << QLatin1Char('(') + m_condition + QLatin1Char(')');
    if (!extra.isEmpty())
        terms << extra;
    return QStringLiteral(" FROM ") + m_table + QStringLiteral(" s") +
           (terms.isEmpty() ? QString() : QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" AND ")));
}

const GridModel::Page* GridModel::identityPage(int pageIndex, const QString& columns) const
{
    const int first = pageIndex * pageSize + 1;
    const int last = qMin(first + pageSize - 1, m_count);
    // From a neighbouring page's key when one was read, else counted from the nearer end.
    QString sql = QStringLiteral("SELECT %1, %2").arg(m_key, columns);
    QVariantList params;
    bool descending = false;
    if (auto before = m_bounds.find(pageIndex - 1); before != m_bounds.end()) {
        sql += where(m_key + QStringLiteral(" > ?")) + QStringLiteral(" ORDER BY %1 LIMIT ?").arg(m_key);
        params << before->second.second << pageSize;
    } else if (auto after = m_bounds.find(pageIndex + 1); after != m_bounds.end()) {
        descending = true;
        sql += where(m_key + QStringLiteral(" < ?")) + QStringLiteral(" ORDER BY %1 DESC LIMIT ?").arg(m_key);
        params << after->second.first << (last - first + 1);
    } else if (first - 1 <= m_count - last) {
        sql += where({}) + QStringLiteral(" ORDER BY %1 LIMIT ? OFFSET ?").arg(m_key);
        params << pageSize << first - 1;
    } else {
        descending = true;
        sql += where({}) + QStringLiteral(" ORDER BY %1 DESC LIMIT ? OFFSET ?").arg(m_key);
        params << (last - first + 1) << m_count - last;
    }
    db::Statement query(*m_conn, sql);
    query.bindAll(params);
    Page fresh;
    fresh.keys.assign(pageSize, 0);
    fresh.rows.assign(pageSize, QVariantList());
    std::vector<std::pair<qint64, QVariantList>> read;
    while (query.next()) {
        QVariantList values;
        values.reserve(m_fields.size());
        for (int c = 0; c < m_fields.size(); ++c)
            values << query.value(c + 1);
        read.emplace_back(query.integer(0), std::move(values));
    }
    if (descending)
        std::reverse(read.begin(), read.end());
    for (size_t slot = 0; slot < read.size() && slot < size_t(pageSize); ++slot) {
        fresh.keys[slot] = read[slot].first;
        fresh.rows[slot] = std::move(read[slot].second);
    }
    if (!read.empty() && int(read.size()) == last - first + 1)
        m_bounds[pageIndex] = {read.front().first, read.back().first};
    ++m_pagesRead;
    if (int(m_pages.size()) >= maxPages) {
        m_pages.erase(m_pageAge.back());
        m_pageAge.pop_back();
    }
    m_pageAge.push_front(pageIndex);
    return &m_pages.emplace(pageIndex, std::move(fresh)).first->second;
}

const GridModel::Group* GridModel::group(int number) const
{
    if (number < 1 || number > m_groupCount || !m_conn)
        return nullptr;
    if (m_job)
        return size_t(number) <= m_previewGroups.size() ? &m_previewGroups[size_t(number - 1)] : nullptr;
    const int pageIndex = (number - 1) / pageSize;
    auto found = m_groupPages.find(pageIndex);
    if (found == m_groupPages.end()) {
        if (m_groupPages.size() >= size_t(maxPages))
            m_groupPages.clear();
        db::Statement query(orderConn(),
                            QStringLiteral("SELECT gpos, val, cnt, start FROM temp.%1 WHERE gpos BETWEEN ? AND ?")
                                .arg(db::quoteIdent(m_groupTable)));
        const int first = pageIndex * pageSize + 1;
        query.bind(1, first).bind(2, first + pageSize - 1);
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

QVariant GridModel::storedValue(int row, int column) const
{
    const Place where = place(row);
    if (where.kind != Place::Record || column < 0 || column >= m_fields.size())
        return {};
    const Page* p = page((where.position - 1) / pageSize);
    if (!p)
        return {};
    const QVariantList& values = p->rows[size_t((where.position - 1) % pageSize)];
    return column < values.size() ? values.at(column) : QVariant();
}

QVariant GridModel::rawValue(int row, int column) const
{
    return storedValue(row, column);
}

std::optional<qint64> GridModel::key(int row) const
{
    const Place where = place(row);
    if (where.kind != Place::Record)
        return std::nullopt;
    const Page* p = page((where.position - 1) / pageSize);
    if (!p || p->keys[size_t((where.position - 1) % pageSize)] == 0)
        return std::nullopt;
    return p->keys[size_t((where.position - 1) % pageSize)];
}

bool GridModel::isGroupRow(int row) const
{
    return place(row).kind == Place::GroupRow;
}

bool GridModel::isGroupOpen(int row) const
{
    const Place where = place(row);
    return where.kind == Place::GroupRow && m_open.count(where.group) > 0;
}

void GridModel::setGroupOpen(int row, bool open)
{
    finishOrdering();
    const Place where = place(row);
    if (where.kind != Place::GroupRow || (m_open.count(where.group) > 0) == open)
        return;
    if (open) {
        const Group* info = group(where.group);
        if (!info || info->count <= 0)
            return;
        const Group copy = *info;
        beginInsertRows({}, row + 1, row + copy.count);
        m_open.emplace(where.group, copy);
        endInsertRows();
    } else {
        const int count = m_open.at(where.group).count;
        if (m_pendingRow > row && m_pendingRow <= row + count)
            discardPendingEdit();
        beginRemoveRows({}, row + 1, row + count);
        m_open.erase(where.group);
        endRemoveRows();
    }
    emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

int GridModel::rowOfPosition(int position)
{
    if (!isGrouped())
        return position - 1;
    db::Statement query(
        orderConn(),
        QStringLiteral("SELECT gpos, start FROM temp.%1 WHERE start <= ? ORDER BY start DESC LIMIT 1")
            .arg(db::quoteIdent(m_groupTable)));
    query.bind(1, position);
    if (!query.next())
        return -1;
    const int number = int(query.integer(0));
    const int start = int(query.integer(1));
    const int header = rowOfGroup(number);
    setGroupOpen(header, true);
    return header + (position - start) + 1;
}

// ---- display ----

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Place where = place(index.row());
    switch (where.kind) {
    case Place::None:
        return {};
    case Place::GroupRow: {
        if (role == GroupRowRole)
            return true;
        if (role == GroupOpenRole)
            return m_open.count(where.group) > 0;
        if (role == GroupTextRole || (role == Qt::DisplayRole && index.column() == 0)) {
            const Group* info = group(where.group);
            if (!info)
                return {};
            const QString value = info->value.isNull() ? QStringLiteral("(empty)") : displayText(info->value);
            return QStringLiteral("%1: %2 (%3 %4)")
                .arg(caption(m_groupColumn), value)
                .arg(info->count)
                .arg(info->count == 1 ? QStringLiteral("item") : QStringLiteral("items"));
        }
        return {};
    }
    case Place::NewRow:
    case Place::Record:
        break;
    }
    if (role == GroupRowRole || role == GroupOpenRole)
        return false;
    if (role == NewRowRole)
        return where.kind == Place::NewRow;
    const bool pending = index.row() == m_pendingRow;
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        const QVariant value = pending ? m_pendingValues.value(index.column()) : storedValue(index.row(), index.column());
        return role == Qt::DisplayRole ? QVariant(displayText(value)) : value;
    }
    case Qt::ForegroundRole: {
        if (where.kind != Place::Record || m_formats.empty())
            return {};
        QVariant colour;
        for (const auto& [field, rule] : m_formats) {
            const QVariant value = storedValue(index.row(), fieldColumn(field));
            if (!value.isNull() && !displayText(value).isEmpty())
                colour = rule;
        }
        return colour;
    }
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < m_fields.size())
        return caption(section);
    if (orientation == Qt::Vertical && role == Qt::DisplayRole) {
        if (section == m_pendingRow)
            return QStringLiteral("\u270E");
        if (isNewRow(section))
            return QStringLiteral("*");
        return QString();
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Place where = place(index.row());
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemNeverHasChildren;
    if (where.kind == Place::GroupRow)
        return flags;
    flags |= Qt::ItemIsSelectable;
    if (m_editable && !m_fromQuery && (where.kind == Place::Record || where.kind == Place::NewRow) &&
        QStringLiteral("s.") + db::quoteIdent(m_fields.value(index.column())) != m_key)
        flags |= Qt::ItemIsEditable;
    return flags;
}

// ---- editing ----

bool GridModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // An edit starts on a row of the full order.
    finishOrdering();
    const int row = index.row();
    if (m_pendingRow >= 0 && m_pendingRow != row && !storePendingEdit())
        return false;
    const QVariant old = data(index, Qt::EditRole);
    // An editor closed without a change stores nothing and asks no rule.
    if (displayText(old) == displayText(value))
        return true;
    QVariant accepted = value;
    if (m_hooks.cellChanging && !m_hooks.cellChanging(index.column(), old, accepted))
        return false;
    if (m_pendingRow != row) {
        m_pendingRow = row;
        m_pendingValues.clear();
        for (int c = 0; c < m_fields.size(); ++c)
            m_pendingValues << (isNewRow(row) ? QVariant() : storedValue(row, c));
        m_pendingDirty.assign(size_t(m_fields.size()), false);
    }
    m_pendingValues[index.column()] = accepted;
    m_pendingDirty[size_t(index.column())] = true;
    emit dataChanged(this->index(row, 0), this->index(row, columnCount() - 1));
    emit headerDataChanged(Qt::Vertical, row, row);
    return true;
}

void GridModel::discardPendingEdit()
{
    if (m_pendingRow < 0)
        return;
    const int row = m_pendingRow;
    m_pendingRow = -1;
    m_pendingValues.clear();
    m_pendingDirty.clear();
    if (row < rowCount()) {
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
    }
}

bool GridModel::storePendingEdit(QString* error)
{
    if (m_pendingRow < 0)
        return true;
    if (error)
        error->clear();
    const int row = m_pendingRow;
    const Place where = place(row);
    QStringList columns;
    QVariantList values;
    for (int c = 0; c < m_fields.size(); ++c) {
        if (m_pendingDirty[size_t(c)]) {
            columns << db::quoteIdent(m_fields.at(c));
            values << m_pendingValues.at(c);
        }
    }
    if (columns.isEmpty()) {
        discardPendingEdit();
        return true;
    }
    if (m_hooks.recordStoring && !m_hooks.recordStoring()) {
        discardPendingEdit();
        return false;
    }
    const QString table = m_table;
    if (where.kind == Place::Record) {
        const std::optional<qint64> id = key(row);
        if (!id) {
            setError(error, QStringLiteral("The record no longer exists."));
            return false;
        }
        QStringList assignments;
        for (const QString& column : columns)
            assignments << column + QStringLiteral(" = ?");
        QString keyColumn = m_key.mid(2); // without "s."
        values << *id;
        if (!db::execute(*m_conn,
                         QStringLiteral("UPDATE %1 SET %2 WHERE %3 = ?")
                             .arg(table, assignments.join(QStringLiteral(", ")), keyColumn),
                         values,
                         error))
            return false;
        m_pages.erase((where.position - 1) / pageSize);
        m_pageAge.remove((where.position - 1) / pageSize);
        m_pendingRow = -1;
        m_pendingValues.clear();
        m_pendingDirty.clear();
        emit dataChanged(index(row, 0), index(row, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, row, row);
    } else if (where.kind == Place::NewRow) {
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        db::Transaction txn(*m_conn);
        if (!db::execute(*m_conn,
                         QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                             .arg(table, columns.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))),
                         values,
                         error))
            return false;
        const qint64 id = m_conn->lastInsertId();
        const auto order = [&] {
            return m_identity || db::execute(orderConn(),
                                             QStringLiteral("INSERT INTO temp.%1 (pos, k) VALUES (?, ?)")
                                                 .arg(db::quoteIdent(m_orderTable)),
                                             {m_count + 1, id},
                                             error);
        };
        // An order on its own connection is outside the transaction: it follows the commit.
        if (m_orderDb ? !txn.commit(error) || !order() : !order() || !txn.commit(error))
            return false;
        m_pendingRow = -1;
        m_pendingValues.clear();
        m_pendingDirty.clear();
        beginInsertRows({}, m_count, m_count);
        // The last page grows: what was known of its keys no longer bounds its neighbours.
        m_bounds.erase(m_bounds.lower_bound(qMax(0, m_count - 1) / pageSize), m_bounds.end());
        ++m_count;
        m_pages.erase((m_count - 1) / pageSize);
        m_pageAge.remove((m_count - 1) / pageSize);
        endInsertRows();
        emit dataChanged(index(m_count, 0), index(m_count, columnCount() - 1));
        emit headerDataChanged(Qt::Vertical, m_count - 1, m_count);
    } else {
        discardPendingEdit();
        return true;
    }
    if (m_hooks.recordStored)
        m_hooks.recordStored();
    return true;
}

int GridModel::deleteRows(const std::vector<int>& rows, QString* error)
{
    if (!m_conn || !m_editable)
        return 0;
    finishOrdering();
    std::vector<int> positions;
    positions.reserve(rows.size());
    for (const int row : rows) {
        const Place where = place(row);
        if (where.kind == Place::Record)
            positions.push_back(where.position);
    }
    if (positions.empty())
        return 0;
    std::sort(positions.begin(), positions.end());
    positions.erase(std::unique(positions.begin(), positions.end()), positions.end());
    discardPendingEdit();
    m_countedSource.clear();

    // An order on its own connection gives its keys there; they are deleted here.
    std::vector<qint64> keys;
    if (m_orderDb && !keysAt(positions, &keys, error))
        return -1;
    const QString keyColumn = m_key.mid(2);
    int deleted = 0;
    {
        db::Transaction txn(*m_conn);
        if (!txn.isActive()) {
            setError(error, txn.error());
            return -1;
        }
        if (m_orderDb) {
            constexpr size_t chunk = 500;
            for (size_t from = 0; from < keys.size(); from += chunk) {
                QStringList marks;
                QVariantList values;
                for (size_t i = from; i < qMin(keys.size(), from + chunk); ++i) {
                    marks << QStringLiteral("?");
                    values << keys[i];
                }
                if (!db::execute(*m_conn,
                                 QStringLiteral("DELETE FROM %1 WHERE %2 IN (%3)")
                                     .arg(m_table, keyColumn, marks.join(QLatin1Char(','))),
                                 values,
                                 error))
                    return -1;
                deleted += m_conn->changes();
            }
        } else {
            // Positions a to b: from the order table, or (unsorted) the a-th to b-th key in key order.
            db::Statement remove(
                *m_conn,
                m_identity
                    ? QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT %3%4 ORDER BY %3 LIMIT ?2 - ?1 + 1 OFFSET ?1 - 1)")
                          .arg(m_table, keyColumn, m_key, where({}))
                    : QStringLiteral("DELETE FROM %1 WHERE %2 IN (SELECT k FROM temp.%3 WHERE pos BETWEEN ?1 AND ?2)")
                          .arg(m_table, keyColumn, db::quoteIdent(m_orderTable)));
            std::vector<std::pair<int, int>> ranges;
            for (size_t i = 0; i < positions.size();) {
                size_t j = i;
                while (j + 1 < positions.size() && positions[j + 1] == positions[j] + 1)
                    ++j;
                ranges.emplace_back(positions[i], positions[j]);
                i = j + 1;
            }
            // Last range first, so the positions of the earlier ones stay where they were.
            for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
                remove.reset();
                remove.bind(1, range->first).bind(2, range->second);
                if (!remove.run(error))
                    return -1;
                deleted += m_conn->changes();
            }
        }
        if (!txn.commit(error))
            return -1;
    }
    // Positions after the deleted ones move up: read the order anew.
    if (!buildOrder(error))
        return -1;
    return deleted;
}

bool GridModel::keysAt(const std::vector<int>& positions, std::vector<qint64>* keys, QString* error) const
{
    db::Statement read(orderConn(), QStringLiteral("SELECT k FROM temp.%1 WHERE pos = ?").arg(db::quoteIdent(m_orderTable)));
    for (const int position : positions) {
        read.reset();
        read.bind(1, position);
        if (read.next() && !read.isNull(0))
            keys->push_back(read.integer(0));
        if (read.hasError()) {
            setError(error, read.error());
            return false;
        }
    }
    return true;
}

// ---- find ----

int GridModel::find(int column, const QString& text, int fromRow, int direction, QString* error)
{
    finishOrdering();
    if (!m_conn || column < 0 || column >= m_fields.size() || (m_orderTable.isEmpty() && !m_identity))
        return -1;
    const bool forward = direction >= 0;
    int from = forward ? 0 : m_count + 1;
    if (fromRow >= 0) {
        const Place where = place(fromRow);
        switch (where.kind) {
        case Place::Record:
            from = where.position;
            break;
        case Place::GroupRow:
            if (const Group* info = group(where.group))
                from = forward ? info->start - 1 : info->start;
            break;
        case Place::NewRow:
            from = m_count + 1;
            break;
        case Place::None:
            break;
        }
    }
    const QString match =
        QStringLiteral("CAST(s.%1 AS TEXT) LIKE ? ESCAPE '\\'").arg(db::quoteIdent(m_fields.at(column)));
    const QString pattern = likePattern(text);
    if (m_identity) {
        // Unsorted: walk the keys from the start row's key; the position of a hit is its rank.
        qint64 fromKey = forward ? std::numeric_limits<qint64>::min() : std::numeric_limits<qint64>::max();
        if (from >= 1 && from <= m_count) {
            const Page* p = page((from - 1) / pageSize);
            if (!p)
                return -2;
            fromKey = p->keys[size_t((from - 1) % pageSize)];
        }
        db::Statement hit(*m_conn,
                          QStringLiteral("SELECT %1%2 ORDER BY %1 %3 LIMIT 1")
                              .arg(m_key,
                                   where(m_key + (forward ? QStringLiteral(" > ?") : QStringLiteral(" < ?")) +
                                         QStringLiteral(" AND ") + match),
                                   forward ? QStringLiteral("ASC") : QStringLiteral("DESC")));
        hit.bind(1, fromKey).bind(2, pattern);
        if (!hit.next()) {
            if (!hit.hasError())
                return -1;
            setError(error, hit.error());
            return -2;
        }
        const QVariant rank = db::scalar(*m_conn,
                                         QStringLiteral("SELECT count(*)") + where(m_key + QStringLiteral(" <= ?")),
                                         {hit.integer(0)},
                                         error);
        if (rank.isNull())
            return -2;
        return rank.toInt() - 1;
    }
    const QString order = db::quoteIdent(m_orderTable);

    // Near rows first, walking the order.
    const int nearFrom = forward ? from + 1 : qMax(1, from - nearWindow);
    const int nearTo = forward ? qMin(m_count, from + nearWindow) : from - 1;
    int found = 0;
    {
        db::Statement near(orderConn(),
                           QStringLiteral("SELECT o.pos FROM temp.%1 o JOIN %2 s ON %3 = o.k "
                                          "WHERE o.pos BETWEEN ? AND ? AND %4 ORDER BY o.pos %5 LIMIT 1")
                               .arg(order, m_table, m_key, match, forward ? QStringLiteral("ASC") : QStringLiteral("DESC")));
        near.bind(1, nearFrom).bind(2, nearTo).bind(3, pattern);
        if (near.next())
            found = int(near.integer(0));
        else if (near.hasError()) {
            setError(error, near.error());
            return -2;
        }
    }
    const bool farLeft = forward ? nearTo < m_count : nearFrom > 1;
    if (found == 0 && farLeft) {
        // The rest: one pass over the table for the matching keys, one over the order for them.
        db::Statement far(orderConn(),
                          QStringLiteral("SELECT %1(o.pos) FROM temp.%2 o WHERE o.pos %3 ? "
                                         "AND o.k IN (SELECT %4%5 %6 %7)")
                              .arg(forward ? QStringLiteral("min") : QStringLiteral("max"),
                                   order,
                                   forward ? QStringLiteral(">") : QStringLiteral("<"),
                                   m_key,
                                   source(),
                                   m_condition.isEmpty() ? QStringLiteral("WHERE") : QStringLiteral("AND"),
                                   match));
        far.bind(1, forward ? nearTo : nearFrom).bind(2, pattern);
        if (far.next())
            found = far.isNull(0) ? 0 : int(far.integer(0));
        if (far.hasError()) {
            setError(error, far.error());
            return -2;
        }
    }
    if (found == 0)
        return -1;
    return rowOfPosition(found);
}
