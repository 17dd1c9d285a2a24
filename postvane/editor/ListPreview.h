#pragma once

#include "common/core/FilterStatement.h"

#include <QString>

#include <optional>

namespace db {
class Connection;
}

namespace editor {

// What the recipients page says about one list under the campaign's filters: the grid's record
// source, the recipient count and the list's bounce and unsubscribe totals. The page asks for
// each part in the order it shows them, so a grid that cannot bind stops before any count runs.
class ListPreview
{
public:
    // Builds the campaign's filter on `list`.
    ListPreview(db::Connection& master, db::Connection& lists, qint64 campaignId, QString list);

    const QString& list() const { return m_list; }
    // False when the filter cannot be built: nobody is then shown, counted or sent to.
    bool usable() const { return !m_filter.failed(); }
    // What the list window and the run take as the list's condition: "0" when not usable.
    QString listFilter() const;
    // The rows the sender sends to; empty when not usable.
    QString recordSource() const;
    // Why nobody would receive the campaign; empty when usable.
    QString problem() const;
    // "N Recipients"; nullopt with `error` set when the count fails.
    std::optional<QString> recipientsText(QString* error) const;

private:
    db::Connection& m_lists;
    QString m_list;
    FilterResult m_filter;
};

// The bounce and unsubscribe labels of a list, counted over the whole list.
struct ListTotalsText
{
    QString bounces = QStringLiteral("0 Bounces");
    QString unsubscribes = QStringLiteral("0 Unsubscribes");
};
// The zero labels for no list; nullopt with `error` set when the counts fail.
std::optional<ListTotalsText> ListTotals(db::Connection& lists, const QString& listName, QString* error);

} // namespace editor
