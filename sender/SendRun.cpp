#include "sender/SendRun.h"

#include "common/core/Base64.h"
#include "common/core/Configuration.h"
#include "common/core/LocaleText.h"
#include "common/core/Misc.h"
#include "common/core/RecipientQuery.h"
#include "common/core/RunProgress.h"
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

#include <cmath>
#include <optional>
#include <sqlite3.h>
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

// The run's commits do not wait for the disk: in WAL mode with NORMAL a commit is durable at the
// next checkpoint, and what a crash loses (the last marks, the counters) the resume file restores
// or is only a count. Nor does closing the file wait for a checkpoint; the next connection does it.
void commitWithoutSync(db::Connection& conn)
{
    (void)conn.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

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
    return senderTitleKey(campaignId);
}

SendRun::~SendRun()
{
    closeResume();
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

// Asked by the mail component while it waits on the server: the window's events (the Stop
// button, SIGTERM) are handled meanwhile, so a stop ends even a stalled command.
bool SendRun::interrupted()
{
    if (!m_window.eventsHandled.isValid() || m_window.eventsHandled.elapsed() >= 100) {
        m_window.eventsHandled.start();
        m_env.view->processEvents();
    }
    if (!*m_env.stopRequested)
        return false;
    // The completion mail still goes after a stop, within the time a stop may take.
    return !m_window.finishing.isValid() || m_window.finishing.elapsed() > 1500;
}

void SendRun::closeResume()
{
    if (m_files.endGate) {
        m_env.smtp->setMessageEndGate({});
        m_files.endGate = false;
    }
    m_files.resume.close();
    m_files.resumeOpen = false;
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

QString SendRun::phrase(Phrase phrase) const
{
    return m_env.phrase ? m_env.phrase(int(phrase)) : QString();
}

QString SendRun::Campaign::text(const char* column) const
{
    return NullToEmpty(row.value(column));
}

qint64 SendRun::Campaign::number(const char* column) const
{
    return NullTo<qint64>(row.value(column), 0);
}

SmtpSettings SendRun::smtpSettings() const
{
    return smtpSettingsOf(m_settings.smtpServer,
                          m_settings.smtpSsl,
                          m_settings.smtpUser,
                          m_settings.smtpPassword,
                          m_settings.heloName,
                          m_env.debugMode);
}

void SendRun::closeSmtp()
{
    if (!m_env.smtp->closeConnection())
        log(QStringLiteral("Error: Connection to SMTP server not closed cleanly."));
}

RunEnd SendRun::ExecuteProcess(qint64 campaignId, bool /*scheduled*/, bool performMerge)
{
    const RunEnd end = execute(campaignId, performMerge);
    (void)writeMarks(); // a run that ends the program has marks left
    // The port may outlive the run; it must not call back into it.
    m_env.smtp->setInterruptCheck({});
    closeResume();
    m_setbacks.deferred.clear(); // their statements go before the connection can
    return end;
}

RunEnd SendRun::endEarly(const QString& line)
{
    log(line);
    finish();
    return RunEnd::Returned;
}

void SendRun::logMailError(const QString& description)
{
    log(phrase(Phrase::StoppedByError) + QStringLiteral(" MailUnknownError - ") + description);
}

void SendRun::logMergeError(const QString& description)
{
    log(phrase(Phrase::StoppedByError) + QStringLiteral(" MergeUnknownError - ") + description +
        QStringLiteral(" - Location: 0"));
}

RunEnd SendRun::endOnMailError(const QString& description)
{
    logMailError(description);
    finish();
    return RunEnd::Returned;
}

RunEnd SendRun::endOnMergeError(const QString& description)
{
    logMergeError(description);
    finish();
    return RunEnd::Returned;
}

// The run: settings, campaign, bodies and files, the checks, the lists, and the finish.
RunEnd SendRun::execute(qint64 campaignId, bool performMerge)
{
    m_campaignId = campaignId;
    if (!holdTitle())
        return RunEnd::ProgramEnds;
    WriteTraceSmtp(QStringLiteral("Create Maildesk"), false);
    if (const std::optional<RunEnd> end = readSettings())
        return *end;
    m_counters.failures = 0;
    m_env.view->setBusy(true);
    *m_env.stopRequested = false;
    if (campaignId == 0)
        return RunEnd::ProgramEnds;

    // The resume file, written before each next message, is the durable record; the marks and
    // counters follow it without waiting for the disk.
    commitWithoutSync(*m_env.lists);
    commitWithoutSync(*m_env.master);

    if (const std::optional<RunEnd> end = readCampaign())
        return *end;
    loadBodies();
    nameRunFiles();
    logHeading();
    if (const std::optional<RunEnd> end = checkSendable())
        return *end;
    m_env.view->showWindow();
    if (performMerge) {
        if (const std::optional<RunEnd> end = sendLists())
            return *end;
    }
    return complete();
}

// Names the window and takes the campaign's title lock; false when another run holds it.
bool SendRun::holdTitle()
{
    const QString id = campaignIdText(m_campaignId);
    m_window.statusPrefix = phrase(Phrase::SendingNumber);
    m_files.log = CampaignLog(campaignLogPath(m_env.dataPath, m_campaignId, m_env.clock->now()));
    m_env.view->setTitle(phrase(Phrase::SenderTitle) + u' ' + id);
    QString lockError;
    m_titleLock = proc::holdTitle(m_env.dataPath, titleKey(m_campaignId), &lockError);
    if (!m_titleLock) {
        // Two runs of one campaign would share its resume file and send twice.
        WriteTraceSmtp(QStringLiteral("ProcessStatus/ExecuteProcess: campaign ") + id +
                           QStringLiteral(" is being sent already - ") + lockError,
                       true);
        return false;
    }
    return true;
}

std::optional<RunEnd> SendRun::readSettings()
{
    QString error;
    const std::optional<core::Configuration> config =
        core::Configuration::read(*m_env.master, &error, QStringLiteral("No configuration row"));
    if (!config)
        return endOnMailError(error);
    m_settings.smtpServer = config->text(core::column::smtpServer);
    m_settings.smtpUser = config->text(core::column::smtpUsername);
    const QString storedPassword = config->text(core::column::smtpPassword);
    m_settings.smtpPassword = m_env.unprotect ? m_env.unprotect(storedPassword) : storedPassword;
    m_settings.smtpSsl = config->flag(core::column::enableSmtpSsl);
    m_settings.heloName = config->text(core::column::heloName);
    m_settings.connectionCycle = config->number(core::column::smtpConnectionCycle);
    const bool handling =
        config->flag(core::column::enableBouncedEmail) || config->flag(core::column::enableUnsubscribeEmail);
    m_settings.returnPath = handling ? config->text(core::column::returnPathAddress) : QString();
    if (handling && m_settings.returnPath.isEmpty())
        return endEarly(phrase(Phrase::ReturnPathMissing));
    return std::nullopt;
}

// Stamps the campaign's start and reads its row; a campaign that does not exist ends the program.
std::optional<RunEnd> SendRun::readCampaign()
{
    db::Connection& master = *m_env.master;
    QString error;
    if (!db::execute(master,
                     QStringLiteral("update tblCampaigns set LastRunOn=%1 WHERE CampaignID=?").arg(db::nowSql),
                     {m_campaignId},
                     &error))
        return endOnMailError(error);
    db::Statement row(master, QStringLiteral("select * from tblCampaigns where CampaignID=?"));
    row.bind(1, m_campaignId);
    if (!row.next()) {
        if (row.hasError())
            return endOnMailError(row.error());
        return RunEnd::ProgramEnds;
    }
    for (int c = 0; c < row.columnCount(); ++c)
        m_campaign.row.insert(row.columnName(c), row.value(c));
    m_campaign.read = true;
    return std::nullopt;
}

void SendRun::loadBodies()
{
    const bool useFiles = m_campaign.number("UseFilesForMessageBodies") != 0;
    const QString htmlFile = useFiles ? m_campaign.text("HTMLMessageFile")
                                      : m_env.dataPath + QStringLiteral("/content/") + campaignIdText(m_campaignId) +
                                            QStringLiteral(".html");
    m_campaign.htmlBody =
        !htmlFile.isEmpty() && QFileInfo(htmlFile).isFile() ? readBodyFile(htmlFile) : m_campaign.text("HTMLMessage");
    if (!useFiles) {
        m_campaign.plainBody = m_campaign.text("PlainTextMessage");
    } else {
        const QString plainFile = m_campaign.text("PlainTextMessageFile");
        m_campaign.plainBody = !plainFile.isEmpty() && QFileInfo(plainFile).isFile()
                                   ? readBodyFile(plainFile)
                                   : QStringLiteral("Plain text message");
    }
}

void SendRun::nameRunFiles()
{
    QDir().mkpath(m_env.dataPath + QStringLiteral("/logs"));
    m_files.successName = successFilePath(m_env.dataPath, m_campaignId, m_env.clock->now());
    m_files.failedName = failedFilePath(m_env.dataPath, m_campaignId, m_env.clock->now());
}

void SendRun::logHeading()
{
    log(QString(47, u'*'));
    log(phrase(Phrase::CampaignId) + QStringLiteral(" : ") + campaignIdText(m_campaignId));
    log(phrase(Phrase::CampaignName) + QStringLiteral(" : ") + m_campaign.text("CampaignName"));
    log(phrase(Phrase::StartedOn) + QStringLiteral(" : ") + GeneralDateText(m_env.clock->now()));
    log(QString());
}

// A campaign without a From address, or settings without a server, cannot send anything.
std::optional<RunEnd> SendRun::checkSendable()
{
    if (m_campaign.text("FromAddress").isEmpty())
        return endEarly(phrase(Phrase::FromAddressMissing));
    if (m_settings.smtpServer.isEmpty())
        return endEarly(QStringLiteral("An SMTP server has not been specified") + crlf);
    return std::nullopt;
}

// Opens the success and resume files, prepares the merge and sends every list; returns unless
// every list was sent.
std::optional<RunEnd> SendRun::sendLists()
{
    RunView& view = *m_env.view;
    view.processEvents();
    view.setCurrentAction(QStringLiteral("Sending Email"));
    log(phrase(Phrase::SendingEmail));
    QString error;
    if (!m_files.success.open(m_files.successName, &error))
        return endOnMergeError(error);
    view.processEvents();
    const std::optional<QStringList> lists = campaignLists(&error);
    if (!lists)
        return endOnMergeError(error);
    if (!openResume(&error))
        return endOnMergeError(error);
    m_counters.sent = 0;
    m_counters.empty = 0;
    prepareMerge();

    const ListEnd end = sendEachList(*lists);
    if (end == ListEnd::ProgramEnds)
        return RunEnd::ProgramEnds;
    if (end != ListEnd::Done) {
        finish();
        return RunEnd::Returned;
    }
    return std::nullopt;
}

// The campaign's list, or its lists when it uses several; at least one name, perhaps empty.
std::optional<QStringList> SendRun::campaignLists(QString* error)
{
    QStringList lists;
    if (m_campaign.number("UseMultipleLists") == 0) {
        lists.append(m_campaign.text("ListName"));
    } else {
        db::Statement rows(*m_env.master, QStringLiteral("select ListName from tblMultipleLists where CampaignID=?"));
        rows.bind(1, m_campaignId);
        while (rows.next()) {
            if (lists.size() == maxLists) {
                *error = QStringLiteral("Subscript out of range");
                return std::nullopt;
            }
            lists.append(rows.text(0));
        }
        if (rows.hasError()) {
            *error = rows.error();
            return std::nullopt;
        }
    }
    if (lists.isEmpty())
        lists.append(QString());
    return lists;
}

bool SendRun::openResume(QString* error)
{
    if (!m_files.resume.openOrCreate(m_env.dataPath, m_campaignId, error))
        return false;
    m_files.resumeOpen = true;
    // Syncs then overlap the next messages' transfers, not only their build.
    m_files.endGate = m_env.smtp->setMessageEndGate([this] { return resumeWritten(); });
    m_env.smtp->setInterruptCheck([this] { return interrupted(); });
    return true;
}

// What every message of the run shares: the merge engine, which texts have fields, the pictures
// and the pace.
void SendRun::prepareMerge()
{
    m_merge.emplace(campaignIdText(m_campaignId), fullCampaignIdText(m_campaignId));
    m_campaign.subjectFields = m_campaign.text("Subject").contains(u'{');
    m_campaign.bodyFields = m_campaign.htmlBody.contains(u'{') || m_campaign.text("PlainTextMessage").contains(u'{');
    // Pictures come from the campaign's own HTML, before any list value is merged in; with
    // included files, from the HTML with the files in, for each message.
    m_campaign.htmlIncludes = m_campaign.htmlBody.contains(QStringLiteral("{FILE:"), Qt::CaseInsensitive);
    if (QStringList images;
        !m_campaign.htmlIncludes && ExtractEmbeddedImages(m_campaign.htmlBody, images, &m_campaign.imageError))
        m_campaign.pictures = embeddable(images);
    const qint64 perHour = std::abs(m_campaign.number("MessagesPerHour"));
    m_pacing.interval = perHour != 0 ? qint64(3600.0 / double(perHour) * 1000.0) : 0;
    m_pacing.startTick = m_env.clock->tickMs();
}

// Done when every list was sent whole; ListStopped when a list was not (its filter or a merge
// failed); Stopped or ProgramEnds as a list or the retries ended.
SendRun::ListEnd SendRun::sendEachList(const QStringList& lists)
{
    bool allSent = true;
    for (const QString& listName : lists) {
        m_listNotSent = false;
        const ListEnd end = sendList(listName);
        if (end == ListEnd::ProgramEnds || end == ListEnd::Stopped)
            return end;
        if (m_listNotSent)
            allSent = false;
    }
    if (const ListEnd end = retryDeferred(); end != ListEnd::Done)
        return end;
    return allSent ? ListEnd::Done : ListEnd::ListStopped;
}

// End of sending: every list done. Messages that failed for a connection reason or are refused
// for now are not in the resume file, so it stays for the run that sends them.
RunEnd SendRun::complete()
{
    m_files.success.close();
    // The resume file is the record of what was sent: it goes only once every mark it justifies is
    // in the list, else the next run marks what is left.
    const bool marked = writeMarks();
    closeResume();
    if (marked && m_setbacks.connectionFailures == 0 && m_setbacks.leftForNextRun == 0) {
        // The marks are not synced as they are written; they must be on the disk before it goes.
        if (QString error; !syncCommits(*m_env.lists, &error))
            log(QStringLiteral("The marks of the sent messages could not be put on the disk, so the resume file is "
                               "kept: ") +
                error);
        else if (ResumeFile::remove(m_env.dataPath, m_campaignId, &error))
            m_completed = true;
        else
            log(QStringLiteral("The resume file could not be deleted: ") + error);
    } else {
        m_leftRecipients = true;
    }
    finish();
    return RunEnd::Returned;
}

SendRun::ListEnd SendRun::sendList(const QString& listName)
{
    db::Connection& lists = *m_env.lists;
    log(QStringLiteral("List Name : ") + listName);
    const auto startError = [&](const QString& description) {
        logMergeError(description);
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
    if (const std::optional<ListEnd> end = readColumns(recipients, listName))
        return *end;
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
        log(phrase(Phrase::NoRecipients));
        return ListEnd::Done; // only this list ends
    }
    while (true) {
        if (recipients.next >= recipients.page.size()) {
            if (recipients.exhausted)
                return ListEnd::Done;
            if (!recipients.fetch(lists, &error)) {
                if (!m_firstMessageBuilt)
                    return startError(error);
                logMailError(error);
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

// The list's columns; a list without one the merge needs ends the run.
std::optional<SendRun::ListEnd> SendRun::readColumns(Recipients& recipients, const QString& listName)
{
    db::Statement info(*m_env.lists, QStringLiteral("select name, type from pragma_table_info(?)"));
    info.bind(1, listName);
    while (info.next())
        recipients.columns.append(MergeColumn{info.text(0), columnClassOf(info.text(1))});
    if (info.hasError()) {
        logMergeError(info.error());
        return ListEnd::Stopped;
    }
    if (recipients.columns.isEmpty()) {
        logMergeError(QStringLiteral("no such table: ") + listName);
        return ListEnd::Stopped;
    }
    for (const char* needed : {"ID", "EmailAddress", "FirstName", "LastName", "CCEmailAddress"}) {
        if (recipients.columnIndex(QString::fromLatin1(needed)) < 0) {
            log(phrase(Phrase::FieldMissing));
            return ListEnd::Stopped;
        }
    }
    recipients.idColumn = recipients.columnIndex(QStringLiteral("ID"));
    return std::nullopt;
}

// A row as the run addresses it.
struct SendRun::Recipient
{
    QString listName;
    std::shared_ptr<Recipients> list;
    RecipientRow row;
    int tries = 0;
    QString address; // the bare address
    bool addressValid = false; // it passed the one address check
    QString display; // as the success file and the log name the recipient
    QString cc;
    bool ccValid = false;
    QString uniqueId;
};

// One recipient's subject and bodies, merged, and the pictures of its HTML.
struct SendRun::Message
{
    QString subject;
    QString html;
    QString plain;
    QList<EmbeddedPicture> pictures;
    QString imageError;
};

// The way of one recipient: skipped when sent already, else paced, checked, merged, built, sent
// and recorded.
SendRun::ListEnd SendRun::sendRecipient(const QString& listName,
                                        const std::shared_ptr<Recipients>& list,
                                        const QVariantList& values,
                                        int tries)
{
    if (tries == 0)
        ++m_counters.rowsRead;
    m_env.view->processEvents();
    if (*m_env.stopRequested)
        return stop();

    Recipient recipient = recipientOf(listName, list, values, tries);
    if (m_files.resume.contains(recipient.address)) {
        if (!markSkipped(recipient))
            return ListEnd::Stopped;
        if (tries > 0)
            return ListEnd::Done; // sent meanwhile from another list
        ++m_counters.skipped;
        showProgress(QStringLiteral("Skipping already sent email...#") + QString::number(m_counters.skipped));
    } else if (const std::optional<ListEnd> end = reach(recipient)) {
        return *end;
    }
    return nextRecipient(tries);
}

SendRun::Recipient SendRun::recipientOf(const QString& listName,
                                        const std::shared_ptr<Recipients>& list,
                                        const QVariantList& values,
                                        int tries) const
{
    Recipient recipient;
    recipient.listName = listName;
    recipient.list = list;
    recipient.row = RecipientRow{&list->columns, values};
    recipient.tries = tries;
    const RecipientRow& row = recipient.row;
    QString cleaned = fixstring(row.value(QStringLiteral("EmailAddress"))).trimmed();
    cleaned.replace(u',', u'.');
    // The address sent and recorded is the one the check passed; a text that fails it is named as
    // the row gives it.
    const std::optional<QString> address = ValidEmailAddress(cleaned);
    recipient.addressValid = address.has_value();
    recipient.address = address.value_or(EmailAddressOnly(cleaned));
    if (m_campaign.number("IncludeFriendlyName") == 0) {
        recipient.display = cleaned;
    } else {
        const QString first = NullToEmpty(row.value(QStringLiteral("FirstName")));
        const QString last = NullToEmpty(row.value(QStringLiteral("LastName")));
        recipient.display = (first.isEmpty() ? QString() : first + u' ') + last + u'<' + recipient.address + u'>';
    }
    QString cc = fixstring(row.value(QStringLiteral("CCEmailAddress"))).trimmed();
    cc.replace(u',', u'.');
    const std::optional<QString> validCc = ValidEmailAddress(cc);
    recipient.ccValid = validCc.has_value();
    recipient.cc = validCc.value_or(EmailAddressOnly(cc));
    recipient.uniqueId = QString::number(values.value(list->idColumn).toLongLong());
    return recipient;
}

// A recipient not sent yet, at its time: an empty address is counted, an invalid one marked
// bounced, any other gets its message (without a copy address that is not valid).
std::optional<SendRun::ListEnd> SendRun::reach(Recipient& recipient)
{
    if (recipient.tries > 0)
        ++m_pacing.retrySends;
    if (const std::optional<ListEnd> end = keepPace())
        return end;
    if (recipient.display.isEmpty()) {
        ++m_counters.empty;
        return std::nullopt;
    }
    if (!recipient.addressValid)
        return markBounced(recipient);

    if (!recipient.cc.isEmpty() && !recipient.ccValid) {
        // A bad copy address must not cost the recipient the message.
        WriteTraceSmtp(QStringLiteral("CC address left out, it is not valid: ") + recipient.cc +
                           QStringLiteral(" (to ") + recipient.address + u')',
                       true);
        recipient.cc.clear();
    }
    Message message;
    if (const std::optional<ListEnd> end = compose(recipient, message))
        return end;
    m_firstMessageBuilt = true;
    if (!message.imageError.isEmpty())
        return recipientFailed(message.imageError, 9, recipient.address); // no message can be built from this body
    return deliver(recipient, build(recipient, message));
}

// Waits until the next message is due at the campaign's rate.
std::optional<SendRun::ListEnd> SendRun::keepPace()
{
    if (m_pacing.interval <= 0)
        return std::nullopt;
    const qint64 due =
        m_pacing.startTick + m_pacing.interval * (m_counters.rowsRead - m_counters.skipped + m_pacing.retrySends);
    if (!writeMarksDue(due))
        return ListEnd::Stopped;
    if (!waitUntil(due))
        return stop();
    return std::nullopt;
}

std::optional<SendRun::ListEnd> SendRun::markBounced(const Recipient& recipient)
{
    QString error;
    if (!db::execute(*m_env.lists, recipient.list->markBouncedSql, {recipient.uniqueId.toLongLong()}, &error) ||
        !db::execute(*m_env.master,
                     QStringLiteral("update tblCampaigns set BounceCount=BounceCount+1,"
                                    "BounceCountTotal=BounceCountTotal+1 WHERE CampaignID=?"),
                     {m_campaignId},
                     &error))
        return recipientFailed(error, 0, recipient.address);
    return std::nullopt;
}

// The subject and bodies with the recipient's values merged in.
std::optional<SendRun::ListEnd> SendRun::compose(const Recipient& recipient, Message& message)
{
    message.subject = m_campaign.text("Subject");
    message.html = m_campaign.htmlBody;
    message.plain = m_campaign.plainBody;
    const QString encodedId = Base64_encode(recipient.uniqueId, QStringLiteral("A"));
    const QString returnPath = m_settings.returnPath.isEmpty() ? m_campaign.text("FromAddress") : m_settings.returnPath;
    // Pictures are taken once the included files are in, before any list value is.
    message.pictures = m_campaign.pictures;
    message.imageError = m_campaign.imageError;
    if (m_campaign.htmlIncludes && m_campaign.bodyFields) {
        if (const std::optional<ListEnd> end = mergeEnd(m_merge->ExpandIncludes(message.html), recipient.listName))
            return end;
        message.imageError.clear();
        if (QStringList images; ExtractEmbeddedImages(message.html, images, &message.imageError))
            message.pictures = embeddable(images);
        else
            message.pictures.clear();
    }
    for (const auto& [fields, text, plainText] : {std::tuple{m_campaign.subjectFields, &message.subject, true},
                                                  std::tuple{m_campaign.bodyFields, &message.html, false},
                                                  std::tuple{m_campaign.bodyFields, &message.plain, true}}) {
        if (!fields)
            continue;
        const MergeResult merged =
            text == &message.html && m_campaign.htmlIncludes
                ? m_merge->MergeValues(recipient.row, *text, encodedId, recipient.uniqueId, plainText, returnPath)
                : m_merge->MergeText(recipient.row, *text, encodedId, recipient.uniqueId, plainText, returnPath);
        if (const std::optional<ListEnd> end = mergeEnd(merged, recipient.listName))
            return end;
    }
    return std::nullopt;
}

// A merge that did not succeed ends the program (a {FILE:} that names no file) or sends nothing
// more from this list.
std::optional<SendRun::ListEnd> SendRun::mergeEnd(const MergeResult& result, const QString& listName)
{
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
}

// The message step: addresses, headers, pictures, bodies and attachment.
OutgoingMail SendRun::build(const Recipient& recipient, const Message& message)
{
    WriteTraceSmtp(QStringLiteral("Create maildesk object"), false);
    WriteTraceSmtp(QStringLiteral("Create email object"), false);
    showProgress(m_window.statusPrefix + QString::number(m_counters.rowsRead));
    MessageInput input;
    input.address = recipient.address;
    input.cc = recipient.cc;
    input.replyTo = m_campaign.text("ReplyToAddress");
    input.from = m_campaign.text("FromAddress");
    input.returnPath = m_settings.returnPath.isEmpty() ? input.from : m_settings.returnPath;
    input.subject = message.subject;
    input.htmlBody = message.html;
    input.plainBody = message.plain;
    input.attachment = m_campaign.text("AttachmentFileName").trimmed();
    input.fromName = m_campaign.text("FromName");
    input.charset = m_campaign.text("CharacterSet");
    input.plainTextOnly = m_campaign.number("PlainTextOnly") != 0;
    WriteTraceSmtp(QStringLiteral("Xtract embedded images"), false);
    return buildMessage(input, message.pictures);
}

QList<EmbeddedPicture> SendRun::embeddable(const QStringList& images)
{
    QStringList leftOut;
    QList<EmbeddedPicture> pictures = embeddablePictures(images, m_env.dataPath, &leftOut);
    for (const QString& reason : std::as_const(leftOut)) {
        if (m_picturesLeftOut.contains(reason))
            continue;
        m_picturesLeftOut.insert(reason);
        WriteTraceSmtp(QStringLiteral("Embeded error: ") + reason, true);
        log(QStringLiteral("Embedded picture error: ") + reason);
    }
    return pictures;
}

// Sends the message once its resume record has room, then records what the server said.
std::optional<SendRun::ListEnd> SendRun::deliver(const Recipient& recipient, const OutgoingMail& mail)
{
    // Room for this message's record first: a full disk ends the run before the message.
    QString error;
    if (!m_files.resume.reserve(&error))
        return resumeFailed(error);
    if (!m_files.endGate && !resumeWritten())
        return resumeFailed(m_files.resumeError);
    // A server that refused the last connection for now gets its pause before the next one.
    if (m_setbacks.reconnectTick > m_env.clock->tickMs()) {
        showLastProgress();
        m_env.view->setStatus(phrase(Phrase::Waiting) + QStringLiteral(" - ") + recipient.display);
        if (!writeMarksDue(m_setbacks.reconnectTick))
            return ListEnd::Stopped;
        if (!waitUntil(m_setbacks.reconnectTick))
            return stop();
    }
    const SendOutcome outcome = m_env.smtp->send(smtpSettings(), mail);
    if (m_env.debugMode)
        WriteTraceSmtp(QStringLiteral("SMTP last error: ") + m_env.smtp->lastErrorText(), true);
    if (outcome.status != SendStatus::Accepted) {
        if (const std::optional<ListEnd> end = abandoned(recipient, outcome))
            return end;
    }
    const bool refusedForNow =
        outcome.status == SendStatus::Deferred && (outcome.code == 421 || outcome.connectionRefusedForNow);
    if (outcome.status != SendStatus::Unreachable) {
        m_setbacks.unreachableInRow = 0;
        if (!refusedForNow)
            m_setbacks.refusalsInRow = 0;
    }
    if (refusedForNow) {
        const qint64 now = m_env.clock->tickMs();
        if (m_setbacks.refusalsInRow++ == 0)
            m_setbacks.firstRefusalTick = now;
        const qint64 pause = std::min(retryPauseMs << std::min(m_setbacks.refusalsInRow - 1, 16), maxRefusalSpanMs);
        m_setbacks.reconnectTick = now + pause;
        log(QStringLiteral("Refused for now (%1) by the server; the next connection waits %2 s.")
                .arg(outcome.reply.isEmpty() ? QString::number(outcome.code) : outcome.reply)
                .arg(pause / 1000));
    }
    if (const std::optional<ListEnd> end = record(recipient, outcome))
        return end;
    if (refusedForNow && m_env.clock->tickMs() - m_setbacks.firstRefusalTick >= maxRefusalSpanMs) {
        log(QStringLiteral("The SMTP server refused connections for now for %1 minutes in a row; the run ends.")
                .arg((m_env.clock->tickMs() - m_setbacks.firstRefusalTick) / 60000));
        return ListEnd::Stopped;
    }
    if (outcome.status == SendStatus::Unreachable && ++m_setbacks.unreachableInRow >= maxUnreachableInRow) {
        log(QStringLiteral("The SMTP server could not be reached for %1 messages in a row; the run ends.")
                .arg(maxUnreachableInRow));
        return ListEnd::Stopped;
    }
    return std::nullopt;
}

// A message the run gave up on itself (a resume record that failed, a stop): nothing to count
// against the recipient.
std::optional<SendRun::ListEnd> SendRun::abandoned(const Recipient& recipient, const SendOutcome& outcome)
{
    if (!m_files.resumeError.isEmpty()) {
        m_env.smtp->closeConnection();
        return resumeFailed(m_files.resumeError);
    }
    if (*m_env.stopRequested) {
        m_env.smtp->closeConnection();
        // Not recorded as sent: a message lost would be worse than one sent twice.
        if (outcome.mayHaveArrived)
            log(QStringLiteral("Stopped while the server was confirming the message to ") + recipient.address +
                QStringLiteral("; it may have arrived and may be sent again by the next run."));
        return stop();
    }
    return std::nullopt;
}

std::optional<SendRun::ListEnd> SendRun::record(const Recipient& recipient, const SendOutcome& outcome)
{
    switch (outcome.status) {
    case SendStatus::Accepted:
        return recordSent(recipient, outcome);
    case SendStatus::Rejected:
        // Without a reply code the reason says why (an address that needs SMTPUTF8, for example).
        log(QStringLiteral("Error sending: ") + recipient.display + QStringLiteral(" code: ") +
            QString::number(outcome.code) +
            (outcome.code == 0 && !outcome.errorText.isEmpty() ? QStringLiteral(" - ") + outcome.errorText
                                                               : QString()));
        closeSmtp();
        ++m_counters.failures;
        return std::nullopt;
    case SendStatus::Unreachable:
        // A server that cannot be reached fails the message; its address stays out of the resume
        // file, which the run then keeps, so a later run sends it.
        m_env.view->setError(phrase(Phrase::ConnectTimedOut) + u' ' + recipient.display);
        m_env.smtp->closeConnection(); // nothing was open to close cleanly
        if (outcome.mayHaveArrived)
            log(QStringLiteral("The connection was lost after the whole message to ") + recipient.address +
                QStringLiteral(" went to the server; it may have arrived and may be sent again by the next run."));
        ++m_setbacks.connectionFailures;
        return recipientFailed(outcome.errorText, 10060, recipient.address);
    case SendStatus::Deferred:
        // Not a failure: tried again after the others, or left unsent for the next run.
        closeSmtp();
        defer(recipient, outcome.code);
        return std::nullopt;
    }
    return std::nullopt;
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
    QString resumeError;
    const bool recorded = m_files.resume.add(recipient.uniqueId, recipient.address, &resumeError);
    queueMark(recipient);
    if (!recorded) {
        (void)writeMarks();
        return resumeFailed(resumeError);
    }
    if (!writeMarksDue())
        return ListEnd::Stopped;
    return std::nullopt;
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

void SendRun::defer(const Recipient& recipient, int code)
{
    const int tries = recipient.tries + 1;
    if (tries >= maxTries) {
        leaveForNextRun(recipient.display, code);
        return;
    }
    log(QStringLiteral("Refused for now by the server, code %1; tried again later in this run: %2")
            .arg(code)
            .arg(recipient.display));
    m_setbacks.deferred.push_back({recipient.list,
                                   recipient.listName,
                                   recipient.row.values,
                                   recipient.address,
                                   recipient.display,
                                   tries,
                                   code,
                                   m_env.clock->tickMs()});
}

std::optional<SendRun::ListEnd> SendRun::recipientFailed(const QString& description, int number, const QString& address)
{
    if (!m_firstMessageBuilt) {
        logMergeError(description);
        return ListEnd::Stopped;
    }
    ++m_counters.failures;
    if (m_counters.failures >= failureLimit)
        return ListEnd::Stopped;
    log(phrase(Phrase::SendError) + QStringLiteral(" (") + description + u'-' + QString::number(number) +
        QStringLiteral("-0): ") + address);
    return std::nullopt;
}

// After a recipient: a new connection every so many rows, and a stop asked for meanwhile.
SendRun::ListEnd SendRun::nextRecipient(int tries)
{
    if (tries == 0 && m_settings.connectionCycle > 0 && m_counters.rowsRead % m_settings.connectionCycle == 0)
        closeSmtp();
    if (*m_env.stopRequested)
        return stop();
    return ListEnd::Done;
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
    for (const auto& [list, id] : m_marks.unmarked) {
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
    m_marks.unmarked.clear();
    return true;
}

// The rows of accepted messages get their marks. A lists database that is locked (a long import
// into another list of the file) or full is waited for as long as that can reasonably last; the
// messages count as sent whatever happens. False (the reason logged) when the marks cannot be
// written at all, and the run ends with its resume file.
bool SendRun::writeMarks()
{
    if (m_marks.unmarked.empty())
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
                                 .arg(m_marks.unmarked.size())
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
            m_env.view->setStatus(m_window.statusPrefix + QString::number(m_counters.rowsRead));
            return true;
        }
    }
    const QString text = QStringLiteral("%1 sent message(s) could not be marked in the list, so the run ends (the "
                                        "messages were sent): %2")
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

// The window's status line shows the latest count a few times a second, not for every message:
// painting it cost more than sending one.
void SendRun::showProgress(const QString& text)
{
    m_window.unshownStatus = text;
    if (m_window.statusShown.isValid() && m_window.statusShown.elapsed() < progressIntervalMs)
        return;
    m_window.statusShown.start();
    m_env.view->setStatus(m_window.unshownStatus);
    m_window.unshownStatus.clear();
}

void SendRun::showLastProgress()
{
    if (!m_window.unshownStatus.isEmpty())
        m_env.view->setStatus(m_window.unshownStatus);
    m_window.unshownStatus.clear();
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
    log(phrase(Phrase::StoppedByUser) + u' ' + QString::number(m_counters.sent));
    log(phrase(Phrase::CanResume));
    return ListEnd::Stopped;
}

void SendRun::leaveForNextRun(const QString& display, int code)
{
    ++m_setbacks.leftForNextRun;
    log(QStringLiteral("Refused for now by the server, code %1; left for the next run: %2").arg(code).arg(display));
}

// The rows the server refused for now, tried again after all the others, each a pause after its
// last refusal.
SendRun::ListEnd SendRun::retryDeferred()
{
    while (!m_setbacks.deferred.empty()) {
        const Deferred entry = m_setbacks.deferred.front();
        m_setbacks.deferred.pop_front();
        showLastProgress();
        m_env.view->setStatus(phrase(Phrase::Waiting) + QStringLiteral(" - ") + entry.display);
        if (!writeMarksDue(entry.refusedAt + retryPauseMs))
            return ListEnd::Stopped;
        if (!waitUntil(entry.refusedAt + retryPauseMs)) {
            m_setbacks.deferred.push_front(entry);
            return stop();
        }
        const ListEnd end = sendRecipient(entry.listName, entry.list, entry.values, entry.tries);
        if (end == ListEnd::ListStopped) {
            leaveForNextRun(entry.display, entry.code); // its merge failed this time
            continue;
        }
        if (end != ListEnd::Done) {
            // Neither sent nor refused again: still due, and named at the finish.
            const bool again = !m_setbacks.deferred.empty() && m_setbacks.deferred.back().address == entry.address;
            if (!again && !m_files.resume.contains(entry.address))
                m_setbacks.deferred.push_front(entry);
            return end;
        }
    }
    return ListEnd::Done;
}

void SendRun::finish()
{
    m_env.view->finishing();
    m_window.finishing.start();
    showLastProgress();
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
    for (const Deferred& entry : m_setbacks.deferred)
        leaveForNextRun(entry.display, entry.code);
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
    log(phrase(Phrase::MessagesSent) + u' ' + QString::number(m_counters.sent));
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

} // namespace sender
