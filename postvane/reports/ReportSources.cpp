/*
 * Keeps the four reports in a fixed table and builds, for one report, the SQL record source and
 * text fields the report engine reads. Entries are found by their list item text, and paths come
 * from an entry's file and onMaster columns. readCampaignLists reads the campaign row from the
 * master database; reportSource first checks that the list table exists, then picks a query by
 * kind, and only the summary also runs two count queries on the list connection limited by the
 * campaign's recipient filter.
 */
#include "postvane/reports/ReportSources.h"

#include "common/core/FilterStatement.h"
#include "common/core/ListTables.h"
#include "common/core/Misc.h"
#include "common/core/Schema.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QDir>

namespace reports {

namespace {

// clang-format off
constexpr ReportEntry entries[] = {
    {ReportKind::Summary, "Summary Report", "SummaryReport.xml", "Summary Report", "SummaryReport", true},
    {ReportKind::Bounce, "Bounce Report", "BounceDetailedReport.xml", "Bounce Detailed Report", "BounceDetailedReport", false},
    {ReportKind::Unsubscribe, "Unsubscribe Report", "UnsubscribeDetailedReport.xml", "Unsubscribe Detailed Report", "UnsubscribeDetailedReport", false},
    {ReportKind::DomainDistribution, "Email Domain Distribution", "EmailDomainDistribution.xml", "Email Domain Distribution", "EmailDomainDistribution", false},
};
// clang-format on

void setError(QString* error, const QString& text)
{
    // Every function here accepts a null error pointer, so each write goes through this check.
    if (error)
        *error = text;
}

// The domain of an address: what follows its first "@" (the whole address without one), at
// most 200 characters. Grouped without letter case, as the list's addresses compare.
constexpr const char* domainExpression = "lower(substr(EmailAddress, instr(EmailAddress, '@') + 1, 200))";

} // namespace

std::span<const ReportEntry> reportTable()
{
    return entries;
}

// Exact, case-sensitive match on the item text; nullptr when no entry has it.
const ReportEntry* reportByItem(const QString& item)
{
    for (const ReportEntry& entry : entries) {
        if (item == QLatin1String(entry.item))
            return &entry;
    }
    return nullptr;
}

QString definitionPath(const QString& programFolder, const ReportEntry& entry)
{
    return QDir(programFolder).filePath(QStringLiteral("reports/") + QLatin1String(entry.file));
}

QString databasePath(const QString& dataPath, const ReportEntry& entry)
{
    // onMaster picks the master database file name, otherwise the lists file name, joined to
    // dataPath.
    return QDir(dataPath).filePath(QLatin1String(entry.onMaster ? schema::masterFileName : schema::listsFileName));
}

std::optional<CampaignLists> readCampaignLists(db::Connection& master, qint64 campaignId, QString* error)
{
    db::Statement campaign(master,
                           QStringLiteral("select ListName,UseMultipleLists from tblCampaigns where CampaignID=?"));
    campaign.bind(1, campaignId);
    // A missing row and a failed query both give nullopt; the statement's own error is used when
    // it has one, otherwise the message says the campaign is gone.
    if (!campaign.next()) {
        setError(error,
                 campaign.hasError() ? campaign.error()
                                     : QStringLiteral("The campaign %1 no longer exists.").arg(campaignId));
        return std::nullopt;
    }
    CampaignLists result;
    result.listName = NullToEmpty(campaign.value(0));
    // Any non-zero UseMultipleLists counts as true; Null reads as 0 and so as false.
    result.useMultipleLists = NullTo<qint64>(campaign.value(1), 0) != 0;
    return result;
}

std::optional<ReportSource> reportSource(ReportKind kind,
                                         db::Connection& master,
                                         db::Connection& lists,
                                         qint64 campaignId,
                                         const QString& listName,
                                         QString* error)
{
    // Checked before any kind is handled, so every report fails with the same message when the
    // list table is gone.
    if (!TableExists(lists, listName)) {
        setError(error, QStringLiteral("The list \"%1\" no longer exists.").arg(listName));
        return std::nullopt;
    }
    // The list name is spliced into the SQL text as a table name, so it is quoted as an identifier
    // first.
    const QString table = db::quoteIdent(listName);
    ReportSource source;
    source.fields.insert(QStringLiteral("txtListName"), listName);
    switch (kind) {
    case ReportKind::Summary: {
        source.recordSource = QStringLiteral("SELECT * from tblCampaigns WHERE CampaignID=%1").arg(campaignId);
        const FilterResult filter = CreateFilterStatement(master, lists, campaignId, listName);
        if (filter.failed()) {
            setError(error, QStringLiteral("The campaign's recipient filter cannot be built: ") + filter.error());
            return std::nullopt;
        }
        // Counts rows whose date column is not null, after the filter's condition when it has one:
        // with condition C the clause reads "C AND BounceDate IS NOT NULL". A Null value is taken
        // as failure, and the query's reason becomes the error.
        const auto count = [&](const char* dateColumn, const char* field) {
            QString condition = QLatin1String(dateColumn);
            if (filter.hasCondition())
                condition = filter.condition() + QStringLiteral(" AND ") + condition;
            QString why;
            const QVariant value = db::scalar(
                lists,
                QStringLiteral("select COUNT(ID) as IDCOUNT from %1 WHERE %2 IS NOT NULL").arg(table, condition),
                {},
                &why);
            if (value.isNull()) {
                setError(error, why);
                return false;
            }
            source.fields.insert(QLatin1String(field), QString::number(value.toLongLong()));
            return true;
        };
        // Short-circuits: when the bounce count fails, the unsubscribe count is not run.
        if (!count("BounceDate", "txtBounceCount") || !count("UnsubscribeDate", "txtUnsubscribeCount"))
            return std::nullopt;
        break;
    }
    case ReportKind::Bounce:
        source.recordSource =
            QStringLiteral("SELECT EmailAddress,BounceDate from %1 WHERE BounceDate IS NOT NULL").arg(table);
        break;
    case ReportKind::Unsubscribe:
        source.recordSource =
            QStringLiteral("SELECT EmailAddress,UnsubscribeDate from %1 WHERE UnsubscribeDate IS NOT NULL").arg(table);
        break;
    case ReportKind::DomainDistribution:
        // The domain expression fills %1 twice, in the select and the group by; empty addresses
        // are left out, and domains are ordered by count, largest first, ties by domain name.
        source.recordSource = QStringLiteral("SELECT %1 AS Email, Count(ID) AS EmailCount FROM %2 "
                                             "WHERE EmailAddress <> '' GROUP BY %1 ORDER BY EmailCount DESC, Email")
                                  .arg(QLatin1String(domainExpression), table);
        break;
    }
    return source;
}

} // namespace reports
