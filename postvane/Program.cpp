/*
 * Starts postvane. It claims the single-instance title lock under the data folder, runs the main
 * window's load, and then runs the Qt message loop unless the load has already ended the program.
 * The lock sits in a local optional of runPostvane, so it stays held through the loop and through
 * the backups' finish. With POSTVANE_REPORT_IDLE set, a one-shot handler on the event dispatcher
 * prints timings and leaves the loop.
 */
#include "postvane/Program.h"

#include "common/core/DataFolder.h"
#include "common/widgets/Prompt.h"
#include "postvane/AppState.h"
#include "postvane/ui/frmMainForm.h"

#include <QAbstractEventDispatcher>
#include <QApplication>

#include <chrono>
#include <cstdio>

std::optional<std::optional<proc::LockFile>> claimSingleInstance(const QString& dataPath)
{
    const QString title = QString::fromLatin1(instanceTitle);
    QString error;
    std::optional<proc::LockFile> lock = proc::holdTitle(dataPath, title, &error);
    // Only a failed hold that isTitleHeld confirms as held elsewhere stops the start. Any other
    // failure gives an engaged outer optional with an empty inner one.
    if (!lock && proc::isTitleHeld(dataPath, title)) {
        Prompt::message(nullptr,
                        QStringLiteral("Another instance of Postvane is running"),
                        QMessageBox::Ok,
                        QMessageBox::Critical,
                        QStringLiteral("Previous Instance"));
        return std::nullopt;
    }
    // The outer optional is built explicitly, so it is engaged even when `lock` is empty and
    // runPostvane goes on.
    return std::optional<std::optional<proc::LockFile>>(std::move(lock));
}

int runPostvane(AppState& state)
{
    Prompt::setProgramTitle(QStringLiteral("Postvane"));
    // `instance` owns the lock until this function returns, after the loop and after
    // backups.finish().
    std::optional<std::optional<proc::LockFile>> instance = claimSingleInstance(GetDataPath(state.programFolder()));
    if (!instance)
        return 1;

    frmMainForm mainWindow(state);
    const frmMainForm::LoadOutcome outcome = mainWindow.load();
    int exitCode = outcome.exitCode;
    // `ended` comes from a command-line run or a locked database: the loop is skipped and the
    // load's exit code is returned.
    if (!outcome.ended) {
        if (qEnvironmentVariableIsSet("POSTVANE_REPORT_IDLE"))
            reportFirstIdle(state);
        exitCode = QApplication::exec();
    }
    // Before the single-instance lock goes: the next start must not meet a copy still running.
    state.backups.finish();
    return exitCode;
}

void reportFirstIdle(const AppState& state)
{
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    // Parented to the dispatcher, and its deleteLater drops the connection, so the lambda fires at
    // most once.
    auto* once = new QObject(dispatcher);
    QObject::connect(
        dispatcher, &QAbstractEventDispatcher::aboutToBlock, once, [once, splash = state.splashNanoseconds] {
            const qint64 now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count();
            std::printf("idle %lld splash %lld\n", static_cast<long long>(now), static_cast<long long>(splash));
            std::fflush(stdout);
            once->deleteLater();
            // Makes QApplication::exec() in runPostvane return 0.
            QCoreApplication::exit(0);
        });
}
