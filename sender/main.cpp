// sender: performs one run of one campaign, starts the campaign chained to it, and ends.
#include "common/core/DataFolder.h"
#include "common/core/Desktop.h"
#include "common/core/LocaleText.h"
#include "common/core/Phrases.h"
#include "common/core/StoredPassword.h"
#include "common/core/Trace.h"
#include "common/widgets/ProgramIcon.h"
#include "platform/db/Connection.h"
#include "platform/mail/CurlSmtpClient.h"
#include "platform/proc/LockFile.h"
#include "platform/protect/Protect.h"
#include "sender/Chain.h"
#include "sender/CommandLine.h"
#include "sender/MailSmtpPort.h"
#include "sender/ProcessStatus.h"
#include "sender/SenderPhrases.h"
#include "sender/SenderTrace.h"
#include "sender/WindowRun.h"

#include <QApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScopeGuard>

#include <cstdio>

using namespace sender;

namespace {

QString phrase(Phrase phrase)
{
    return GetLMF(int(phrase), QStringLiteral("sender.lmf"));
}

bool openDatabases(const QString& dataPath, db::Connection& master, db::Connection& lists, QString* error)
{
    return master.open(dataPath + QStringLiteral("/velmoran.sto"), error) &&
           lists.open(dataPath + QStringLiteral("/velmoranlists.sto"), error);
}

// The trace of an earlier run goes first; empty, or why no run takes place when it cannot.
QString removeOldTrace(const QString& dataPath)
{
    const QString oldTrace = dataPath + QStringLiteral("/tracesmtp.txt");
    if (!QFile::exists(oldTrace) || QFile::remove(oldTrace))
        return {};
    WriteTraceSmtp(QStringLiteral("ProcessStatus/SendBatch: cannot delete ") + oldTrace, true);
    WriteTraceSmtp(QStringLiteral("Done"), false);
    return QStringLiteral("%1 cannot be deleted, so the campaign is not sent.").arg(oldTrace);
}

int senderMain(QApplication& app)
{
    SetProgramTrace(TraceFile::smtp());
    const QString dataPath = GetSenderDataPath(QCoreApplication::applicationDirPath());
    SetDataPath(dataPath);
    // Counted by postvane as a running sender for the life of this process.
    std::optional<proc::LockFile> senderLock = proc::holdSenderLock(dataPath);

    bool stopRequested = false;
    ProcessStatus window(stopRequested);
    SetWriteFailureHandler([&window](const QString& text) { window.showWriteProblem(text); });
    const auto windowGone = qScopeGuard([] { SetWriteFailureHandler({}); });
    // A run that could not take place or did not finish says why on standard error and in the
    // trace. Without a display it ends at once, for nobody could close its window; on a display
    // the window keeps the reason until the user closes it. Postvane no longer counts it as
    // running meanwhile.
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    const auto endWithReason = [&](const QString& reason, RunOutcome outcome) {
        senderLock.reset();
        std::fprintf(stderr, "sender: %s\n", reason.toLocal8Bit().constData());
        std::fflush(stderr);
        WriteTraceSmtp(
            QStringLiteral("ProcessStatus/ExecuteProcess: the run ends (exit status %1): ").arg(int(outcome)) +
                QString(reason).replace(u'\n', u' '),
            true);
        if (!offscreen) {
            window.showEnded(reason);
            app.exec();
        }
        return int(outcome);
    };

    db::Connection master;
    db::Connection lists;
    if (QString error; !openDatabases(dataPath, master, lists, &error)) {
        WriteTraceSmtp(QStringLiteral("ProcessStatus/form_load: ") + error, true);
        return endWithReason(QStringLiteral("The databases cannot be opened, so no campaign is sent: ") + error,
                             RunOutcome::Error);
    }
    window.setCaptions(phrase(Phrase::CurrentTask), phrase(Phrase::TaskStatus));

    // SendBatch
    const CommandLine line = parseCommandLine(app.arguments().mid(1).join(u' '));
    SetDebugMode(line.debugMode);
    if (const QString reason = removeOldTrace(dataPath); !reason.isEmpty())
        return endWithReason(reason, RunOutcome::Error); // an error before the run: no run takes place
    if (line.debugMode)
        WriteTraceSmtp(QStringLiteral("SMTP log file opened on: ") + GeneralDateText(), false);

    SystemClock clock;
    MailSmtpPort smtp(std::make_unique<mail::CurlSmtpClient>());
    RunEnvironment environment;
    environment.master = &master;
    environment.lists = &lists;
    environment.dataPath = dataPath;
    environment.debugMode = line.debugMode;
    environment.clock = &clock;
    environment.smtp = &smtp;
    environment.view = &window;
    environment.stopRequested = &stopRequested;
    environment.phrase = [](int number) { return phrase(Phrase(number)); };
    environment.unprotect = [](const QString& stored) {
        // Only a run that holds a password gives up being inspected: one without stays readable to the
        // user's own tools through /proc.
        if (!stored.isEmpty())
            protect::keepMemoryPrivate();
        return PasswordFromStored(stored);
    };
    const WindowRunEnd end = runInWindow(environment, window, line.campaignId);
    if (!end.programEnds)
        startChained(master, dataPath, line, stopRequested);
    return end.failure.isEmpty() ? int(end.outcome) : endWithReason(end.failure, end.outcome);
}

} // namespace

int main(int argc, char** argv)
{
    UseOffscreenWithoutDesktop();
    ProcessStatus::installTerminationHandler();
    QApplication app(argc, argv);
    useProgramIcon(QCoreApplication::applicationDirPath());
    return senderMain(app);
}
