#include "postvane/lists/ListWindowSettings.h"

#include "common/core/Configuration.h"
#include "platform/db/Connection.h"
#include "postvane/config/CustomLabels.h"

namespace lists {

int storedOrder(Qt::SortOrder order)
{
    return order == Qt::DescendingOrder ? -1 : 1;
}

Qt::SortOrder orderFromStored(int value)
{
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
    memory.sortKey = int(qMax<qint64>(0, row->number(QStringLiteral("LastListSortKey"))));
    memory.sortOrder = orderFromStored(int(row->number(QStringLiteral("LastListSortDirection"))));
    memory.groupKey = int(qMax<qint64>(0, row->number(QStringLiteral("LastListGroupKey"))));
    memory.groupOrder = orderFromStored(int(row->number(QStringLiteral("LastListGroupDirection"))));
    return memory;
}

bool storeSortMemory(db::Connection& master, const SortMemory& memory, QString* error)
{
    // A key of 0 leaves the remembered direction as it is. Sort and group go in one update.
    core::ConfigurationValues values;
    const auto keyAndDirection =
        [&values](const QString& key, const QString& direction, int column, Qt::SortOrder order) {
            values.append({key, column > 0 ? column : 0});
            if (column > 0)
                values.append({direction, storedOrder(order)});
        };
    keyAndDirection(
        QStringLiteral("LastListSortKey"), QStringLiteral("LastListSortDirection"), memory.sortKey, memory.sortOrder);
    keyAndDirection(QStringLiteral("LastListGroupKey"),
                    QStringLiteral("LastListGroupDirection"),
                    memory.groupKey,
                    memory.groupOrder);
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
