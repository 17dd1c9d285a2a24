/*
 * Turns a campaign's rows in tblFilters into one SQL condition over the columns of a list table.
 * Two constant tables map the stored numeric codes to a field with its kind and to a comparison.
 * build reads the rows in FilterID order, and rowCondition resolves each row's codes, makes one
 * test per filled value and joins those tests with OR. build then puts each row in parentheses and
 * joins the rows with AND. The first row that cannot be built turns the whole result into a
 * failure, which CreateFilterStatement traces. SQL written by the user goes through
 * CheckUserCondition, which scans it for parentheses and comments before the list connection
 * compiles a probe query.
 */
#include "common/core/FilterStatement.h"

#include "common/core/ListTables.h"
#include "common/core/Schema.h"
#include "common/core/Trace.h"
#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"
#include "platform/db/Statement.h"

#include <QDate>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace {

// A selection's kind decides which criteria fit it: rowCondition demands that criterion.kind equal
// selection.kind, and DayCount rows read no criterion at all.
enum class FieldKind
{
    Text, // text and date fields share one set of criteria
    DayCount,
    Number,
    NamedFilter,
};

// A field that a filter row can choose, by its FilterSelection code. field is null only for the
// named filter, and wording serves error messages and FilterPhrase.
struct Selection
{
    int code;
    const char* field;
    FieldKind kind;
    const char* wording;
};

// FilterPhrase searches this table and then criteria with one number, so a code shared by both
// tables would always yield this table's wording. The codes here and there are kept apart for that
// reason. AddedDate and LastEmailDate appear twice: as Text for date comparisons and as DayCount
// for elapsed days.
constexpr Selection selections[] = {
    {1, "EmailAddress", FieldKind::Text, "where email address"},
    {2, "LastName", FieldKind::Text, "where last name"},
    {3, "Company", FieldKind::Text, "where company name"},
    {4, "LastEmailDate", FieldKind::Text, "when the date last emailed"},
    {5, "AddedDate", FieldKind::Text, "when the added date"},
    {6, "AddedDate", FieldKind::DayCount, "when the number of days elapsed since the added date is at least"},
    {7, "LastEmailDate", FieldKind::DayCount, "when the number of days elapsed since the last email is at least"},
    {8, "ID", FieldKind::Number, "where the unique ID"},
    {20, "FirstName", FieldKind::Text, "where first name"},
    {21, "Title", FieldKind::Text, "where title"},
    {22, "Occupation", FieldKind::Text, "where occupation"},
    {23, "PhoneNumber", FieldKind::Text, "where phone number"},
    {24, "FaxNumber", FieldKind::Text, "where fax number"},
    {25, "MobileNumber", FieldKind::Text, "where mobile number"},
    {26, "AddressLine1", FieldKind::Text, "where address line 1"},
    {27, "AddressLine2", FieldKind::Text, "where address line 2"},
    {28, "City", FieldKind::Text, "where city"},
    {29, "State", FieldKind::Text, "where state"},
    {30, "ZipCode", FieldKind::Text, "where zip code"},
    {31, "Country", FieldKind::Text, "where country"},
    {32, "CCEmailAddress", FieldKind::Text, "where cc email address"},
    {33, "Currency", FieldKind::Number, "where currency"},
    {34, "Numeric1", FieldKind::Number, "where numeric field 1"},
    {35, "Numeric2", FieldKind::Number, "where numeric field 2"},
    {36, "Numeric3", FieldKind::Number, "where numeric field 3"},
    {37, "Text1", FieldKind::Text, "where text field 1"},
    {38, "Text2", FieldKind::Text, "where text field 2"},
    {39, "Text3", FieldKind::Text, "where text field 3"},
    {47, nullptr, FieldKind::NamedFilter, "use Global SQL Filter"},
};

// textOrDateTest picks the tests that need a date by comparing enumerators from Before through
// OnDay. A new date test must therefore sit inside that range, and any other test must sit outside
// it.
enum class Test
{
    StartsWith,
    Contains,
    NotContains,
    Equals,
    EndsWith,
    Before,
    OnOrBefore,
    After,
    OnOrAfter,
    OnDay,
    IsNull,
    NumberCompare,
};

