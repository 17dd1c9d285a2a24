#pragma once

#include "platform/db/Connection.h"
#include "platform/proc/Launcher.h"
#include "postvane/campaigns/ScheduleTime.h"

#include <QDateTime>
#include <QString>

#include <functional>

namespace campaigns {

// The clock the schedule logic reads; tests hand in a fixed one.
using Clock = std::function<QDateTime()>;

// The local time now, to the whole second.
inline QDateTime systemNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    return now.addMSecs(-now.time().msec());
}

// What the campaign logic works on: the two shared connections, the folders, the debug mode and
// date order of this run of the program, the program starter and the clock. The main window
// fills it once from its start-up state.
struct CampaignContext
{
    db::Connection& master; // velmoran.sto (MasterConnection)
    db::Connection& lists; // velmoranlists.sto (ListConnection)
    QString dataPath; // no trailing slash
    QString programFolder; // where sender and mailsift are
    bool debugMode = false;
    DateOrder dateOrder = DateOrder::MonthFirst;
    proc::Launcher& launcher = proc::systemLauncher();
    Clock now = systemNow;

    // now() cut to the whole second.
    QDateTime currentTime() const
    {
        const QDateTime when = now();
        return when.addMSecs(-when.time().msec());
    }
};

} // namespace campaigns
