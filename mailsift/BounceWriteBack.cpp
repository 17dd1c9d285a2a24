#include "mailsift/BounceWriteBack.h"

#include "common/core/Misc.h"
#include "platform/db/SqlText.h"

namespace mailsift {

namespace {
// The longest address the one address check passes; bounds what the trace repeats of a refused one.
constexpr qsizetype maxAddressLength = 254;
const QString globalBounces = QStringLiteral("Global Bounces");

// True when the address, where it last stands in the text, runs on to the text's end: the text
// was cut there, so the address may be cut as well.
bool runsToTheEnd(const QString& text, const QString& address)
{
    const qsizetype at = text.lastIndexOf(address, -1, Qt::CaseInsensitive);
    if (at < 0)
        return false;
    for (qsizetype i = at + address.size(); i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isSpace() || QStringView(u">)\"';,").contains(c))
            return false;
    }
    return true;
}

void warnUnprocessed(MessageContext& context)
{
    context.log.logStatus(QStringLiteral("Warning: Email read but cannot find corresponding record in database"));
    context.log.trace(QStringLiteral("Mailsift: Warning: Email read but cannot find original email address"));
    ++context.counters.unprocessed;
}
} // namespace

bool IsRecordableBounceAddress(const QString& address, const QStringList& ownAddresses)
{
    // The one check every program shares: what the sender may mail, the reader may record.
    if (!IsEmailAddressValid(address))
        return false;
    return !ownAddresses.contains(address.trimmed(), Qt::CaseInsensitive);
}

HandleResult HandleBounce(MessageContext& context, const BounceAnalyzer& analyzer, QString messageText)
{
    const RunLog& log = context.log;
    log.trace(QStringLiteral("Bounce detected"));
    const bool cut = messageText.size() > analysedLength;
    messageText.truncate(analysedLength);
    log.trace(QStringLiteral("Bounce check begin"));
    const BounceFinding finding = analyzer.analyze(messageText);
    log.trace(QStringLiteral("Bounce check end"));

    if (finding.notBounce) {
        log.logStatus(QStringLiteral("Not a bounce: a notice of mail that arrived"));
        return HandleResult::done();
    }
    if (finding.address.isEmpty()) {
        warnUnprocessed(context);
        return HandleResult::done();
    }
    // What a bounce names comes from outside: never mark a malformed address, one of our own, or
    // one that the cut of the text may have shortened.
    if (!IsRecordableBounceAddress(finding.address, context.settings.ownAddresses) ||
        (cut && runsToTheEnd(messageText, finding.address))) {
        log.trace(QStringLiteral("Mailsift: Bounce address not recorded: ") + finding.address.left(maxAddressLength));
        warnUnprocessed(context);
        return HandleResult::done();
    }

    bool hardBounceMarked = false;
    if (finding.statusCode.startsWith(QLatin1Char('5'))) {
        RunStatements& statements = context.statements;
        QString error;
        const QStringList tables = statements.responseMarkTables(&error);
        if (!error.isEmpty())
            return HandleResult::keep(error);
        // One transaction: a failure leaves no half-marked address behind, and the message stays.
        RunStatements::Transaction transaction(context.statements, context.lists);
        for (const QString& table : tables) {
            log.trace(QStringLiteral("Mark bounce in DB"));
            const QString sql = QStringLiteral("update %1 set BounceDate = %2 where EmailAddress = ?")
                                    .arg(db::quoteIdent(table), QString::fromLatin1(db::nowSql));
            if (log.debugMode())
                log.trace(QStringLiteral("Hard bounce SQL: ") + sql + QStringLiteral(" [") + finding.address +
                          QLatin1Char(']'));
            if (!statements.execute(context.lists, sql, {finding.address}, &error))
                return HandleResult::keep(error);
            hardBounceMarked = true;
        }
        log.trace(QStringLiteral("Add bounce email to global list"));
        bool listed = false;
        {
            RunStatements::Use known =
                statements.use(context.lists,
                               QStringLiteral("select EmailAddress from %1 where EmailAddress = ?")
                                   .arg(db::quoteIdent(globalBounces)));
            known->bind(1, finding.address);
            listed = known->next();
            if (known->hasError())
                return HandleResult::keep(known->error());
        }
        if (!listed && !statements.execute(context.lists,
                                           QStringLiteral("insert into %1 (BounceDate, EmailAddress) values (%2, ?)")
                                               .arg(db::quoteIdent(globalBounces), QString::fromLatin1(db::nowSql)),
                                           {finding.address},
                                           &error))
            return HandleResult::keep(error);
        if (!transaction.commit(&error))
            return HandleResult::keep(error);
    }

    if (hardBounceMarked) {
        ++context.counters.hardBounces;
        return HandleResult::done(QStringLiteral("Hard bounce recorded for: ") + finding.address);
    }
    log.logStatus(QStringLiteral("Soft bounce found for: ") + finding.address);
    ++context.counters.softBounces;
    return HandleResult::done();
}

} // namespace mailsift
