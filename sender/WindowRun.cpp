/*
 * Runs one campaign's send inside the status window and turns how it ended into a WindowRunEnd.
 * runInWindow first checks the campaign ID, the campaign's name and the resume table, all before
 * any sending. It then runs a SendRun while the window pulls progress through a source that also
 * writes the progress file, at most once a second. After the run is destroyed, the outcome is
 * chosen, shown in the window, and explained in end.failure when it is an error or recipients are
 * left. The progress file is removed on every return after the campaign is counted.
 */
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
#include <QFileInfo>
#include <QScopeGuard>

namespace sender {

namespace {

// The least time between two writes of the progress file, even though the window may ask for
// progress more often.
constexpr qint64 publishMs = 1000;
// Texts of sender.lmf the window ends with.
constexpr int campaignCompleteText = 20; // "Campaign complete"
constexpr int doneText = 34; // "Done"

std::optional<QString> campaignName(db::Connection& master, qint64 campaignId, QString* error)
{
    db::Statement row(master, QStringLiteral("select CampaignName from tblCampaigns where CampaignID=?"));
    row.bind(1, campaignId);
    if (row.next())
        return NullToEmpty(row.value(0));
    *error = row.hasError() ? row.error() : QStringLiteral("Campaign %1 does not exist.").arg(campaignId);
    return std::nullopt;
}

// How the run ended, in the window's task and status lines.
void showEnd(ProcessStatus& window, const RunEnvironment& environment, RunOutcome outcome, qint64 left, bool resumable)
{
    // When the run cannot be resumed, the Stopped and Error cases show an empty status line.
    const QString resumeText = resumable ? environment.phrase(int(Phrase::CanResume)) : QString();
    switch (outcome) {
    case RunOutcome::Complete:
        window.showRunEnd(environment.phrase(campaignCompleteText), environment.phrase(doneText));
        break;
    case RunOutcome::Stopped:
        window.showRunEnd(QStringLiteral("Stopped by the user"), resumeText);
        break;
    case RunOutcome::RecipientsLeft:
        // Only a positive count is shown. For example, left = 3 gives "3 recipient(s) left for the
        // next run", while an unknown total (-1) or 0 falls back to the general text.
        window.showRunEnd(QStringLiteral("Run ended"),
                          left > 0 ? QStringLiteral("%1 recipient(s) left for the next run").arg(left)
                                   : QStringLiteral("Recipients left for the next run"));
        break;
    case RunOutcome::Error:
        window.showRunEnd(QStringLiteral("Run ended on an error"), resumeText);
        break;
    }
}

} // namespace

WindowRunEnd runInWindow(RunEnvironment environment, ProcessStatus& window, qint64 campaignId)
{
    WindowRunEnd end;
    // Zero stands for a command line without a campaign, and programEnds makes the program end
    // instead of waiting in the window.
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
        showEnd(window, environment, end.outcome, -1, false);
        return end;
    }
    const std::optional<qint64> total = countCampaignRecipients(*environment.master, *environment.lists, campaignId);

    // When the count fails, the meter is given -1.
    RunMeter meter(campaignId, *name, total.value_or(-1));
    Clock& clock = *environment.clock;
    // The guard is made after every early return above, so those returns leave the progress file
    // alone.
    const auto progressGone = qScopeGuard([&] { removeRunProgress(dataPath, campaignId); });
    bool completed = false;
    bool leftRecipients = false;
    qint64 left = -1;
    QString logFile;
    {
        SendRun run(environment);
        QElapsedTimer published;
        bool publishFailed = false;
        // The source captures run and meter by reference. It is replaced below by a copy of the
        // last progress before the run leaves scope, so the window never calls into a destroyed
        // run.
        window.setProgressSource([&] {
            const RunProgress progress = meter.progress(run.counters(), clock.tickMs());
            // The timer is invalid at the first call, so publishing happens at once. After that it
            // waits publishMs: calls at 0, 400 and 1000 ms publish at 0 and 1000.
            if (!published.isValid() || published.elapsed() >= publishMs) {
                published.start();
                QString publishError;
                if (!writeRunProgress(dataPath, progress, &publishError) && !publishFailed) {
                    // The flag is never reset, so only the first failed write of the run reaches
                    // the trace.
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
        left = last.left;
    }
    // A completed run counts as Complete even if a stop was requested, and a stop request outranks
    // recipients left over.
    if (completed)
        end.outcome = RunOutcome::Complete;
    else if (*environment.stopRequested)
        end.outcome = RunOutcome::Stopped;
    else
        end.outcome = leftRecipients ? RunOutcome::RecipientsLeft : RunOutcome::Error;
    // Resumability is judged by whether the resume table exists now, after the run has ended.
    showEnd(window, environment, end.outcome, left, QFileInfo::exists(resumeTablePath(dataPath, campaignId)));
    // Complete and Stopped return with end.failure empty.
    if (end.outcome == RunOutcome::Complete || end.outcome == RunOutcome::Stopped)
        return end;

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
    // end.failure is one of three texts: the window's end reason with the campaign log's name,
    // another sender holding the title, or a pointer to the trace.
    return end;
}

} // namespace sender