// A comparison, chosen by the FilterCriteria code of a row.
struct Criterion
{
    int code;
    FieldKind kind;
    Test test;
    // Set only for NumberCompare entries, and pasted into the SQL unchanged between the field and
    // the number.
    const char* op; // comparison of the number criteria
    const char* wording;
};

// Nothing ties the date tests to the date fields. Code 14 on LastName passes the kind check, since
// both are Text, and still demands a value that reads as a date.
constexpr Criterion criteria[] = {
    {10, FieldKind::Text, Test::StartsWith, nullptr, "starts with"},
    {11, FieldKind::Text, Test::Contains, nullptr, "contains"},
    {12, FieldKind::Text, Test::NotContains, nullptr, "does not contain"},
    {13, FieldKind::Text, Test::Equals, nullptr, "is an exact match to"},
    {14, FieldKind::Text, Test::Before, nullptr, "before"},
    {15, FieldKind::Text, Test::OnOrBefore, nullptr, "on or before"},
    {16, FieldKind::Text, Test::After, nullptr, "after"},
    {17, FieldKind::Text, Test::OnOrAfter, nullptr, "on or after"},
    {18, FieldKind::Text, Test::OnDay, nullptr, "specific date"},
    {19, FieldKind::Text, Test::EndsWith, nullptr, "ends with"},
    {40, FieldKind::Number, Test::NumberCompare, "=", "is equal to"},
    {41, FieldKind::Number, Test::NumberCompare, "<>", "is not equal to"},
    {42, FieldKind::Number, Test::NumberCompare, ">", "is greater than"},
    {43, FieldKind::Number, Test::NumberCompare, ">=", "is greater than or equal to"},
    {44, FieldKind::Number, Test::NumberCompare, "<", "is less than"},
    {45, FieldKind::Number, Test::NumberCompare, "<=", "is less than or equal to"},
    {46, FieldKind::Text, Test::IsNull, nullptr, "is NULL"},
};

// Linear search that yields null for an unknown code. It takes a qint64 so that a stored number
// outside int's range simply matches nothing.
const Selection* findSelection(qint64 code)
{
    for (const Selection& selection : selections) {
        if (selection.code == code)
            return &selection;
    }
    return nullptr;
}

const Criterion* findCriterion(qint64 code)
{
    for (const Criterion& criterion : criteria) {
        if (criterion.code == code)
            return &criterion;
    }
    return nullptr;
}

// Wraps a table wording in double quotes for the error messages.
QString quotedWording(const char* wording)
{
    return QLatin1Char('"') + QString::fromUtf8(wording) + QLatin1Char('"');
}

// optional blanks, optional minus, digits, optionally a point and digits, optional blanks
std::optional<QString> plainDecimal(const QString& value)
{
    // Compiled once, since it is static. It accepts "12", "-3.5" and " 7 ", and refuses "+5",
    // ".5", "1e3" and "1,000". The captured number without its blanks is what gets pasted,
    // unquoted, into the SQL.
    static const QRegularExpression plain(QStringLiteral("^\\s*(-?\\d+(\\.\\d+)?)\\s*$"));
    const QRegularExpressionMatch match = plain.match(value);
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1);
}

// digits is the length of the typed year. The date pattern allows only 2 or 4 digits, so more than
// 2 means a four-digit year, which passes unchanged.
int fullYear(int year, int digits)
{
    if (digits > 2)
        return year;
    return year < 30 ? 2000 + year : 1900 + year; // two digits: 00-29 are 2000-2029, 30-99 are 1930-1999
}

