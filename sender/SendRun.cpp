#include "sender/SendRun.h"

#include "common/core/Base64.h"
#include "common/core/LocaleText.h"
#include "common/core/Misc.h"
#include "common/core/RecipientQuery.h"
#include "common/core/TextFile.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "sender/MessageStep.h"
#include "sender/Misc.h"
#include "sender/SenderTrace.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <sqlite3.h>

#include <cmath>
#include <optional>
#include <vector>

namespace sender {

void SystemClock::sleepMs(qint64 ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

namespace {

const QString crlf = QStringLiteral("\r\n");

QString readBodyFile(const QString& path)
{
    QString text;
    if (const std::optional<QStringList> lines = ReadTextLines(path)) {
        for (const QString& line : *lines)
            text += line + crlf;
    }
    return text;
}

} // namespace

// The rows of one list, read a page at a time in ID order.
struct SendRun::Recipients
{
    QList<MergeColumn> columns;
    std::vector<QVariantList> page;
    size_t next = 0;
    qint64 lastId = std::numeric_limits<qint64>::min();
    bool exhausted = false;
    QString selectSql;
    QString markSentSql;
    QString markBouncedSql;
    int idColumn = -1;
    std::optional<db::Statement> markSent; // prepared once: it runs for every message sent

    // LastEmailDate := now on the row. A failure also gives SQLite's result code.
    bool markRowSent(db::Connection& conn, qint64 id, QString* error, int* code)
    {
        if (!markSent)
            markSent.emplace(conn, markSentSql);
        markSent->bind(1, id);
        const bool done = markSent->run(error);
        if (done) {
            markSent->reset();
        } else {
            *code = sqlite3_errcode(conn.handle());
            markSent.reset(); // prepared again next time, so a failed prepare is never taken for success
        }
        return done;
    }

    int columnIndex(const QString& name) const
    {
        for (int i = 0; i < columns.size(); ++i) {
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                return i;
        }
        return -1;
    }

    // Reads the next page; false with an error text when the query fails.
    bool fetch(db::Connection& conn, QString* error)
    {
        page.clear();
        next = 0;
        db::Statement select(conn, selectSql);
        select.bind(1, lastId);
        while (select.next()) {
            QVariantList row;
            row.reserve(select.columnCount());
            for (int c = 0; c < select.columnCount(); ++c)
                row.append(select.value(c));
            page.push_back(std::move(row));
        }
        if (select.hasError()) {
            *error = select.error();
            return false;
        }
        if (page.size() < size_t(pageSize))
            exhausted = true;
        if (!page.empty())
            lastId = page.back().value(idColumn).toLongLong();
        return true;
    }
};

// A row the server refused for now, with what it takes to try it again after the others.
struct SendRun::Deferred
{
    std::shared_ptr<Recipients> list;
    QString listName;
    QVariantList values;
    QString address;
    QString display;
    int tries = 0;
    int code = 0;
    qint64 refusedAt = 0; // the clock's tick
};

SendRun::SendRun(RunEnvironment environment)
    : m_env(std::move(environment))
{}

QString SendRun::titleKey(qint64 campaignId)
{
    return QStringLiteral("Velmoran Sender ") + campaignIdText(campaignId);
}

SendRun::~SendRun()
{
    closeResume();
}

// The addresses recorded must be in the file, and those recorded longer than the sync window ago
// on the disk, before another message can be accepted; false (and the reason in m_resumeError)
// when a record cannot be put there.
bool SendRun::resumeWritten()
{
    if (QString error; !m_resume.waitDue(&error)) {
        m_resumeError = error;
        return false;
    }
    return true;
}

// A record that cannot be written or synced: the run ends before another message is accepted, so
// a restart repeats none beyond the sync window.
SendRun::ListEnd SendRun::resumeFailed(const QString& error)
{
    m_resumeError = error;
    const QString text = QStringLiteral("The resume file cannot be written, so the run ends: ") + error;
    WriteTraceSmtp(QStringLiteral("CODEBASE: ") + text, true);
    log(text);
    m_env.view->setError(text);
    return ListEnd::Stopped;
}

// Asked by the mail component while it waits on the server: the window's events (the Stop
// button, SIGTERM) are handled meanwhile, so a stop ends even a stalled command.
bool SendRun::interrupted()
{
    if (!m_eventTimer.isValid() || m_eventTimer.elapsed() >= 100) {
        m_eventTimer.start();
        m_env.view->processEvents();
    }
    if (!*m_env.stopRequested)
        return false;
    // The completion mail still goes after a stop, within the time a stop may take.
    return !m_finishTimer.isValid() || m_finishTimer.elapsed() > 1500;
}

void SendRun::closeResume()
{
    if (m_endGate) {
        m_env.smtp->setMessageEndGate({});
        m_endGate = false;
    }
    m_resume.close();
    m_resumeOpen = false;
}

QStringList SendRun::splitCompletionAddresses(const QString& text)
{
    QStringList addresses;
    qsizetype from = 0;
    while (addresses.size() < maxCompletionAddresses) {
        qsizetype separator = text.indexOf(u',', from);
        if (separator < 0)
            separator = text.indexOf(u';', from);
        if (separator < 0) {
            addresses.append(text.mid(from, 200));
            break;
        }
        addresses.append(text.mid(from, separator - from));
        from = separator + 1;
    }
    addresses.removeAll(QString());
    return addresses;
}

QString SendRun::phrase(int number) const
{
    return m_env.phrase ? m_env.phrase(number) : QString();
}

void SendRun::closeSmtp()
{
    if (!m_env.smtp->closeConnection())
        log(QStringLiteral("Error: Connection to SMTP server not closed cleanly."));
}

RunEnd SendRun::ExecuteProcess(qint64 lCampaignID, bool Scheduled_b, bool bPerformMerge)
{
    const RunEnd end = execute(lCampaignID, Scheduled_b, bPerformMerge);
    (void)writeMarks(); // a run that ends the program has marks left
    // The port may outlive the run; it must not call back into it.
    m_env.smtp->setInterruptCheck({});
    closeResume();
    m_deferred.clear(); // their statements go before the connection can
    return end;
}

RunEnd SendRun::execute(qint64 lCampaignID, bool /*Scheduled_b*/, bool bPerformMerge)
{
    db::Connection& master = *m_env.master;
    Clock& clock = *m_env.clock;
    RunView& view = *m_env.view;
    m_campaignId = lCampaignID;
    const QString id = campaignIdText(lCampaignID);
    const auto prepError = [&](const QString& description) {
        log(phrase(35) + QStringLiteral(" MailUnknownError - ") + description);
        finish();
        return RunEnd::Returned;
    };

    // Preparation.
    m_statusPrefix = phrase(21);
    m_log = CampaignLog(campaignLogPath(m_env.dataPath, lCampaignID, clock.now()));
    view.setTitle(phrase(37) + u' ' + id);
    QString lockError;
    m_titleLock = proc::holdTitle(m_env.dataPath, titleKey(lCampaignID), &lockError);
    if (!m_titleLock) {
        // Two runs of one campaign would share its resume file and send twice.
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: campaign ") + id +
                           QStringLiteral(" is being sent already - ") + lockError,
                       true);
        return RunEnd::ProgramEnds;
    }
    WriteTraceSmtp(QStringLiteral("Create Maildesk"), false);

    {
        db::Statement config(master, QStringLiteral("select * from tblConfiguration"));
        if (!config.next())
            return prepError(config.hasError() ? config.error() : QStringLiteral("No configuration row"));
        m_smtpServer = NullToEmpty(config.value("SMTPServer"));
        m_smtpUser = NullToEmpty(config.value("SMTPUsername"));
        const QString storedPassword = NullToEmpty(config.value("SMTPPassword"));
        m_smtpPassword = m_env.unprotect ? m_env.unprotect(storedPassword) : storedPassword;
        m_smtpSsl = NullTo<qint64>(config.value("EnableSMTPSSL"), 0) != 0;
        m_heloName = NullToEmpty(config.value("HELOName"));
        m_connectionCycle = NullTo<qint64>(config.value("SMTPConnectionCycle"), 0);
        const bool handling = NullTo<qint64>(config.value("EnableBouncedEmail"), 0) != 0 ||
                              NullTo<qint64>(config.value("EnableUnsubscribeEmail"), 0) != 0;
        m_returnPath = handling ? NullToEmpty(config.value("ReturnPathAddress")) : QString();
        if (handling && m_returnPath.isEmpty()) {
            log(phrase(9));
            finish();
            return RunEnd::Returned;
        }
    }
    m_counters.failures = 0;
    view.setBusy(true);
    *m_env.stopRequested = false;
    if (lCampaignID == 0)
        return RunEnd::ProgramEnds;

    // Each sent row is written at once; NORMAL keeps WAL commits from waiting for the disk every
    // time (the resume file, written before each next message, guards against sending twice).
    (void)m_env.lists->exec(QStringLiteral("PRAGMA synchronous=NORMAL"));

    QString error;
    if (!db::execute(master,
                     QStringLiteral("update tblCampaigns set LastRunOn=%1 WHERE CampaignID=?").arg(db::nowSql),
                     {lCampaignID},
                     &error))
        return prepError(error);
    {
        db::Statement row(master, QStringLiteral("select * from tblCampaigns where CampaignID=?"));
        row.bind(1, lCampaignID);
        if (!row.next()) {
            if (row.hasError())
                return prepError(row.error());
            return RunEnd::ProgramEnds;
        }
        for (int c = 0; c < row.columnCount(); ++c)
            m_campaign.insert(row.columnName(c), row.value(c));
        m_campaignRead = true;
    }
    const auto campaignText = [&](const char* column) { return NullToEmpty(m_campaign.value(column)); };
    const auto campaignNumber = [&](const char* column) { return NullTo<qint64>(m_campaign.value(column), 0); };

    const bool useFiles = campaignNumber("UseFilesForMessageBodies") != 0;
    const QString htmlFile = useFiles ? campaignText("HTMLMessageFile")
                                      : m_env.dataPath + QStringLiteral("/content/") + id + QStringLiteral(".html");
    m_htmlBody =
        !htmlFile.isEmpty() && QFileInfo(htmlFile).isFile() ? readBodyFile(htmlFile) : campaignText("HTMLMessage");
    if (!useFiles) {
        m_plainBody = campaignText("PlainTextMessage");
    } else {
        const QString plainFile = campaignText("PlainTextMessageFile");
        m_plainBody = !plainFile.isEmpty() && QFileInfo(plainFile).isFile() ? readBodyFile(plainFile)
                                                                            : QStringLiteral("Plain text message");
    }
    QDir().mkpath(m_env.dataPath + QStringLiteral("/logs"));
    m_successFileName = successFilePath(m_env.dataPath, lCampaignID, clock.now());
    m_failedFileName = failedFilePath(m_env.dataPath, lCampaignID, clock.now());

    log(QString(47, u'*'));
    log(phrase(5) + QStringLiteral(" : ") + id);
    log(phrase(6) + QStringLiteral(" : ") + campaignText("CampaignName"));
    log(phrase(7) + QStringLiteral(" : ") + GeneralDateText(clock.now()));
    log(QString());
    if (campaignText("FromAddress").isEmpty()) {
        log(phrase(10));
        finish();
        return RunEnd::Returned;
    }
    if (m_smtpServer.isEmpty()) {
        log(QStringLiteral("An SMTP server has not been specified") + crlf);
        finish();
        return RunEnd::Returned;
    }
    view.showWindow();

    const auto startError = [&](const QString& description) {
        log(phrase(35) + QStringLiteral(" MergeUnknownError - ") + description + QStringLiteral(" - Location: 0"));
        finish();
        return RunEnd::Returned;
    };
    if (bPerformMerge) {
        // Sending.
        view.processEvents();
        view.setCurrentAction(QStringLiteral("Sending Email"));
        log(phrase(18));
        if (!m_success.open(m_successFileName, &error))
            return startError(error);
        view.processEvents();

        QStringList lists;
        if (campaignNumber("UseMultipleLists") == 0) {
            lists.append(campaignText("ListName"));
        } else {
            db::Statement rows(master, QStringLiteral("select ListName from tblMultipleLists where CampaignID=?"));
            rows.bind(1, lCampaignID);
            while (rows.next()) {
                if (lists.size() == maxLists)
                    return startError(QStringLiteral("Subscript out of range"));
                lists.append(rows.text(0));
            }
            if (rows.hasError())
                return startError(rows.error());
        }
        if (lists.isEmpty())
            lists.append(QString());

        if (!m_resume.openOrCreate(m_env.dataPath, lCampaignID, &error))
            return startError(error);
        m_resumeOpen = true;
        // Syncs then overlap the next messages' transfers, not only their build.
        m_endGate = m_env.smtp->setMessageEndGate([this] { return resumeWritten(); });
        m_env.smtp->setInterruptCheck([this] { return interrupted(); });
        m_counters.sent = 0;
        m_counters.empty = 0;

        m_merge.emplace(id, fullCampaignIdText(lCampaignID));
        m_subjectFlag = campaignText("Subject").contains(u'{');
        m_bodyFlag = m_htmlBody.contains(u'{') || campaignText("PlainTextMessage").contains(u'{');
        // Pictures come from the campaign's own HTML, before any list value is merged in; with
        // included files, from the HTML with the files in, for each message.
        m_htmlIncludes = m_htmlBody.contains(QStringLiteral("{FILE:"), Qt::CaseInsensitive);
        if (!m_htmlIncludes && !ExtractEmbeddedImages(m_htmlBody, m_images, &m_imageError))
            m_images.clear();
        const qint64 perHour = std::abs(campaignNumber("MessagesPerHour"));
        m_interval = perHour != 0 ? qint64(3600.0 / double(perHour) * 1000.0) : 0;
        m_startTick = clock.tickMs();

        bool allDone = true;
        bool stopped = false;
        for (const QString& listName : lists) {
            m_listNotSent = false;
            const ListEnd end = sendList(listName);
            if (end == ListEnd::ProgramEnds)
                return RunEnd::ProgramEnds;
            if (end == ListEnd::Stopped) {
                allDone = false;
                stopped = true;
                break;
            }
            if (m_listNotSent)
                allDone = false; // a list whose filter failed was not sent
        }
        if (!stopped) {
            const ListEnd end = retryDeferred();
            if (end == ListEnd::ProgramEnds)
                return RunEnd::ProgramEnds;
            if (end == ListEnd::Stopped)
                allDone = false;
        }
        if (!allDone) {
            finish();
            return RunEnd::Returned;
        }
    }

    // End of sending: every list done. Messages that failed for a connection reason or are refused
    // for now are not in the resume file, so it stays for the run that sends them.
    m_success.close();
    closeResume();
    if (m_connectionFailures == 0 && m_leftForNextRun == 0) {
        ResumeFile::remove(m_env.dataPath, lCampaignID);
        m_completed = true;
    }
    finish();
    return RunEnd::Returned;
}

SendRun::ListEnd SendRun::sendList(const QString& listName)
{
    db::Connection& lists = *m_env.lists;
    log(QStringLiteral("List Name : ") + listName);
    const auto startError = [&](const QString& description) {
        log(phrase(35) + QStringLiteral(" MergeUnknownError - ") + description + QStringLiteral(" - Location: 0"));
        return ListEnd::Stopped;
    };

    const FilterResult filter = m_env.filter ? m_env.filter(m_campaignId, listName)
                                             : CreateFilterStatement(*m_env.master, lists, m_campaignId, listName);
    if (filter.failed()) {
        // Never send a list without the filter the campaign asks for.
        log(QStringLiteral("The recipient filter could not be built; list not sent: ") + listName);
        m_listNotSent = true;
        return ListEnd::Done;
    }

    const auto shared = std::make_shared<Recipients>();
    Recipients& recipients = *shared;
    {
        db::Statement info(lists, QStringLiteral("select name, type from pragma_table_info(?)"));
        info.bind(1, listName);
        while (info.next())
            recipients.columns.append(MergeColumn{info.text(0), columnClassOf(info.text(1))});
        if (info.hasError())
            return startError(info.error());
    }
    if (recipients.columns.isEmpty())
        return startError(QStringLiteral("no such table: ") + listName);
    for (const char* needed : {"ID", "EmailAddress", "FirstName", "LastName", "CCEmailAddress"}) {
        if (recipients.columnIndex(QString::fromLatin1(needed)) < 0) {
            log(phrase(36));
            return ListEnd::Stopped;
        }
    }
    recipients.idColumn = recipients.columnIndex(QStringLiteral("ID"));
    const QString table = db::quoteIdent(listName);
    const QString condition = RecipientCondition(filter);
    recipients.selectSql = QStringLiteral("select * from %1 WHERE (%2) AND ID > ? ORDER BY ID LIMIT %3")
                               .arg(table, condition)
                               .arg(pageSize);
    recipients.markSentSql = QStringLiteral("update %1 set LastEmailDate=%2 where ID=?").arg(table, db::nowSql);
    recipients.markBouncedSql = QStringLiteral("update %1 set BounceDate=%2 where ID=?").arg(table, db::nowSql);

    QString error;
    if (!recipients.fetch(lists, &error))
        return startError(error);
    if (recipients.page.empty()) {
        m_env.view->setBusy(false);
        log(phrase(39));
        return ListEnd::Done; // only this list ends
    }
    while (true) {
        if (recipients.next >= recipients.page.size()) {
            if (recipients.exhausted)
                return ListEnd::Done;
            if (!recipients.fetch(lists, &error)) {
                if (!m_firstMessageBuilt)
                    return startError(error);
                log(phrase(35) + QStringLiteral(" MailUnknownError - ") + error);
                return ListEnd::Stopped;
            }
            if (recipients.page.empty())
                return ListEnd::Done;
        }
        const QVariantList& values = recipients.page[recipients.next++];
        const ListEnd end = sendRecipient(listName, shared, values, 0);
        if (end == ListEnd::ListStopped) {
            m_listNotSent = true;
            return ListEnd::Done;
        }
        if (end != ListEnd::Done)
            return end;
    }
}

// Writes the marks of the accepted messages not yet marked in one transaction; false with SQLite's
// result code.
bool SendRun::writeMarksOnce(QString* error, int* code)
{
    db::Connection& lists = *m_env.lists;
    if (!lists.exec(QStringLiteral("BEGIN IMMEDIATE"), error)) {
        *code = sqlite3_errcode(lists.handle());
        return false;
    }
    for (const auto& [list, id] : m_unmarked) {
        if (!list->markRowSent(lists, id, error, code)) {
            (void)lists.exec(QStringLiteral("ROLLBACK"));
            return false;
        }
    }
    if (!lists.exec(QStringLiteral("COMMIT"), error)) {
        *code = sqlite3_errcode(lists.handle());
        (void)lists.exec(QStringLiteral("ROLLBACK"));
        return false;
    }
    m_unmarked.clear();
    return true;
}

// The rows of accepted messages get their marks. A lists database that is locked (a long import
// into another list of the file) or full is waited for as long as that can reasonably last; the
// messages count as sent whatever happens. False (the reason logged) when the marks cannot be
// written at all, and the run ends with its resume file.
bool SendRun::writeMarks()
{
    if (m_unmarked.empty())
        return true;
    QString error;
    int code = SQLITE_OK;
    if (writeMarksOnce(&error, &code))
        return true;
    QElapsedTimer waiting;
    waiting.start();
    const auto passing = [&] {
        const int primary = code & 0xff;
        return primary == SQLITE_BUSY || primary == SQLITE_LOCKED || primary == SQLITE_FULL || primary == SQLITE_IOERR;
    };
    bool stopped = false;
    while (passing() && waiting.elapsed() < markWaitMs) {
        const QString text = QStringLiteral("Waiting for the lists database to record %1 sent message(s) (%2)")
                                 .arg(m_unmarked.size())
                                 .arg(error);
        m_env.view->setStatus(text);
        WriteTraceSmtp(text, true);
        // A lock is waited for by SQLite itself; a full or failing disk gets a pause between tries.
        const int primary = code & 0xff;
        for (int slice = 0; primary != SQLITE_BUSY && primary != SQLITE_LOCKED && slice < 4; ++slice) {
            m_env.view->processEvents();
            QThread::msleep(250);
        }
        m_env.view->processEvents();
        if (*m_env.stopRequested) {
            stopped = true;
            break;
        }
        if (writeMarksOnce(&error, &code)) {
            m_env.view->setStatus(m_statusPrefix + QString::number(m_counters.rowsRead));
            return true;
        }
    }
    const QString text = QStringLiteral("%1 sent message(s) could not be marked in the list, so the run ends (the "
                                        "messages were sent): %2")
                             .arg(m_unmarked.size())
                             .arg(stopped ? QStringLiteral("stopped while waiting") : error);
    m_unmarked.clear();
    WriteTraceSmtp(text, true);
    log(text);
    m_env.view->setError(text);
    return false;
}

// Marks wait for one sync window, so that each window's marks take one transaction; they never
// wait while the run does.
bool SendRun::writeMarksDue(qint64 idleUntil)
{
    if (m_unmarked.empty())
        return true;
    const bool idle = idleUntil > m_env.clock->tickMs();
    if (!idle && m_unmarked.size() < size_t(maxUnmarked) && m_unmarkedSince.elapsed() < markWindowMs)
        return true;
    return writeMarks();
}

// The window's status line shows the latest count a few times a second, not for every message:
// painting it cost more than sending one.
void SendRun::showProgress(const QString& text)
{
    m_progress = text;
    if (m_progressTimer.isValid() && m_progressTimer.elapsed() < progressIntervalMs)
        return;
    m_progressTimer.start();
    m_env.view->setStatus(m_progress);
    m_progress.clear();
}

void SendRun::showLastProgress()
{
    if (!m_progress.isEmpty())
        m_env.view->setStatus(m_progress);
    m_progress.clear();
}

bool SendRun::waitUntil(qint64 due)
{
    if (due > m_env.clock->tickMs())
        showLastProgress();
    // Short sleeps, so a stop is seen within moments rather than after the wait.
    for (qint64 wait = due - m_env.clock->tickMs(); wait > 0;) {
        const qint64 slice = std::min(wait, pacingSliceMs);
        m_env.clock->sleepMs(slice);
        wait -= slice;
        if (wait > 0) {
            m_env.view->processEvents();
            if (*m_env.stopRequested)
                return false;
        }
    }
    return true;
}

// A stop request: the log says how many were sent before it.
SendRun::ListEnd SendRun::stop()
{
    log(phrase(41) + u' ' + QString::number(m_counters.sent));
    log(phrase(42));
    return ListEnd::Stopped;
}

void SendRun::leaveForNextRun(const QString& display, int code)
{
    ++m_leftForNextRun;
    log(QStringLiteral("Refused for now by the server, code %1; left for the next run: %2").arg(code).arg(display));
}

// The rows the server refused for now, tried again after all the others, each a pause after its
// last refusal.
SendRun::ListEnd SendRun::retryDeferred()
{
    while (!m_deferred.empty()) {
        const Deferred entry = m_deferred.front();
        m_deferred.pop_front();
        showLastProgress();
        m_env.view->setStatus(phrase(32) + QStringLiteral(" - ") + entry.display);
        if (!writeMarksDue(entry.refusedAt + retryPauseMs))
            return ListEnd::Stopped;
        if (!waitUntil(entry.refusedAt + retryPauseMs)) {
            m_deferred.push_front(entry);
            return stop();
        }
        const ListEnd end = sendRecipient(entry.listName, entry.list, entry.values, entry.tries);
        if (end == ListEnd::ListStopped) {
            leaveForNextRun(entry.display, entry.code); // its merge failed this time
            continue;
        }
        if (end != ListEnd::Done) {
            // Neither sent nor refused again: still due, and named at the finish.
            const bool again = !m_deferred.empty() && m_deferred.back().address == entry.address;
            if (!again && !m_resume.contains(entry.address))
                m_deferred.push_front(entry);
            return end;
        }
    }
    return ListEnd::Done;
}

SendRun::ListEnd SendRun::sendRecipient(const QString& listName,
                                        const std::shared_ptr<Recipients>& list,
                                        const QVariantList& values,
                                        int tries)
{
    RunView& view = *m_env.view;
    RunCounters& count = m_counters;
    Recipients& recipients = *list;
    const RecipientRow row{&recipients.columns, values};

    if (tries == 0)
        ++count.rowsRead;
    view.processEvents();
    if (*m_env.stopRequested)
        return stop();

    QString address;
    // A recipient error: counted, and the run ends at the failure limit.
    const auto recipientError = [&](const QString& description, int number) {
        if (!m_firstMessageBuilt) {
            log(phrase(35) + QStringLiteral(" MergeUnknownError - ") + description + QStringLiteral(" - Location: 0"));
            return false;
        }
        ++count.failures;
        if (count.failures >= failureLimit)
            return false;
        log(phrase(31) + QStringLiteral(" (") + description + u'-' + QString::number(number) + QStringLiteral("-0): ") +
            address);
        return true;
    };
    // A merge that did not succeed ends the program (a {FILE:} that names no file) or sends
    // nothing more from this list.
    const auto mergeEnd = [&](const MergeResult& result) -> std::optional<ListEnd> {
        if (result.outcome == MergeOutcome::MissingFile) {
            log(QStringLiteral("Sending halted, filename in the FILE merge field not found: ") + result.missingPath);
            return ListEnd::ProgramEnds;
        }
        if (result.outcome == MergeOutcome::Failed) {
            log(QStringLiteral("The message could not be merged; list not sent further: ") + listName +
                QStringLiteral(" (") + result.error + u')');
            return ListEnd::ListStopped;
        }
        return std::nullopt;
    };

    const auto campaignText = [&](const char* column) { return NullToEmpty(m_campaign.value(column)); };
    const QString replyTo = campaignText("ReplyToAddress");
    const QString from = campaignText("FromAddress");
    const QString returnPath = m_returnPath.isEmpty() ? from : m_returnPath;

    QString cleaned = fixstring(row.value(QStringLiteral("EmailAddress"))).trimmed();
    cleaned.replace(u',', u'.');
    address = EmailAddressOnly(cleaned);
    QString display;
    if (NullTo<qint64>(m_campaign.value("IncludeFriendlyName"), 0) == 0) {
        display = cleaned;
    } else {
        const QString first = NullToEmpty(row.value(QStringLiteral("FirstName")));
        const QString last = NullToEmpty(row.value(QStringLiteral("LastName")));
        display = (first.isEmpty() ? QString() : first + u' ') + last + u'<' + address + u'>';
    }
    QString cc = fixstring(row.value(QStringLiteral("CCEmailAddress"))).trimmed();
    cc.replace(u',', u'.');
    cc = EmailAddressOnly(cc);
    const QString uniqueId = QString::number(values.value(recipients.idColumn).toLongLong());

    bool handled = true;
    if (m_resume.contains(address)) {
        if (tries > 0)
            return ListEnd::Done; // sent meanwhile from another list
        ++count.skipped;
        showProgress(QStringLiteral("Skipping already sent email...#") + QString::number(count.skipped));
    } else {
        if (tries > 0)
            ++m_retrySends;
        const qint64 due = m_startTick + m_interval * (count.rowsRead - count.skipped + m_retrySends);
        if (m_interval > 0 && !writeMarksDue(due))
            return ListEnd::Stopped;
        if (m_interval > 0 && !waitUntil(due))
            return stop();
        if (display.isEmpty()) {
            ++count.empty;
        } else if (!IsEmailAddressValid(address)) {
            QString error;
            if (!db::execute(*m_env.lists, recipients.markBouncedSql, {uniqueId.toLongLong()}, &error) ||
                !db::execute(*m_env.master,
                             QStringLiteral("update tblCampaigns set BounceCount=BounceCount+1,"
                                            "BounceCountTotal=BounceCountTotal+1 WHERE CampaignID=?"),
                             {m_campaignId},
                             &error))
                handled = recipientError(error, 0);
        } else {
            if (!cc.isEmpty() && !IsEmailAddressValid(cc)) {
                // A bad copy address must not cost the recipient the message.
                WriteTraceSmtp(QStringLiteral("CC address left out, it is not valid: ") + cc + QStringLiteral(" (to ") +
                                   address + u')',
                               true);
                cc.clear();
            }
            QString subject = campaignText("Subject");
            QString html = m_htmlBody;
            QString plain = m_plainBody;
            const QString encodedId = Base64_encode(uniqueId, QStringLiteral("A"));
            // Pictures are taken once the included files are in, before any list value is.
            QStringList images = m_images;
            QString imageError = m_imageError;
            if (m_htmlIncludes && m_bodyFlag) {
                if (const std::optional<ListEnd> end = mergeEnd(m_merge->ExpandIncludes(html)))
                    return *end;
                imageError.clear();
                if (!ExtractEmbeddedImages(html, images, &imageError))
                    images.clear();
            }
            for (const auto& [flag, text, plainText] : {std::tuple{m_subjectFlag, &subject, true},
                                                        std::tuple{m_bodyFlag, &html, false},
                                                        std::tuple{m_bodyFlag, &plain, true}}) {
                if (!flag)
                    continue;
                const MergeResult merged =
                    text == &html && m_htmlIncludes
                        ? m_merge->MergeValues(row, *text, encodedId, uniqueId, plainText, returnPath)
                        : m_merge->MergeText(row, *text, encodedId, uniqueId, plainText, returnPath);
                if (const std::optional<ListEnd> end = mergeEnd(merged))
                    return *end;
            }

            // The message step.
            m_firstMessageBuilt = true;
            if (!imageError.isEmpty()) {
                handled = recipientError(imageError, 9); // no message can be built from this body
            } else {
                WriteTraceSmtp(QStringLiteral("Create maildesk object"), false);
                const SmtpSettings settings =
                    smtpSettingsOf(m_smtpServer, m_smtpSsl, m_smtpUser, m_smtpPassword, m_heloName, m_env.debugMode);
                WriteTraceSmtp(QStringLiteral("Create email object"), false);
                showProgress(m_statusPrefix + QString::number(count.rowsRead));
                MessageInput input;
                input.address = address;
                input.cc = cc;
                input.replyTo = replyTo;
                input.from = from;
                input.returnPath = returnPath;
                input.subject = subject;
                input.htmlBody = html;
                input.plainBody = plain;
                input.attachment = campaignText("AttachmentFileName").trimmed();
                input.fromName = campaignText("FromName");
                input.charset = campaignText("CharacterSet");
                input.plainTextOnly = NullTo<qint64>(m_campaign.value("PlainTextOnly"), 0) != 0;
                WriteTraceSmtp(QStringLiteral("Xtract embedded images"), false);
                const OutgoingMail mail = buildMessage(input, images, m_env.dataPath);

                // Room for this message's record first: a full disk ends the run before the message.
                QString error;
                if (!m_resume.reserve(&error))
                    return resumeFailed(error);
                if (!m_endGate && !resumeWritten())
                    return resumeFailed(m_resumeError);
                const SendOutcome outcome = m_env.smtp->send(settings, mail);
                if (m_env.debugMode)
                    WriteTraceSmtp(QStringLiteral("SMTP last error: ") + m_env.smtp->lastErrorText(), true);
                if (outcome.status != SendStatus::Accepted) {
                    // Abandoned by the run itself: nothing to count against the recipient.
                    if (!m_resumeError.isEmpty()) {
                        m_env.smtp->closeConnection();
                        return resumeFailed(m_resumeError);
                    }
                    if (*m_env.stopRequested) {
                        m_env.smtp->closeConnection();
                        // Not recorded as sent: a message lost would be worse than one sent twice.
                        if (outcome.mayHaveArrived)
                            log(QStringLiteral("Stopped while the server was confirming the message to ") + address +
                                QStringLiteral("; it may have arrived and may be sent again by the next run."));
                        return stop();
                    }
                }
                // A 421 closes the connection as a server out of reach does; both count towards the
                // limit of failed connections in a row.
                const bool connectionLost = outcome.status == SendStatus::Unreachable ||
                                            (outcome.status == SendStatus::Deferred && outcome.code == 421);
                if (!connectionLost)
                    m_unreachableInRow = 0;

                switch (outcome.status) {
                case SendStatus::Accepted: {
                    ++count.sent;
                    view.setError(QString());
                    m_success.writeLine(display);
                    for (const QString& refused : outcome.refusedCopies)
                        log(QStringLiteral("CC address refused by the server: ") + refused +
                            QStringLiteral(" - sent to ") + address);
                    QString resumeError;
                    const bool recorded = m_resume.add(uniqueId, address, &resumeError);
                    if (m_unmarked.empty())
                        m_unmarkedSince.start();
                    m_unmarked.emplace_back(list, uniqueId.toLongLong());
                    if (!recorded) {
                        (void)writeMarks();
                        return resumeFailed(resumeError);
                    }
                    if (!writeMarksDue())
                        return ListEnd::Stopped;
                    break;
                }
                case SendStatus::Rejected:
                    log(QStringLiteral("Error sending: ") + display + QStringLiteral(" code: ") +
                        QString::number(outcome.code));
                    closeSmtp();
                    ++count.failures;
                    break;
                case SendStatus::Unreachable:
                    // A server that cannot be reached fails the message; its address stays out of the
                    // resume file, which the run then keeps, so a later run sends it.
                    view.setError(phrase(30) + u' ' + display);
                    m_env.smtp->closeConnection(); // nothing was open to close cleanly
                    ++m_connectionFailures;
                    handled = recipientError(outcome.errorText, 10060);
                    break;
                case SendStatus::Deferred:
                    // Not a failure: tried again after the others, or left unsent for the next run.
                    closeSmtp();
                    if (tries + 1 < maxTries) {
                        log(QStringLiteral("Refused for now by the server, code %1; tried again later in this run: %2")
                                .arg(outcome.code)
                                .arg(display));
                        m_deferred.push_back(
                            {list, listName, values, address, display, tries + 1, outcome.code, m_env.clock->tickMs()});
                    } else {
                        leaveForNextRun(display, outcome.code);
                    }
                    break;
                }
                if (handled && connectionLost && ++m_unreachableInRow >= maxUnreachableInRow) {
                    log(QStringLiteral("The SMTP server could not be reached for %1 messages in a row; the run ends.")
                            .arg(maxUnreachableInRow));
                    return ListEnd::Stopped;
                }
            }
        }
    }
    if (!handled)
        return ListEnd::Stopped;

    if (tries == 0 && m_connectionCycle > 0 && count.rowsRead % m_connectionCycle == 0)
        closeSmtp();
    if (*m_env.stopRequested)
        return stop();
    return ListEnd::Done;
}

void SendRun::finish()
{
    db::Connection& master = *m_env.master;
    m_env.view->finishing();
    m_finishTimer.start();
    showLastProgress();
    (void)writeMarks();
    if (m_resumeOpen)
        closeResume();
    m_success.close();
    closeSmtp();
    for (const Deferred& entry : m_deferred)
        leaveForNextRun(entry.display, entry.code);
    m_deferred.clear();
    const bool resumeKept = QFileInfo::exists(resumeTablePath(m_env.dataPath, m_campaignId));
    if (m_connectionFailures > 0 && resumeKept)
        log(QStringLiteral("%1 message(s) failed for a connection reason. The resume file is kept, so the next run "
                           "sends only to those not yet sent.")
                .arg(m_connectionFailures));
    if (m_leftForNextRun > 0 && resumeKept)
        log(QStringLiteral("%1 recipient(s) refused for now by the server are left for the next run. The resume file "
                           "is kept, so the next run sends only to those not yet sent.")
                .arg(m_leftForNextRun));

    QString error;
    if (!db::execute(master,
                     QStringLiteral("update tblCampaigns set FailedCount=?,SuccessCount=?,MessageCount=?,"
                                    "LastRunEndDateTime=%1 Where CampaignID=?")
                         .arg(db::nowSql),
                     {m_counters.failures, m_counters.sent, m_counters.rowsRead, m_campaignId},
                     &error))
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: Error updating LastRunEndDateTime - ") + error,
                       false);
    if (!db::execute(master,
                     QStringLiteral("update tblConfiguration set TotalMessageCount=TotalMessageCount + ?"),
                     {m_counters.sent},
                     &error))
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: ") + error, true);

