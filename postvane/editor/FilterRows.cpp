/*
 * Reads, checks and writes a campaign's filter rows in tblFilters and the named global filters in
 * tblGlobalFilters. A constant table gives each selection code a group, and the group decides
 * which criterion codes are offered and which fields CheckFilter requires before Accept.
 * FilterLines turns each row into a list line through lineOf, which looks up a named filter's name
 * on the same connection. SaveFilterRow and DeleteNamedFilter each run inside a transaction, so
 * the row and the named filter's SQL text, or the usage check and the delete, are committed
 * together. Failures come back as nullopt or false, with the reason written through an optional
 * QString pointer.
 */
#include "postvane/editor/FilterRows.h"

#include "common/core/FilterStatement.h"
#include "common/core/Misc.h"
#include "common/core/NameList.h"
#include "common/core/Schema.h"
#include "platform/db/Connection.h"
#include "platform/db/Statement.h"
#include "platform/db/Transaction.h"

#include <QVariant>

namespace editor {

namespace {

using G = SelectionGroup;

// The selection codes in the order FilterSelections returns them, each with its group. GroupOf
// searches this table, so a code that is not listed has no group and CheckFilter refuses it.
constexpr SelectionItem selections[] = {
    {1, G::Text},    {2, G::Text},   {3, G::Text},  {4, G::Date},    {5, G::Date},         {6, G::Days},
    {7, G::Days},    {8, G::Number}, {20, G::Text}, {21, G::Text},   {22, G::Text},        {23, G::Text},
    {24, G::Text},   {25, G::Text},  {26, G::Text}, {27, G::Text},   {28, G::Text},        {29, G::Text},
    {30, G::Text},   {31, G::Text},  {32, G::Text}, {33, G::Number}, {34, G::Number},      {35, G::Number},
    {36, G::Number}, {37, G::Text},  {38, G::Text}, {39, G::Text},   {47, G::NamedFilter},
};

// The text and date lists end with isNullCriterion (46); the number list does not offer it.
constexpr int textCriteria[] = {10, 19, 11, 12, 13, 46};
constexpr int dateCriteria[] = {14, 15, 16, 17, 18, 46};
constexpr int numberCriteria[] = {40, 41, 42, 43, 44, 45};

// Writes only when the caller passed a destination, so every error argument may be null.
void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

// A database Null gives nullopt; any other value goes through toLongLong and is narrowed to int,
// so a value that does not convert reads as 0.
std::optional<int> code(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return int(value.toLongLong());
}

// A value ab gives "ab"; quotes inside the value are left as they are.
QString quoted(const QString& value)
{
    return QLatin1Char('"') + value + QLatin1Char('"');
}

// The line of one row; nullopt when the row gets none.
std::optional<QString> lineOf(db::Connection& master, const db::Statement& row, QString* error)
{
    // A Null selection becomes 0 only for the phrase; the comparisons below use the optional
    // itself, so a Null selection takes the criterion branch.
    const std::optional<int> selection = code(row.value(QStringLiteral("FilterSelection")));
    const QString phrase = FilterPhrase(selection.value_or(0));
    const QString value1 = NullToEmpty(row.value(QStringLiteral("FilterValue1")));
    // Only non-empty second and third values are kept, so empty columns add no " OR " part.
    QStringList more;
    for (const char* column : {"FilterValue2", "FilterValue3"}) {
        const QString value = NullToEmpty(row.value(QLatin1String(column)));
        if (!value.isEmpty())
            more << value;
    }

    // Days selections have no criterion: value1 goes in unquoted, e.g. phrase + " 30 OR 60" for
    // values 30 and 60.
    if (selection == 6 || selection == 7) {
        QString line = phrase + QLatin1Char(' ') + value1;
        for (const QString& value : more)
            line += QStringLiteral(" OR ") + value;
        return line;
    }
    // A named filter's line shows the filter's name, looked up by GlobalFilterID, instead of the
    // stored values.
    if (selection == namedFilterSelection) {
        const QVariant id = row.value(QStringLiteral("GlobalFilterID"));
        db::Statement named(master,
                            QStringLiteral("SELECT GlobalFilterName FROM tblGlobalFilters WHERE GlobalFilterID = ?"));
        named.bind(1, id);
        if (named.next())
            return phrase + QLatin1Char(' ') + NullToEmpty(named.value(0));
        // A query failure is kept apart from a missing filter: only the failure sets the error and
        // gives nullopt.
        if (named.hasError()) {
            setError(error, named.error());
            return std::nullopt;
        }
        // Such a row stops every run of the campaign, so it is listed where the user can remove it.
        return phrase + QStringLiteral(" (deleted global filter)");
    }
    const std::optional<int> criterion = code(row.value(QStringLiteral("FilterCriteria")));
    // The is-null criterion takes no value, so value1 is left out of the line.
    if (criterion == isNullCriterion)
        return phrase + QLatin1Char(' ') + FilterPhrase(isNullCriterion);
    // Values "a" and "b" give phrase, criterion phrase, "a" OR  "b"; later values follow " OR  "
    // with two blanks here, one in the days case.
    QString line = phrase + QLatin1Char(' ') + FilterPhrase(criterion.value_or(0)) + QLatin1Char(' ') + quoted(value1);
    for (const QString& value : more)
        line += QStringLiteral(" OR  ") + quoted(value);
    return line;
}

// Trims the text to the column's size in the filters table when the connection reports one: size
// 50 and 60 characters keep the first 50. With no size known, the text is unchanged.
QString cut(db::Connection& master, const char* column, const QString& text)
{
    const std::optional<int> size = master.columnSize(QLatin1String(schema::filtersTable), QLatin1String(column));
    return size && text.size() > *size ? text.left(*size) : text;
}

} // namespace

std::span<const SelectionItem> FilterSelections()
{
    return selections;
}

std::optional<SelectionGroup> GroupOf(int selection)
{
    for (const SelectionItem& item : selections) {
        if (item.code == selection)
            return item.group;
    }
    return std::nullopt;
}

// Days and named filters take no criterion, so they get an empty span; CheckFilter returns for
// those groups before it asks for one.
std::span<const int> CriteriaOf(SelectionGroup group)
{
    switch (group) {
    case SelectionGroup::Text:
        return textCriteria;
    case SelectionGroup::Date:
        return dateCriteria;
    case SelectionGroup::Number:
        return numberCriteria;
    case SelectionGroup::Days:
    case SelectionGroup::NamedFilter:
        break;
    }
    return {};
}

std::vector<FilterLine> FilterLines(db::Connection& master, qint64 campaignId, QString* error)
{
    std::vector<FilterLine> lines;
    // Rows are listed in FilterID order.
    db::Statement rows(master, QStringLiteral("SELECT * FROM tblFilters WHERE CampaignID = ? ORDER BY FilterID"));
    rows.bind(1, campaignId);
    while (rows.next()) {
        // lineOf reports a failure only through `why`, so a non-empty `why` marks it; the lines
        // collected so far are returned with the error.
        QString why;
        const std::optional<QString> line = lineOf(master, rows, &why);
        if (!why.isEmpty()) {
            setError(error, why);
            return lines;
        }
        if (line && !line->isEmpty())
            lines.push_back({rows.integer(QStringLiteral("FilterID")), *line});
    }
    // A step error that ends the loop is still reported, and the lines already read are kept.
    if (rows.hasError())
        setError(error, rows.error());
    return lines;
}

std::optional<FilterRow> LoadFilterRow(db::Connection& master, qint64 filterId, QString* error)
{
    db::Statement row(master, QStringLiteral("SELECT * FROM tblFilters WHERE FilterID = ?"));
    row.bind(1, filterId);
    // next() is false both on an error and when no row matches; the message tells which.
    if (!row.next()) {
        setError(error, row.hasError() ? row.error() : QStringLiteral("The filter %1 no longer exists.").arg(filterId));
        return std::nullopt;
    }
    FilterRow loaded;
    loaded.selection = code(row.value(QStringLiteral("FilterSelection")));
    loaded.criterion = code(row.value(QStringLiteral("FilterCriteria")));
    loaded.value1 = NullToEmpty(row.value(QStringLiteral("FilterValue1")));
    loaded.value2 = NullToEmpty(row.value(QStringLiteral("FilterValue2")));
    loaded.value3 = NullToEmpty(row.value(QStringLiteral("FilterValue3")));
    const QVariant global = row.value(QStringLiteral("GlobalFilterID"));
    // A GlobalFilterID of 0 counts as Null: no named filter is chosen, and CheckFilter refuses a
    // named selection then.
    if (!global.isNull() && global.toLongLong() != 0)
        loaded.globalFilterId = global.toLongLong();
    return loaded;
}

std::optional<FilterRefusal> CheckFilter(db::Connection& lists, const FilterRow& row, const QString& whereText)
{
    using Focus = FilterRefusal::Focus;
    // A Null selection and an unknown code both give no group and the first refusal.
    const std::optional<SelectionGroup> group = row.selection ? GroupOf(*row.selection) : std::nullopt;
    if (!group)
        return FilterRefusal{QStringLiteral("You must choose a selection"), true, Focus::Selection, {}};
    switch (*group) {
    case SelectionGroup::Days:
        // ReadValueNumber reads the leading number: "abc" gives 0 and "-3" gives -3, both refused,
        // while "5 days" gives 5 and passes.
        if (!(ReadValueNumber(row.value1) > 0))
            return FilterRefusal{QStringLiteral("You must enter positive integer value"), false, Focus::Value1, {}};
        return std::nullopt;
    case SelectionGroup::NamedFilter: {
        // A row without a named filter, or with a condition that cannot run, would stop every run.
        if (!row.globalFilterId)
            return FilterRefusal{QStringLiteral("You must choose a global SQL filter"), true, Focus::GlobalFilters, {}};
        // The condition is checked on the lists connection against the global bounces table; the
        // reason follows a blank line in the refusal, under its own title.
        QString why;
        if (!CheckUserCondition(lists, QString::fromLatin1(schema::globalBouncesTable), whereText, &why))
            return FilterRefusal{QStringLiteral("The global SQL filter cannot be used:\r\n\r\n") + why,
                                 true,
                                 Focus::Where,
                                 QStringLiteral("Global SQL Filter")};
        return std::nullopt;
    }
    case SelectionGroup::Text:
    case SelectionGroup::Date:
    case SelectionGroup::Number:
        break;
    }
    // Text, date and number rows need a criterion, and a value1 unless the criterion is the
    // is-null one.
    if (!row.criterion)
        return FilterRefusal{QStringLiteral("You must choose a criteria"), true, Focus::Criteria, {}};
    if (*row.criterion != isNullCriterion && row.value1.isEmpty())
        return FilterRefusal{
            QStringLiteral("You must enter data used for the selection criteria"), true, Focus::Value1Kept, {}};
    return std::nullopt;
}

std::optional<qint64> SaveFilterRow(db::Connection& master,
                                    qint64 filterId,
                                    qint64 campaignId,
                                    const FilterRow& row,
                                    const QString& whereText,
                                    QString* error)
{
    // Callers must pass a selection; it is dereferenced below without a check.
    Q_ASSERT(row.selection);
    // Every failure below returns before the commit at the end.
    db::Transaction transaction(master);
    if (!transaction.isActive()) {
        setError(error, transaction.error());
        return std::nullopt;
    }
    // The SQL text and GlobalFilterID are written only for selection 47 with a chosen filter;
    // other rows insert GlobalFilterID as Null and leave it out of an update.
    const bool named = row.selection == namedFilterSelection && row.globalFilterId;
    if (named) {
        db::Statement text(master,
                           QStringLiteral("UPDATE tblGlobalFilters SET GlobalFilter = ? WHERE GlobalFilterID = ?"));
        text.bind(1, whereText).bind(2, *row.globalFilterId);
        if (!text.run(error))
            return std::nullopt;
    }

    const QString value1 = cut(master, "FilterValue1", row.value1);
    const QString value2 = cut(master, "FilterValue2", row.value2);
    const QString value3 = cut(master, "FilterValue3", row.value3);
    qint64 id = filterId;
    // -1 marks a new row, whose id comes from the insert.
    if (filterId == -1) {
        db::Statement insert(master,
                             QStringLiteral("INSERT INTO tblFilters (CampaignID, FilterSelection, FilterCriteria, "
                                            "FilterValue1, FilterValue2, FilterValue3, GlobalFilterID) "
                                            "VALUES (?, ?, ?, ?, ?, ?, ?)"));
        insert.bindAll({campaignId,
                        qint64(*row.selection),
                        row.criterion ? QVariant(qint64(*row.criterion)) : QVariant(),
                        value1,
                        value2,
                        value3,
                        named ? QVariant(*row.globalFilterId) : QVariant()});
        if (!insert.run(error))
            return std::nullopt;
        id = master.lastInsertId();
    } else {
        // FilterCriteria and GlobalFilterID join the SET list only when the row has them; leaving
        // them out is how their old values stay.
        QString sql = QStringLiteral("UPDATE tblFilters SET CampaignID = ?, FilterSelection = ?, FilterValue1 = ?, "
                                     "FilterValue2 = ?, FilterValue3 = ?");
        QVariantList values = {campaignId, qint64(*row.selection), value1, value2, value3};
        if (row.criterion) {
            sql += QStringLiteral(", FilterCriteria = ?");
            values << qint64(*row.criterion);
        }
        if (named) {
            sql += QStringLiteral(", GlobalFilterID = ?");
            values << *row.globalFilterId;
        }
        sql += QStringLiteral(" WHERE FilterID = ?");
        values << filterId;
        db::Statement update(master, sql);
        update.bindAll(values);
        if (!update.run(error))
            return std::nullopt;
        // Zero changed rows means no row has that FilterID; this is reported before the commit.
        if (master.changes() == 0) {
            setError(error, QStringLiteral("The filter %1 no longer exists.").arg(filterId));
            return std::nullopt;
        }
    }
    if (!transaction.commit(error))
        return std::nullopt;
    return id;
}

bool RemoveFilterRow(db::Connection& master, qint64 filterId, QString* error)
{
    return db::execute(master, QStringLiteral("DELETE FROM tblFilters WHERE FilterID = ?"), {filterId}, error);
}

// "  -12.5kg" reads "-12.5" and gives -12.5; "1.2.3" stops at the second point and gives 1.2; "",
// "+" or "x" fail to convert and give 0. Only blanks and tabs are skipped.
double ReadValueNumber(const QString& text)
{
    // Leading blanks, an optional sign, digits and one decimal point: the number the box begins with.
    qsizetype i = 0;
    while (i < text.size() && (text.at(i) == u' ' || text.at(i) == u'\t'))
        ++i;
    const qsizetype start = i;
    if (i < text.size() && (text.at(i) == u'+' || text.at(i) == u'-'))
        ++i;
    bool point = false;
    // The loop takes digits and the first decimal point only.
    while (i < text.size() && (text.at(i).isDigit() || (!point && text.at(i) == u'.'))) {
        point = point || text.at(i) == u'.';
        ++i;
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);
    return ok ? value : 0;
}

std::vector<NamedFilter> NamedFilters(db::Connection& master, QString* error)
{
    std::vector<NamedFilter> filters;
    // There is no ORDER BY, so the order is whatever the database returns.
    db::Statement rows(master, QStringLiteral("SELECT GlobalFilterID, GlobalFilterName FROM tblGlobalFilters"));
    while (rows.next())
        filters.push_back({rows.integer(0), NullToEmpty(rows.value(1))});
    if (rows.hasError())
        setError(error, rows.error());
    return filters;
}

std::optional<QString> NamedFilterText(db::Connection& master, qint64 id, QString* error)
{
    db::Statement row(master, QStringLiteral("SELECT GlobalFilter FROM tblGlobalFilters WHERE GlobalFilterID = ?"));
    row.bind(1, id);
    if (!row.next()) {
        setError(error,
                 row.hasError() ? row.error() : QStringLiteral("The global filter %1 no longer exists.").arg(id));
        return std::nullopt;
    }
    return NullToEmpty(row.value(0));
}

NewNamedFilter CreateNamedFilter(db::Connection& master, const QString& name)
{
    NewNamedFilter result;
    // A name longer than maxNamedFilterName (100) UTF-16 units is refused before any query runs.
    if (name.size() > maxNamedFilterName) {
        result.outcome = NewNamedFilter::Outcome::NameTooLong;
        return result;
    }
    db::Statement existing(master, QStringLiteral("SELECT 1 FROM tblGlobalFilters WHERE GlobalFilterName = ?"));
    existing.bind(1, name);
    if (existing.next()) {
        result.outcome = NewNamedFilter::Outcome::NameExists;
        return result;
    }
    // A failed lookup leaves the outcome at Failed, with the error text filled in.
    if (existing.hasError()) {
        result.error = existing.error();
        return result;
    }
    // A failed insert also leaves the outcome at Failed, with result.error filled in by execute.
    if (!db::execute(master,
                     QStringLiteral("INSERT INTO tblGlobalFilters (GlobalFilterName) VALUES (?)"),
                     {name},
                     &result.error))
        return result;
    result.id = master.lastInsertId();
    result.outcome = NewNamedFilter::Outcome::Created;
    return result;
}

QStringList CampaignsUsingNamedFilter(db::Connection& master, qint64 id, QString* error)
{
    QStringList names;
    // The LEFT JOIN keeps rows whose campaign row is gone. DISTINCT on the campaign id and name
    // gives each campaign once, sorted by id.
    db::Statement rows(master,
                       QStringLiteral("SELECT DISTINCT f.CampaignID, c.CampaignName FROM tblFilters f "
                                      "LEFT JOIN tblCampaigns c ON c.CampaignID = f.CampaignID "
                                      "WHERE f.FilterSelection = ? AND f.GlobalFilterID = ? ORDER BY f.CampaignID"));
    // Both the selection and the id must match, so a GlobalFilterID left on a row of another
    // selection does not count as a use.
    rows.bind(1, qint64(namedFilterSelection)).bind(2, id);
    while (rows.next()) {
        // A filter row left behind by a deleted campaign still names the filter.
        names << (rows.isNull(1) ? QStringLiteral("(deleted campaign %1)").arg(rows.integer(0)) : rows.text(1));
    }
    if (rows.hasError())
        setError(error, rows.error());
    return names;
}

bool DeleteNamedFilter(db::Connection& master, qint64 id, QString* error)
{
    // The usage check and the delete run in one transaction and are committed together.
    db::Transaction transaction(master);
    if (!transaction.isActive()) {
        setError(error, transaction.error());
        return false;
    }
    QString why;
    const QStringList users = CampaignsUsingNamedFilter(master, id, &why);
    // A failed usage query refuses the delete rather than treating the filter as unused.
    if (!why.isEmpty()) {
        setError(error, why);
        return false;
    }
    if (!users.isEmpty()) {
        // The refusal names every campaign that still uses the filter.
        setError(error, QStringLiteral("The global filter is used by: ") + namesInText(users));
        return false;
    }
    if (!db::execute(master, QStringLiteral("DELETE FROM tblGlobalFilters WHERE GlobalFilterID = ?"), {id}, error))
        return false;
    return transaction.commit(error);
}

} // namespace editor
