/*
 * Reads and writes the list window's remembered sort and group keys in the configuration row, and
 * reads the six custom column captions. Directions are stored as 1 or -1 through storedOrder and
 * orderFromStored, and a key of 0 means no column, so readSortMemory and storeSortMemory give each
 * stored value the same meaning.
 */
#include "postvane/lists/ListWindowSettings.h"

#include "common/core/Configuration.h"
#include "common/core/SettingKeys.h"
#include "platform/db/Connection.h"
#include "postvane/config/CustomLabels.h"

namespace lists {

int storedOrder(Qt::SortOrder order)
{
    return order == Qt::DescendingOrder ? -1 : 1;
}

Qt::SortOrder orderFromStored(int value)
{
    // Only -1 is descending; 0, 1 or any other stored number reads as ascending.
    return value == -1 ? Qt::DescendingOrder : Qt::AscendingOrder;
}

std::optional<SortMemory> readSortMemory(db::Connection& master, QString* error)
{
    // This window's own words for a missing row; a read failure as SQLite gives it.
    const std::optional<core::Configuration> row =
        core::Configuration::read(master, error, QStringLiteral("The configuration row is missing."));
    if (!row)
        return std::nullopt;
    SortMemory memory;
    // A negative stored key is clamped to 0, no column; a key of 4 stays 4.
    memory.sortKey = int(qMax<qint64>(0, row->number(core::column::lastListSortKey)));
    memory.sortOrder = orderFromStored(int(row->number(core::column::lastListSortDirection)));
    memory.groupKey = int(qMax<qint64>(0, row->number(core::column::lastListGroupKey)));
    memory.groupOrder = orderFromStored(int(row->number(core::column::lastListGroupDirection)));
    return memory;
}

bool storeSortMemory(db::Connection& master, const SortMemory& memory, QString* error)
{
    // A key of 0 leaves the remembered direction as it is. Sort and group go in one update.
    core::ConfigurationValues values;
    // Each pair always writes its key, and writes its direction only for a column above 0. For
    // example, sort key 3 descending with group key 0 appends sort key 3, sort direction -1 and
    // group key 0.
    const auto keyAndDirection =
        [&values](const QString& key, const QString& direction, int column, Qt::SortOrder order) {
            values.append({key, column > 0 ? column : 0});
            if (column > 0)
                values.append({direction, storedOrder(order)});
        };
    keyAndDirection(
        core::column::lastListSortKey, core::column::lastListSortDirection, memory.sortKey, memory.sortOrder);
    keyAndDirection(
        core::column::lastListGroupKey, core::column::lastListGroupDirection, memory.groupKey, memory.groupOrder);
    return core::writeConfiguration(master, values, error);
}

std::optional<QStringList> readCustomCaptions(db::Connection& master, QString* error)
{
    const std::optional<config::CustomLabels> labels = config::readCustomLabels(master, error);
    if (!labels)
        return std::nullopt;
    return QStringList{
        labels->numeric1, labels->numeric2, labels->numeric3, labels->text1, labels->text2, labels->text3};
}

} // namespace lists