    log(phrase(22) + u' ' + QString::number(m_counters.rowsRead));
    log(phrase(23) + u' ' + QString::number(m_counters.failures));
    log(phrase(24) + u' ' + QString::number(m_counters.empty));
    log(QStringLiteral("Duplicate/skipped     : ") + QString::number(m_counters.skipped));
    log(phrase(25) + u' ' + QString::number(m_counters.sent));
    log(phrase(26) + u' ' + GeneralDateText(m_env.clock->now()));

    if (m_campaignRead && NullTo<qint64>(m_campaign.value("EnableLogFiles"), 0) != 0) {
        if (!m_successFileName.isEmpty() && QFileInfo::exists(m_successFileName)) {
            log(phrase(27));
            log(QStringLiteral("      ") + m_successFileName);
        }
        if (!m_failedFileName.isEmpty() && QFileInfo::exists(m_failedFileName)) {
            log(phrase(28));
            log(QStringLiteral("      ") + m_failedFileName);
        }
    }
    m_env.view->setBusy(false);

    const QString completion =
        m_campaignRead ? NullToEmpty(m_campaign.value("CompletionStatusEmailAddress")) : QString();
    if (completion.isEmpty())
        return;
    QString body;
    if (const std::optional<QStringList> lines = ReadTextLines(m_log.path())) {
        for (const QString& line : *lines)
            body += line + crlf;
    }
    const QString subject =
        (QStringLiteral("Velmoran Project Log - ") + NullToEmpty(m_campaign.value("CampaignName"))).trimmed();
    const SmtpSettings settings =
        smtpSettingsOf(m_smtpServer, m_smtpSsl, m_smtpUser, m_smtpPassword, m_heloName, m_env.debugMode);
    for (const QString& address : splitCompletionAddresses(completion)) {
        m_env.view->setStatus(QStringLiteral("Sending log file to: ") + address);
        if (m_smtpServer.isEmpty()) {
            WriteTraceSmtp(
                QStringLiteral("Completion email could not be sent because SMTP server could not be located"), true);
            continue;
        }
        m_env.smtp->sendSimple(settings, address, address, subject, body);
    }
}

} // namespace sender
