#pragma once

#include "postvane/lists/DelimitedExport.h"
#include "postvane/lists/Progress.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <span>

namespace db {
class Connection;
}

// The purge of a list's bounced and unsubscribed rows, without the window. The grid, the counts
// and Purge All cover the same rows: those of the kind, within the list filter when one is set.
namespace lists {

enum class PurgeKind
{
    Both,
    Unsubscribes,
    Bounces,
};

// The rows of the kind within the filter (filter empty: the whole list), as a condition.
QString purgeCondition(PurgeKind kind, const QString& filter);
// The purge grid's record source: the list window's 28 columns of those rows.
QString purgeGridSql(const QString& list, PurgeKind kind, const QString& filter);
// Checks the record source is one statement that only reads (the filter is SQL by purpose).
[[nodiscard]] bool checkPurgeSql(db::Connection& lists, const QString& list, const QString& filter, QString* error);

struct PurgeCounts
{
    qint64 bounces = 0;
    qint64 unsubscribes = 0;
    qint64 total = 0; // rows with either mark
};
std::optional<PurgeCounts>
purgeCounts(db::Connection& lists, const QString& list, const QString& filter, QString* error = nullptr);

// Where the rows that go are written first; an empty path writes nothing.
struct PurgeExport
{
    QString path;
    ExportFormat format = ExportFormat::Comma;
};

// The purge export's header: the grid's captions, the 27 column names and the ID column's empty one.
QStringList purgeExportHeader();

// The order the grid shows: a column of the list window (others are ignored) and its direction.
struct PurgeOrder
{
    QString column;
    bool descending = false;
};

// Purge All: in one transaction, writes the rows of the kind within the filter to the export
// file (committed first) and deletes exactly those rows. A failure anywhere deletes nothing.
// Returns the number of rows deleted.
std::optional<qint64> purgeAll(db::Connection& lists,
                               const QString& list,
                               PurgeKind kind,
                               const QString& filter,
                               const PurgeExport& exportTo,
                               const PurgeOrder& order,
                               const Progress& progress,
                               QString* error);

// Purge Selected: the same for the rows with these IDs, exported in the order given. IDs no longer
// in the list are skipped. Returns the number of rows deleted.
std::optional<qint64> purgeSelected(db::Connection& lists,
                                    const QString& list,
                                    std::span<const qint64> ids,
                                    const PurgeExport& exportTo,
                                    const Progress& progress,
                                    QString* error);

} // namespace lists
