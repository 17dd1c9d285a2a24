#pragma once

#include "postvane/Startup.h"
#include "postvane/data/Feedback.h"

#include <QString>

#include <optional>

class AppState;

namespace campaigns {
class UserPrompts;
}

namespace startup {

// What the start-up asks of the main window: the parts that are widgets.
class StartupWindow
{
public:
    virtual ~StartupWindow() = default;
    // The hourglass from the start of the load until its steps end.
    virtual void setBusy(bool busy) = 0;
    // The stored placement, else most of the screen.
    virtual void placeOnScreen() = 0;
    // The splash, modal over the window; answers how long it stayed up (ns).
    virtual qint64 showSplash() = 0;
    // The caption with the version.
    virtual void showCaption() = 0;
    // How the schema upgrade talks to the user.
    virtual data::Feedback upgradeFeedback() = 0;
    virtual void showMainWindow() = 0;
    // The schedules missed while the program was closed, offered before the timers start.
    virtual void checkMissedSchedules() = 0;
    // The campaign list, which starts the timers.
    virtual void showProjectList() = 0;
    // The Getting Started window of a first start.
    virtual void showFirstStartGuide() = 0;
    // Lets the backups held by the start-up run, off the UI thread.
    virtual void runBackups() = 0;
};

struct LoadOutcome
{
    bool ended = false; // the program ends (command-line run, locked databases)
    int exitCode = 0;
};

// The program's start, in its fixed order: data folder, seed databases, backups, connections,
// splash, a command-line run or the schema upgrade, then the windows. The command line is read
// once, when the sequence is made.
class StartupSequence
{
public:
    StartupSequence(AppState& state, StartupWindow& window, campaigns::UserPrompts& prompts);

    // A failed step is shown; the window stays with its menus unless the databases are locked.
    LoadOutcome run();

private:
    struct Failure
    {
        QString description;
        bool locked = false;
    };

    // Everything before the window shows; a failure, or nullopt (m_ended for a command-line run).
    std::optional<Failure> loadSteps();
    void prepareDataFolder();
    std::optional<Failure> seedDatabases();
    // A command-line run copies at once; a normal start holds the copies until the window is up.
    std::optional<Failure> backUpDatabases();
    std::optional<Failure> openDatabases();
    // Splash, caption, then the command-line run or the schema upgrade.
    std::optional<Failure> mainFormLoad();
    std::optional<Failure> runFromCommandLine();
    void upgradeDatabases();
    // The window, the missed schedules, the campaign list and the Getting Started window.
    void openWindows();
    void offerGettingStarted();
    LoadOutcome failed(const Failure& failure);

    AppState& m_state;
    StartupWindow& m_window;
    campaigns::UserPrompts& m_prompts;
    const CommandLine m_commandLine;
    bool m_ended = false;
};

} // namespace startup
