#pragma once

#include "mailsift/BounceComponent.h"
#include "mailsift/RunLog.h"
#include "mailsift/RunState.h"
#include "platform/db/Connection.h"
#include "platform/mail/Mailbox.h"

#include <functional>
#include <memory>
#include <optional>

namespace mailsift {

struct ReaderSettings;

// Makes the mailbox session for "POP3" or "IMAP4"; tests hand in fakes.
using MailboxFactory = std::function<std::unique_ptr<mail::Mailbox>(
    const QString& serverType, const mail::MailboxAccount& account, mail::TraceFunction transcript)>;

MailboxFactory RealMailboxFactory();

struct ReaderEnvironment
{
    QString dataPath;
    bool debugMode = false;
    QString programFolder; // where libtarnletbounce.so is
    MailboxFactory mailboxFactory = RealMailboxFactory();
    BounceExaminer* examiner = nullptr; // null: the bounce library of the program folder
    std::function<void()> yield; // lets the window serve its events between messages
};

// Puts the commits made through the connection on the disk, with a full checkpoint: under
// synchronous=NORMAL nothing else syncs them. False (with why) when the checkpoint fails or could
// not finish: then some commits may still be only in the file cache.
[[nodiscard]] bool PutCommitsOnDisk(db::Connection& connection, QString* error);

enum class RunEnd
{
    Finished, // the loop ran and wrote its summary
    StartupFailed, // an error before the loop: traced, the unload steps done
    MailboxFailed, // the mailbox could not be opened: traced and in the status list
};

// One run of the response-mailbox reader without its window: connections, settings, mailbox,
// the message loop, and the unload steps.
class ReaderRun
{
public:
    explicit ReaderRun(ReaderEnvironment environment);
    ~ReaderRun();
    ReaderRun(const ReaderRun&) = delete;
    ReaderRun& operator=(const ReaderRun&) = delete;

    RunLog& log() { return m_log; }
    const RunCounters& counters() const { return m_counters; }

    RunEnd execute();
    // The program's exit status (the README lists them): 0 when the check ran, 1 when it could not
    // run or ended on an error (a message could not be read or recorded, the records could not be
    // put on the disk, the mailbox could not be opened, the connection or the close of the mailbox
    // failed) or was cancelled. Its last status line says the same: "Email check ended on an
    // error" exactly when the status is 1.
    int exitStatus() const { return m_failed ? 1 : 0; }
    // The user ended the check before its end: the status says so.
    void cancel();
    // Closes the master connection, writes the closing status line and renames the status file.
    void unload();

private:
    // The steps of execute().
    bool openDatabases(QString* error);
    // Logs on and opens the folder; the end of the run when that fails.
    std::optional<RunEnd> openMailbox(const ReaderSettings& settings);
    void runLoop(const ReaderSettings& settings, BounceExaminer* examiner, bool pop3);
    RunEnd startupFailed(const QString& error);
    RunEnd mailboxFailed(const QString& text);
    // The outcome line, the last the check writes of itself, from the flag the exit status reads.
    void writeOutcome() const;

    ReaderEnvironment m_env;
    RunLog m_log;
    RunCounters m_counters;
    db::Connection m_master;
    db::Connection m_lists;
    std::unique_ptr<BounceLibrary> m_library;
    std::unique_ptr<mail::Mailbox> m_mailbox;
    bool m_unloaded = false;
    bool m_failed = false;
};

} // namespace mailsift
