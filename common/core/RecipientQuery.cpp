/*
 * Builds the recipient SQL shared by sending and previewing, and counts the rows it selects.
 */
#include "common/core/RecipientQuery.h"

#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

QString RecipientCondition(const FilterResult& filter)
{
    // The base condition excludes unsubscribed and bounced rows, and the filter is given it to
    // extend.
    return filter.appendTo(QStringLiteral("(UnsubscribeDate IS NULL) AND (BounceDate IS NULL)"));
}

QString RecipientSelect(const QString& listName, const FilterResult& filter, const QString& columns)
{
    // Columns are inserted unquoted, so they may be an expression such as COUNT(*); only the list
    // name is quoted.
    return QStringLiteral("SELECT %1 FROM %2 WHERE %3")
        .arg(columns, db::quoteIdent(listName), RecipientCondition(filter));
}

std::optional<qint64>
CountRecipients(db::Connection& lists, const QString& listName, const FilterResult& filter, QString* error)
{
    // A failed filter is refused before any SQL is built, and its own error is passed on.
    if (filter.failed()) {
        if (error)
            *error = filter.error();
        return std::nullopt;
    }
    db::Statement count(lists, RecipientSelect(listName, filter, QStringLiteral("COUNT(*)")));
    // COUNT(*) yields one row, so no row means the statement failed. A general message stands in
    // when the statement reports no error.
    if (!count.next()) {
        if (error)
            *error = count.hasError() ? count.error() : QStringLiteral("The recipients could not be counted.");
        return std::nullopt;
    }
    return count.integer(0);
}
