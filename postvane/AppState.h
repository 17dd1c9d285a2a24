#pragma once

#include "platform/db/Connection.h"
#include "platform/proc/Launcher.h"
#include "postvane/StartupBackups.h"
#include "postvane/campaigns/CampaignContext.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

// The outside world as the program reaches it; tests replace what they must.
struct AppServices
{
    proc::Launcher* launcher = &proc::systemLauncher();
    campaigns::Clock now = campaigns::systemNow;
    // The shell's "open" (a file with its program, a web page with the browser).
    std::function<bool(const QUrl&)> openUrl;
    // Ends the program at once (the Exit command).
    std::function<void(int code)> quit;
    // The Ctrl key at start.
    std::function<bool()> ctrlKeyDown;
    // Timers that tests fire by hand.
    bool manualTimers = false;
    int splashMilliseconds = 3000;
    // The Getting Started page in a real browser view (tests use a plain text view, no network).
    bool webEngine = true;
    // Empty: the folder of the executable.
    QString programFolder;
};

// The process-wide state the windows share. One object, made by the program's entry and handed
// to every window; DataPath and DebugMode are also what the trace log reads.
class AppState
{
public:
    AppState();
    explicit AppState(AppServices services);
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    QString dataPath() const;
    void setDataPath(const QString& path);
    bool debugMode() const;
    void setDebugMode(bool on);
    QString programFolder() const;

    // The campaign logic's view of this state.
    campaigns::CampaignContext campaignContext();

    AppServices services;

    db::Connection masterConnection; // velmoran.sto
    db::Connection listConnection; // velmoranlists.sto
    campaigns::DateOrder dateOrder = campaigns::DateOrder::MonthFirst;
    // The program's arguments as given, without the program itself.
    QStringList arguments;
    // frmMainForm.MasterDatabase_s: "velmoran.sto", or the database of a command-line run.
    QString masterDatabase;

    qint64 currentCampaignId = 0;
    // Set once the main window agreed to close; the campaign list window refuses to close before.
    bool shutdownAllowed = false;
    // How long the start's splash stayed up (0 without one).
    qint64 splashNanoseconds = 0;
    // The start's database backups; declared last so they end first, before the connections.
    startup::StartupBackups backups;
};
