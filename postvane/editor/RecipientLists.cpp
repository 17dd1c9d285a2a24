/*
 * Backs the recipients page with queries on two connections: the master database for the
 * campaign's tblMultipleLists rows, and the lists database for counts over a list's own table.
 * Rows are read through db::Statement and changes made with db::execute, and each function reports
 * why it failed through its optional error pointer. The preview's SQL is built by RecipientSelect
 * from the list name, the campaign's filter and PreviewColumns.
 */
#include "postvane/editor/RecipientLists.h"

#include "common/core/Misc.h"
#include "common/core/RecipientQuery.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QStringList>

#include <algorithm>

namespace editor {

namespace {

// Leaves the text unset when the caller passed no error pointer.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

std::vector<CampaignList> CampaignLists(db::Connection& master, qint64 campaignId, QString* error)
{
    std::vector<CampaignList> rows;
    db::Statement query(master,
                        QStringLiteral("SELECT MultipleListID, ListName FROM tblMultipleLists WHERE CampaignID = ?"));
    query.bind(1, campaignId);
    while (query.next())
        rows.push_back({query.integer(0), NullToEmpty(query.value(1))});
    // On a failed read the rows read so far are still returned; only the error text tells the
    // caller.
    if (query.hasError())
        setError(error, query.error());
    // The list box sorts its entries by text.
    std::stable_sort(rows.begin(), rows.end(), [](const CampaignList& a, const CampaignList& b) {
        return QString::compare(a.name, b.name, Qt::CaseInsensitive) < 0;
    });
    return rows;
}

AddListOutcome AddCampaignList(db::Connection& master, qint64 campaignId, const QString& listName, QString* error)
{
    // Table names are the same in any letter case, so the test for a list already there is too.
    db::Statement existing(master,
                           QStringLiteral("SELECT 1 FROM tblMultipleLists WHERE CampaignID = ? AND ListName = ?"));
    existing.bind(1, campaignId).bind(2, listName);
    // next() is false both for no match and for a failed query, so the error is checked only after
    // it.
    if (existing.next())
        return AddListOutcome::AlreadyThere;
    if (existing.hasError()) {
        setError(error, existing.error());
        return AddListOutcome::Failed;
    }
    if (!db::execute(master,
                     QStringLiteral("INSERT INTO tblMultipleLists (CampaignID, ListName) VALUES (?, ?)"),
                     {campaignId, listName},
                     error))
        return AddListOutcome::Failed;
    return AddListOutcome::Added;
}

bool RemoveCampaignList(db::Connection& master, qint64 multipleListId, QString* error)
{
    return db::execute(
        master, QStringLiteral("DELETE FROM tblMultipleLists WHERE MultipleListID = ?"), {multipleListId}, error);
}

QString PreviewColumns()
{
    // Currency is written in double quotes, the SQL form of a quoted identifier.
    return QStringLiteral("EmailAddress,FirstName,LastName,Title,Occupation,Company,PhoneNumber,FaxNumber,"
                          "MobileNumber,AddressLine1,AddressLine2,City,State,ZipCode,Country,CCEmailAddress,"
                          "\"Currency\",Numeric1,Numeric2,Numeric3,Text1,Text2,Text3,LastEmailDate,AddedDate,"
                          "BounceDate,UnsubscribeDate,ID");
}

QString PreviewSource(const QString& listName, const FilterResult& filter)
{
    return RecipientSelect(listName, filter, PreviewColumns());
}

std::optional<ListCounts> LoadTotalCounts(db::Connection& lists, const QString& listName, QString* error)
{
    ListCounts counts;
    // One COUNT query per column; each pair points at the ListCounts field it fills. Only the list
    // name comes from the caller, and it goes in through quoteIdent; the column names are fixed
    // here.
    for (const auto& [column, count] :
         {std::pair{"BounceDate", &counts.bounces}, std::pair{"UnsubscribeDate", &counts.unsubscribes}}) {
        db::Statement query(lists,
                            QStringLiteral("SELECT COUNT(ID) FROM %1 WHERE %2 IS NOT NULL")
                                .arg(db::quoteIdent(listName), QLatin1String(column)));
        // The first failed query ends the whole call with nullopt, so no half-filled counts are
        // returned.
        if (!query.next()) {
            setError(error, query.hasError() ? query.error() : QStringLiteral("No count came back."));
            return std::nullopt;
        }
        *count = query.integer(0);
    }
    return counts;
}

} // namespace editor
