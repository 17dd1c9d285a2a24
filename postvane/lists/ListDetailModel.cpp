/*
 * Holds one list name and filter together with the lists and master connections, and answers the
 * list window's questions by delegating to the database helpers. It keeps no other state. The
 * connections are held by reference and not owned, so they must outlive the object.
 */
#include "postvane/lists/ListDetailModel.h"

#include "platform/db/Connection.h"
#include "platform/db/SqlText.h"

namespace lists {

ListDetailModel::ListDetailModel(db::Connection& lists, db::Connection& master, QString listName, QString listFilter)
    : m_lists(lists)
    , m_master(master)
    , m_listName(std::move(listName))
    , m_listFilter(std::move(listFilter))
{}

QString ListDetailModel::databasePath() const
{
    return m_lists.path();
}

QString ListDetailModel::shownName() const
{
    // Renames only the exact, case-sensitive Global Bounces list; any other name is shown as
    // stored.
    return m_listName == QLatin1String("Global Bounces") ? QStringLiteral("Global Suppression List") : m_listName;
}

bool ListDetailModel::checkFilter(QString* error) const
{
    // Wrapping the filter in parentheses keeps an OR inside it from escaping the WHERE. An empty
    // filter probes the whole table.
    const QString probe =
        QStringLiteral("SELECT ID FROM %1%2")
            .arg(db::quoteIdent(m_listName),
                 m_listFilter.isEmpty() ? QString() : QStringLiteral(" WHERE (") + m_listFilter + QLatin1Char(')'));
    return db::isReadOnlyQuery(m_lists, probe, error);
}

std::optional<SortMemory> ListDetailModel::sortMemory(QString* error) const
{
    return readSortMemory(m_master, error);
}

bool ListDetailModel::storeSortMemory(const SortMemory& memory, QString* error) const
{
    return lists::storeSortMemory(m_master, memory, error);
}

std::optional<QStringList> ListDetailModel::customCaptions() const
{
    return readCustomCaptions(m_master);
}

data::DuplicateRemoval ListDetailModel::removeDuplicates(const data::Feedback& feedback) const
{
    return data::RemoveDuplicates(m_lists, m_listName, QStringLiteral("EDIT"), feedback);
}

} // namespace lists
