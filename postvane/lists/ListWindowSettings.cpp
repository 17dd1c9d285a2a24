#include "postvane/lists/ListWindowSettings.h"

#include "platform/db/Statement.h"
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
    db::Statement row(master,
                      QStringLiteral("SELECT LastListSortKey, LastListSortDirection, LastListGroupKey, "
                                     "LastListGroupDirection FROM tblConfiguration"));
    if (!row.next()) {
        if (error)
            *error = row.hasError() ? row.error() : QStringLiteral("The configuration row is missing.");
        return std::nullopt;
    }
    SortMemory memory;
    memory.sortKey = int(qMax<qint64>(0, row.integer(0)));
    memory.sortOrder = orderFromStored(int(row.integer(1)));
    memory.groupKey = int(qMax<qint64>(0, row.integer(2)));
    memory.groupOrder = orderFromStored(int(row.integer(3)));
    return memory;
}

bool storeSortMemory(db::Connection& master, const SortMemory& memory, QString* error)
{
    const bool sortStored =
        memory.sortKey > 0
            ? db::execute(master,
                          QStringLiteral("UPDATE tblConfiguration SET LastListSortKey = ?, LastListSortDirection = ?"),
                          {memory.sortKey, storedOrder(memory.sortOrder)},
                          error)
            : db::execute(master, QStringLiteral("UPDATE tblConfiguration SET LastListSortKey = 0"), {}, error);
    if (!sortStored)
        return false;
    return memory.groupKey > 0
               ? db::execute(master,
                             QStringLiteral("UPDATE tblConfiguration SET LastListGroupKey = ?, LastListGroupDirection = ?"),
                             {memory.groupKey, storedOrder(memory.groupOrder)},
                             error)
               : db::execute(master, QStringLiteral("UPDATE tblConfiguration SET LastListGroupKey = 0"), {}, error);
}

std::optional<QStringList> readCustomCaptions(db::Connection& master, QString* error)
{
    const std::optional<config::CustomLabels> labels = config::readCustomLabels(master, error);
    if (!labels)
        return std::nullopt;
    return QStringList{labels->numeric1, labels->numeric2, labels->numeric3, labels->text1, labels->text2, labels->text3};
}

} // namespace lists
