/*
 * Backs the campaign list window with its two connections: the SQL of the grid, the path of the
 * campaign database and the offered list tables. Its RunWatch is built from the data path and the
 * master connection.
 */
#include "postvane/campaigns/CampaignOverview.h"

#include "common/core/ListTables.h"
#include "platform/db/Connection.h"

namespace campaigns {

CampaignOverview::CampaignOverview(db::Connection& master, db::Connection& lists, QString dataPath)
    : m_master(master)
    , m_lists(lists)
    , m_runWatch(std::move(dataPath), master)
{}

QString CampaignOverview::recordSource()
{
    // For StartDate D, StartTime T and RepeatEvery 7 the Schedule column reads "D T Repeatable"; a
    // null or empty StartTime gives ''.
    return QStringLiteral(
        "select CampaignID, CampaignName, ListName, LastRunOn, "
        "case when StartTime is null or StartTime = '' then '' "
        "else StartDate || ' ' || StartTime || case when RepeatEvery > 0 then ' Repeatable' else '' end end "
        "as Schedule from tblCampaigns");
}

QString CampaignOverview::campaignDatabase() const
{
    return m_master.path();
}

QStringList CampaignOverview::listNames(QString* error) const
{
    return ListTables(m_lists, ListRule::Offered, error);
}

} // namespace campaigns
