// The lists of a send run, each row in turn, and the rows refused for now tried again after them.
#include "common/core/LocaleText.h"
#include "common/core/Misc.h"
#include "common/core/RecipientQuery.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "sender/Misc.h"
#include "sender/SendRun.h"
#include "sender/SendRunRecipients.h"

namespace sender {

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
    QString error;
    bool gone = false;
    if (listColumns(recipients, listName, &error, &gone))
        return std::nullopt;
    if (recipients.columns.isEmpty())
        logMergeError(error);
    else
        log(phrase(Phrase::FieldMissing));
    return ListEnd::Stopped;
}

bool SendRun::listColumns(Recipients& recipients, const QString& listName, QString* error, bool* gone)
{
    recipients.columns.clear();
    db::Statement info(*m_env.lists, QStringLiteral("select name, type from pragma_table_info(?)"));
    info.bind(1, listName);
    while (info.next())
        recipients.columns.append(MergeColumn{info.text(0), columnClassOf(info.text(1))});
    if (info.hasError()) {
        recipients.columns.clear();
        *error = info.error();
        return false;
    }
    if (recipients.columns.isEmpty()) {
        *gone = true;
        *error = QStringLiteral("no such table: ") + listName;
        return false;
    }
    for (const char* needed : {"ID", "EmailAddress", "FirstName", "LastName", "CCEmailAddress"}) {
        if (recipients.columnIndex(QString::fromLatin1(needed)) < 0) {
            *error = QStringLiteral("the list %1 has no column %2").arg(listName, QLatin1String(needed));
            return false;
        }
    }
    recipients.idColumn = recipients.columnIndex(QStringLiteral("ID"));
    return true;
}

// The copies the last run owes go after the lists, each alone: their To addresses have the message.
// A copy whose To address the resume file does not hold was written down just before a crash that
// kept the To from being recorded: the To goes again with its copy, so that copy is settled. So is
// one whose row is gone; one that cannot be read now stays owed, for the next run.
std::optional<SendRun::ListEnd> SendRun::takeOwedCopies()
{
    QHash<QString, std::shared_ptr<Recipients>> lists;
    QHash<QString, QString> problems; // why a list's rows cannot be read now; empty: the list is gone
    // The copy's row, read afresh: empty when it is gone, nullopt (with the reason) when it cannot
    // be read now.
    const auto rowOf = [&](const CopyLedger::Copy& copy, QString* error) -> std::optional<QVariantList> {
        std::shared_ptr<Recipients>& list = lists[copy.listName];
        if (!list) {
            list = std::make_shared<Recipients>();
            bool gone = false;
            if (!listColumns(*list, copy.listName, error, &gone))
                problems.insert(copy.listName, gone ? QString() : *error);
        }
        if (const auto problem = problems.constFind(copy.listName); problem != problems.cend()) {
            *error = *problem;
            return problem->isEmpty() ? std::optional(QVariantList()) : std::nullopt;
        }
        db::Statement row(*m_env.lists,
                          QStringLiteral("select * from %1 where ID=?").arg(db::quoteIdent(copy.listName)));
        row.bind(1, copy.rowId);
        QVariantList values;
        if (row.next()) {
            for (int c = 0; c < row.columnCount(); ++c)
                values.append(row.value(c));
        } else if (row.hasError()) {
            *error = row.error();
            return std::nullopt;
        }
        return values;
    };
    qint64 queued = 0;
    for (const CopyLedger::Copy& copy : m_files.copies->owed()) {
        const QString sentTo = copy.cc + QStringLiteral(" - sent to ") + copy.to;
        QString error;
        if (!m_files.resume.contains(copy.to)) {
            if (!m_files.copies->settle(copy, &error))
                return resumeFailed(error);
            continue;
        }
        const std::optional<QVariantList> values = rowOf(copy, &error);
        if (!values) {
            ++m_setbacks.copiesLeftForNextRun;
            log(QStringLiteral("CC copy not sent, its row cannot be read (%1); it is kept for the next run: %2")
                    .arg(error, sentTo));
            continue;
        }
        if (values->isEmpty()) {
            log(QStringLiteral("CC copy not sent, its row is no longer in the list %1: %2").arg(copy.listName, sentTo));
            if (!m_files.copies->settle(copy, &error))
                return resumeFailed(error);
            continue;
        }
        const std::shared_ptr<Recipients>& list = lists.value(copy.listName);
        // Tried at once after the lists: the last run's refusal is a while ago.
        m_setbacks.deferred.push_back({list,
                                       copy.listName,
                                       *values,
                                       copy.to,
                                       recipientOf(copy.listName, list, *values, 1).display,
                                       1,
                                       copy.code,
                                       m_env.clock->tickMs() - retryPauseMs,
                                       copy.cc});
        ++queued;
    }
    if (queued > 0)
        log(QStringLiteral("%1 CC copy(ies) refused for now by the last run go after the lists.").arg(queued));
    return std::nullopt;
}

