/*
 * Runs one mailbox check without a window: execute() opens the master and list databases, reads
 * the settings, loads the bounce library when no examiner was handed in, opens the mailbox for
 * "POP3" or "IMAP4", and runs the MessageLoop. Any step that fails ends the run through
 * startupFailed() or mailboxFailed(). Each path sets or reads m_failed, which both the outcome
 * line and exitStatus() read. Commits are made durable only once, by the checkpoint hook the loop
 * calls before the mailbox is closed.
 */
#include "mailsift/ReaderRun.h"

#include "bounce/TarnletBounce.h"
#include "common/core/LocaleText.h"
#include "mailsift/BounceAnalysis.h"
#include "mailsift/MessageLoop.h"
#include "mailsift/ReaderSettings.h"
#include "platform/db/Statement.h"
#include "platform/mail/ReadAheadMailbox.h"

#include <QFileInfo>

namespace mailsift {

// Any other server type gets no session; openMailbox() turns a null session into a startup
// failure.
MailboxFactory RealMailboxFactory()
{
    return [](const QString& serverType,
              const mail::MailboxAccount& account,
              mail::TraceFunction transcript) -> std::unique_ptr<mail::Mailbox> {
        if (serverType == QLatin1String("POP3"))
            return mail::makePop3Mailbox(account, std::move(transcript));
        if (serverType == QLatin1String("IMAP4"))
            return mail::makeImapMailbox(account, std::move(transcript));
        return nullptr;
    };
}

// Only the file name goes into the error text, as its prefix.
bool PutCommitsOnDisk(db::Connection& connection, QString* error)
{
    const QString file = QFileInfo(connection.path()).fileName();
    db::Statement checkpoint(connection, QStringLiteral("PRAGMA wal_checkpoint(FULL)"));
    // No result row means the statement itself failed.
    if (!checkpoint.next()) {
        *error = file + QStringLiteral(": ") + checkpoint.error();
        return false;
    }
    // Busy: a reader or writer kept it from copying every commit, and it may not have synced the
    // log either.
    if (checkpoint.integer(0) != 0) {
        *error = file + QStringLiteral(": the checkpoint could not finish, for the database is busy.");
        return false;
    }
    return true;
}

ReaderRun::ReaderRun(ReaderEnvironment environment)
    : m_env(std::move(environment))
    , m_log(m_env.dataPath, m_env.debugMode)
{}

ReaderRun::~ReaderRun() = default;

// The outcome line is written before unload(), so it comes before the closing status line and the
// finishing of the status file.
RunEnd ReaderRun::startupFailed(const QString& error)
{
    m_failed = true;
    m_log.trace(QStringLiteral("frmMailsift/Form_Load: ") + error, true);
    // Also on screen: a check started from the menu shows why it could not run.
    m_log.logStatus(QStringLiteral("The mailbox check cannot run: ") + error);
    writeOutcome();
    unload();
    return RunEnd::StartupFailed;
}

// Unlike startupFailed(), this does not call unload().
RunEnd ReaderRun::mailboxFailed(const QString& text)
{
    m_failed = true;
    m_log.trace(text, true);
    m_log.logStatus(text);
    writeOutcome();
    return RunEnd::MailboxFailed;
}

void ReaderRun::writeOutcome() const
{
    m_log.logStatus(m_failed ? QStringLiteral("Email check ended on an error")
                             : QStringLiteral("Email check completed"));
}

// Setting the flag makes exitStatus() 1 and the outcome line say the check ended on an error.
void ReaderRun::cancel()
{
    m_failed = true;
    m_log.logStatus(QStringLiteral("The check was cancelled before its end"));
    writeOutcome();
}

bool ReaderRun::openDatabases(QString* error)
{
    if (!m_master.open(m_env.dataPath + QStringLiteral("/velmoran.sto"), error))
        return false;
    if (!m_lists.open(m_env.dataPath + QStringLiteral("/velmoranlists.sto"), error))
        return false;
    // Commits need not reach the disk one by one: before the server deletes anything the loop makes
    // them durable with a checkpoint (an application crash loses no commit either way). That one
    // checkpoint is also the only one of the run: none stalls the loop on a sync.
    for (db::Connection* connection : {&m_master, &m_lists}) {
        if (!connection->exec(QStringLiteral("PRAGMA synchronous=NORMAL"), error) ||
            !connection->exec(QStringLiteral("PRAGMA wal_autocheckpoint=0"), error))
            return false;
    }
    return true;
}

// Returns nothing when the mailbox is ready, or the RunEnd to return from execute().
std::optional<RunEnd> ReaderRun::openMailbox(const ReaderSettings& settings)
{
    const bool imap = settings.serverType == QLatin1String("IMAP4");
    const ServerEndpoint endpoint = ParseServerText(settings.server, DefaultPort(settings.serverType, settings.useSsl));
    mail::MailboxAccount account;
    account.host = endpoint.host;
    account.port = endpoint.port;
    account.user = settings.user;
    account.password = settings.password;
    account.useSsl = settings.useSsl;
    // The account gets the loop's own cap, so both bound the run to the same number of messages.
    account.maxMessages = MessageLoop::maxMessages;
    // The session is driven from a reading thread of its own: its transcript reaches the trace
    // file through a relay that this thread empties.
    std::shared_ptr<mail::TranscriptRelay> relay;
    mail::TraceFunction transcript;
    // Outside debug mode there is no relay and the transcript function stays empty.
    if (m_env.debugMode) {
        relay = std::make_shared<mail::TranscriptRelay>([this](const QString& line) { m_log.trace(line); });
        transcript = mail::TranscriptRelay::entry(relay);
    }
    std::unique_ptr<mail::Mailbox> session = m_env.mailboxFactory(settings.serverType, account, std::move(transcript));
    if (!session)
        return startupFailed(QStringLiteral("The mail component cannot be created."));
    // The next messages are read while the loop examines and records the ones before.
    m_mailbox = std::make_unique<mail::ReadAheadMailbox>(std::move(session), std::move(relay));

    const QString protocol = imap ? QStringLiteral("IMAP") : QStringLiteral("POP");
    if (imap)
        m_log.trace(QStringLiteral("Connecting to IMAP server"));
    mail::MailboxError failure;
    const bool loggedIn = m_mailbox->login(&failure);
    // Before any word of the login's outcome: the password went whatever the server answered.
    if (m_mailbox->sentPasswordInClear()) {
        const QString warning = QStringLiteral(
            "Warning: the server offers no encryption; the user name and password are sent as plain text");
        m_log.logStatus(warning);
        if (!m_env.debugMode)
            m_log.trace(warning, true);
    }
    if (!loggedIn) {
        // A login refusal is told apart from a connect failure; only the latter names the host.
        if (failure.failure == mail::MailboxFailure::Login)
            return mailboxFailed(protocol + QStringLiteral(" login failed: ") + failure.text);
        return mailboxFailed(protocol + QStringLiteral(" connect failed: ") + failure.text + QLatin1Char(' ') +
                             endpoint.host);
    }
    if (imap)
        m_log.trace(QStringLiteral("Select IMAP folder"));
    // POP3 passes through here too, with the IMAP folder setting; the failure text follows the
    // protocol.
    if (!m_mailbox->openFolder(settings.imapFolder, &failure)) {
        if (imap)
            return mailboxFailed(QStringLiteral("IMAP select mailbox failed: ") + failure.text);
        return mailboxFailed(QStringLiteral("POP message list failed: ") + failure.text);
    }
    if (imap)
        m_log.trace(QStringLiteral("Message count: ") + QString::number(m_mailbox->messageCount()));
    return std::nullopt;
}

void ReaderRun::runLoop(const ReaderSettings& settings, BounceExaminer* examiner, bool pop3)
{
    RunStatements statements(m_lists);
    // The context refers to m_counters, so the loop's counters, including its rollback after a
    // failed commit, are the run's.
    MessageContext context{m_master, m_lists, settings, m_log, m_counters, statements};
    const BounceAnalyzer analyzer(m_env.dataPath,
                                  examiner,
                                  QString::fromLatin1(bounce::providerDomain),
                                  [this](const QString& text, bool force) { m_log.trace(text, force); });
    MessageLoop loop(m_mailbox.get(), pop3, context, analyzer, m_env.yield);
    // The list database is checkpointed before the master; the first failure stops the hook and
    // makes the loop close keeping every message.
    loop.setBeforeClose([this](QString* error) {
        for (db::Connection* connection : {&m_lists, &m_master}) {
            if (!PutCommitsOnDisk(*connection, error))
                return false;
        }
        return true;
    });
    loop.run();
    // OR-ing keeps a failure set before the loop.
    m_failed = m_failed || loop.endedOnError();
    // The session is destroyed only after the loop has closed it.
    m_mailbox.reset();
}

RunEnd ReaderRun::execute()
{
    // Counters and flag are reset, so a run starts clean; m_unloaded is not.
    m_counters = RunCounters();
    m_failed = false;
    m_log.removeStatusFiles();
    m_log.trace(QStringLiteral("POP log file opened on: ") + GeneralDateText());
    m_log.logStatus(QStringLiteral("POP account check start"));

    QString error;
    if (!openDatabases(&error))
        return startupFailed(error);
    const std::optional<ReaderSettings> settings = ReadReaderSettings(m_master, &error);
    if (!settings)
        return startupFailed(error);

    // Without the bounce component every bounce would be deleted unrecorded: stop before the mailbox.
    BounceExaminer* examiner = m_env.examiner;
    if (!examiner) {
        m_library = BounceLibrary::load(m_env.programFolder, &error);
        if (!m_library)
            return startupFailed(error);
        examiner = m_library.get();
    }

    const bool pop3 = settings->serverType == QLatin1String("POP3");
    const bool imap = settings->serverType == QLatin1String("IMAP4");
    // Any other server type opens no mailbox; the loop then runs with a null mailbox and handles
    // no messages.
    if (pop3 || imap) {
        if (const std::optional<RunEnd> end = openMailbox(*settings))
            return *end;
    }
    runLoop(*settings, examiner, pop3);
    writeOutcome();
    // Finished even when the loop ended on an error; exitStatus() tells that apart.
    return RunEnd::Finished;
}

void ReaderRun::unload()
{
    // The unload steps run at most once, however often this is called.
    if (m_unloaded)
        return;
    m_unloaded = true;
    // When the master never opened, only the forced trace line is written: no closing status line
    // and no finishing of the status file.
    if (!m_master.isOpen()) {
        m_log.trace(QStringLiteral("frmBounceReader/Form_UnLoad: Operation is not allowed when the object is closed."),
                    true);
        return;
    }
    m_master.close();
    m_log.logStatus(QStringLiteral("POP account check complete"));
    m_log.finishStatusFile();
}

} // namespace mailsift
