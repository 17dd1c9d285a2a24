/*
 * Creates list tables, cleans them of duplicate, empty and globally bounced addresses, and reads
 * the offered list names, all through one lists connection. CreateNewList and RemoveDuplicates
 * each work inside a db::Transaction and return through a local fail lambda that reports the error
 * once. RemoveDuplicates also toggles the Feedback busy state around its work and may ask Feedback
 * to rebind the grid. RemoveGlobalBounces reports to its caller only.
 */
#include "postvane/data/ListServices.h"

#include "common/core/ListTables.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

namespace data {

namespace {

// The mark RemoveGlobalBounces has always used for rows on their way out.
constexpr const char* passingMark = "1970-01-01 00:00:00";

} // namespace

bool CreateNewList(db::Connection& lists, const QString& name, const Feedback& feedback)
{
    // The layout must give at least two statements; the first and second are run in that order,
    // and any further ones are not run here.
    const QStringList statements = schema::createListTableSql(name);
    QString error;
    // Every failure path goes through here, so each error is traced once, forced, with the same
    // prefix.
    auto fail = [&] {
        feedback.traceLine(QStringLiteral("CreateNewList: ") + error, true);
        return false;
    };
    db::Transaction txn(lists);
    if (!txn.isActive()) {
        error = txn.error();
        return fail();
    }
    feedback.traceLine(QStringLiteral("create new list 1"), false);
    // Each statement stops the function at its first failure, before the commit.
    if (!db::execute(lists, statements.at(0), {}, &error))
        return fail();
    feedback.traceLine(QStringLiteral("create new list 2"), false);
    if (!db::execute(lists, statements.at(1), {}, &error))
        return fail();
    // Empty text and the AddedDate default are part of the table itself here.
    feedback.traceLine(QStringLiteral("create new list 3"), false);
    feedback.traceLine(QStringLiteral("after adox"), false);
    if (!txn.commit(&error))
        return fail();
    return true;
}

DuplicateRemoval
RemoveDuplicates(db::Connection& lists, const QString& table, const QString& mode, const Feedback& feedback)
{
    DuplicateRemoval result;
    // The quoted name lets tables whose names hold spaces or keywords be used in every statement
    // below.
    const QString t = db::quoteIdent(table);
    feedback.setBusy(true);
    // The busy state is cleared before the message so the error is not shown under a busy cursor.
    auto fail = [&](const QString& error) {
        result.error = error;
        feedback.setBusy(false);
        feedback.showMessage(QString(), error, MessageIcon::None);
        return result;
    };

    db::Transaction txn(lists);
    if (!txn.isActive())
        return fail(txn.error());
    QString error;
    if (!db::execute(
            lists, QStringLiteral("DELETE FROM %1 WHERE EmailAddress IS NULL OR EmailAddress = ''").arg(t), {}, &error))
        return fail(error);
    // Counted straight after the DELETE, since changes() reports only the latest statement.
    result.emptyRemoved = lists.changes();

    const QVariant groups = db::scalar(lists,
                                       QStringLiteral("SELECT COUNT(*) FROM (SELECT 1 FROM %1 GROUP BY EmailAddress "
                                                      "COLLATE NOCASE HAVING COUNT(*) > 1)")
                                           .arg(t),
                                       {},
                                       &error);
    // A scalar failure shows only through the error text, so an empty text is taken as success.
    if (!error.isEmpty())
        return fail(error);

    // With no address held twice, both the mark copying and the delete are skipped and removed
    // stays 0.
    if (groups.toLongLong() > 0) {
        // The surviving row keeps the earliest marks of its group, so removing a duplicate never
        // lets an unsubscribed or bounced address be mailed again.
        const QString keepMarks =
            QStringLiteral("UPDATE %1 SET "
                           "UnsubscribeDate = (SELECT MIN(d.UnsubscribeDate) FROM %1 AS d "
                           "WHERE d.EmailAddress = %1.EmailAddress COLLATE NOCASE), "
                           "BounceDate = (SELECT MIN(d.BounceDate) FROM %1 AS d "
                           "WHERE d.EmailAddress = %1.EmailAddress COLLATE NOCASE) "
                           "WHERE ID IN (SELECT MIN(ID) FROM %1 GROUP BY EmailAddress COLLATE NOCASE "
                           "HAVING COUNT(*) > 1)")
                .arg(t);
        // This must run before the delete, while the other rows of each group still exist. MIN
        // ignores Null, so the survivor gets the earliest date any row of its group holds: if ID 3
        // has no BounceDate and ID 7 has one, ID 3 receives ID 7's date.
        if (!db::execute(lists, keepMarks, {}, &error))
            return fail(error);
        if (!db::execute(lists,
                         QStringLiteral("DELETE FROM %1 WHERE ID NOT IN "
                                        "(SELECT MIN(ID) FROM %1 GROUP BY EmailAddress COLLATE NOCASE)")
                             .arg(t),
                         {},
                         &error))
            return fail(error);
        // Only the duplicate rows are counted here; the rows without an address are in
        // emptyRemoved.
        result.removed = lists.changes();
    }
    if (!txn.commit(&error))
        return fail(error);
    result.ok = true;
    feedback.setBusy(false);

    // This message shows whenever no duplicate was removed, even if rows without an address were.
    if (result.removed == 0) {
        feedback.showMessage(QString(), QStringLiteral("There are no duplicates to remove"), MessageIcon::Information);
        return result;
    }
    // Outside "EDIT" a successful removal shows nothing and leaves the grid as it is.
    if (mode == QLatin1String("EDIT")) {
        feedback.rebind();
        feedback.showMessage(
            QString(), QStringLiteral("Completed.  Removed %1 duplicates.").arg(result.removed), MessageIcon::None);
    }
    return result;
}

bool RemoveGlobalBounces(db::Connection& lists, const QString& table, QString* error)
{
    // Checking the suppression list against itself would empty it.
    if (table.compare(QLatin1String(schema::globalBouncesTable), Qt::CaseInsensitive) == 0)
        return true;
    const QString t = db::quoteIdent(table);
    // The bound mark is compared to BounceDate as text, so only that exact stored value matches.
    return db::execute(lists,
                       QStringLiteral("DELETE FROM %1 WHERE EmailAddress COLLATE NOCASE IN "
                                      "(SELECT EmailAddress FROM %2) OR BounceDate = ?")
                           .arg(t, db::quoteIdent(QString::fromUtf8(schema::globalBouncesTable))),
                       {QString::fromUtf8(passingMark)},
                       error);
}

QStringList LoadListNames(db::Connection& lists, const Feedback& feedback)
{
    QString error;
    const QStringList names = ListTables(lists, ListRule::Offered, &error);
    // The names are returned even after an error; the error is only traced.
    if (!error.isEmpty())
        feedback.traceLine(error, true);
    return names;
}

} // namespace data
