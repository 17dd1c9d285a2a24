#pragma once

#include <QString>

namespace db {
class Connection;
}

// What the filter rows of a campaign come to. A filter that cannot be built is a failure, never
// "no filter": a caller that sends or counts must refuse it rather than take the whole list.
class FilterResult
{
public:
    enum class Kind
    {
        NoFilter, // the campaign has no filter rows: the whole list
        Condition, // condition() narrows the list
        Failed, // error() says why; use no list rows at all
    };

    static FilterResult noFilter() { return FilterResult(Kind::NoFilter, {}); }
    static FilterResult condition(QString sql) { return FilterResult(Kind::Condition, std::move(sql)); }
    static FilterResult failure(QString message) { return FilterResult(Kind::Failed, std::move(message)); }

    Kind kind() const { return m_kind; }
    bool failed() const { return m_kind == Kind::Failed; }
    bool hasCondition() const { return m_kind == Kind::Condition; }
    // The SQL condition without WHERE; empty unless kind() is Condition.
    QString condition() const { return m_kind == Kind::Condition ? m_text : QString(); }
    // Why the filter could not be built; empty unless kind() is Failed.
    QString error() const { return m_kind == Kind::Failed ? m_text : QString(); }
    // The recipient condition with the filter joined by " AND " when there is one. Not for a
    // failed result (Q_ASSERTed: the caller must refuse that one); in a release build it then
    // selects no row.
    QString appendTo(const QString& where) const;

private:
    FilterResult(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    {}

    Kind m_kind;
    QString m_text;
};

// The campaign's tblFilters rows (on `master`) as one SQL condition over the columns of a list
// table, each row in one pair of parentheses, joined by " AND ". Values become quoted literals,
// dates ISO text and numbers must be plain decimals. The condition of a named global filter is
// the user's own SQL and is checked on `lists` against `listTable` ("Global Bounces" when empty)
// to be a single read-only condition. A failure is also written, forced, to the program's trace
// as "basPostvane/CreateFilterStatement: " and the reason.
FilterResult
CreateFilterStatement(db::Connection& master, db::Connection& lists, qint64 campaignId, const QString& listTable = {});

// Checks a user's SQL condition (filter window, named global filter): it must compile, as
// "SELECT 1 FROM <listTable> WHERE (<condition>)", as one statement that only reads.
[[nodiscard]] bool
CheckUserCondition(db::Connection& lists, const QString& listTable, const QString& condition, QString* error = nullptr);

// The English wording of a selection or criterion code; "Unknown LMF entry" for any other number.
QString FilterPhrase(int code);
