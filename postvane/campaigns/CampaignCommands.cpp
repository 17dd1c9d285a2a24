/*
 * Carries out the campaign list's commands against the master connection and the data folder. Each
 * command checks the selection and asks through UserPrompts where it needs an answer. The commands
 * that change campaigns write the tables first and only then copy or remove the content file, so a
 * file that cannot be copied leaves a stored campaign without its body. Afterwards they ask
 * CampaignWindows to reload the grid or open a window. The free functions at the top do the
 * storage work without dialogs: they insert rows, duplicate a campaign's child rows and pick the
 * counter columns a copy sets to 0.
 */
#include "postvane/campaigns/CampaignCommands.h"

#include "common/core/DefaultTemplate.h"
#include "common/core/Misc.h"
#include "common/core/RunProgress.h"
#include "common/core/Trace.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"
#include "platform/proc/LockFile.h"
#include "postvane/campaigns/TimerPause.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace campaigns {

namespace {

// The counters a copy starts again from 0 (those of them the table has).
bool isResetCounter(const QString& column)
{
    // Matched without letter case. Only the source row's own columns are ever passed in, so a name
    // here that the table lacks is simply never asked about.
    static const QStringList fixed = {
        QStringLiteral("UnsubscribeCount"),
        QStringLiteral("SubscribeCount"),
        QStringLiteral("BounceCount"),
        QStringLiteral("MessageCount"),
        QStringLiteral("SuccessCount"),
        QStringLiteral("FailedCount"),
        QStringLiteral("UnsubscribeCountTotal"),
        QStringLiteral("SubscribeCountTotal"),
        QStringLiteral("BounceCountTotal"),
    };
    if (fixed.contains(column, Qt::CaseInsensitive))
        return true;
    // The numbered click counters run from 1 to 10, with and without Total: ClickThruCount3 and
    // clickthrucounttotal10 are reset, but ClickThruCount11 is not.
    for (int i = 1; i <= 10; ++i) {
        if (column.compare(QStringLiteral("ClickThruCount%1").arg(i), Qt::CaseInsensitive) == 0 ||
            column.compare(QStringLiteral("ClickThruCountTotal%1").arg(i), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Copies the rows of a campaign's child table to another campaign, in the order they were made.
bool copyCampaignRows(
    db::Connection& master, const QString& table, const QString& key, qint64 sourceId, qint64 copyId, QString* error)
{
    if (!master.tableExists(table))
        return true; // a database from before the table existed has nothing to copy
    // columns and selected stay aligned position by position: both skip the key column, and
    // selected holds a ? in place of CampaignID so that the copies take the new campaign's ID.
    QStringList columns;
    QStringList selected;
    for (const QString& column : master.columns(table)) {
        // The key column is left out so the insert does not repeat the keys of the source rows.
        if (column.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        columns << db::quoteIdent(column);
        selected << (column.compare(QLatin1String("CampaignID"), Qt::CaseInsensitive) == 0 ? QStringLiteral("?")
                                                                                           : db::quoteIdent(column));
    }
    // For a table with columns FilterID, CampaignID and Field this gives INSERT INTO tblFilters
    // (CampaignID,Field) SELECT ?,Field FROM tblFilters WHERE CampaignID = ? ORDER BY FilterID,
    // with the identifiers quoted. The ? in the select list comes before the one in WHERE, hence
    // the binding order copyId, then sourceId.
    return db::execute(master,
                       QStringLiteral("INSERT INTO %1 (%2) SELECT %3 FROM %1 WHERE CampaignID = ? ORDER BY %4")
                           .arg(db::quoteIdent(table),
                                columns.join(QLatin1Char(',')),
                                selected.join(QLatin1Char(',')),
                                db::quoteIdent(key)),
                       {copyId, sourceId},
                       error);
}

// Reads one campaign's name. When no row comes back, error tells a failed query from an absent ID;
// error may be null.
std::optional<QString> campaignName(db::Connection& master, qint64 id, QString* error)
{
    db::Statement query(master, QStringLiteral("SELECT CampaignName FROM tblCampaigns WHERE CampaignID = ?"));
    query.bind(1, id);
    if (!query.next()) {
        if (error)
            *error = query.hasError() ? query.error() : QStringLiteral("Campaign %1 does not exist").arg(id);
        return std::nullopt;
    }
    return query.text(0);
}

} // namespace

// With data path /data and ID 7 this gives /data/content/7.html.
QString contentFilePath(const QString& dataPath, qint64 campaignId)
{
    return QStringLiteral("%1/content/%2.html").arg(dataPath).arg(campaignId);
}

QString senderWindowTitle(qint64 campaignId)
{
    return senderTitleKey(campaignId);
}

std::optional<qint64> insertNewCampaign(db::Connection& master, const QString& name, QString* error)
{
    // An empty StartTime makes recordSource show an empty schedule, and RepeatEvery 0 keeps
    // Repeatable off.
    if (!db::execute(master,
                     QStringLiteral("INSERT INTO tblCampaigns (CampaignName, RepeatEvery, UnsubscribeCount, "
                                    "UnsubscribeCountTotal, StartTime, StartDate, IncludeFriendlyName) "
                                    "VALUES (?, 0, 0, 0, '', '', -1)"),
                     {name},
                     error))
        return std::nullopt;
    // Read on the same connection right after the insert, so it is the new row's ID.
    return master.lastInsertId();
}

std::optional<qint64> copyCampaignRow(db::Connection& master, qint64 sourceId, const QString& newName, QString* error)
{
    QStringList names;
    QVariantList values;
    // SELECT * copies whatever columns tblCampaigns has, without a fixed list.
    db::Statement source(master, QStringLiteral("SELECT * FROM tblCampaigns WHERE CampaignID = ?"));
    source.bind(1, sourceId);
    if (!source.next()) {
        if (error)
            *error = source.hasError() ? source.error() : QStringLiteral("Campaign %1 does not exist").arg(sourceId);
        return std::nullopt;
    }
    // CampaignID, UID and LastRunOn are left out of the insert altogether. The name is replaced,
    // counters become 0, and every other column keeps the source row's value.
    for (const QString& column : source.columnNames()) {
        if (column.compare(QLatin1String("CampaignID"), Qt::CaseInsensitive) == 0 ||
            column.compare(QLatin1String("UID"), Qt::CaseInsensitive) == 0 ||
            column.compare(QLatin1String("LastRunOn"), Qt::CaseInsensitive) == 0)
            continue;
        names << db::quoteIdent(column);
        if (column.compare(QLatin1String("CampaignName"), Qt::CaseInsensitive) == 0)
            values << newName;
        else if (isResetCounter(column))
            values << qint64(0);
        else
            values << source.value(column);
    }
    // The read statement is finished before the transaction and the writes begin.
    source.reset();
    QStringList marks;
    // One ? per copied column, in the same order as names and values; for example, 30 names give
    // 30 marks.
    marks.fill(QStringLiteral("?"), names.size());

    // The row, its filters and its lists go together: a copy without its filters would mail the
    // whole list.
    db::Transaction transaction(master);
    if (!db::execute(master,
                     QStringLiteral("INSERT INTO tblCampaigns (%1) VALUES (%2)")
                         .arg(names.join(QLatin1Char(',')), marks.join(QLatin1Char(','))),
                     values,
                     error))
        return std::nullopt;
    // Taken before the child rows are copied, because their inserts would change lastInsertId.
    const qint64 copyId = master.lastInsertId();
    for (const auto& [table, key] :
         {std::pair{"tblFilters", "FilterID"}, std::pair{"tblMultipleLists", "MultipleListID"}}) {
        if (!copyCampaignRows(master, QLatin1String(table), QLatin1String(key), sourceId, copyId, error))
            return std::nullopt;
    }
    // Every failure above returns before this point, so the new row and its child rows are
    // committed only together.
    if (!transaction.commit(error))
        return std::nullopt;
    return copyId;
}

CampaignCommands::CampaignCommands(CampaignContext& context, CampaignWindows& windows, UserPrompts& prompts)
    : m_context(context)
    , m_windows(windows)
    , m_prompts(prompts)
{}

// New and Copy pass 0 as except. Rename passes the campaign's own ID, so keeping its name or
// changing only its case (ABC to abc) is not a clash.
std::optional<bool> CampaignCommands::nameTaken(const QString& name, qint64 except, QString* error) const
{
    // The database compares names without letter case, as the users have always relied on.
    const QVariant count = db::scalar(m_context.master,
                                      QStringLiteral("SELECT COUNT(*) FROM tblCampaigns WHERE CampaignName = ? "
                                                     "COLLATE NOCASE AND CampaignID <> ?"),
                                      {name, except},
                                      error);
    // A null count is taken as a failed query and reported as nullopt.
    if (count.isNull())
        return std::nullopt;
    return count.toLongLong() > 0;
}

void CampaignCommands::failed(const QString& what, const QString& error)
{
    // Traced first, then shown as the step, a blank line and the reason, under the title Error.
    TraceLog(error, true);
    m_prompts.message(
        what + QStringLiteral("\r\n\r\n") + error, MessageButtons::Ok, MessageIcon::Error, QStringLiteral("Error"));
}

void CampaignCommands::noSelection(const char* text)
{
    // The empty title gives the program's own title.
    m_prompts.message(QString::fromUtf8(text), MessageButtons::Ok, MessageIcon::Error, {});
}

void CampaignCommands::newCampaign()
{
    const TimerPause pause(m_windows);
    const std::optional<QString> answer = m_prompts.input(
        QStringLiteral("Please enter the name of the new Campaign"), QStringLiteral("New Campaign"), {});
    // Cancelling and a name of blanks only both end the command. The trimmed name is the one that
    // is checked and stored.
    const QString name = answer ? TrimBlanks(*answer) : QString();
    if (name.isEmpty())
        return;

    QString error;
    const std::optional<bool> taken = nameTaken(name, 0, &error);
    if (!taken) {
        failed(QStringLiteral("The campaign name could not be checked:"), error);
        return;
    }
    if (*taken) {
        m_prompts.message(QStringLiteral("That campaign name is already being used"),
                          MessageButtons::Ok,
                          MessageIcon::Error,
                          QStringLiteral("Error"));
        return;
    }
    const std::optional<qint64> id = insertNewCampaign(m_context.master, name, &error);
    if (!id) {
        failed(QStringLiteral("The campaign could not be created:"), error);
        return;
    }
    // Set before the editor opens, because the editor reads CurrentCampaignID when it loads.
    m_windows.setCurrentCampaignId(*id);

    // A content file left by an earlier campaign of the same ID must not become this one's body.
    const QString content = contentFilePath(m_context.dataPath, *id);
    QFile::remove(content);
    // The campaign is stored by now: a template that cannot be read only leaves it without a body.
    if (const std::optional<QString> templateName = GetDefaultTemplate(m_context.master, &error)) {
        const QString templatePath = FindTemplateFile(m_context.programFolder, m_context.dataPath, *templateName);
        QFile templateFile(templatePath);
        // An empty path from FindTemplateFile skips the copy without any message.
        if (!templatePath.isEmpty() && !templateFile.copy(content))
            failed(QStringLiteral("The campaign was created without a message: the default template %1 could not be "
                                  "copied:")
                       .arg(QDir::toNativeSeparators(templatePath)),
                   templateFile.errorString());
    } else {
        failed(QStringLiteral("The campaign was created without a message: the default template could not be read:"),
               error);
    }

    // The grid is reloaded with the new row selected before the editor opens on it.
    m_windows.reloadCampaigns(CampaignWindows::Reselect::Select, *id);
    m_windows.showCampaignEditor();
}

void CampaignCommands::copyCampaign(std::optional<qint64> selected)
{
    const TimerPause pause(m_windows);
    if (!selected) {
        noSelection("You must select a campaign to copy");
        return;
    }
    // Copy shows its failures with an Error: prefix and no icon. Unlike failed, it does not trace
    // them.
    const auto fail = [this](const QString& description) {
        m_prompts.message(QStringLiteral("Error: ") + description, MessageButtons::Ok, MessageIcon::None, {});
    };

    QString error;
    QString sourceName;
    bool bodiesFromFiles = false;
    {
        // The block ends this read statement before the name prompt and the writes.
        db::Statement source(m_context.master,
                             QStringLiteral("SELECT CampaignName, UseFilesForMessageBodies FROM tblCampaigns "
                                            "WHERE CampaignID = ?"));
        source.bind(1, *selected);
        if (!source.next()) {
            fail(source.hasError() ? source.error() : QStringLiteral("Campaign %1 does not exist").arg(*selected));
            return;
        }
        sourceName = source.text(0);
        // A null UseFilesForMessageBodies counts as 0, so the content file is copied; any nonzero
        // value skips the file.
        bodiesFromFiles = NullTo<qint64>(source.value(1), 0) != 0;
    }

    const QString prompt = QStringLiteral("Copy '") + sourceName + QStringLiteral("' to:");
    QString newName;
    BusyPointer busy(m_windows, false);
    // Asks until a free name is given. A taken name shows a message and the box comes back;
    // cancelling or empty text ends the command with nothing stored. The pointer is set off while
    // the box waits and on during the check.
    for (;;) {
        busy.set(false);
        const std::optional<QString> answer = m_prompts.input(prompt, QStringLiteral("Copy Campaign"), {});
        if (!answer || answer->isEmpty())
            return;
        busy.set(true);
        const std::optional<bool> taken = nameTaken(*answer, 0, &error);
        if (!taken) {
            fail(error);
            return;
        }
        if (!*taken) {
            newName = *answer;
            break;
        }
        m_prompts.message(QStringLiteral("The new campaign name you specificed already exists"),
                          MessageButtons::Ok,
                          MessageIcon::Error,
                          QStringLiteral("Error"));
    }

    const std::optional<qint64> copyId = copyCampaignRow(m_context.master, *selected, newName, &error);
    if (!copyId) {
        fail(error);
        return;
    }
    if (!bodiesFromFiles) {
        const QString from = contentFilePath(m_context.dataPath, *selected);
        const QString to = contentFilePath(m_context.dataPath, *copyId);
        // QFile::copy does not overwrite an existing file, so a file left under the new ID is
        // removed first.
        QFile::remove(to);
        QFile file(from);
        if (!file.copy(to)) {
            // The copy stays in the table, without a body of its own.
            fail(QStringLiteral("The content file %1 could not be copied: %2").arg(from, file.errorString()));
            return;
        }
    }
    // MakeCurrent moves to the copy without marking it selected.
    m_windows.reloadCampaigns(CampaignWindows::Reselect::MakeCurrent, *copyId);
}

void CampaignCommands::deleteCampaign(std::optional<qint64> selected)
{
    const TimerPause pause(m_windows);
    if (!selected) {
        noSelection("You must select a campaign to delete");
        return;
    }
    // Only Yes goes on. No is also what Return answers.
    if (m_prompts.message(QStringLiteral("Are you sure you want to delete this Campaign?"),
                          MessageButtons::YesNoDefaultNo,
                          MessageIcon::None,
                          QStringLiteral("Delete Verification")) != MessageAnswer::Yes)
        return;

    const BusyPointer busy(m_windows);
    QString error;
    db::Transaction transaction(m_context.master);
    // The || chain stops at the first failing step, so error holds that step's reason and the
    // commit is never reached.
    if (!db::execute(
            m_context.master, QStringLiteral("DELETE FROM tblCampaigns WHERE CampaignID = ?"), {*selected}, &error) ||
        !db::execute(
            m_context.master, QStringLiteral("DELETE FROM tblFilters WHERE CampaignID = ?"), {*selected}, &error) ||
        !transaction.commit(&error)) {
        failed(QStringLiteral("The campaign could not be deleted:"), error);
        return;
    }
    // The content file is removed only once the commit has succeeded; a failed removal is not
    // reported.
    QFile::remove(contentFilePath(m_context.dataPath, *selected));
    // None, because the deleted row cannot be found again.
    m_windows.reloadCampaigns(CampaignWindows::Reselect::None, 0);
}

void CampaignCommands::renameCampaign(std::optional<qint64> selected)
{
    const TimerPause pause(m_windows);
    if (!selected) {
        noSelection("You must select a campaign to rename");
        return;
    }
    QString error;
    const std::optional<QString> current = campaignName(m_context.master, *selected, &error);
    if (!current) {
        failed(QStringLiteral("The campaign could not be read:"), error);
        return;
    }
    const QString prompt = QStringLiteral("Rename '") + *current + QStringLiteral("' to:");
    QString newName;
    for (;;) {
        // The box starts out holding the current name.
        const std::optional<QString> answer = m_prompts.input(prompt, QStringLiteral("Rename Campaign"), *current);
        if (!answer || answer->isEmpty())
            return;
        // The campaign's own ID is excluded, so an unchanged name passes and is written again.
        const std::optional<bool> taken = nameTaken(*answer, *selected, &error);
        if (!taken) {
            failed(QStringLiteral("The campaign name could not be checked:"), error);
            return;
        }
        if (!*taken) {
            newName = *answer;
            break;
        }
        m_prompts.message(QStringLiteral("The new campaign name specified already exists"),
                          MessageButtons::Ok,
                          MessageIcon::Error,
                          QStringLiteral("Error"));
    }

    const BusyPointer busy(m_windows);
    if (!db::execute(m_context.master,
                     QStringLiteral("UPDATE tblCampaigns SET CampaignName = ? WHERE CampaignID = ?"),
                     {newName, *selected},
                     &error)) {
        failed(QStringLiteral("The campaign could not be renamed:"), error);
        return;
    }
    // Select marks the renamed row again after the reload.
    m_windows.reloadCampaigns(CampaignWindows::Reselect::Select, *selected);
}

void CampaignCommands::editCampaign(std::optional<qint64> selected)
{
    const TimerPause pause(m_windows);
    if (!selected) {
        noSelection("You must select a campaign to edit");
        return;
    }
    // The current campaign is set before the running check, so it changes even when editing is
    // refused.
    m_windows.setCurrentCampaignId(*selected);
    // The campaign counts as running while a sender of it holds this title.
    if (proc::isTitleHeld(m_context.dataPath, senderWindowTitle(*selected))) {
        m_prompts.message(QStringLiteral("That campaign is running and cannot be edited"),
                          MessageButtons::Ok,
                          MessageIcon::Error,
                          QStringLiteral("Campaign Running"));
        return;
    }
    m_windows.showCampaignEditor();
}

void CampaignCommands::showReports(std::optional<qint64> selected)
{
    const TimerPause pause(m_windows);
    if (!selected) {
        noSelection("You must select a campaign to edit");
        return;
    }
    // Set first, because the reports window reads CurrentCampaignID when it loads.
    m_windows.setCurrentCampaignId(*selected);
    m_windows.showReports();
}

void CampaignCommands::scheduleCampaign(std::optional<qint64> selected)
{
    const TimerPause pause(m_windows);
    if (!selected) {
        noSelection("You must select a campaign to schedule");
        return;
    }
    m_windows.setCurrentCampaignId(*selected);
    // The dialog is modal, so the reload below runs only after it has closed, and the grid's
    // Schedule column then shows what was saved.
    m_windows.showSchedule();
    const BusyPointer busy(m_windows);
    m_windows.reloadCampaigns(CampaignWindows::Reselect::Select, *selected);
}

} // namespace campaigns