// A date as typed in the filter window: ISO, or month/day/year as the engine of earlier versions
// read it (day/month/year when that is no date), or with an English month name. "#" is dropped.
std::optional<QDate> parseFilterDate(QString value)
{
    // Every "#" is removed, not only those at the ends, so "#1/2/2020#" reads as 1/2/2020.
    value.remove(QLatin1Char('#'));
    value = value.trimmed();
    // ISO is tried first. "2020-03-04" would not match the numeric pattern anyway, since that
    // pattern wants one or two leading digits.
    const QDate iso = QDate::fromString(value, Qt::ISODate);
    if (iso.isValid())
        return iso;
    // The separators "/", "." and "-" may be mixed, so "3/4-2021" also matches.
    static const QRegularExpression numeric(QStringLiteral("^(\\d{1,2})[/.-](\\d{1,2})[/.-](\\d{2}|\\d{4})$"));
    const QRegularExpressionMatch match = numeric.match(value);
    if (match.hasMatch()) {
        const int first = match.captured(1).toInt();
        const int second = match.captured(2).toInt();
        const int year = fullYear(match.captured(3).toInt(), int(match.captured(3).size()));
        // Month first: "03/04/2021" is 4 March. "13/04/2021" has no month 13 and falls through to
        // day first, giving 13 April. "13/14/2021" fits neither and is no date.
        const QDate monthFirst(year, first, second);
        if (monthFirst.isValid())
            return monthFirst;
        const QDate dayFirst(year, second, first);
        if (dayFirst.isValid())
            return dayFirst;
        return std::nullopt;
    }
    // A fixed English locale makes the month names independent of the system's language. The
    // formats are tried in order and the first valid date wins.
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    for (const char* format :
         {"MMMM d, yyyy", "MMM d, yyyy", "MMMM d yyyy", "MMM d yyyy", "d MMMM yyyy", "d MMM yyyy"}) {
        const QDate named = english.toDate(value, QLatin1String(format));
        if (named.isValid())
            return named;
    }
    return std::nullopt;
}

// The first and last second of a day as a quoted text literal, so the date tests compare the field
// with text.
QString dayStart(const QDate& day)
{
    return db::quoteLiteral(db::dateText(day) + QStringLiteral(" 00:00:00"));
}

QString dayEnd(const QDate& day)
{
    return db::quoteLiteral(db::dateText(day) + QStringLiteral(" 23:59:59"));
}

QString fieldSql(const Selection& selection)
{
    const QString field = QString::fromUtf8(selection.field);
    // "Currency" is a word of other SQL dialects; it is always written quoted.
    return field == QLatin1String("Currency") ? db::quoteIdent(field) : field;
}

// The test of one value on a text or date field; nullopt (and why) for a date that cannot be read.
std::optional<QString>
textOrDateTest(const Selection& selection, const Criterion& criterion, const QString& value, QString* error)
{
    const QString field = fieldSql(selection);
    std::optional<QDate> day;
    if (criterion.test >= Test::Before && criterion.test <= Test::OnDay) {
        day = parseFilterDate(value);
        // error is written without a null check; each caller in this file passes a string.
        if (!day) {
            *error = QStringLiteral("The filter %1 %2 has a value that is no date: %3")
                         .arg(quotedWording(selection.wording), quotedWording(criterion.wording), value);
            return std::nullopt;
        }
    }
    // Before compares with the day's start and After with its end, so any time on that day falls
    // in neither of them. OnDay takes both bounds inclusively through BETWEEN.
    switch (criterion.test) {
    case Test::StartsWith:
        return field + QStringLiteral(" LIKE ") + db::quoteLiteral(value + QLatin1Char('%'));
    case Test::Contains:
        return field + QStringLiteral(" LIKE ") + db::quoteLiteral(QLatin1Char('%') + value + QLatin1Char('%'));
    case Test::NotContains:
        return field + QStringLiteral(" NOT LIKE ") + db::quoteLiteral(QLatin1Char('%') + value + QLatin1Char('%'));
    case Test::Equals:
        return field + QStringLiteral(" = ") + db::quoteLiteral(value);
    case Test::EndsWith:
        return field + QStringLiteral(" LIKE ") + db::quoteLiteral(QLatin1Char('%') + value);
    case Test::Before:
        return field + QStringLiteral(" < ") + dayStart(*day);
    case Test::OnOrBefore:
        return field + QStringLiteral(" <= ") + dayEnd(*day);
    case Test::After:
        return field + QStringLiteral(" > ") + dayEnd(*day);
    case Test::OnOrAfter:
        return field + QStringLiteral(" >= ") + dayStart(*day);
    case Test::OnDay:
        return field + QStringLiteral(" BETWEEN ") + dayStart(*day) + QStringLiteral(" AND ") + dayEnd(*day);
    case Test::IsNull:
        // The value is ignored, so each extra value of the row only repeats the same test behind
        // an OR.
        return field + QStringLiteral(" IS NULL");
    case Test::NumberCompare:
        break;
    }
    // Reached only for NumberCompare, which rowCondition never sends here.
    Q_ASSERT(false);
    return std::nullopt;
}

