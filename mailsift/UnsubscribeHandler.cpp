/*
 * Handles a reply whose subject contains "UNSUBSCRIBE-" followed by a six-character campaign ID
 * and a Base64 row ID. The campaign and its lists are read from master, and the row is looked for
 * in the lists database where its address also matches the reply's From. That row is marked, or,
 * with the global setting, every row with its address in each response-mark table. The campaign's
 * counts are then raised in master. Each write uses its own RunStatements::Transaction. A failed
 * database read or write gives Keep, a non-numeric campaign ID gives Failed, and every other case
 * gives Done, with the status text returned for display after the commit.
 */
#include "mailsift/UnsubscribeHandler.h"

#include "common/core/Base64.h"
#include "common/core/Misc.h"
#include "platform/db/SqlText.h"

#include <QStringList>

namespace mailsift {

namespace {

// The marker is searched for without regard to case.
const QLatin1String marker("UNSUBSCRIBE-");
constexpr qsizetype campaignDigits = 6;
// At most this many characters after the campaign ID are decoded as the row ID.
constexpr qsizetype maxRowText = 200;

// A whole number from outside: plain decimal digits only, so nothing else reaches a statement.
std::optional<qint64> wholeNumber(const QString& text)
{
    // Up to 18 digits cannot overflow qint64, since 999999999999999999 is below
    // 9223372036854775807; longer text and any non-digit are rejected.
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const QChar c : text)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
    return text.toLongLong();
}

QString unfoldedHeader(const QString& messageText, const QString& name)
{
    // The header ends at the first blank line; a message with no blank line is searched whole.
    const qsizetype headerEnd = messageText.indexOf(QLatin1String("\r\n\r\n"));
    const QString header = headerEnd < 0 ? messageText : messageText.left(headerEnd);
    const QStringList lines = header.split(QLatin1String("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(name + QLatin1Char(':'), Qt::CaseInsensitive))
            continue;
        QString value = lines.at(i).mid(name.size() + 1);
        // Folded continuation lines are appended with their leading blank or tab and without the
        // CR LF.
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
    // At least one character must follow the six campaign characters. For example,
    // "UNSUBSCRIBE-000123" at the very end gives 18 <= 12 + 6, so nullopt is returned.
    if (p < 0 || subject.size() - p <= marker.size() + campaignDigits)
        return std::nullopt;
    UnsubscribeRequest request;
    request.campaignId = subject.mid(p + marker.size(), campaignDigits);
    request.rowId = Base64_decode(subject.mid(p + marker.size() + campaignDigits, maxRowText));
    // An empty campaign ID or an empty decoded row ID means the subject is not treated as a
    // request.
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

namespace {

// The campaign a reply names: its list and whether it sends to several lists.
struct Campaign
{
    QString listName;
    bool useMultipleLists = false;
};

// The row a reply is for: the list that holds it and its address as stored.
struct Recipient
{
    QString list;
    QString address;
};

// Reads the campaign; nullopt with `result` set when the reply ends here.
std::optional<Campaign> readCampaign(MessageContext& context, qint64 campaignId, HandleResult* result)
{
    RunStatements::Use campaign = context.statements.use(
        context.master, QStringLiteral("select ListName, UseMultipleLists from tblCampaigns where CampaignID = ?"));
    campaign->bind(1, campaignId);
    // No campaign row: a read error keeps the message for the next run, while an unknown ID is
    // only logged and the message is deleted.
    if (!campaign->next()) {
        if (campaign->hasError()) {
            *result = HandleResult::keep(campaign->error());
        } else {
            context.log.logStatus(QStringLiteral("Malformed unsubscribe email detected"));
            *result = HandleResult::done();
        }
        return std::nullopt;
    }
    return Campaign{NullToEmpty(campaign->value(0)), campaign->integer(1) != 0};
}

// The lists the campaign sent to, in their order.
std::optional<QStringList>
candidateLists(MessageContext& context, qint64 campaignId, const Campaign& campaign, HandleResult* result)
{
    // A single-list campaign has only its ListName as a candidate, and nothing more is read.
    if (!campaign.useMultipleLists)
        return QStringList{campaign.listName};
    QStringList candidates;
    RunStatements::Use lists = context.statements.use(
        context.master,
        QStringLiteral("select ListName from tblMultipleLists where CampaignID = ? order by MultipleListID"));
    lists->bind(1, campaignId);
    // Lists come in MultipleListID order, which is the order findRecipient searches them.
    while (lists->next())
        candidates << NullToEmpty(lists->value(0));
    // The error check comes after stepping, because next() returning false can mean either the end
    // of the rows or a failure.
    if (lists->hasError()) {
        *result = HandleResult::keep(lists->error());
        return std::nullopt;
    }
    return candidates;
}

// The row ID is unique only within one list, and anyone can send a reply with any subject: the
// recipient is the row with this ID whose address sent the reply. False with `result` set when a
// read failed.
bool findRecipient(MessageContext& context,
                   const QStringList& candidates,
                   qint64 rowId,
                   const QString& from,
                   Recipient* recipient,
                   HandleResult* result)
{
    RunStatements& statements = context.statements;
    for (const QString& list : candidates) {
        // Empty names and tables that do not exist are skipped, so only an existing table name is
        // quoted into the SQL.
        if (list.isEmpty() || !statements.listTableExists(list))
            continue;
        RunStatements::Use row = statements.use(
            context.lists, QStringLiteral("select EmailAddress from %1 where ID = ?").arg(db::quoteIdent(list)));
        row->bind(1, rowId);
        if (!row->next()) {
            if (row->hasError()) {
                *result = HandleResult::keep(row->error());
                return false;
            }
            continue;
        }
        // The trimmed address is compared to the From address without regard to case. The stored
        // text is kept untrimmed, so a global update can match it exactly.
        const QString address = NullToEmpty(row->value(0)).trimmed();
        if (!address.isEmpty() && address.compare(from, Qt::CaseInsensitive) == 0) {
            *recipient = Recipient{list, NullToEmpty(row->value(0))};
            return true;
        }
    }
    // When no row matches, the result is true and recipient is left empty; the caller then logs
    // that the address or ID was not found.
    return true;
}

// Marks the recipient (in every list with the global setting); the rows newly marked, or nullopt
// with why. Only rows not yet marked count: a reply handled again (its delete was lost with the
// connection) or a repeated reply raises no counter a second time.
std::optional<int> markUnsubscribed(MessageContext& context, const Recipient& recipient, qint64 rowId, QString* error)
{
    RunStatements& statements = context.statements;
    const QString now = QString::fromLatin1(db::nowSql);
    int marked = 0;
    // Any early return destroys the transaction, which rolls back the writes made so far.
    RunStatements::Transaction transaction(statements, context.lists);
    if (context.settings.enableGlobalUnsubscribe) {
        const QStringList tables = statements.responseMarkTables(error);
        // error is empty on entry, as the caller passes a new string, so a non-empty error here
        // means the table list could not be read.
        if (!error->isEmpty())
            return std::nullopt;
        for (const QString& table : tables) {
            // Only rows not yet marked are changed, so changes() counts only new marks.
            const QString sql =
                QStringLiteral("update %1 set UnsubscribeDate = %2 where EmailAddress = ? and UnsubscribeDate is null")
                    .arg(db::quoteIdent(table), now);
            if (!statements.execute(context.lists, sql, {recipient.address}, error))
                return std::nullopt;
            marked += context.lists.changes();
        }
    } else {
        const QString sql =
            QStringLiteral("update %1 set UnsubscribeDate = %2 where ID = ? and UnsubscribeDate is null")
                .arg(db::quoteIdent(recipient.list), now);
        if (!statements.execute(context.lists, sql, {rowId}, error))
            return std::nullopt;
        marked += context.lists.changes();
    }
    if (!transaction.commit(error))
        return std::nullopt;
    return marked;
}

// Counting runs in its own transaction on master, after the lists marks have been committed; a
// failed update is rolled back when counting goes out of scope.
bool countUnsubscribe(MessageContext& context, qint64 campaignId, QString* error)
{
    RunStatements::Transaction counting(context.statements, context.master);
    return context.statements.execute(
               context.master,
               QStringLiteral("update tblCampaigns set UnsubscribeCount = UnsubscribeCount + 1, "
                              "UnsubscribeCountTotal = UnsubscribeCountTotal + 1 where CampaignID = ?"),
               {campaignId},
               error) &&
           counting.commit(error);
}

} // namespace

HandleResult HandleUnsubscribe(MessageContext& context, const QString& subject, const QString& messageText)
{
    const std::optional<UnsubscribeRequest> request = ParseUnsubscribeSubject(subject);
    // A subject without a valid request ends as Done, and the message is deleted with nothing
    // recorded.
    if (!request)
        return HandleResult::done();
    const std::optional<qint64> campaignId = wholeNumber(request->campaignId);
    if (!campaignId)
        return HandleResult::failed(QStringLiteral("Type mismatch"));

    HandleResult result;
    const std::optional<Campaign> campaign = readCampaign(context, *campaignId, &result);
    if (!campaign)
        return result;
    const std::optional<QStringList> candidates = candidateLists(context, *campaignId, *campaign, &result);
    if (!candidates)
        return result;

    const QString from = MessageFromAddress(messageText);
    // A row ID that is not a whole number, or an empty From, skips the search and leads to the
    // "not found" status below.
    const std::optional<qint64> rowId = wholeNumber(request->rowId);
    Recipient recipient;
    if (rowId && !from.isEmpty() && !findRecipient(context, *candidates, *rowId, from, &recipient, &result))
        return result;

    int marked = 0;
    if (!recipient.list.isEmpty()) {
        QString error;
        const std::optional<int> newlyMarked = markUnsubscribed(context, recipient, *rowId, &error);
        if (!newlyMarked)
            return HandleResult::keep(error);
        marked = *newlyMarked;
    } else if (context.settings.enableGlobalUnsubscribe) {
        context.log.logStatus(QStringLiteral("Cannot find email address for ID: ") + request->rowId);
    } else {
        context.log.logStatus(QStringLiteral("Unique ID not found in unsubscribe email"));
    }

    // The address is shown only with the global setting; otherwise the row ID text from the
    // subject is shown.
    const bool named = context.settings.enableGlobalUnsubscribe && !recipient.address.isEmpty();
    const QString shown = named ? recipient.address : request->rowId;
    // Nothing newly marked means nothing is counted: a found recipient gets the "already recorded"
    // line, and the message is deleted.
    if (marked == 0) {
        if (!recipient.list.isEmpty())
            context.log.logStatus(QStringLiteral("Unsubscribe already recorded for: ") + shown);
        return HandleResult::done();
    }
    QString error;
    if (!countUnsubscribe(context, *campaignId, &error))
        return HandleResult::keep(error);
    // The run counter and the recorded line are produced only after both commits succeeded.
    ++context.counters.unsubscribed;
    return HandleResult::done(QStringLiteral("Unsubscribe recorded for: ") + shown);
}

} // namespace mailsift
