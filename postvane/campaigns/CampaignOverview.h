#pragma once

#include "postvane/campaigns/ResponseCheck.h"
#include "postvane/campaigns/RunCampaign.h"

#include <QString>
#include <QStringList>

namespace db {
class Connection;
}

// What the campaign list window shows and keeps going, without widgets: the campaigns its grid
// binds, the mailing lists of its list box, the runs going on and the response-mailbox check of
// its timer.
namespace campaigns {

class CampaignOverview
{
public:
    CampaignOverview(db::Connection& master, db::Connection& lists, QString dataPath);

    // The SQL the campaign grid binds: a campaign a row, its schedule in words.
    static QString recordSource();
    // The database file the grid reads the campaigns from.
    QString campaignDatabase() const;
    // The mailing lists the list box offers; what could be read and why when an error cut it short.
    QStringList listNames(QString* error) const;

    // What each running campaign has done, and whether a run ended since the last poll.
    RunWatch::Update pollRuns() { return m_runWatch.poll(); }
    // One tick of the response-mailbox timer (ResponseCheck::tick).
    bool checkResponses(const CampaignContext& context) { return m_responseCheck.tick(context); }
    const ResponseCheck& responseCheck() const { return m_responseCheck; }

private:
    db::Connection& m_master;
    db::Connection& m_lists;
    RunWatch m_runWatch;
    ResponseCheck m_responseCheck;
};

} // namespace campaigns
