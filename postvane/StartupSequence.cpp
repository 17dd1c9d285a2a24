/*
 * Drives the main window's load. It prepares the data folder, seeds and backs up both databases,
 * and opens them. It then either runs a campaign named on the command line, or upgrades the
 * databases and opens the windows. Each step returns an optional Failure: the first one stops
 * loadSteps, and run hands it to failed, which shows the boxes. m_ended marks a command-line run,
 * which ends the program without the main window. Backups held in m_state.backups only go on once
 * runBackups is called, from failed or from openWindows.
 */
#include "postvane/StartupSequence.h"

#include "common/core/DataFolder.h"
#include "common/core/LocaleText.h"
#include "common/core/Phrases.h"
#include "common/core/Trace.h"
#include "postvane/AppState.h"
#include "postvane/campaigns/CampaignUi.h"
#include "postvane/campaigns/RunCampaign.h"
#include "postvane/data/UpdateDatabase.h"

#include <QDir>

namespace startup {

namespace {

void trace(const QString& text)
{
    TraceLog(text, false);
}

// The hourglass on every way out of the load's steps.
class BusyWhile
{
public:
    // Turns the busy pointer on for the object's lifetime, so every early return from the load's
    // steps turns it off again.
    explicit BusyWhile(StartupWindow& window)
        : m_window(window)
    {
        m_window.setBusy(true);
    }
    ~BusyWhile() { m_window.setBusy(false); }
    BusyWhile(const BusyWhile&) = delete;
    BusyWhile& operator=(const BusyWhile&) = delete;

private:
    StartupWindow& m_window;
};

} // namespace

StartupSequence::StartupSequence(AppState& state, StartupWindow& window, campaigns::UserPrompts& prompts)
    : m_state(state)
    , m_window(window)
    , m_prompts(prompts)
    , m_commandLine(parseCommandLine(state.arguments))
{}

LoadOutcome StartupSequence::run()
{
    std::optional<Failure> failure;
    {
        // The scope closes before failed() runs, so the pointer is normal while its boxes show.
        const BusyWhile busy(m_window);
        m_window.placeOnScreen();
        failure = loadSteps();
    }
    // A command-line run that cannot read its database fails like any other step: the box, and
    // the window stays (or the program ends on a locked database).
    if (failure)
        return failed(*failure);
    // A command-line run ends with exit code 0, even when it only showed an argument or name
    // error.
    if (m_ended)
        return {true, 0};
    // Only a normal start with no failure opens the windows and gets an empty outcome, so the
    // message loop runs.
    openWindows();
    return {};
}

LoadOutcome StartupSequence::failed(const Failure& failure)
{
    m_prompts.message(failure.description, campaigns::MessageButtons::Ok, campaigns::MessageIcon::None, {});
    // A locked database gets a second box and ends the program with exit code 1.
    if (failure.locked) {
        m_prompts.message(
            QString::fromLatin1(lockedText), campaigns::MessageButtons::Ok, campaigns::MessageIcon::None, {});
        return {true, 1};
    }
    // The remaining steps are skipped; the window stays open with its menus.
    m_window.showMainWindow();
    // The held backups are released even after a failed step.
    m_window.runBackups();
    return {};
}

std::optional<StartupSequence::Failure> StartupSequence::loadSteps()
{
    // Must come first: it sets the data path that every later step reads.
    prepareDataFolder();
    if (std::optional<Failure> failure = seedDatabases())
        return failure;
    if (std::optional<Failure> failure = backUpDatabases())
        return failure;
    if (std::optional<Failure> failure = openDatabases())
        return failure;
    LoadDefaultPhrases();
    trace(QStringLiteral("MainFormLoad"));
    return mainFormLoad();
}

void StartupSequence::prepareDataFolder()
{
    m_state.setDataPath(GetDataPath(m_state.programFolder()));
    // Debug mode is turned on by either the Ctrl key held at start or a "/d" argument.
    if (m_state.services.ctrlKeyDown())
        m_state.setDebugMode(true);
    if (m_commandLine.debug)
        m_state.setDebugMode(true);
    // The previous date order is kept when the locale's short pattern lacks a 'd' or an 'M'.
    m_state.dateOrder = DetectDateOrder(FormatLocale(), m_state.dateOrder);
    CreateDataSubFolders(m_state.dataPath());
}

std::optional<StartupSequence::Failure> StartupSequence::seedDatabases()
{
    const QDir data(m_state.dataPath());
    const QDir program(m_state.programFolder());
    QString error;
    // The master is seeded before the lists file; the first failure stops the loop and leaves the
    // lists file unseeded.
    for (const auto& [file, seed] : {std::pair{masterFile, masterSeed}, std::pair{listsFile, listsSeed}}) {
        if (!seedDatabase(
                data.filePath(QString::fromLatin1(file)), program.filePath(QString::fromLatin1(seed)), &error))
            return Failure{error, false};
    }
    return std::nullopt;
}

std::optional<StartupSequence::Failure> StartupSequence::backUpDatabases()
{
    const QString dataPath = m_state.dataPath();
    QString error;
    for (const char* file : {masterFile, listsFile}) {
        // A command-line run ends before any window shows, so it copies here; a normal start holds
        // the copy and lets it run once the window is up.
        const QString name = QString::fromLatin1(file);
        const BackupResult backup = m_commandLine.campaignRun ? backupDatabase(dataPath, name, &error)
                                                              : m_state.backups.hold(dataPath, name, &error);
        switch (backup) {
        case BackupResult::Done:
            break;
        // The backup box comes first, then the Failure's "File not found" text goes to failed() as
        // well.
        case BackupResult::SourceMissing:
            m_prompts.message(backupMissingText(name),
                              campaigns::MessageButtons::Ok,
                              campaigns::MessageIcon::Error,
                              QStringLiteral("Backup problem"));
            return Failure{error, false};
        case BackupResult::Locked:
            return Failure{error, true};
        case BackupResult::Failed:
            return Failure{error, false};
        }
    }
    return std::nullopt;
}

std::optional<StartupSequence::Failure> StartupSequence::openDatabases()
{
    const QDir data(m_state.dataPath());
    QString error;
    trace(QStringLiteral("Opening DB connections1"));
    // Only a locked or busy error ends the program; any other open failure leaves the window up.
    if (!m_state.masterConnection.open(data.filePath(QString::fromLatin1(masterFile)), &error))
        return Failure{error, isLockedError(error)};
    trace(QStringLiteral("Sto file open"));
    if (!m_state.listConnection.open(data.filePath(QString::fromLatin1(listsFile)), &error))
        return Failure{error, isLockedError(error)};
    trace(QStringLiteral("list Sto file open"));
    return std::nullopt;
}

std::optional<StartupSequence::Failure> StartupSequence::mainFormLoad()
{
    m_state.masterDatabase = QString::fromLatin1(masterFile);
    trace(QStringLiteral("MainFormLoad-1"));
    trace(QStringLiteral("MainFormLoad-2"));
    // The splash only shows when no argument holds more than blanks.
    if (m_commandLine.splash)
        m_state.splashNanoseconds = m_window.showSplash();
    trace(QStringLiteral("MainFormLoad-3"));
    trace(QStringLiteral("MainFormLoad-4"));
    m_window.showCaption();

    if (m_commandLine.campaignRun) {
        // Set before the run, so its argument and name-not-found boxes still end the program. A
        // Failure it returns goes to failed() instead.
        m_ended = true;
        return runFromCommandLine();
    }

    trace(QStringLiteral("MainFormLoad-8"));
    trace(QStringLiteral("Before database update"));
    // The upgrade's result is not checked; the load goes on either way.
    upgradeDatabases();
    trace(QStringLiteral("After database update"));
    return std::nullopt;
}

void StartupSequence::upgradeDatabases()
{
    const data::Feedback feedback = m_window.upgradeFeedback();
    (void)data::UpdateDatabase(m_state.masterConnection, m_state.listConnection, feedback, m_state.services.now());
    // The pointer comes back however the upgrade ended.
    feedback.setBusy(false);
}

std::optional<StartupSequence::Failure> StartupSequence::runFromCommandLine()
{
    const CampaignRun run = parseCampaignRun(m_commandLine.arguments, m_state.dataPath());
    // Kept even when parsing failed, unless fewer than two arguments left it empty.
    if (!run.database.isEmpty())
        m_state.masterDatabase = run.database;
    if (run.error != CampaignRun::Error::None) {
        m_prompts.message(
            run.message, campaigns::MessageButtons::Ok, campaigns::MessageIcon::Error, QStringLiteral("Error"));
        return std::nullopt;
    }

    // The named database is the data folder's own, which MasterConnection has open already.
    trace(QStringLiteral("MainFormLoad-5"));
    trace(QStringLiteral("MainFormLoad-6"));
    QString error;
    const std::optional<qint64> id = findCampaignId(m_state.masterConnection, run.campaignName, &error);
    // A set `error` means the query failed; an empty one means no campaign has that name.
    if (!id) {
        if (!error.isEmpty())
            return Failure{error, isLockedError(error)};
        m_prompts.message(QString::fromLatin1(campaignNotFoundText),
                          campaigns::MessageButtons::Ok,
                          campaigns::MessageIcon::Error,
                          QStringLiteral("Error"));
        return std::nullopt;
    }
    trace(QStringLiteral("MainFormLoad-7"));
    m_state.currentCampaignId = *id;
    // The master connection is closed before the campaign context is taken and the campaign runs.
    m_state.masterConnection.close();

    const campaigns::CampaignContext context = m_state.campaignContext();
    campaigns::RunProject(*id, context, m_prompts);
    return std::nullopt;
}

void StartupSequence::openWindows()
{
    m_window.showMainWindow();
    trace(QStringLiteral("Checking schedule at startup"));
    // Runs only after the main window is shown.
    m_window.checkMissedSchedules();

    trace(QStringLiteral("Show project list"));
    m_window.showProjectList();
    trace(QStringLiteral("After show project list"));

    offerGettingStarted();
    // Released last, after the getting-started guide, so the copies run once the windows are up.
    m_window.runBackups();
}

void StartupSequence::offerGettingStarted()
{
    QString error;
    const std::optional<bool> gettingStarted = takeGettingStartedTurn(m_state.masterConnection, &error);
    // The error box is shown, but the window stays and the backups still run.
    if (!gettingStarted) {
        // Still a step of the load: its error is shown as the others are.
        m_prompts.message(error, campaigns::MessageButtons::Ok, campaigns::MessageIcon::None, {});
    } else if (*gettingStarted) {
        m_window.showFirstStartGuide();
    }
}

} // namespace startup
