#pragma once

#include "common/core/RunProgress.h"
#include "postvane/campaigns/CampaignContext.h"
#include "postvane/campaigns/CampaignUi.h"

#include <QString>
#include <QVariant>

#include <optional>
#include <set>
#include <vector>

// The Run command with its checks in their fixed order, and RunProject, the one place where
// postvane starts sender.
namespace campaigns {

// The highest campaign ID the six-digit command line of sender can carry.
inline constexpr qint64 maxSenderCampaignId = 999999;

// <data folder>/temporary/camp<ID, at least four digits>.<extension> ("dbf" or "mdx").
QString resumeFilePath(const QString& dataPath, qint64 campaignId, const QString& extension);
// Why sender could not write in the data folder (the folder itself, temporary, logs, debug);
// nullopt when it can.
std::optional<QString> dataFolderProblem(const QString& dataPath);
// The argument sender reads: the ID in six digits and the debug digit ("0000421").
QString senderArgument(qint64 campaignId, bool debugMode);

// Starts sender for the campaign (its progress window shows, without taking the focus) at idle
// priority, in the data folder, without waiting.
// Refused, with a message, while a sender of the same campaign runs (its "Velmoran Sender <ID>"
// lock is held) or when the ID does not fit the command line. A start the system refuses is
// shown as "CreateProcess failed. Error: <errno>". True when sender was started.
bool RunProject(qint64 campaignId, const CampaignContext& context, UserPrompts& prompts);

// The Run button of the campaign list window.
class RunCommand
{
public:
    RunCommand(CampaignContext& context, CampaignWindows& windows, UserPrompts& prompts);

    // `selected` is the CampaignID of the first selected grid row, nullopt when none is. Asks
    // what it must, starts sender through RunProject and reloads the grid with the campaign
    // selected again. Both timers are paused from the second check on, dialogs included.
    void run(std::optional<qint64> selected);

private:
    struct Recipients
    {
        qint64 count = 0;
        bool multipleLists = false;
    };

    // The checks of run() in their order. Each says on screen why the run stops; a bool step is
    // true when the run goes on, an optional one is nullopt when it stops.
    bool smtpServerSet();
    bool noRunGoingOn(std::optional<qint64> selected);
    bool requiredFieldsSet(qint64 campaignId);
    std::optional<Recipients> countRecipients(qint64 campaignId);
    bool dataFolderWritable();
    // An unfinished earlier run: true resumes it, false starts over (its resume file gone).
    std::optional<bool> resumeOrStartOver(qint64 campaignId);
    bool confirmed(const Recipients& recipients, bool resume);
    // Traced and shown as "The campaign cannot run: <why>".
    void fail(const QString& why);

    // The text of the missing required fields, empty when none is missing; nullopt on an error.
    std::optional<QString> missingFields(qint64 campaignId, QString* error) const;

    CampaignContext& m_context;
    CampaignWindows& m_windows;
    UserPrompts& m_prompts;
};

// Follows the sender runs for the campaign list: what each running campaign has done so far, and
// when a run has ended, so the list can show its new Last Run and counters.
class RunWatch
{
public:
    RunWatch(QString dataPath, db::Connection& master);

    struct Update
    {
        std::vector<RunProgress> running;
        // A campaign running at the last poll runs no more, or a run ended since (one too short to
        // be seen running included).
        bool runEnded = false;
    };
    Update poll();

    // One line a running campaign: "Sending “Spring”: 120 sent, 3 failed, 365 left (2,400 an hour, ...)".
    static QString describe(const std::vector<RunProgress>& running);

private:
    QString m_dataPath;
    db::Connection& m_master;
    std::set<qint64> m_running;
    std::optional<QVariant> m_lastEnd;
    QString m_lastError;
};

} // namespace campaigns