// Sets error and returns nullopt for a value that is not a plain decimal. Otherwise it returns the
// bare number for unquoted use in the SQL.
std::optional<QString> numberValue(const Selection& selection, const QString& value, QString* error)
{
    std::optional<QString> number = plainDecimal(value);
    if (!number)
        *error =
            QStringLiteral("The filter %1 needs a plain number, not: %2").arg(quotedWording(selection.wording), value);
    return number;
}

// Renders a stored code for a message; a Null code shows as "none".
QString codeText(const QVariant& code)
{
    return code.isNull() ? QStringLiteral("none") : code.toString();
}

// The condition of a named global filter: the user's own SQL, checked to be one read-only condition.
std::optional<QString> namedFilterCondition(
    db::Connection& master, db::Connection& lists, const QString& listTable, const QVariant& id, QString* error)
{
    // A row that selects the named filter but has a Null GlobalFilterID.
    if (id.isNull()) {
        *error = QStringLiteral("A filter of the campaign uses a named filter but names none.");
        return std::nullopt;
    }
    db::Statement lookup(
        master, QStringLiteral("SELECT GlobalFilterName, GlobalFilter FROM tblGlobalFilters WHERE GlobalFilterID = ?"));
    lookup.bind(1, id.toLongLong());
    // next() is false both when no row exists and when the query failed. hasError tells the two
    // apart, so a database error is not reported as a deleted filter.
    if (!lookup.next()) {
        *error = lookup.hasError() ? lookup.error()
                                   : QStringLiteral("The named filter %1 no longer exists.").arg(id.toLongLong());
        return std::nullopt;
    }
    const QString name = lookup.text(0);
    const QString condition = lookup.text(1);
    // Refused here, before CheckUserCondition, so that the message can name the filter.
    if (condition.trimmed().isEmpty()) {
        *error = QStringLiteral("The named filter \"%1\" has no condition.").arg(name);
        return std::nullopt;
    }
    QString why;
    // Checked on the lists connection against the same table the recipient query will use.
    if (!CheckUserCondition(lists, listTable, condition, &why)) {
        *error = QStringLiteral("The named filter \"%1\" is not a valid condition: %2").arg(name, why);
        return std::nullopt;
    }
    // Returned exactly as the user wrote it; build puts the parentheses around it.
    return condition;
}

