// A send run and its set-up: settings, campaign, bodies, files and title, up to the lists.
#include "sender/SendRun.h"

#include "common/core/Configuration.h"
#include "common/core/LocaleText.h"
#include "common/core/Misc.h"
#include "common/core/RunProgress.h"
#include "common/core/TextFile.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/html/ParseProbe.h"
#include "sender/SendRunRecipients.h"
#include "sender/SenderTrace.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <cmath>
#include <sqlite3.h>

namespace sender {

namespace {

const QString crlf = QStringLiteral("\r\n");

// The run's commits do not wait for the disk: in WAL mode with NORMAL a commit is durable at the
// next checkpoint, and what a crash loses (the last marks, the counters) the resume file restores
// or is only a count. Nor does closing the file wait for a checkpoint; the next connection does it.
void commitWithoutSync(db::Connection& conn)
{
    (void)conn.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    sqlite3_db_config(conn.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
}

} // namespace

void SystemClock::sleepMs(qint64 ms)
{
    if (ms > 0)
        QThread::msleep(static_cast<unsigned long>(ms));
}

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
    if (m_listsLogReady.joinable())
        m_listsLogReady.join();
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

QString SendRun::readBodyFile(const QString& path)
{
    QString text;
    if (const std::optional<QStringList> lines = ReadTextLines(path)) {
        for (const QString& line : *lines)
            text += line + crlf;
    }
    return text;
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
    prepareListsLog();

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

// The first commit into a write-ahead log that is begun anew waits for the disk twice (the log's
// header, then its folder entry); for the lists that would be the first marks, in the middle of the
// run. A commit that changes nothing, on a connection and thread of its own, begins it meanwhile.
void SendRun::prepareListsLog()
{
    const QString path = m_env.lists->path();
    if (path.isEmpty() || m_listsLogReady.joinable())
        return;
    m_listsLogReady = std::thread([path] {
        db::Connection lists;
        if (!lists.open(path))
            return;
        commitWithoutSync(lists);
        if (!lists.exec(QStringLiteral("BEGIN IMMEDIATE")))
            return;
        db::Statement version(lists, QStringLiteral("PRAGMA user_version"));
        const qint64 value = version.next() ? version.value(0).toLongLong() : -1;
        version.reset();
        if (value < 0 || !lists.exec(QStringLiteral("PRAGMA user_version=%1").arg(value)) ||
            !lists.exec(QStringLiteral("COMMIT")))
            (void)lists.exec(QStringLiteral("ROLLBACK"));
    });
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
    const QFileInfo htmlInfo(htmlFile);
    const bool fromFile = !htmlFile.isEmpty() && htmlInfo.isFile();
    // The bound applies to the page as written; one over it is not even read.
    if (fromFile)
        m_campaign.htmlFileSize = htmlInfo.size();
    if (m_campaign.htmlFileSize <= html::ParseProbe::maxBytes)
        m_campaign.htmlBody = fromFile ? readBodyFile(htmlFile) : m_campaign.text("HTMLMessage");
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
    // A body no message can be made of ends the run before any file is made or anybody is counted.
    if (!preparePictures(&error))
        return endEarly(error);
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
    if (const std::optional<ListEnd> end = takeOwedCopies()) {
        finish();
        return RunEnd::Returned;
    }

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
    // As the resume file reads it: an empty table was made by a run that recorded nothing.
    const QFileInfo table(resumeTablePath(m_env.dataPath, m_campaignId));
    const bool resumed = table.exists() && table.size() > 0;
    if (!m_files.resume.openOrCreate(m_env.dataPath, m_campaignId, error))
        return false;
    m_files.resumeOpen = true;
    m_files.copies = std::make_unique<CopyLedger>();
    if (!m_files.copies->open(CopyLedger::path(m_env.dataPath, m_campaignId), resumed, error))
        return false;
    // Syncs then overlap the next messages' transfers, not only their build.
    m_files.endGate = m_env.smtp->setMessageEndGate([this] { return resumeWritten(); });
    m_env.smtp->setInterruptCheck([this] { return interrupted(); });
    return true;
}

// Pictures come from the campaign's own HTML, before any list value is merged in; with included
// files, from the HTML with the files in, once a run (SendRun::compose). False, with the log
// line, when no message can be made of the HTML.
bool SendRun::preparePictures(QString* logLine)
{
    if (m_campaign.htmlFileSize > html::ParseProbe::maxBytes) {
        html::Verdict tooLarge;
        tooLarge.outcome = html::Verdict::Outcome::TooLarge;
        tooLarge.bytes = m_campaign.htmlFileSize;
        *logLine = pageRefusal(tooLarge);
        return false;
    }
    m_campaign.htmlIncludes = m_campaign.htmlBody.contains(QStringLiteral("{FILE:"), Qt::CaseInsensitive);
    if (m_campaign.htmlIncludes)
        return true;
    return takePictures(m_campaign.htmlBody, m_campaign.pictures, logLine, m_campaign.htmlFileSize);
}

bool SendRun::takePictures(QString& html, QList<EmbeddedPicture>& pictures, QString* logLine, qint64 writtenSize)
{
    pictures.clear();
    // Judged with the size of its file, so the bound is the file's as written, and read here once
    // a run: the judge's reading is the one the pictures and declarations are found in.
    const html::Document document(html, writtenSize);
    if (document.refused()) {
        *logLine = pageRefusal(document.verdict());
        return false;
    }
    const QList<html::PictureReference> places = html::pictureReferences(document);
    QStringList images;
    if (QString error; !ExtractEmbeddedImages(places, images, &error)) {
        *logLine = phrase(Phrase::StoppedByError) + u' ' + error +
                   QStringLiteral(" in the HTML message: a message holds at most %1 pictures, so nothing is sent.")
                       .arg(maxEmbeddedImages);
        return false;
    }
    pictures = embeddable(images);
    // The body's own charset declarations are found once here too, not in every message.
    html = markedPage(html, places, pictures);
    m_campaign.htmlCharsetMarked = true;
    return true;
}

QString SendRun::pageRefusal(const html::Verdict& verdict) const
{
    return phrase(Phrase::StoppedByError) +
           QStringLiteral(" The HTML message %1, so nothing is sent.").arg(verdict.reason());
}

// What every message of the run shares: the merge engine, which texts have fields and the pace.
void SendRun::prepareMerge()
{
    m_merge.emplace(campaignIdText(m_campaignId), fullCampaignIdText(m_campaignId));
    m_campaign.subjectFields = m_campaign.text("Subject").contains(u'{');
    m_campaign.bodyFields = m_campaign.htmlBody.contains(u'{') || m_campaign.text("PlainTextMessage").contains(u'{');
    const qint64 perHour = std::abs(m_campaign.number("MessagesPerHour"));
    m_pacing.interval = perHour != 0 ? qint64(3600.0 / double(perHour) * 1000.0) : 0;
    m_pacing.startTick = m_env.clock->tickMs();
}

} // namespace sender
