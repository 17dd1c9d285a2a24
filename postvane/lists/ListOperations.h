#pragma once

#include "postvane/lists/Progress.h"

#include <QString>

#include <optional>
#include <vector>

namespace db {
class Connection;
}

// The whole-table work of the list panel and the merge window on the two databases, without a
// window: copy, rename, delete and merge, and which campaigns use a list.
namespace lists {

struct CampaignUse
{
    qint64 campaignId = 0;
    QString name;
};

// Campaigns that name the list, as their single list or among their several lists (letter case
// ignored, as the engine compares names), in CampaignID order; nullopt on a database error.
std::optional<std::vector<CampaignUse>>
campaignsUsingList(db::Connection& master, const QString& list, QString* error = nullptr);
// Those of them whose sender runs now (it holds the "Velmoran Sender <ID>" title lock).
std::optional<std::vector<CampaignUse>> runningCampaignsUsingList(db::Connection& master,
                                                                  const QString& dataPath,
                                                                  const QString& list,
                                                                  QString* error = nullptr);
// "A", "B" and "C" from the campaigns' names; past a few, how many more (a box stays on the screen).
QString campaignNames(const std::vector<CampaignUse>& campaigns);
// The refusal while senders of campaigns using the list run; `doing` is "deleted", "renamed", ...
QString listInUseText(const QString& list, const QString& doing, const std::vector<CampaignUse>& running);

// Makes `to` with the list layout and copies every row of `from` with its ID; the counter goes on
// where the source's stood. One transaction: on failure or stop nothing of `to` remains.
[[nodiscard]] bool
copyList(db::Connection& lists, const QString& from, const QString& to, const Progress& progress, QString* error);

// Gives the table (and its address index) the new name, then points the campaigns and their
// multiple-list rows at it. When the campaign rows cannot be changed the table gets its old name
// back, so campaigns never lose their list.
[[nodiscard]] bool
renameList(db::Connection& lists, db::Connection& master, const QString& from, const QString& to, QString* error);

// Drops the table, then the list's multiple-list rows; campaigns keep their ListName. A failure
// of the second step leaves the table dropped and says so.
[[nodiscard]] bool deleteList(db::Connection& lists, db::Connection& master, const QString& list, QString* error);

// Appends every row of `source` to `target` (all columns by name but ID; the target's counter
// gives new IDs) in one transaction: on a failure or a stop the target is as it was. Returns the
// number of rows copied.
std::optional<qint64> appendList(
    db::Connection& lists, const QString& source, const QString& target, const Progress& progress, QString* error);

// Drops a list table (its index goes with it).
[[nodiscard]] bool dropList(db::Connection& lists, const QString& list, QString* error);

} // namespace lists