// One filter row's condition, its OR alternatives included.
std::optional<QString> rowCondition(
    db::Connection& master, db::Connection& lists, const QString& listTable, const db::Statement& row, QString* error)
{
    const QVariant selectionCode = row.value(QStringLiteral("FilterSelection"));
    // A Null FilterSelection and a code missing from the selections table both end here as
    // unknown.
    const Selection* selection = selectionCode.isNull() ? nullptr : findSelection(selectionCode.toLongLong());
    if (!selection) {
        *error = QStringLiteral("A filter of the campaign has an unknown selection (%1).").arg(codeText(selectionCode));
        return std::nullopt;
    }
    // A named-filter row takes neither values nor a criterion from its row.
    if (selection->kind == FieldKind::NamedFilter)
        return namedFilterCondition(master, lists, listTable, row.value(QStringLiteral("GlobalFilterID")), error);

    // FilterValue1 is always used (Null as empty text); FilterValue2 and FilterValue3 each add an
    // alternative when they hold text.
    QStringList values = {row.text(QStringLiteral("FilterValue1"))};
    // Example: values "a", "" and "b" with Contains on City give "City LIKE '%a%' OR City LIKE
    // '%b%'". An empty FilterValue1 is still tested as empty text.
    for (const char* column : {"FilterValue2", "FilterValue3"}) {
        const QString value = row.text(QLatin1String(column));
        if (!value.isEmpty())
            values << value;
    }

    const Criterion* criterion = nullptr;
    // DayCount rows read no FilterCriteria, because their value is always a minimum number of
    // days.
    if (selection->kind != FieldKind::DayCount) {
        const QVariant criterionCode = row.value(QStringLiteral("FilterCriteria"));
        criterion = criterionCode.isNull() ? nullptr : findCriterion(criterionCode.toLongLong());
        // Refuses both a missing criterion and one of the wrong kind. Selection 8 (Number) with
        // criterion 11 (Text) ends here.
        if (!criterion || criterion->kind != selection->kind) {
            *error = QStringLiteral("The filter %1 has no comparison that fits it (%2).")
                         .arg(quotedWording(selection->wording), codeText(criterionCode));
            return std::nullopt;
        }
    }

    QStringList alternatives;
    for (const QString& value : values) {
        std::optional<QString> test;
        if (selection->kind == FieldKind::DayCount) {
            // julianday gives fractional days, and 'localtime' measures now in local time. With
            // value 10, a field stamped at noon ten days ago passes from that noon on.
            if (const std::optional<QString> days = numberValue(*selection, value, error))
                test = QStringLiteral("(julianday('now','localtime') - julianday(%1)) >= %2")
                           .arg(fieldSql(*selection), *days);
        } else if (criterion->test == Test::NumberCompare) {
            // Example: Numeric1 with criterion 43 and value " 5 " gives "Numeric1 >= 5".
            if (const std::optional<QString> number = numberValue(*selection, value, error))
                test =
                    fieldSql(*selection) + QLatin1Char(' ') + QLatin1String(criterion->op) + QLatin1Char(' ') + *number;
        } else {
            test = textOrDateTest(*selection, *criterion, value, error);
        }
        // The first value that fails ends the row; error was already set by the helper that
        // failed.
        if (!test)
            return std::nullopt;
        alternatives << *test;
    }
    // The alternatives are not wrapped here. build adds the parentheses that keep these ORs from
    // mixing with the ANDs between rows.
    return alternatives.join(QStringLiteral(" OR "));
}

// SELECT * lets rowCondition read the columns by name. Ordering by FilterID makes the same rows
// always give the same text.
FilterResult build(db::Connection& master, db::Connection& lists, qint64 campaignId, const QString& listTable)
{
    db::Statement rows(master, QStringLiteral("SELECT * FROM tblFilters WHERE CampaignID = ? ORDER BY FilterID"));
    rows.bind(1, campaignId);
    QStringList conditions;
    while (rows.next()) {
        QString error;
        const std::optional<QString> condition = rowCondition(master, lists, listTable, rows, &error);
        // The first row that fails discards the conditions built so far, so a partial filter is
        // never returned.
        if (!condition)
            return FilterResult::failure(error);
        conditions << QLatin1Char('(') + *condition + QLatin1Char(')');
    }
    // next() also ends the loop on a read error. Without this check such an error would look like
    // a campaign without rows and select the whole list.
    if (rows.hasError())
        return FilterResult::failure(rows.error());
    if (conditions.isEmpty())
        return FilterResult::noFilter();
    // Example: a row with one value and a row with two values give "(A) AND (B OR C)".
    return FilterResult::condition(conditions.join(QStringLiteral(" AND ")));
}

} // namespace

