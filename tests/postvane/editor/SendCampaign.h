#pragma once

#include "FixedClock.h"
#include "common/core/Phrases.h"
#include "platform/db/Connection.h"
#include "sender/SendRun.h"

#include <QDateTime>
#include <QString>

// Sends the campaign through a real send run over `smtp`, as the sender program would, with a clock
// that starts at `start`.
inline void sendCampaign(db::Connection& master,
                         db::Connection& lists,
                         const QString& dataPath,
                         qint64 campaign,
                         sender::SmtpPort& smtp,
                         const QDateTime& start = QDateTime(QDate(2026, 12, 14), QTime(9, 0)))
{
    FixedClock clock(start);
    sender::RunView view;
    bool stop = false;
    sender::RunEnvironment env;
    env.master = &master;
    env.lists = &lists;
    env.dataPath = dataPath;
    env.clock = &clock;
    env.smtp = &smtp;
    env.view = &view;
    env.stopRequested = &stop;
    env.phrase = [](int n) { return GetLMF(n, QStringLiteral("sender.lmf")); };
    sender::SendRun run(env);
    run.ExecuteProcess(campaign, false, true);
}
