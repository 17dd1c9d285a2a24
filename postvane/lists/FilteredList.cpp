/*
 * Ties one list and its filter to two connections: the rows live on the lists database, and the
 * sort memory and captions live on the master. Each method hands its work to a shared helper. The
 * object keeps only the two names and the two references, so both connections must outlive it.
 */
#include "postvane/lists/FilteredList.h"

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"

namespace lists {

FilteredList::FilteredList(db::Connection& lists, db::Connection& master, QString listName, QString listFilter)
    : m_lists(lists)
    , m_master(master)
    , m_listName(std::move(listName))
    , m_listFilter(std::move(listFilter))
{}

QString FilteredList::databasePath() const
{
    return m_lists.path();
}

QString FilteredList::shownName() const
{
    // Only the exact, case-sensitive name Global Bounces is renamed.
    return m_listName == QLatin1String("Global Bounces") ? QStringLiteral("Global Suppression List") : m_listName;
}

bool FilteredList::checkFilter(QString* error) const
{
    // The filter goes in parentheses so that an OR or AND inside it stays one condition. The probe
    // is only handed to isReadOnlyQuery.
    const QString probe =
        QStringLiteral("SELECT ID FROM %1%2")
            .arg(db::quoteIdent(m_listName),
                 m_listFilter.isEmpty() ? QString() : QStringLiteral(" WHERE (") + m_listFilter + QLatin1Char(')'));
    return db::isReadOnlyQuery(m_lists, probe, error);
}

std::optional<SortMemory> FilteredList::sortMemory(QString* error) const
{
    return readSortMemory(m_master, error);
}

bool FilteredList::storeSortMemory(const SortMemory& memory, QString* error) const
{
    return lists::storeSortMemory(m_master, memory, error);
}

std::optional<QStringList> FilteredList::customCaptions() const
{
    return readCustomCaptions(m_master);
}

data::DuplicateRemoval FilteredList::removeDuplicates(const data::Feedback& feedback) const
{
    return data::RemoveDuplicates(m_lists, m_listName, QStringLiteral("EDIT"), feedback);
}

} // namespace lists
