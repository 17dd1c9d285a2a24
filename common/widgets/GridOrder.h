#pragma once

#include "common/widgets/GridPageCache.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

struct sqlite3;

namespace grid {

// How to build an order: its temporary tables and the INSERT that fills the order table.
struct OrderPlan
{
    QString order; // temporary table names
    QString groups; // empty when not grouped
    QString groupField; // as SQL; empty when not grouped
    Qt::SortOrder groupOrder = Qt::AscendingOrder;
    QStringList terms; // the ORDER BY terms of fill
    QString fill; // INSERT INTO the order table ... ORDER BY ...
};

// Sort and group keys by column (-1 none); `serial` names the tables.
OrderPlan planOrder(const Source& source,
                    int serial,
                    int sortColumn,
                    Qt::SortOrder sortOrder,
                    int groupColumn,
                    Qt::SortOrder groupOrder);

// Builds the order table (and the group table) of a plan in one read snapshot; only temporary
// tables are written, so other programs may write the list meanwhile. On failure neither is left.
bool buildOrderTables(db::Connection& conn,
                      const OrderPlan& plan,
                      int* count,
                      int* groupCount,
                      QString* error,
                      const std::atomic<bool>* cancelled = nullptr);

// The first rows of the plan's order (a top-N query), or for a grouped plan the first groups with
// their counts (one pass that also counts the rows), shown while the full order is built.
bool previewRows(const Source& source, const OrderPlan& plan, std::vector<Page>* preview, QString* error);
bool previewGroups(const Source& source, const OrderPlan& plan, std::vector<Group>* preview, int* rows, QString* error);

// An order built by a worker thread on a connection of its own, which passes to the model with
// the order's temporary tables when the worker is done.
class OrderJob
{
public:
    // `done` runs on the worker thread when the order is built or has failed.
    OrderJob(QString path, OrderPlan plan, std::function<void()> done);
    ~OrderJob();

    // Interrupts the worker's statement; wait() then returns soon.
    void cancel();
    void wait();
    bool isDone() const { return m_done; }

    const OrderPlan& plan() const { return m_plan; }
    bool ok() const { return m_ok; }
    const QString& error() const { return m_error; }
    int count() const { return m_count; }
    int groupCount() const { return m_groupCount; }
    // The worker's connection with the order's tables, once ok.
    std::unique_ptr<db::Connection> takeConnection();

private:
    void run(const std::function<void()>& done);

    QString m_path;
    OrderPlan m_plan;
    std::unique_ptr<db::Connection> m_conn;
    int m_count = 0;
    int m_groupCount = 0;
    bool m_ok = false;
    QString m_error;
    std::atomic<bool> m_done{false};
    std::atomic<bool> m_cancelled{false};
    std::mutex m_guard; // over `m_handle`, which cancel() interrupts
    sqlite3* m_handle = nullptr;
    std::thread m_worker;
};

} // namespace grid
