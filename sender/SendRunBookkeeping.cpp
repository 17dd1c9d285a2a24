// What a send run records: the resume and success files, the marks in the lists, the counters,
// the summary and the completion mail.
#include "common/core/Configuration.h"
#include "common/core/LocaleText.h"
#include "common/core/ResumeTableCheck.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "sender/SendRun.h"
#include "sender/SendRunRecipients.h"
#include "sender/SenderTrace.h"

#include <QElapsedTimer>
#include <QFileInfo>

#include <sqlite3.h>
#include <thread>

namespace sender {

namespace {

// Puts the commits of the connection's file on the disk: its write-ahead log synced, which holds
// every commit that no checkpoint has synced yet.
bool syncCommits(db::Connection& conn, QString* error)
{
    sqlite3_file* log = nullptr;
    int rc = sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_JOURNAL_POINTER, &log);
    if (rc == SQLITE_OK && log && log->pMethods)
        rc = log->pMethods->xSync(log, SQLITE_SYNC_NORMAL);
    if (rc == SQLITE_OK)
        return true;
    *error = QString::fromUtf8(sqlite3_errstr(rc));
    return false;
}

// A lock is another program's passing work; anything else (a failing or full disk) is not, and
// after a failed write or sync the disk may not hold what SQLite was told it holds.
bool isBusy(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool isDiskError(int code)
{
    const int primary = code & 0xff;
    return primary == SQLITE_IOERR || primary == SQLITE_FULL;
}

// A copy's record: whether it is owed or settled, and what it takes to send it again.
const QList<dbase::Field> copyFields = {
    {"STATE", 1}, {"LIST", 254}, {"ROWID", 20}, {"TOADDR", 254}, {"CCADDR", 254}, {"CODE", 3}};
constexpr char owedState = 'O';
constexpr char settledState = 'S';

QString copyKey(const QString& listName, qint64 rowId, const QString& cc)
{
    return listName + u'\n' + QString::number(rowId) + u'\n' + cc.toLower();
}

} // namespace

QString SendRun::CopyLedger::path(const QString& dataPath, qint64 campaignId)
{
    return resumeTablePath(dataPath, campaignId).chopped(4) + QStringLiteral("-copies.dbf");
}

bool SendRun::CopyLedger::open(const QString& path, bool resumed, QString* error)
{
    close();
    m_path = path;
    m_owed.clear();
    if (!resumed || !QFileInfo::exists(path))
        return removeResumeTable(path, error);
    m_table = dbase::Table::open(path, error);
    if (!m_table)
        return false;
    // The last record of a copy tells whether it is still owed.
    QHash<QString, size_t> at;
    std::vector<std::optional<Copy>> copies;
    for (int r = 0; r < m_table->recordCount(); ++r) {
        Copy copy{QString::fromUtf8(m_table->value(r, 1)),
                  m_table->value(r, 2).toLongLong(),
                  QString::fromUtf8(m_table->value(r, 3)),
                  QString::fromUtf8(m_table->value(r, 4)),
                  m_table->value(r, 5).toInt()};
        const QString key = copyKey(copy.listName, copy.rowId, copy.cc);
        const auto known = at.constFind(key);
        if (m_table->value(r, 0) == QByteArray(1, settledState)) {
            if (known != at.cend())
                copies[*known].reset();
        } else if (known != at.cend()) {
            copies[*known] = std::move(copy);
        } else {
            at.insert(key, copies.size());
            copies.push_back(std::move(copy));
        }
    }
    for (std::optional<Copy>& copy : copies) {
        if (copy)
            m_owed.push_back(std::move(*copy));
    }
    return true;
}

bool SendRun::CopyLedger::append(char state, const Copy& copy, QString* error)
{
    // Made (and synced with its folder entry) with the first copy: most runs owe none.
    if (!m_table)
        m_table = dbase::Table::create(m_path, copyFields, {}, error);
    return m_table && m_table->append({QByteArray(1, state),
                                       copy.listName.toUtf8(),
                                       QByteArray::number(copy.rowId),
                                       copy.to.toUtf8(),
                                       copy.cc.toUtf8(),
                                       QByteArray::number(copy.code)},
                                      error);
}

bool SendRun::CopyLedger::owe(const Copy& copy, QString* error)
{
    return append(owedState, copy, error);
}

bool SendRun::CopyLedger::settle(const Copy& copy, QString* error)
{
    return append(settledState, copy, error);
}

void SendRun::CopyLedger::close()
{
    m_table.reset();
}

bool SendRun::CopyLedger::remove(QString* error)
{
    close();
    return m_path.isEmpty() || removeResumeTable(m_path, error);
}

// The addresses recorded must be in the file, and those recorded longer than the sync window ago
// on the disk, before another message can be accepted; false (and the reason in m_files.resumeError)
// when a record cannot be put there.
bool SendRun::resumeWritten()
{
    if (QString error; !m_files.resume.waitDue(&error)) {
        m_files.resumeError = error;
        return false;
    }
    return true;
}

// A record that cannot be written or synced: the run ends before another message is accepted, so
// a restart repeats none beyond the sync window.
SendRun::ListEnd SendRun::resumeFailed(const QString& error)
{
    m_files.resumeError = error;
    const QString text = QStringLiteral("The resume file cannot be written, so the run ends: ") + error;
    WriteTraceSmtp(QStringLiteral("CODEBASE: ") + text, true);
    log(text);
    m_env.view->setError(text);
    return ListEnd::Stopped;
}

void SendRun::closeResume()
{
    if (m_files.endGate) {
        m_env.smtp->setMessageEndGate({});
        m_files.endGate = false;
    }
    m_files.resume.close();
    if (m_files.copies)
        m_files.copies->close();
    m_files.resumeOpen = false;
}

// End of sending: every list done. Messages that failed for a connection reason or are refused
// for now are not in the resume file, so it stays for the run that sends them.
RunEnd SendRun::complete()
{
    m_files.success.close();
    // The resume file is the record of what was sent: it goes only once every mark it justifies is
    // in the list, else the next run marks what is left.
    const bool marked = writeMarks();
    const bool clean = marked && m_setbacks.connectionFailures == 0 && m_setbacks.leftForNextRun == 0 &&
                       m_setbacks.copiesLeftForNextRun == 0;
    // The marks are not synced as they are written; they must be on the disk before it goes. They
    // get there while the resume file's last records do, not after: nothing here uses the lists.
    QString syncError;
    bool synced = false;
    std::thread marksSync;
    if (clean)
        marksSync = std::thread([&] { synced = syncCommits(*m_env.lists, &syncError); });
    closeResume();
    if (marksSync.joinable())
        marksSync.join();
    // Marks that could not be written were logged; the next run marks from the resume file.
    if (clean) {
        QString error;
        if (!synced)
            log(QStringLiteral("The marks of the sent messages could not be put on the disk, so the resume file is "
                               "kept: ") +
                syncError);
        // The copies owed go first: alone they would be stale, the resume file alone is a record.
        else if (m_files.copies && !m_files.copies->remove(&error))
            log(QStringLiteral("The file of the CC copies owed could not be deleted, so the resume file is kept: ") +
                error);
        else if (ResumeFile::remove(m_env.dataPath, m_campaignId, &error))
            m_completed = true;
        else
            log(QStringLiteral("The resume file could not be deleted: ") + error);
    } else if (marked) {
        m_leftRecipients = true;
    }
    finish();
    return RunEnd::Returned;
}

// Counted, written to the success and resume files, and the row marked sent soon after.
std::optional<SendRun::ListEnd> SendRun::recordSent(const Recipient& recipient, const SendOutcome& outcome)
{
    ++m_counters.sent;
    m_env.view->setError(QString());
    m_files.success.writeLine(recipient.display);
    for (const QString& refused : outcome.refusedCopies)
        log(QStringLiteral("CC address refused by the server: ") + refused + QStringLiteral(" - sent to ") +
            recipient.address);
    // A copy owed is on the disk before its To address is recorded: were the To recorded first, a
    // crash between the two would lose the copy; this way the To goes again with it.
    QString resumeError;
    const bool recorded = oweCopies(recipient, outcome, &resumeError) &&
                          m_files.resume.add(recipient.uniqueId, recipient.address, &resumeError);
    queueMark(recipient);
    if (!recorded) {
        (void)writeMarks();
        return resumeFailed(resumeError);
    }
    if (!writeMarksDue())
        return ListEnd::Stopped;
    return std::nullopt;
}

// A copy refused for now goes again later, alone, in this run or the next.
bool SendRun::oweCopies(const Recipient& recipient, const SendOutcome& outcome, QString* error)
{
    for (const QString& deferred : outcome.deferredCopies) {
        const int code = deferred.mid(deferred.indexOf(QLatin1String(" (")) + 2, 3).toInt();
        if (!m_files.copies->owe(
                {recipient.listName, recipient.uniqueId.toLongLong(), recipient.address, recipient.cc, code}, error))
            return false;
        Recipient copy = recipient;
        copy.copyOnly = true;
        copy.tries = 0;
        defer(copy, code);
    }
    return true;
}

std::optional<SendRun::ListEnd> SendRun::settleCopy(const Recipient& recipient)
{
    QString error;
    if (m_files.copies->settle({recipient.listName, recipient.uniqueId.toLongLong(), recipient.address, recipient.cc},
                               &error))
        return std::nullopt;
    return resumeFailed(error);
}

std::optional<SendRun::ListEnd> SendRun::markBounced(const Recipient& recipient)
{
    QString error;
    db::Connection* failed = nullptr;
    if (!db::execute(*m_env.lists, recipient.list->markBouncedSql, {recipient.uniqueId.toLongLong()}, &error))
        failed = m_env.lists;
    else if (!db::execute(*m_env.master,
                          QStringLiteral("update tblCampaigns set BounceCount=BounceCount+1,"
                                         "BounceCountTotal=BounceCountTotal+1 WHERE CampaignID=?"),
                          {m_campaignId},
                          &error))
        failed = m_env.master;
    if (!failed) {
        ++m_counters.bounced;
        return std::nullopt;
    }
    if (isDiskError(sqlite3_extended_errcode(failed->handle())))
        return databaseFailed(error);
    return recipientFailed(error, 0, recipient.address);
}

// A disk that fails under a database: the run ends at once, its resume file kept for the next run.
SendRun::ListEnd SendRun::databaseFailed(const QString& error)
{
    const QString text =
        QStringLiteral("The database cannot be written, so the run ends (the resume file is kept): ") + error;
    WriteTraceSmtp(text, true);
    log(text);
    m_env.view->setError(text);
    return ListEnd::Stopped;
}

void SendRun::queueMark(const Recipient& recipient)
{
    if (m_marks.unmarked.empty())
        m_marks.since.start();
    m_marks.unmarked.emplace_back(recipient.list, recipient.uniqueId.toLongLong());
}

// A row the resume file holds was sent by an earlier run, which may have died before its mark was
// written: it gets its LastEmailDate now, with the next batch of marks.
bool SendRun::markSkipped(const Recipient& recipient)
{
    if (!recipient.row.value(QStringLiteral("LastEmailDate")).isNull())
        return true;
    queueMark(recipient);
    return writeMarksDue();
}

bool SendRun::Marks::commit(db::Connection& lists, QString* error, int* code)
{
    if (!lists.exec(QStringLiteral("BEGIN IMMEDIATE"), error)) {
        *code = sqlite3_errcode(lists.handle());
        return false;
    }
    for (const auto& [list, id] : unmarked) {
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
    unmarked.clear();
    return true;
}

// The rows of accepted messages get their marks. A lists database that is locked (a long import
// into another list of the file) is waited for as long as that can reasonably last; the messages
// count as sent whatever happens. A failing or full disk is not waited for: a later write that
// succeeds would not bring back what the failed one lost. False (the reason logged) when the marks
// cannot be written, and the run ends at once with its resume file, from which the next run marks.
bool SendRun::writeMarks()
{
    if (m_marks.unmarked.empty())
        return true;
    QString error;
    int code = SQLITE_OK;
    if (m_marks.commit(*m_env.lists, &error, &code))
        return true;
    QElapsedTimer waiting;
    waiting.start();
    bool stopped = false;
    while (isBusy(code) && waiting.elapsed() < markWaitMs) {
        const QString text = QStringLiteral("Waiting for the lists database to record %1 sent message(s) (%2)")
                                 .arg(m_marks.unmarked.size())
                                 .arg(error);
        m_env.view->setStatus(text);
        WriteTraceSmtp(text, true);
        m_env.view->processEvents();
        if (*m_env.stopRequested) {
            stopped = true;
            break;
        }
        if (m_marks.commit(*m_env.lists, &error, &code)) {
            m_env.view->setStatus(m_window.statusPrefix + QString::number(m_counters.rowsRead));
            return true;
        }
    }
    const QString text = QStringLiteral("%1 sent message(s) could not be marked in the list, so the run ends (the "
                                        "messages were sent; the resume file is kept): %2")
                             .arg(m_marks.unmarked.size())
                             .arg(stopped ? QStringLiteral("stopped while waiting") : error);
    m_marks.unmarked.clear();
    WriteTraceSmtp(text, true);
    log(text);
    m_env.view->setError(text);
    return false;
}

// Marks wait for one sync window, so that each window's marks take one transaction; they never
// wait while the run does.
bool SendRun::writeMarksDue(qint64 idleUntil)
{
    if (m_marks.unmarked.empty())
        return true;
    const bool idle = idleUntil > m_env.clock->tickMs();
    if (!idle && m_marks.unmarked.size() < size_t(maxUnmarked) && m_marks.since.elapsed() < markWindowMs)
        return true;
    return writeMarks();
}

void SendRun::finish()
{
    // A row's line not shown yet is out of date once the run ends.
    m_window.unshownStatus.clear();
    m_env.view->finishing();
    m_window.finishing.start();
    closeRunFiles();
    storeCounters();
    logSummary();
    m_env.view->setBusy(false);
    mailLog();
}

// The files closed and the connection ended; what is left for the next run is named.
void SendRun::closeRunFiles()
{
    (void)writeMarks();
    if (m_files.resumeOpen)
        closeResume();
    m_files.success.close();
    closeSmtp();
    // The copies are owed in their file beside the resume file, so the next run sends them.
    for (const Deferred& entry : m_setbacks.deferred) {
        if (!entry.copyTo.isEmpty())
            log(QStringLiteral("CC copy not sent yet, the run ended before it could be tried again (code %1); it is "
                               "kept for the next run: %2 - sent to %3")
                    .arg(entry.code)
                    .arg(entry.copyTo, entry.address));
        else
            leaveForNextRun(entry.display, entry.code);
    }
    m_setbacks.deferred.clear();
    const bool resumeKept = QFileInfo::exists(resumeTablePath(m_env.dataPath, m_campaignId));
    if (m_setbacks.connectionFailures > 0 && resumeKept)
        log(QStringLiteral("%1 message(s) failed for a connection reason. The resume file is kept, so the next run "
                           "sends only to those not yet sent.")
                .arg(m_setbacks.connectionFailures));
    if (m_setbacks.leftForNextRun > 0 && resumeKept)
        log(QStringLiteral("%1 recipient(s) refused for now by the server are left for the next run. The resume file "
                           "is kept, so the next run sends only to those not yet sent.")
                .arg(m_setbacks.leftForNextRun));
    if (m_setbacks.copiesLeftForNextRun > 0 && resumeKept)
        log(QStringLiteral("%1 CC copy(ies) refused for now by the server are left for the next run, which sends "
                           "them alone.")
                .arg(m_setbacks.copiesLeftForNextRun));
}

void SendRun::storeCounters()
{
    db::Connection& master = *m_env.master;
    QString error;
    if (!db::execute(master,
                     QStringLiteral("update tblCampaigns set FailedCount=?,SuccessCount=?,MessageCount=?,"
                                    "LastRunEndDateTime=%1 Where CampaignID=?")
                         .arg(db::nowSql),
                     {m_counters.failures, m_counters.sent, m_counters.rowsRead, m_campaignId},
                     &error))
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: Error updating LastRunEndDateTime - ") + error,
                       false);
    if (!core::addToConfiguration(master, QStringLiteral("TotalMessageCount"), m_counters.sent, &error))
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: ") + error, true);
}

void SendRun::logSummary()
{
    log(phrase(Phrase::RecordsRead) + u' ' + QString::number(m_counters.rowsRead));
    log(phrase(Phrase::FailedCount) + u' ' + QString::number(m_counters.failures));
    log(phrase(Phrase::EmptyAddresses) + u' ' + QString::number(m_counters.empty));
    log(QStringLiteral("Duplicate/skipped     : ") + QString::number(m_counters.skipped));
    // A copy owed by the last run went as a message of its own.
    log(phrase(Phrase::MessagesSent) + u' ' + QString::number(m_counters.sent + m_counters.copiesSent));
    log(phrase(Phrase::CompletedOn) + u' ' + GeneralDateText(m_env.clock->now()));
    if (!m_campaign.read || m_campaign.number("EnableLogFiles") == 0)
        return;
    if (!m_files.successName.isEmpty() && QFileInfo::exists(m_files.successName)) {
        log(phrase(Phrase::SuccessFile));
        log(QStringLiteral("      ") + m_files.successName);
    }
    if (!m_files.failedName.isEmpty() && QFileInfo::exists(m_files.failedName)) {
        log(phrase(Phrase::FailedFile));
        log(QStringLiteral("      ") + m_files.failedName);
    }
}

// The campaign log, mailed to each completion address.
void SendRun::mailLog()
{
    const QString completion = m_campaign.read ? m_campaign.text("CompletionStatusEmailAddress") : QString();
    if (completion.isEmpty())
        return;
    const QString body = readBodyFile(m_files.log.path());
    const QString subject = (QStringLiteral("Velmoran Project Log - ") + m_campaign.text("CampaignName")).trimmed();
    const SmtpSettings settings = smtpSettings();
    for (const QString& address : splitCompletionAddresses(completion)) {
        m_env.view->setStatus(QStringLiteral("Sending log file to: ") + address);
        if (m_settings.smtpServer.isEmpty()) {
            WriteTraceSmtp(
                QStringLiteral("Completion email could not be sent because SMTP server could not be located"), true);
            continue;
        }
        m_env.smtp->sendSimple(settings, address, address, subject, body);
    }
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

} // namespace sender
