/*
 * Wraps the campaign's filter for one list, built once in the constructor from the master and
 * lists connections, and turns it into the texts the recipients page shows. listFilter,
 * recordSource and problem check usable() first, so a failed filter gives the condition "0", no
 * record source and a problem text carrying the filter's error. ListTotals stands apart: it counts
 * over the whole list, without the filter.
 */
#include "postvane/editor/ListPreview.h"

#include "common/core/RecipientQuery.h"
#include "postvane/editor/RecipientLists.h"

namespace editor {

ListPreview::ListPreview(db::Connection& master, db::Connection& lists, qint64 campaignId, QString list)
    : m_lists(lists)
    , m_list(std::move(list))
    , m_filter(CreateFilterStatement(master, lists, campaignId, m_list))
{}

QString ListPreview::listFilter() const
{
    // A filter that cannot be built never shows (or sends to) the whole list.
    return usable() ? m_filter.condition() : QStringLiteral("0");
}

QString ListPreview::recordSource() const
{
    return usable() ? PreviewSource(m_list, m_filter) : QString();
}

QString ListPreview::problem() const
{
    if (usable())
        return QString();
    return QStringLiteral("The campaign's filter cannot be used, so nobody would receive it: ") + m_filter.error();
}

std::optional<QString> ListPreview::recipientsText(QString* error) const
{
    const std::optional<qint64> count = CountRecipients(m_lists, m_list, m_filter, error);
    if (!count)
        return std::nullopt;
    return QStringLiteral("%1 Recipients").arg(*count);
}

std::optional<ListTotalsText> ListTotals(db::Connection& lists, const QString& listName, QString* error)
{
    // No list chosen: the default labels "0 Bounces" and "0 Unsubscribes" come back without
    // touching the database.
    if (listName.isEmpty())
        return ListTotalsText();
    const std::optional<ListCounts> counts = LoadTotalCounts(lists, listName, error);
    if (!counts)
        return std::nullopt;
    return ListTotalsText{QStringLiteral("%1 Bounces").arg(counts->bounces),
                          QStringLiteral("%1 Unsubscribes").arg(counts->unsubscribes)};
}

} // namespace editor
