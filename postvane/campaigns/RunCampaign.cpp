/*
 * Runs a campaign by starting the separate sender program, and follows the runs that are going on.
 * RunCommand::run walks its checks in a fixed order: SMTP server, a selection with no running
 * sender, required fields, recipient count, a writable data folder, an unfinished earlier run and
 * the user's confirmation. Each step says on screen why it stops, and RunProject launches sender
 * only when all pass. RunWatch is polled by the campaign list and keeps, between polls, the set of
 * running campaign IDs and the last seen MAX(LastRunEndDateTime), comparing each poll with them to
 * tell that a run ended.
 */
#include "postvane/campaigns/RunCampaign.h"

#include "common/core/Configuration.h"
#include "common/core/FilterStatement.h"
#include "common/core/ListTables.h"
#include "common/core/Misc.h"
#include "common/core/Phrases.h"
#include "common/core/Processes.h"
#include "common/core/RecipientQuery.h"
#include "common/core/ResumeTableCheck.h"
#include "common/core/SettingKeys.h"
#include "common/core/Trace.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/CampaignCommands.h"
#include "postvane/campaigns/TimerPause.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

namespace campaigns {

namespace {

// Messages built here separate their lines with CR LF.
const QString crlf = QStringLiteral("\r\n");

// The numbered phrase from DefaultPhrases, or the fallback text when it has none under that
// number.
QString defaultPhrase(int number, const char* fallback)
{
    return DefaultPhrases().value(number, QString::fromUtf8(fallback));
}

// A value of only blanks is not empty here, and neither is a number such as 0, whose text is "0".
bool isEmptyOrNull(const QVariant& value)
{
    return value.isNull() || value.toString().isEmpty();
}

// Null and 0 are off; any other number is on.
bool isOn(const QVariant& yesNo)
{
    return NullTo<qint64>(yesNo, 0) != 0;
}

// A body or attachment path as sender will see it: relative names are taken in the data folder,
// sender's working folder.
bool fileExists(const QString& dataPath, const QString& name)
{
    // An empty name is never found; an absolute name is used as it stands, since QDir::filePath
    // returns it unchanged.
    return !name.isEmpty() && QFileInfo(QDir(dataPath).filePath(name)).isFile();
}

// sender sends nothing without a server; a missing one is asked for before anything else.
bool smtpServerMissing(const core::Configuration& configuration)
{
    return isEmptyOrNull(configuration.value(core::column::smtpServer));
}

// The return path is where bounces and unsubscribe requests arrive: required when either is read.
bool returnPathMissing(const core::Configuration& configuration)
{
    return (isOn(configuration.value(core::column::enableBouncedEmail)) ||
            isOn(configuration.value(core::column::enableUnsubscribeEmail))) &&
           isEmptyOrNull(configuration.value(core::column::returnPathAddress));
}

} // namespace

std::optional<QString> dataFolderProblem(const QString& dataPath)
{
    // Checks the data folder first, then its three subfolders; the first one that fails ends the
    // check with its text.
    for (const QString& sub :
         {QString(), QStringLiteral("temporary"), QStringLiteral("logs"), QStringLiteral("debug")}) {
        // The empty entry selects the data folder itself.
        const QString folder = sub.isEmpty() ? dataPath : dataPath + u'/' + sub;
        // sender makes its logs folder itself; the others postvane makes at its start.
        if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
            return QStringLiteral("%1 is not a folder and cannot be made one").arg(folder);
        // A real write is tried, and QTemporaryFile removes the probe when it goes out of scope,
        // so nothing is left behind.
        QTemporaryFile probe(folder + QStringLiteral("/write-check-XXXXXX"));
        // Open, the one-byte write and the flush must each succeed for the folder to pass.
        if (!probe.open() || probe.write("x", 1) != 1 || !probe.flush())
            return QStringLiteral("%1 cannot be written: %2").arg(folder, probe.errorString());
    }
    return std::nullopt;
}

QString resumeFilePath(const QString& dataPath, qint64 campaignId, const QString& extension)
{
    // The ID is padded to at least four digits and never cut: campaign 7 gives camp0007.dbf,
    // campaign 12345 gives camp12345.dbf.
    return QStringLiteral("%1/temporary/camp%2.%3")
        .arg(dataPath)
        .arg(campaignId, 4, 10, QLatin1Char('0'))
        .arg(extension);
}

QString senderArgument(qint64 campaignId, bool debugMode)
{
    // Campaign 421 in debug mode gives "0004211": six padded digits, then 1 or 0.
    return QStringLiteral("%1%2").arg(campaignId, 6, 10, QLatin1Char('0')).arg(debugMode ? 1 : 0);
}

bool RunProject(qint64 campaignId, const CampaignContext& context, UserPrompts& prompts)
{
    // This lock is per campaign, named by senderWindowTitle; RunCommand::noRunGoingOn has already
    // refused any running sender when called from Run.
    if (proc::isTitleHeld(context.dataPath, senderWindowTitle(campaignId))) {
        prompts.message(QStringLiteral("A campaign is already running"),
                        MessageButtons::Ok,
                        MessageIcon::Error,
                        QStringLiteral("Error"));
        return false;
    }
    // sender reads the first six characters as the ID: a longer one would send another campaign.
    if (campaignId < 1 || campaignId > maxSenderCampaignId) {
        // For example 1000000 has seven digits and is refused, as are 0 and any negative ID.
        const QString why =
            QStringLiteral("Campaign %1 cannot be started: the sender accepts campaign IDs from 1 to %2.")
                .arg(campaignId)
                .arg(maxSenderCampaignId);
        TraceLog(QStringLiteral("Module1/RunProject: ") + why, true);
        prompts.message(why, MessageButtons::Ok, MessageIcon::Error, QStringLiteral("Error"));
        return false;
    }

    // Nothing writes this file any more; an old one must not be read by the run.
    QFile::remove(QStringLiteral("%1/camp%2.cmd").arg(context.dataPath).arg(campaignId));

    const QString program = QDir(context.programFolder).filePath(QStringLiteral("sender"));
    const QString argument = senderArgument(campaignId, context.debugMode);
    // The joined command line is only for the trace; the launch gets program and argument apart,
    // with the data folder as working folder.
    const QString commandLine = program + QLatin1Char(' ') + argument;
    TraceLog(QStringLiteral("Running campaign: ") + commandLine, false);

    QString message;
    // On failure LaunchProcess fills message, which is both traced and shown; the caller only gets
    // false.
    if (!LaunchProcess({program, argument}, context.dataPath, &message, context.launcher)) {
        TraceLog(QStringLiteral("Module1/RunProject: ") + message, true);
        prompts.message(message, MessageButtons::Ok, MessageIcon::None, {});
        return false;
    }
    TraceLog(QStringLiteral("Successfully launched: ") + commandLine, false);
    return true;
}

RunCommand::RunCommand(CampaignContext& context, CampaignWindows& windows, UserPrompts& prompts)
    : m_context(context)
    , m_windows(windows)
    , m_prompts(prompts)
{}

// Collects every problem found instead of stopping at the first, so the user sees them all at
// once.
std::optional<QString> RunCommand::missingFields(qint64 campaignId, QString* error) const
{
    QString text;
    {
        db::Statement row(m_context.master, QStringLiteral("SELECT * FROM tblCampaigns WHERE CampaignID = ?"));
        row.bind(1, campaignId);
        // A missing row without a database error is reported as the campaign not existing.
        if (!row.next()) {
            if (error)
                *error = row.hasError() ? row.error() : QStringLiteral("Campaign %1 does not exist").arg(campaignId);
            return std::nullopt;
        }
        if (isEmptyOrNull(row.value(QStringLiteral("FromAddress"))))
            text += defaultPhrase(49, "The From Address has not been set") + crlf + crlf;
        if (isEmptyOrNull(row.value(QStringLiteral("ListName"))))
            text += QStringLiteral("A list name was not selected") + crlf + crlf;
        const QString attachment = NullToEmpty(row.value(QStringLiteral("AttachmentFileName")));
        // Only a named attachment is checked; an empty AttachmentFileName passes.
        if (!attachment.isEmpty() && !fileExists(m_context.dataPath, attachment))
            text += QStringLiteral("The attachment cannot be found: ") + attachment + crlf;

        // Null counts as "bodies from files", as it always has.
        const QVariant useFiles = row.value(QStringLiteral("UseFilesForMessageBodies"));
        // Any non-zero number also means bodies from files; only a stored 0 selects the text in
        // the row (plain) or the campaign's content file (HTML).
        const bool bodiesFromFiles = useFiles.isNull() || useFiles.toLongLong() != 0;
        const bool plainTextOnly = isOn(row.value(QStringLiteral("PlainTextOnly")));
        // Four cases: typed plain text checks PlainTextMessage, typed HTML the content file, file
        // plain text PlainTextMessageFile and file HTML HTMLMessageFile, files taken in the data
        // folder.
        if (!bodiesFromFiles && plainTextOnly) {
            // Blanks only are trimmed: a body of line breaks is still a body.
            if (TrimBlanks(NullToEmpty(row.value(QStringLiteral("PlainTextMessage")))).isEmpty())
                text += QStringLiteral("The Plain text message is empty") + crlf + crlf;
        } else if (!bodiesFromFiles) {
            if (!QFileInfo(contentFilePath(m_context.dataPath, campaignId)).isFile())
                text += QStringLiteral("The HTML message is empty") + crlf + crlf;
        } else if (plainTextOnly) {
            if (!fileExists(m_context.dataPath, NullToEmpty(row.value(QStringLiteral("PlainTextMessageFile")))))
                text += QStringLiteral("The Plain Text message file is missing/empty") + crlf + crlf;
        } else {
            if (!fileExists(m_context.dataPath, NullToEmpty(row.value(QStringLiteral("HTMLMessageFile")))))
                text += QStringLiteral("The HTML message file is missing/empty") + crlf + crlf;
        }
    }
    // Read after the row's statement has closed; a failed read discards the text built so far and
    // returns nullopt.
    const std::optional<core::Configuration> configuration = core::Configuration::read(m_context.master, error);
    if (!configuration)
        return std::nullopt;
    if (returnPathMissing(*configuration))
        text += defaultPhrase(48, "The Return Path Address has not been set") + crlf + crlf;
    return text;
}

void RunCommand::fail(const QString& why)
{
    // A run that cannot start says why on screen, not only in the trace.
    TraceLog(why, true);
    m_prompts.message(QStringLiteral("The campaign cannot run: ") + why, MessageButtons::Ok, MessageIcon::Error, {});
}

// The only check made before the timers are paused.
bool RunCommand::smtpServerSet()
{
    TraceLog(QStringLiteral("Check SMTP server"), false);
    QString error;
    const std::optional<core::Configuration> configuration = core::Configuration::read(m_context.master, &error);
    if (!configuration) {
        fail(error);
        return false;
    }
    if (!smtpServerMissing(*configuration))
        return true;
    // Returns false even on Yes: the configuration window opens and the user must start the run
    // again afterwards.
    if (m_prompts.message(QStringLiteral("An SMTP server has not been specified. You will need to enter this in "
                                         "order to send a campaign. Do you want to set it now?"),
                          MessageButtons::YesNo,
                          MessageIcon::None,
                          QStringLiteral("Error")) == MessageAnswer::Yes)
        m_windows.showConfiguration();
    return false;
}

bool RunCommand::noRunGoingOn(std::optional<qint64> selected)
{
    if (!selected) {
        m_prompts.message(
            QStringLiteral("You must select a campaign to run"), MessageButtons::Ok, MessageIcon::Error, {});
        return false;
    }
    // A running sender of any campaign stops a new run here, whereas RunProject's own lock test
    // covers only the same campaign.
    if (IsEXEInTaskList(m_context.dataPath) > 0) {
        m_prompts.message(QStringLiteral("A campaign is already running"),
                          MessageButtons::Ok,
                          MessageIcon::Error,
                          QStringLiteral("Campaign Already Running"));
        return false;
    }
    return true;
}

bool RunCommand::requiredFieldsSet(qint64 campaignId)
{
    TraceLog(QStringLiteral("Check for required fields"), false);
    QString error;
    const std::optional<QString> missing = missingFields(campaignId, &error);
    if (!missing) {
        fail(error);
        return false;
    }
    // nullopt was an error already shown by fail; empty text means every field is set.
    if (missing->isEmpty())
        return true;
    m_prompts.message(QStringLiteral("There are required fields missing that will need to be corrected before "
                                     "the campaign can run:") +
                          crlf + crlf + *missing,
                      MessageButtons::Ok,
                      MessageIcon::Error,
                      QStringLiteral("Missing Fields"));
    return false;
}

std::optional<RunCommand::Recipients> RunCommand::countRecipients(qint64 campaignId)
{
    // On the list that ListName names (also for a multiple-list campaign).
    QString listName;
    Recipients recipients;
    {
        db::Statement row(m_context.master,
                          QStringLiteral("SELECT ListName, UseMultipleLists FROM tblCampaigns WHERE CampaignID = ?"));
        row.bind(1, campaignId);
        if (!row.next()) {
            fail(row.hasError() ? row.error() : QStringLiteral("Campaign %1 does not exist").arg(campaignId));
            return std::nullopt;
        }
        // A Null ListName becomes the empty name.
        listName = NullToEmpty(row.value(0));
        recipients.multipleLists = isOn(row.value(1));
    }
    // The list table is looked for in the lists database, not in master.
    if (!TableExists(m_context.lists, listName)) {
        fail(QStringLiteral("The campaign's list \"%1\" does not exist.").arg(listName));
        return std::nullopt;
    }
    // The filter is built for the same campaign and list, and the count below goes through it, so
    // it counts only the rows the filter lets through.
    const FilterResult filter = CreateFilterStatement(m_context.master, m_context.lists, campaignId, listName);
    if (filter.failed()) {
        // Sending to the whole list in place of a broken filter would reach people it excludes.
        m_prompts.message(QStringLiteral("The campaign's filter cannot be built, so the campaign cannot run:") + crlf +
                              crlf + filter.error(),
                          MessageButtons::Ok,
                          MessageIcon::Error,
                          QStringLiteral("Filter Error"));
        return std::nullopt;
    }
    QString error;
    const QVariant count =
        db::scalar(m_context.lists, RecipientSelect(listName, filter, QStringLiteral("COUNT(*)")), {}, &error);
    // A Null count is taken as a failed query, its error shown through fail.
    if (count.isNull()) {
        fail(error);
        return std::nullopt;
    }
    recipients.count = count.toLongLong();
    return recipients;
}

bool RunCommand::dataFolderWritable()
{
    // sender writes its log, trace and resume file there: a run that cannot would fail unseen.
    const std::optional<QString> problem = dataFolderProblem(m_context.dataPath);
    if (!problem)
        return true;
    TraceLog(*problem, true);
    m_prompts.message(QStringLiteral("The data folder cannot be written, so the campaign cannot run:") + crlf + crlf +
                          *problem,
                      MessageButtons::Ok,
                      MessageIcon::Error,
                      QStringLiteral("Error"));
    return false;
}

std::optional<bool> RunCommand::resumeOrStartOver(qint64 campaignId)
{
    TraceLog(QStringLiteral("Code base"), false);
    // Only the dbf resume file is looked at here.
    const QString resumeTable = resumeFilePath(m_context.dataPath, campaignId, QStringLiteral("dbf"));
    // An unreadable file is asked about first: No or a failed move stops the run, a successful
    // move starts over.
    if (const std::optional<QString> problem = unreadableResumeTable(resumeTable)) {
        // Left by a crash or another tool: sender could never open it, so resuming is no choice.
        const QString why = unreadableResumeText(*problem);
        TraceLog(why, true);
        if (m_prompts.message(why + crlf + crlf +
                                  QStringLiteral("A previous run of this campaign did not finish, and which messages "
                                                 "it sent cannot be read back. Do you want to start over from the "
                                                 "beginning? The file is moved aside, not deleted."),
                              MessageButtons::YesNo,
                              MessageIcon::Warning,
                              QStringLiteral("Continue Campaign")) != MessageAnswer::Yes)
            return std::nullopt;
        QString movedTo;
        QString error;
        if (!moveResumeTableAside(resumeTable, &movedTo, &error)) {
            fail(error);
            return std::nullopt;
        }
        TraceLog(QStringLiteral("The unreadable resume file was moved to ") + movedTo, true);
        return false;
    }
    // No resume file means a fresh run with nothing to resume.
    if (!QFileInfo::exists(resumeTable))
        return false;
    // Yes starts over, No resumes, and any other answer stops the run.
    const MessageAnswer answer = m_prompts.message(
        QStringLiteral("A previous run of this campaign did not finish!  You have the option to resume the "
                       "previous sending, or start over from the beginning.  Do you want to start over?"),
        MessageButtons::YesNoCancel,
        MessageIcon::None,
        QStringLiteral("Continue Campaign"));
    if (answer == MessageAnswer::Yes) {
        // A file left behind would make the run resume when the user asked to start over.
        if (QString error; !removeResumeTable(resumeTable, &error)) {
            fail(QStringLiteral("The previous run's resume file cannot be deleted to start over: ") + error);
            return std::nullopt;
        }
        return false;
    }
    if (answer == MessageAnswer::No)
        return true;
    return std::nullopt;
}

bool RunCommand::confirmed(const Recipients& recipients, bool resume)
{
    TraceLog(QStringLiteral("Check multiple lists"), false);
    // With multiple lists no count is shown, since only the ListName list was counted; a resume
    // adds the clause about messages already sent to the count.
    const QString confirmation =
        recipients.multipleLists
            ? QStringLiteral("You are about to send to from multiple lists and the total email count cannot "
                             "be determined. Do you want to continue?")
            : QStringLiteral("You are about to send %1 email(s)%2. Do you want to continue?")
                  .arg(recipients.count)
                  .arg(resume ? QStringLiteral(" minus any that have already be sent") : QString());
    return m_prompts.message(
               confirmation, MessageButtons::YesNo, MessageIcon::None, QStringLiteral("Run Campaign Confirmation")) ==
           MessageAnswer::Yes;
}

void RunCommand::run(std::optional<qint64> selected)
{
    // Checked before the pause, so the SMTP question and the configuration window come up with the
    // timers still running.
    if (!smtpServerSet())
        return;

    TraceLog(QStringLiteral("Check if already running"), false);
    // The pause lasts until run returns, across every dialog, the launch and the reload.
    const TimerPause pause(m_windows);
    if (!noRunGoingOn(selected))
        return;
    // Dereferenced only after noRunGoingOn, which returns true only with a selection.
    const qint64 id = *selected;
    if (!requiredFieldsSet(id))
        return;
    const std::optional<Recipients> recipients = countRecipients(id);
    // The count comes before the folder test, so a broken list or filter is reported first.
    if (!recipients || !dataFolderWritable())
        return;
    // A resume keeps the resume file; starting over has already removed it or moved it aside.
    const std::optional<bool> resume = resumeOrStartOver(id);
    if (!resume || !confirmed(*recipients, *resume))
        return;

    TraceLog(QStringLiteral("Campaign launched: ID%1").arg(id), false);
    // The current campaign is set before the launch, whether or not the launch succeeds.
    m_windows.setCurrentCampaignId(id);
    // Its result is not checked: RunProject has shown any failure, and the grid is reloaded either
    // way with the campaign selected.
    RunProject(id, m_context, m_prompts);
    m_windows.reloadCampaigns(CampaignWindows::Reselect::Select, id);
}

RunWatch::RunWatch(QString dataPath, db::Connection& master)
    : m_dataPath(std::move(dataPath))
    , m_master(master)
{}

RunWatch::Update RunWatch::poll()
{
    Update update;
    // Runs are read from the data folder on each poll, not from the database.
    update.running = runningCampaigns(m_dataPath);
    std::set<qint64> now;
    for (const RunProgress& run : update.running)
        now.insert(run.campaignId);
    // An ID in the previous set but not in this one has ended; the first poll starts from an empty
    // set, so it never reports an end this way.
    update.runEnded = std::any_of(m_running.begin(), m_running.end(), [&](qint64 id) { return !now.contains(id); });
    m_running = std::move(now);
    QString error;
    // The latest end time over all campaigns catches a run that started and ended between two
    // polls.
    const QVariant lastEnd =
        db::scalar(m_master, QStringLiteral("SELECT MAX(LastRunEndDateTime) FROM tblCampaigns"), {}, &error);
    // On an error the stored end time is kept for the next good read, and runEnded still reflects
    // the running set.
    if (!error.isEmpty()) {
        if (error != m_lastError) // once, not every second
            TraceLog(QStringLiteral("The campaign list cannot see the end of a run: ") + error, true);
        m_lastError = error;
        return update;
    }
    m_lastError.clear();
    // The first good read only records the value; any later change, including one from Null, sets
    // runEnded.
    if (m_lastEnd && *m_lastEnd != lastEnd)
        update.runEnded = true;
    m_lastEnd = lastEnd;
    return update;
}

QString RunWatch::describe(const std::vector<RunProgress>& running)
{
    QStringList lines;
    for (const RunProgress& run : running) {
        // Each line names the campaign in curly quotes, then its counts, then its pace in
        // parentheses only when runPaceText gives any.
        QString line = QStringLiteral("Sending \u201c%1\u201d: %2").arg(run.campaignName, runCountsText(run));
        if (const QString pace = runPaceText(run); !pace.isEmpty())
            line += QStringLiteral(" (%1)").arg(pace);
        lines << line;
    }
    // Lines are joined with a bare newline; no running campaign gives an empty string.
    return lines.join(u'\n');
}

} // namespace campaigns
