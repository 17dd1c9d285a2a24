#include "sender/WindowRun.h"

#include "common/core/Misc.h"
#include "common/core/ResumeTableCheck.h"
#include "common/core/RunProgress.h"
#include "platform/db/Statement.h"
#include "platform/proc/LockFile.h"
#include "sender/CampaignFiles.h"
#include "sender/ProcessStatus.h"
#include "sender/RunMeter.h"
#include "sender/SenderTrace.h"

#include <QElapsedTimer>
#include <QScopeGuard>

namespace sender {

namespace {

constexpr qint64 publishMs = 1000;

std::optional<QString> campaignName(db::Connection& master, qint64 campaignId, QString* error)
{
    db::Statement row(master, QStringLiteral("select CampaignName from tblCampaigns where CampaignID=?"));
    row.bind(1, campaignId);
    if (row.next())
        return NullToEmpty(row.value(0));
    *error = row.hasError() ? row.error() : QStringLiteral("Campaign %1 does not exist.").arg(campaignId);
    return std::nullopt;
}

} // namespace

WindowRunEnd runInWindow(RunEnvironment environment, ProcessStatus& window, qint64 campaignId)
{
    WindowRunEnd end;
    if (campaignId == 0) {
        end.programEnds = true;
        end.outcome = RunOutcome::Error;
        end.failure = QStringLiteral("The command line names no campaign.");
        return end;
    }
    const QString& dataPath = environment.dataPath;
    QString error;
    const std::optional<QString> name = campaignName(*environment.master, campaignId, &error);
    if (!name) {
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: ") + error, true);
        end.programEnds = true;
        end.outcome = RunOutcome::Error;
        end.failure = error;
        return end;
    }
    window.setCampaign(*name);
    window.showWindow(); // at once, also while a long list is counted
    // A file left by a crash of an older version: the run could never open it.
    if (const std::optional<QString> problem = unreadableResumeTable(resumeTablePath(dataPath, campaignId))) {
        end.failure = unreadableResumeText(*problem) +
                      QStringLiteral("\n\nRun the campaign from Postvane's campaign list to start over; the file is "
                                     "then moved aside.");
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: ") + unreadableResumeText(*problem), true);
        end.outcome = RunOutcome::Error;
        return end;
    }
    const std::optional<qint64> total = countCampaignRecipients(*environment.master, *environment.lists, campaignId);

    RunMeter meter(campaignId, *name, total.value_or(-1));
    Clock& clock = *environment.clock;
    const auto progressGone = qScopeGuard([&] { removeRunProgress(dataPath, campaignId); });
    bool completed = false;
    bool leftRecipients = false;
    QString logFile;
    {
        SendRun run(environment);
        QElapsedTimer published;
        bool publishFailed = false;
        window.setProgressSource([&] {
            const RunProgress progress = meter.progress(run.counters(), clock.tickMs());
            if (!published.isValid() || published.elapsed() >= publishMs) {
                published.start();
                QString publishError;
                if (!writeRunProgress(dataPath, progress, &publishError) && !publishFailed) {
                    publishFailed = true; // told once
                    WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: ") + publishError, true);
                }
            }
            return progress;
        });
        end.programEnds = run.ExecuteProcess(campaignId, false, true) == RunEnd::ProgramEnds;
        const RunProgress last = meter.progress(run.counters(), clock.tickMs());
        window.setProgressSource([last] { return last; });
        completed = run.completed();
        leftRecipients = run.leftRecipients();
        logFile = run.logFileName();
    }
    if (completed)
        return end;
    if (*environment.stopRequested) {
        end.outcome = RunOutcome::Stopped;
        return end;
    }
    end.outcome = leftRecipients ? RunOutcome::RecipientsLeft : RunOutcome::Error;

    // The run's lock is gone: a lock held now is another sender's.
    if (!window.endReason().isEmpty())
        end.failure = window.endReason() + QStringLiteral("\n\nThe campaign log: ") + logFile;
    else if (proc::isTitleHeld(dataPath, SendRun::titleKey(campaignId)))
        end.failure = QStringLiteral("Campaign %1 is being sent by another sender already.").arg(campaignId);
    else
        end.failure =
            QStringLiteral("The run of campaign %1 ended early. The trace %2/debug/tracesmtp.log may say why.")
                .arg(campaignId)
                .arg(dataPath);
    return end;
}

} // namespace sender
