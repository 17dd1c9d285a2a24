/*
 * Decides what follows a finished run in its chain and starts it. decideChain reads the campaign's
 * ChainToCampaignID and returns a ChainStep. On a query error it returns None and sets the error
 * text. It returns None when there is no next campaign, the next is this one, the chain has run it
 * already, or its title is held. It returns EndProgram when the next campaign is gone, and Start
 * otherwise. startChained acts on that step: it launches the sender beside this program, then
 * waits in awaitTakeOver until the new process holds its title, a stop is requested, or 5 s pass.
 */
#include "sender/Chain.h"

#include "common/core/Misc.h"
#include "platform/db/Statement.h"
#include "platform/proc/LockFile.h"
#include "sender/SendRun.h"
#include "sender/SenderTrace.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>

namespace sender {

ChainStep decideChain(db::Connection& master, const QString& dataPath, const CommandLine& line, QString* error)
{
    // Stays 0 when the row is missing or the column is NULL; the check below then gives None.
    qint64 next = 0;
    {
        db::Statement row(master, QStringLiteral("select ChainToCampaignID from tblCampaigns where CampaignID=?"));
        row.bind(1, line.campaignId);
        if (row.next())
            next = NullTo<qint64>(row.value(0), 0);
        if (row.hasError()) {
            *error = row.error();
            return {};
        }
    }
    // A campaign chained to itself, or a zero or negative ID, ends the chain quietly.
    if (next == line.campaignId || next <= 0)
        return {};
    if (line.chain.contains(next)) {
        // A chain that leads back to one of its campaigns would send it again and again.
        WriteTraceSmtp(QStringLiteral("ProcessStatus/SendBatch: campaign ") + QString::number(next) +
                           QStringLiteral(" was run earlier in this chain; not started again"),
                       true);
        return {};
    }
    {
        db::Statement row(master, QStringLiteral("select CampaignID from tblCampaigns where CampaignID=?"));
        row.bind(1, next);
        const bool exists = row.next();
        if (row.hasError()) {
            *error = row.error();
            return {};
        }
        // The chained ID points at a deleted campaign; startChained then returns before it traces
        // "Done".
        if (!exists)
            return {ChainStep::Kind::EndProgram, next, {}};
    }
    // Another sender already holds the run title of the next campaign, so starting a second one
    // would run it twice.
    if (proc::isTitleHeld(dataPath, SendRun::titleKey(next)))
        return {};
    return {ChainStep::Kind::Start, next, chainedArgument(next, line.debugMode, line)};
}

namespace {

constexpr int takeOverMs = 5000;
constexpr int takeOverPollMs = 100;

void awaitTakeOver(const QString& dataPath, qint64 next, const bool& stopRequested)
{
    const QDeadlineTimer deadline(takeOverMs);
    const auto over = [&] {
        return stopRequested || deadline.hasExpired() || proc::isTitleHeld(dataPath, SendRun::titleKey(next));
    };
    // Checked once before the loop, so no event loop is entered when the take-over has already
    // happened or a stop is pending.
    if (over())
        return;
    QEventLoop loop;
    QTimer poll;
    // stopRequested is read through its reference on every tick, so an event handler run by this
    // loop that sets it ends the wait within about 100 ms. Without a stop, the loop checks the
    // title at most about 50 times before the 5 s deadline.
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (over())
            loop.quit();
    });
    poll.start(takeOverPollMs);
    loop.exec();
}

} // namespace

void startChained(db::Connection& master,
                  const QString& dataPath,
                  const CommandLine& line,
                  const bool& stopRequested,
                  proc::Launcher& launcher)
{
    QString error;
    const ChainStep chain = decideChain(master, dataPath, line, &error);
    // After an error the step is None, so the run still reaches "Done" below.
    if (!error.isEmpty())
        WriteTraceSmtp(QStringLiteral("ProcessStatus/SendBatch: ") + error, true);
    if (chain.kind == ChainStep::Kind::EndProgram)
        return;
    if (chain.kind == ChainStep::Kind::Start) {
        proc::LaunchRequest request;
        request.program = QCoreApplication::applicationDirPath() + QStringLiteral("/sender");
        request.arguments = {chain.argument};
        request.idlePriority = false;
        const proc::LaunchResult started = launcher.launch(request);
        // A failed launch skips the wait, since no process will ever take the title.
        if (!started.ok)
            WriteTraceSmtp(QStringLiteral("ProcessStatus/SendBatch: ") + started.errorText, true);
        else
            awaitTakeOver(dataPath, chain.next, stopRequested);
    }
    WriteTraceSmtp(QStringLiteral("Done"), false);
}

} // namespace sender
