#pragma once

#include <QHash>
#include <QString>

#include <optional>
#include <span>

namespace db {
class Connection;
}

// What the reports window hands the report engine for each of its four reports: the definition
// to load, the database, the record source and the text fields.
namespace reports {

enum class ReportKind
{
    Summary,
    Bounce,
    Unsubscribe,
    DomainDistribution,
};

struct ReportEntry
{
    ReportKind kind;
    const char* item; // in lbReports
    const char* file; // the definition file
    const char* reportName; // the report's name in the definition
    const char* render; // frmReports.sRender
    bool onMaster; // rows from velmoran.sto, else from velmoranlists.sto
};

// The four reports in the order the window lists them.
std::span<const ReportEntry> reportTable();
const ReportEntry* reportByItem(const QString& item);

// Where the definitions lie: the program folder's "reports" folder.
QString definitionPath(const QString& programFolder, const ReportEntry& entry);
// The database file a report reads.
QString databasePath(const QString& dataPath, const ReportEntry& entry);

struct CampaignLists
{
    QString listName; // Null read as empty
    bool useMultipleLists = false; // Null read as false
};
// The campaign's ListName and UseMultipleLists; nullopt with the reason when it cannot be read
// (or the campaign no longer exists).
std::optional<CampaignLists> readCampaignLists(db::Connection& master, qint64 campaignId, QString* error = nullptr);

struct ReportSource
{
    QString recordSource;
    QHash<QString, QString> fields;
};

// The record source and text fields of one report on the list table `listName`. nullopt with a
// message for the user when the list no longer exists, the campaign's filter cannot be built or
// the counts cannot be made. The summary counts the list's bounced and unsubscribed rows among
// the campaign's own recipients (its filter).
std::optional<ReportSource> reportSource(ReportKind kind,
                                         db::Connection& master,
                                         db::Connection& lists,
                                         qint64 campaignId,
                                         const QString& listName,
                                         QString* error = nullptr);

} // namespace reports
