#pragma once

#include "common/core/FilterStatement.h"
#include "platform/db/Connection.h"
#include "platform/html/ParseProbe.h"
#include "platform/proc/LockFile.h"
#include "sender/CampaignFiles.h"
#include "sender/Clock.h"
#include "sender/MergeEngine.h"
#include "sender/MessageStep.h"
#include "sender/SenderPhrases.h"
#include "sender/SmtpPort.h"

#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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
    qint64 bounced = 0; // addresses that fail the check, marked bounced
    qint64 sentMeanwhile = 0; // rows refused for now whose address another list's row had by their retry
    qint64 copiesSent = 0; // copies owed (CC refused for now) sent alone: messages, but no row of their own

    // The rows this run is done with. A row read and not settled is still due: the one being
    // worked on, one refused for now, one left for the next run.
    qint64 settled() const { return sent + failures + skipped + empty + bounced + sentMeanwhile; }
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
    // A server that refuses connections for now gets a pause before the next one, the retry pause
    // doubled at each refusal in a row; refusals in a row spanning this long end the run.
    static constexpr qint64 maxRefusalSpanMs = 5 * 60 * 1000;
    // The pacing wait sleeps in pieces this long, so a stop is seen meanwhile.
    static constexpr qint64 pacingSliceMs = 250;
    // A recipient the server refuses for now is tried this many times in a run, each try at least
    // the pause after the one before; still refused, it is left for the next run.
    static constexpr int maxTries = 4;
    static constexpr qint64 retryPauseMs = 60 * 1000;
    // How long a locked lists database is waited for to mark a sent row.
    static constexpr qint64 markWaitMs = 5 * 60 * 1000;
    // Sent rows are marked together, once a window (or this many rows) has gathered.
    static constexpr qint64 markWindowMs = 100;
    static constexpr int maxUnmarked = 1000;
    static constexpr qint64 progressIntervalMs = 100;

    explicit SendRun(RunEnvironment environment);
    ~SendRun();
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;

    // `scheduled` is not read; `performMerge` false ends the run as after its last list.
    RunEnd ExecuteProcess(qint64 campaignId, bool scheduled, bool performMerge);

    const RunCounters& counters() const { return m_counters; }
    const QString& logFileName() const { return m_files.log.path(); }
    QString successFileName() const { return m_files.successName; }
    // The run finished every list and deleted the resume file.
    bool completed() const { return m_completed; }
    // The run went through every list, yet left recipients refused for now or not reached for the
    // next run (its resume file kept).
    bool leftRecipients() const { return m_leftRecipients; }
    // How many included ({FILE:}) files the run read from the disk.
    qsizetype includedFilesRead() const { return m_merge ? m_merge->filesRead() : 0; }

    // "Velmoran Sender <ID>", the title other programs look for.
    static QString titleKey(qint64 campaignId);
    // The completion addresses of CompletionStatusEmailAddress.
    static QStringList splitCompletionAddresses(const QString& text);

