#include "mailsift/UnsubscribeHandler.h"

#include "common/core/Base64.h"
#include "common/core/Misc.h"
#include "platform/db/SqlText.h"

#include <QStringList>

namespace mailsift {

namespace {

const QLatin1String marker("UNSUBSCRIBE-");
constexpr qsizetype campaignDigits = 6;
constexpr qsizetype maxRowText = 200;

// A whole number from outside: plain decimal digits only, so nothing else reaches a statement.
std::optional<qint64> wholeNumber(const QString& text)
{
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return text.toLongLong();
}

QString nowSql()
{
    return QString::fromLatin1(db::nowSql);
}

QString unfoldedHeader(const QString& messageText, const QString& name)
{
    const qsizetype headerEnd = messageText.indexOf(QLatin1String("\r\n\r\n"));
    const QString header = headerEnd < 0 ? messageText : messageText.left(headerEnd);
    const QStringList lines = header.split(QLatin1String("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(name + QLatin1Char(':'), Qt::CaseInsensitive))
            continue;
        QString value = lines.at(i).mid(name.size() + 1);
        while (i + 1 < lines.size() &&
               (lines.at(i + 1).startsWith(QLatin1Char(' ')) || lines.at(i + 1).startsWith(QLatin1Char('\t'))))
            value += lines.at(++i);
        return value;
    }
    return {};
}

} // namespace

std::optional<UnsubscribeRequest> ParseUnsubscribeSubject(const QString& subject)
{
    const qsizetype p = subject.indexOf(marker, 0, Qt::CaseInsensitive);
    if (p < 0 || subject.size() - p <= marker.size() + campaignDigits)
        return std::nullopt;
    UnsubscribeRequest request;
    request.campaignId = subject.mid(p + marker.size(), campaignDigits);
    request.rowId = Base64_decode(subject.mid(p + marker.size() + campaignDigits, maxRowText));
    if (request.campaignId.isEmpty() || request.rowId.isEmpty())
        return std::nullopt;
    return request;
}

QString MessageFromAddress(const QString& messageText)
{
    const QString value = unfoldedHeader(messageText, QStringLiteral("From")).trimmed();
    const qsizetype open = value.lastIndexOf(QLatin1Char('<'));
    if (open >= 0) {
        const qsizetype close = value.indexOf(QLatin1Char('>'), open);
        if (close > open)
            return value.mid(open + 1, close - open - 1).trimmed();
    }
    for (const QString& word : value.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        if (word.contains(QLatin1Char('@'))) {
            QString address = word;
            address.remove(QLatin1Char('"'));
            address.remove(QLatin1Char('('));
            address.remove(QLatin1Char(')'));
            return address;
        }
    }
    return {};
}

HandleResult HandleUnsubscribe(MessageContext& context, const QString& subject, const QString& messageText)
{
    const std::optional<UnsubscribeRequest> request = ParseUnsubscribeSubject(subject);
    if (!request)
        return HandleResult::done();
    const std::optional<qint64> campaignId = wholeNumber(request->campaignId);
    if (!campaignId)
        return HandleResult::failed(QStringLiteral("Type mismatch"));

    RunStatements& statements = context.statements;
    QString listName;
    bool useMultipleLists = false;
    {
        RunStatements::Use campaign = statements.use(
            context.master, QStringLiteral("select ListName, UseMultipleLists from tblCampaigns where CampaignID = ?"));
        campaign->bind(1, *campaignId);
        if (!campaign->next()) {
            if (campaign->hasError())
                return HandleResult::keep(campaign->error());
            context.log.logStatus(QStringLiteral("Malformed unsubscribe email detected"));
            return HandleResult::done();
        }
        listName = NullToEmpty(campaign->value(0));
        useMultipleLists = campaign->integer(1) != 0;
    }

    QStringList candidates;
    if (useMultipleLists) {
        RunStatements::Use lists =
            statements.use(context.master,
                           QStringLiteral("select ListName from tblMultipleLists where CampaignID = ? "
                                          "order by MultipleListID"));
        lists->bind(1, *campaignId);
        while (lists->next())
            candidates << NullToEmpty(lists->value(0));
        if (lists->hasError())
            return HandleResult::keep(lists->error());
    } else {
        candidates << listName;
    }

    // The row ID is unique only within one list, and anyone can send a reply with any subject: the
    // recipient is the row with this ID whose address sent the reply.
    const QString from = MessageFromAddress(messageText);
    const std::optional<qint64> rowId = wholeNumber(request->rowId);
    QString matchedList;
    QString matchedAddress;
    if (rowId && !from.isEmpty()) {
        for (const QString& list : candidates) {
            if (list.isEmpty() || !statements.listTableExists(list))
                continue;
            RunStatements::Use row = statements.use(
                context.lists, QStringLiteral("select EmailAddress from %1 where ID = ?").arg(db::quoteIdent(list)));
            row->bind(1, *rowId);
            if (!row->next()) {
                if (row->hasError())
                    return HandleResult::keep(row->error());
                continue;
            }
            const QString address = NullToEmpty(row->value(0)).trimmed();
            if (!address.isEmpty() && address.compare(from, Qt::CaseInsensitive) == 0) {
                matchedList = list;
                matchedAddress = NullToEmpty(row->value(0));
                break;
            }
        }
    }

    // Only rows not yet marked count: a reply handled again (its delete was lost with the
    // connection) or a repeated reply raises no counter a second time.
    int marked = 0;
    if (!matchedList.isEmpty()) {
        RunStatements::Transaction transaction(context.statements, context.lists);
        QString error;
        if (context.settings.enableGlobalUnsubscribe) {
            const QStringList tables = statements.responseMarkTables(&error);
            if (!error.isEmpty())
                return HandleResult::keep(error);
            for (const QString& table : tables) {
                const QString sql =
                    QStringLiteral(
                        "update %1 set UnsubscribeDate = %2 where EmailAddress = ? and UnsubscribeDate is null")
                        .arg(db::quoteIdent(table), nowSql());
                if (!statements.execute(context.lists, sql, {matchedAddress}, &error))
                    return HandleResult::keep(error);
                marked += context.lists.changes();
            }
        } else {
            const QString sql =
                QStringLiteral("update %1 set UnsubscribeDate = %2 where ID = ? and UnsubscribeDate is null")
                    .arg(db::quoteIdent(matchedList), nowSql());
            if (!statements.execute(context.lists, sql, {*rowId}, &error))
                return HandleResult::keep(error);
            marked += context.lists.changes();
        }
        if (!transaction.commit(&error))
            return HandleResult::keep(error);
    } else if (context.settings.enableGlobalUnsubscribe) {
        context.log.logStatus(QStringLiteral("Cannot find email address for ID: ") + request->rowId);
    } else {
        context.log.logStatus(QStringLiteral("Unique ID not found in unsubscribe email"));
    }

    const bool named = context.settings.enableGlobalUnsubscribe && !matchedAddress.isEmpty();
    const QString recipient = named ? matchedAddress : request->rowId;
    if (marked == 0) {
        if (!matchedList.isEmpty())
            context.log.logStatus(QStringLiteral("Unsubscribe already recorded for: ") + recipient);
        return HandleResult::done();
    }
    QString error;
    RunStatements::Transaction counting(context.statements, context.master);
    if (!statements.execute(context.master,
                            QStringLiteral("update tblCampaigns set UnsubscribeCount = UnsubscribeCount + 1, "
                                           "UnsubscribeCountTotal = UnsubscribeCountTotal + 1 where CampaignID = ?"),
                            {*campaignId},
                            &error) ||
        !counting.commit(&error))
        return HandleResult::keep(error);
    context.log.logStatus(QStringLiteral("Unsubscribe recorded for: ") + recipient);
    ++context.counters.unsubscribed;
    return HandleResult::done();
}

} // namespace mailsift
