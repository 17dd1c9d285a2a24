#pragma once

#include "common/core/FilterStatement.h"
#include "platform/db/Connection.h"
#include "platform/proc/LockFile.h"
#include "sender/CampaignFiles.h"
#include "sender/Clock.h"
#include "sender/MergeEngine.h"
#include "sender/SmtpPort.h"

#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sender {

// What the run shows; the window implements it, tests use the no-op default.
class RunView
{
public:
    virtual ~RunView() = default;
    virtual void setTitle(const QString&) {}
    virtual void showWindow() {}
    virtual void setCurrentAction(const QString&) {}
    virtual void setStatus(const QString&) {}
    virtual void setError(const QString&) {}
    virtual void setBusy(bool) {}
    // Lets the window handle pending events (the Stop button, a close request, SIGTERM).
    virtual void processEvents() {}
    // Each line the run writes to the campaign log.
    virtual void logged(const QString&) {}
    // The run is over; the totals follow. The last line logged before says why a run ended early.
    virtual void finishing() {}
};

struct RunEnvironment
{
    db::Connection* master = nullptr;
    db::Connection* lists = nullptr;
    QString dataPath;
    bool debugMode = false;
    Clock* clock = nullptr;
    SmtpPort* smtp = nullptr;
    RunView* view = nullptr;
    bool* stopRequested = nullptr;
    // Phrase N of sender.lmf.
    std::function<QString(int)> phrase;
    // CreateFilterStatement for the campaign and a list; empty: CreateFilterStatement itself.
    std::function<FilterResult(qint64, const QString&)> filter;
    // Clear text of a stored password.
    std::function<QString(const QString&)> unprotect;
};

struct RunCounters
{
    qint64 rowsRead = 0;
    qint64 sent = 0;
    qint64 skipped = 0;
    qint64 empty = 0;
    qint64 failures = 0;
};

enum class RunEnd
{
    Returned, // the chain step follows
    ProgramEnds, // no campaign, or a {FILE:} that names no file: the program ends at once
};

// One send run of one campaign, from the settings to the completion mail.
class SendRun
{
public:
    static constexpr int failureLimit = 100;
    static constexpr int maxLists = 100;
    static constexpr int maxCompletionAddresses = 20;
    // Recipient rows are read in pages of this many, so no list is ever held whole.
    static constexpr int pageSize = 500;
    // A server that cannot be reached this many messages in a row ends the run.
    static constexpr int maxUnreachableInRow = 5;
    // The pacing wait sleeps in pieces this long, so a stop is seen meanwhile.
    static constexpr qint64 pacingSliceMs = 250;
    // A recipient the server refuses for now is tried this many times in a run, each try at least
    // the pause after the one before; still refused, it is left for the next run.
    static constexpr int maxTries = 4;
    static constexpr qint64 retryPauseMs = 60 * 1000;
    // How long a locked or full lists database is waited for to mark a sent row.
    static constexpr qint64 markWaitMs = 5 * 60 * 1000;
    // Sent rows are marked together, once a window (or this many rows) has gathered.
    static constexpr qint64 markWindowMs = 100;
    static constexpr int maxUnmarked = 1000;
    static constexpr qint64 progressIntervalMs = 100;

    explicit SendRun(RunEnvironment environment);
    ~SendRun();
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;

    RunEnd ExecuteProcess(qint64 lCampaignID, bool Scheduled_b, bool bPerformMerge);

    const RunCounters& counters() const { return m_counters; }
    const QString& logFileName() const { return m_log.path(); }
    QString successFileName() const { return m_successFileName; }
    // The run finished every list and deleted the resume file.
    bool completed() const { return m_completed; }

    // "Velmoran Sender <ID>", the title other programs look for.
    static QString titleKey(qint64 campaignId);
    // The completion addresses of CompletionStatusEmailAddress.
    static QStringList splitCompletionAddresses(const QString& text);

private:
    enum class ListEnd
    {
        Done,
        ListStopped, // a merge failed: this list ends, the next one follows
        Stopped, // stop request, failure limit or an error: the finish follows
        ProgramEnds,
    };
    struct Recipients;
    struct Deferred;

    RunEnd execute(qint64 lCampaignID, bool Scheduled_b, bool bPerformMerge);
    QString phrase(int number) const;
    void log(const QString& text) const
    {
        m_log.WriteCampaignLog(text);
        m_env.view->logged(text);
    }
    ListEnd sendList(const QString& listName);
    // One row of a list; `tries` > 0: a retry of a row the server refused for now that many times.
    ListEnd sendRecipient(const QString& listName,
                          const std::shared_ptr<Recipients>& recipients,
                          const QVariantList& values,
                          int tries);
    ListEnd retryDeferred();
    bool writeMarksOnce(QString* error, int* code);
    bool writeMarks();
    // Writes the marks when a window's worth waits, or when the run is about to wait until the
    // clock's tick `idleUntil`.
    bool writeMarksDue(qint64 idleUntil = 0);
    ListEnd stop();
    void leaveForNextRun(const QString& display, int code);
    void showProgress(const QString& text);
    void showLastProgress();
    // Sleeps until the clock's tick `due`, in slices; false when a stop was asked for meanwhile.
    bool waitUntil(qint64 due);
    void finish();
    void closeSmtp();
    bool resumeWritten();
    ListEnd resumeFailed(const QString& error);
    bool interrupted();
    void closeResume();

    RunEnvironment m_env;
    CampaignLog m_log;
    SuccessFile m_success;
    ResumeFile m_resume;
    bool m_resumeOpen = false;
    bool m_endGate = false; // the port waits for the resume record before a message can be accepted
    QString m_resumeError; // set once a record could not be written or synced: the run ends
    qint64 m_connectionFailures = 0;
    std::deque<Deferred> m_deferred; // refused for now, oldest first
    qint64 m_leftForNextRun = 0; // still refused for now after every try
    qint64 m_retrySends = 0; // tries beyond the first, paced like the rows
    std::vector<std::pair<std::shared_ptr<Recipients>, qint64>> m_unmarked; // accepted, row not yet marked
    QElapsedTimer m_unmarkedSince;
    QString m_progress; // the status line not shown yet
    QElapsedTimer m_progressTimer;
    int m_unreachableInRow = 0;
    QElapsedTimer m_eventTimer;
    QElapsedTimer m_finishTimer;
    std::optional<proc::LockFile> m_titleLock;
    RunCounters m_counters;
    qint64 m_campaignId = 0;
    QString m_successFileName;
    QString m_failedFileName;
    bool m_completed = false;
    bool m_listNotSent = false;

    // Settings and campaign, read once.
    QString m_smtpServer;
    QString m_smtpUser;
    QString m_smtpPassword;
    bool m_smtpSsl = false;
    QString m_heloName;
    qint64 m_connectionCycle = 0;
    QString m_returnPath;
    bool m_campaignRead = false;
    QVariantMap m_campaign;
    QString m_htmlBody;
    QString m_plainBody;
    QStringList m_images;
    QString m_imageError;
    bool m_htmlIncludes = false; // the HTML body has {FILE:} tokens: pictures are taken per message
    bool m_subjectFlag = false;
    bool m_bodyFlag = false;
    qint64 m_interval = 0;
    qint64 m_startTick = 0;
    QString m_statusPrefix;
    bool m_firstMessageBuilt = false;
    std::optional<MergeEngine> m_merge;
};

} // namespace sender