// where must already be a condition of its own, because the filter is added after " AND ".
QString FilterResult::appendTo(const QString& where) const
{
    Q_ASSERT(m_kind != Kind::Failed);
    switch (m_kind) {
    case Kind::NoFilter:
        return where;
    case Kind::Condition:
        return where + QStringLiteral(" AND ") + m_text;
    case Kind::Failed:
        break;
    }
    // A failed filter selects nobody, never the whole list.
    return where + QStringLiteral(" AND 0");
}

FilterResult
CreateFilterStatement(db::Connection& master, db::Connection& lists, qint64 campaignId, const QString& listTable)
{
    // An empty list table name falls back to the global bounces table. The table is used only to
    // check named filters.
    const QString table = listTable.isEmpty() ? QString::fromUtf8(schema::globalBouncesTable) : listTable;
    FilterResult result = build(master, lists, campaignId, table);
    if (result.failed())
        ProgramTrace().write(QStringLiteral("basPostvane/CreateFilterStatement: ") + result.error(), true);
    return result;
}

namespace {

// Reads the condition as SQLite's tokenizer does (quoted strings and names, comments) and says
// what keeps it from standing inside one pair of parentheses: "a=1) OR (b=1" would step out of
// the parentheses the recipient query puts around it and undo the checks that keep unsubscribed
// and bounced rows out. Comments are refused, since one can hide a parenthesis from any reader
// that does not tokenize exactly as SQLite does.
std::optional<QString> parenthesesProblem(const QString& condition)
{
    // Counts the open parentheses outside quoted pieces. In "a=1) OR (b=1" the first ")" takes
    // depth to -1, and the condition is refused there.
    int depth = 0;
    const qsizetype size = condition.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = condition.at(i);
        const QChar next = i + 1 < size ? condition.at(i + 1) : QChar();
        // Single quotes, double quotes, backticks and [ ] each open a piece whose contents are
        // skipped whole, parentheses included.
        if (c == u'\'' || c == u'"' || c == u'`' || c == u'[') {
            // A doubled quote inside is read as two quoted pieces side by side: the same extent.
            const QChar close = c == u'[' ? QChar(u']') : c;
            const qsizetype end = condition.indexOf(close, i + 1);
            if (end < 0)
                return QStringLiteral("The condition has a quote or bracket that is never closed.");
            i = end;
        } else if ((c == u'-' && next == u'-') || (c == u'/' && next == u'*')) {
            return QStringLiteral("The condition may not hold comments (-- or /* */).");
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            if (--depth < 0)
                return QStringLiteral("The condition's parentheses do not match.");
        }
    }
    // Left-over depth means a "(" was never closed, as in "(a=1".
    if (depth != 0)
        return QStringLiteral("The condition's parentheses do not match.");
    return std::nullopt;
}

} // namespace

bool CheckUserCondition(db::Connection& lists, const QString& listTable, const QString& condition, QString* error)
{
    if (condition.trimmed().isEmpty()) {
        if (error)
            *error = QStringLiteral("The condition is empty.");
        return false;
    }
    // The parentheses check comes first because "a=1) OR (b=1" compiles inside the probe's
    // parentheses and would pass the read-only test.
    if (const std::optional<QString> problem = parenthesesProblem(condition)) {
        if (error)
            *error = *problem;
        return false;
    }
    // Written as the condition will stand in the recipient query: inside one pair of parentheses.
    const QString probe = QStringLiteral("SELECT 1 FROM %1 WHERE (%2)").arg(db::quoteIdent(listTable), condition);
    // A null error pointer is passed through unchanged.
    return db::isReadOnlyQuery(lists, probe, error);
}

// Selections are searched before criteria, and a code found in neither gives the fixed fallback
// text.
QString FilterPhrase(int code)
{
    for (const Selection& selection : selections) {
        if (selection.code == code)
            return QString::fromUtf8(selection.wording);
    }
    for (const Criterion& criterion : criteria) {
        if (criterion.code == code)
            return QString::fromUtf8(criterion.wording);
    }
    return QStringLiteral("Unknown LMF entry");
}
