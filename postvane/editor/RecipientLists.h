#pragma once

#include "common/core/FilterStatement.h"

#include <QString>

#include <optional>
#include <vector>

namespace db {
class Connection;
}

// The recipients page's data: the campaign's several lists, the preview's record source and the
// bounce and unsubscribe counts of a list.
namespace editor {

struct CampaignList
{
    qint64 multipleListId = 0;
    QString name;
};
// The campaign's tblMultipleLists rows, sorted by name as the list box shows them.
std::vector<CampaignList> CampaignLists(db::Connection& master, qint64 campaignId, QString* error = nullptr);

enum class AddListOutcome
{
    Added,
    AlreadyThere,
    Failed,
};
AddListOutcome
AddCampaignList(db::Connection& master, qint64 campaignId, const QString& listName, QString* error = nullptr);
[[nodiscard]] bool RemoveCampaignList(db::Connection& master, qint64 multipleListId, QString* error = nullptr);

// The preview grid's columns: the list table's columns with ID last.
QString PreviewColumns();
// The preview's record source: exactly the rows the sender sends to on that list.
QString PreviewSource(const QString& listName, const FilterResult& filter);

struct ListCounts
{
    qint64 bounces = 0;
    qint64 unsubscribes = 0;
};
// Counts over the whole list, the campaign's filter not applied.
std::optional<ListCounts> LoadTotalCounts(db::Connection& lists, const QString& listName, QString* error = nullptr);

} // namespace editor
