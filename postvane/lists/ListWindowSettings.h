#pragma once

#include <QString>
#include <QStringList>
#include <Qt>

#include <optional>

namespace db {
class Connection;
}

// What the list window keeps in tblConfiguration: the remembered sort and group keys (one set
// for all lists) and the custom captions of columns 18 to 23.
namespace lists {

// The grid's sort order as stored: 1 ascending, -1 descending; anything else reads as ascending.
int storedOrder(Qt::SortOrder order);
Qt::SortOrder orderFromStored(int value);

struct SortMemory
{
    int sortKey = 0; // column number, 0 for none
    Qt::SortOrder sortOrder = Qt::AscendingOrder;
    int groupKey = 0;
    Qt::SortOrder groupOrder = Qt::AscendingOrder;
};

std::optional<SortMemory> readSortMemory(db::Connection& master, QString* error = nullptr);
// A key of 0 stores only the key: the remembered direction keeps its value.
[[nodiscard]] bool storeSortMemory(db::Connection& master, const SortMemory& memory, QString* error = nullptr);

// Text1Label.. in the order of columns 18 to 23 (Numeric1-3, Text1-3); empty or Null labels are
// empty text.
std::optional<QStringList> readCustomCaptions(db::Connection& master, QString* error = nullptr);

} // namespace lists