private:
    enum class ListEnd
    {
        Done,
        ListStopped, // a merge failed: this list ends, the next one follows (after all lists: one was not sent whole)
        Stopped, // stop request, failure limit or an error: the finish follows
        ProgramEnds,
    };
    struct Recipients;
    struct CopyLedger;
    struct Deferred;
    struct Recipient;
    struct Message;

    // The settings row, read once.
    struct Settings
    {
        QString smtpServer;
        QString smtpUser;
        QString smtpPassword; // clear text
        bool smtpSsl = false;
        QString heloName;
        qint64 connectionCycle = 0; // messages per connection; 0: one connection for the whole run
        QString returnPath; // set only while bounce or unsubscribe handling is on
    };
    // The campaign row and the bodies made of it once.
    struct Campaign
    {
        bool read = false;
        QVariantMap row;
        QString htmlBody;
        qint64 htmlFileSize = -1; // of the file the HTML body comes from (over the bound: not read); -1: none
        QString plainBody;
        QList<EmbeddedPicture> pictures; // those of the HTML body, once its files are in
        bool htmlIncludes = false; // the HTML body has {FILE:} tokens: they go in at the first message
        bool includesTaken = false; // htmlBody holds the included files' text, its pictures marked
        bool htmlCharsetMarked = false; // the HTML body is a markedPage
        bool subjectFields = false; // the subject has merge fields
        bool bodyFields = false; // a body has merge fields

        QString text(const char* column) const;
        qint64 number(const char* column) const;
    };
    // The files of a run: log, success and failed file names, and the resume file.
    struct RunFiles
    {
        CampaignLog log;
        SuccessFile success;
        QString successName;
        QString failedName;
        ResumeFile resume;
        std::unique_ptr<CopyLedger> copies; // the copies (CC) refused for now that are still owed
        bool resumeOpen = false;
        bool endGate = false; // the port waits for the resume record before a message can be accepted
        QString resumeError; // set once a record could not be written or synced: the run ends
    };
    // The campaign's rate: message N is due N intervals after the start.
    struct Pacing
    {
        qint64 interval = 0; // milliseconds; 0 sends at once
        qint64 startTick = 0;
        qint64 retrySends = 0; // tries beyond the first, paced like the rows
    };
    // Recipients not reached for a passing reason: refused for now, or the server out of reach.
    struct Setbacks
    {
        std::deque<Deferred> deferred; // refused for now, oldest first
        qint64 leftForNextRun = 0; // still refused for now after every try
        qint64 copiesLeftForNextRun = 0; // copies (CC) still refused for now, or not sendable, owed on
        qint64 connectionFailures = 0;
        int unreachableInRow = 0;
        int refusalsInRow = 0; // connections refused for now
        qint64 firstRefusalTick = 0;
        qint64 reconnectTick = 0; // the next connection waits until the clock's tick
    };
    // Accepted messages whose rows are not marked sent yet.
    struct Marks
    {
        std::vector<std::pair<std::shared_ptr<Recipients>, qint64>> unmarked;
        QElapsedTimer since;

        // Writes the marks in one transaction; false with SQLite's result code.
        bool commit(db::Connection& lists, QString* error, int* code);
    };
    // What a row's status line says is done with it.
    enum class RowLine
    {
        None,
        Sending,
        SentAlready,
        EmptyAddress,
        InvalidAddress
    };
    // The window's status line and how often the window is looked after.
    struct WindowState
    {
        QString statusPrefix; // "Sending email #"
        QString unshownStatus;
        RowLine lastLine = RowLine::None;
        QElapsedTimer statusShown;
        QElapsedTimer eventsHandled;
        QElapsedTimer finishing; // since the finish began
    };

    // The run and its set-up (SendRun.cpp).
    RunEnd execute(qint64 campaignId, bool performMerge);
    bool holdTitle();
    std::optional<RunEnd> readSettings();
    std::optional<RunEnd> readCampaign();
    void loadBodies();
    void nameRunFiles();
    void logHeading();
    std::optional<RunEnd> checkSendable();
    std::optional<RunEnd> sendLists();
    std::optional<QStringList> campaignLists(QString* error);
    [[nodiscard]] bool openResume(QString* error);
    [[nodiscard]] bool preparePictures(QString* logLine);
    // The log line that ends a run on a page the HTML reader does not take.
    QString pageRefusal(const html::Verdict& verdict) const;
    // Finds the pictures of `html`, marks their places in it and marks its charset declarations,
    // which each message fills with the charset its part goes in; false, with the log line that ends
    // the run, when it names too many pictures or the HTML reader does not take it. `writtenSize`:
    // the size of the file `html` was read from, which the size bound applies to; -1: none.
    [[nodiscard]] bool
    takePictures(QString& html, QList<EmbeddedPicture>& pictures, QString* logLine, qint64 writtenSize = -1);
    void prepareMerge();

    // Ends the run early with its reason in the log; the finish follows.
    RunEnd endEarly(const QString& line);
    RunEnd endOnMailError(const QString& description);
    RunEnd endOnMergeError(const QString& description);
    void logMailError(const QString& description);
    void logMergeError(const QString& description);

    QString phrase(Phrase phrase) const;
    // A text file with CRLF line ends; empty when it cannot be read.
    static QString readBodyFile(const QString& path);
    void log(const QString& text) const
    {
        m_files.log.WriteCampaignLog(text);
        m_env.view->logged(text);
    }

    // The lists, and the way of one recipient through them (SendRunLists.cpp).
    ListEnd sendEachList(const QStringList& lists);
    ListEnd sendList(const QString& listName);
    std::optional<ListEnd> readColumns(Recipients& recipients, const QString& listName);
    // The list's columns; false with the reason (`gone`: the list does not exist).
    bool listColumns(Recipients& recipients, const QString& listName, QString* error, bool* gone);
    // The copies the last run still owes, queued to go after the lists.
    std::optional<ListEnd> takeOwedCopies();
    // One row of a list; `tries` > 0: a retry of a row the server refused for now that many times.
    // `copyTo` set: the message goes to that copy address alone, its To address has it already.
    ListEnd sendRecipient(const QString& listName,
                          const std::shared_ptr<Recipients>& recipients,
                          const QVariantList& values,
                          int tries,
                          const QString& copyTo = {});
    Recipient recipientOf(const QString& listName,
                          const std::shared_ptr<Recipients>& recipients,
                          const QVariantList& values,
                          int tries) const;
    ListEnd nextRecipient(int tries);
    ListEnd stop();
    void defer(const Recipient& recipient, int code);
    void leaveForNextRun(const QString& display, int code);
    ListEnd retryDeferred();

    // One message: paced, merged, built, sent, and what the server said (SendRunDelivery.cpp).
    std::optional<ListEnd> reach(Recipient& recipient);
    std::optional<ListEnd> keepPace();
    // Sleeps until the clock's tick `due`, in slices; false when a stop was asked for meanwhile.
    bool waitUntil(qint64 due);
    // A row's status line: shown at once when it says something else than the last one, else a
    // few times a second.
    void showProgress(const QString& text, RowLine line);
    void showLastProgress();
    std::optional<ListEnd> compose(const Recipient& recipient, Message& message);
    std::optional<ListEnd> mergeEnd(const MergeResult& result, const QString& listName);
    OutgoingMail build(const Recipient& recipient, const Message& message);
    // The pictures of `images` that go into messages; those left out are named in the log once a run.
    QList<EmbeddedPicture> embeddable(const QStringList& images);
    std::optional<ListEnd> deliver(const Recipient& recipient, const OutgoingMail& mail);
    std::optional<ListEnd> abandoned(const Recipient& recipient, const SendOutcome& outcome);
    std::optional<ListEnd> record(const Recipient& recipient, const SendOutcome& outcome);
    // A copy sent again alone: its To address is counted and recorded already.
    std::optional<ListEnd> recordCopy(const Recipient& recipient, const SendOutcome& outcome);
    ListEnd sessionRefused(const SendOutcome& outcome);
    // A recipient error: counted; the run ends at the failure limit.
    std::optional<ListEnd> recipientFailed(const QString& description, int number, const QString& address);
    std::optional<ListEnd> countFailure();
    SmtpSettings smtpSettings() const;
    void closeSmtp();
    bool interrupted();

    // The bookkeeping: resume file, marks, counters and the finish (SendRunBookkeeping.cpp).
    bool resumeWritten();
    ListEnd resumeFailed(const QString& error);
    ListEnd databaseFailed(const QString& error);
    void closeResume();
    RunEnd complete();
    std::optional<ListEnd> recordSent(const Recipient& recipient, const SendOutcome& outcome);
    // The copies of an accepted message that the server refused for now, owed on the disk and
    // queued for later; false when they cannot be written down.
    [[nodiscard]] bool oweCopies(const Recipient& recipient, const SendOutcome& outcome, QString* error);
    // A copy owed no more (sent, or refused for good); false (the run ends) when that cannot be written down.
    std::optional<ListEnd> settleCopy(const Recipient& recipient);
    std::optional<ListEnd> markBounced(const Recipient& recipient);
    // The row's LastEmailDate goes with the next batch of marks.
    void queueMark(const Recipient& recipient);
    // A row skipped because the resume file holds it, marked when it has no LastEmailDate; false
    // when the marks cannot be written (the run ends).
    bool markSkipped(const Recipient& recipient);
    bool writeMarks();
    // Writes the marks when a window's worth waits, or when the run is about to wait until the
    // clock's tick `idleUntil`.
    bool writeMarksDue(qint64 idleUntil = 0);
    // The finish, in order.
    void finish();
    void closeRunFiles();
    void storeCounters();
    void logSummary();
    void mailLog();
    void prepareListsLog();

    RunEnvironment m_env;
    qint64 m_campaignId = 0;
    std::optional<proc::LockFile> m_titleLock;
    std::thread m_listsLogReady; // see prepareListsLog()
    Settings m_settings;
    Campaign m_campaign;
    RunFiles m_files;
    Pacing m_pacing;
    std::optional<MergeEngine> m_merge;
    RunCounters m_counters;
    Setbacks m_setbacks;
    Marks m_marks;
    WindowState m_window;
    bool m_firstMessageBuilt = false;
    bool m_secretWithoutTlsLogged = false;
    bool m_noLoginLogged = false;
    QSet<QString> m_picturesLeftOut; // named in the log already
    QHash<QString, std::optional<EmbeddedPicture>> m_pictureChecks; // by reference: its file, when it goes in
    bool m_listNotSent = false;
    bool m_completed = false;
    bool m_leftRecipients = false;
};

} // namespace sender