// The way of one recipient: skipped when sent already, else paced, checked, merged, built, sent
// and recorded.
SendRun::ListEnd SendRun::sendRecipient(const QString& listName,
                                        const std::shared_ptr<Recipients>& list,
                                        const QVariantList& values,
                                        int tries,
                                        const QString& copyTo)
{
    if (tries == 0)
        ++m_counters.rowsRead;
    m_env.view->processEvents();
    if (*m_env.stopRequested)
        return stop();

    Recipient recipient = recipientOf(listName, list, values, tries);
    if (!copyTo.isEmpty()) {
        recipient.copyOnly = true;
        recipient.cc = copyTo; // the address refused, whatever the row says now
        recipient.ccValid = true;
    }
    if (!recipient.copyOnly && m_files.resume.contains(recipient.address)) {
        if (!markSkipped(recipient))
            return ListEnd::Stopped;
        if (tries > 0) {
            ++m_counters.sentMeanwhile; // from another list
            return ListEnd::Done;
        }
        ++m_counters.skipped;
        showProgress(QStringLiteral("Skipping already sent email...#") + QString::number(m_counters.skipped),
                     RowLine::SentAlready);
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

// After a recipient: a new connection every so many rows, and a stop asked for meanwhile.
SendRun::ListEnd SendRun::nextRecipient(int tries)
{
    if (tries == 0 && m_settings.connectionCycle > 0 && m_counters.rowsRead % m_settings.connectionCycle == 0)
        closeSmtp();
    if (*m_env.stopRequested)
        return stop();
    return ListEnd::Done;
}

// A stop request: the log says how many were sent before it.
SendRun::ListEnd SendRun::stop()
{
    log(phrase(Phrase::StoppedByUser) + u' ' + QString::number(m_counters.sent + m_counters.copiesSent));
    log(phrase(Phrase::CanResume));
    return ListEnd::Stopped;
}

void SendRun::defer(const Recipient& recipient, int code)
{
    const int tries = recipient.tries + 1;
    const QString copy = recipient.cc + QStringLiteral(" - sent to ") + recipient.address;
    if (tries >= maxTries) {
        // A copy stays owed in its file beside the resume file, which is kept for it.
        if (recipient.copyOnly) {
            ++m_setbacks.copiesLeftForNextRun;
            log(QStringLiteral("CC address refused for now by the server, code %1; left for the next run: %2")
                    .arg(code)
                    .arg(copy));
        } else {
            leaveForNextRun(recipient.display, code);
        }
        return;
    }
    if (recipient.copyOnly)
        log(QStringLiteral("CC address refused for now by the server, code %1; tried again later in this run: %2")
                .arg(code)
                .arg(copy));
    else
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
                                   m_env.clock->tickMs(),
                                   recipient.copyOnly ? recipient.cc : QString()});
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
        const qint64 due = entry.refusedAt + retryPauseMs;
        m_env.view->setCurrentAction(phrase(Phrase::Waiting));
        m_env.view->setStatus(
            QStringLiteral("Trying %1 again at %2 (refused for now)")
                .arg(entry.display, LongTimeText(m_env.clock->now().addMSecs(due - m_env.clock->tickMs()).time())));
        if (!writeMarksDue(due))
            return ListEnd::Stopped;
        if (!waitUntil(due)) {
            m_setbacks.deferred.push_front(entry);
            return stop();
        }
        m_env.view->setCurrentAction(QStringLiteral("Sending Email"));
        const ListEnd end = sendRecipient(entry.listName, entry.list, entry.values, entry.tries, entry.copyTo);
        if (end == ListEnd::ListStopped) {
            // Its merge failed this time; a copy stays owed in its file.
            if (!entry.copyTo.isEmpty()) {
                ++m_setbacks.copiesLeftForNextRun;
                log(QStringLiteral("CC copy not sent, its message could not be made; it is kept for the next run: %1 - "
                                   "sent to %2")
                        .arg(entry.copyTo, entry.address));
            } else {
                leaveForNextRun(entry.display, entry.code);
            }
            continue;
        }
        if (end != ListEnd::Done) {
            // Neither sent nor refused again: still due, and named at the finish.
            const bool again = !m_setbacks.deferred.empty() && m_setbacks.deferred.back().address == entry.address;
            if (!again && (!entry.copyTo.isEmpty() || !m_files.resume.contains(entry.address)))
                m_setbacks.deferred.push_front(entry);
            return end;
        }
    }
    return ListEnd::Done;
}

} // namespace sender
