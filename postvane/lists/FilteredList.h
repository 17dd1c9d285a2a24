#pragma once

#include "postvane/data/ListServices.h"
#include "postvane/lists/ListWindowSettings.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace db {
class Connection;
}

namespace lists {

// What the list window works on: one list limited by a filter on the lists database, and the
// order and captions it keeps in the configuration. The window only shows what this reads.
class FilteredList
{
public:
    FilteredList(db::Connection& lists, db::Connection& master, QString listName, QString listFilter);

    const QString& listName() const { return m_listName; }
    const QString& listFilter() const { return m_listFilter; }
    // The lists database the grid reads.
    QString databasePath() const;
    // The name the window shows: the global bounce list by its user-facing name.
    QString shownName() const;

    // The filter is SQL the program built or the user wrote in the filter window: it may only
    // read, and it runs only as part of one read-only statement.
    [[nodiscard]] bool checkFilter(QString* error = nullptr) const;

    std::optional<SortMemory> sortMemory(QString* error = nullptr) const;
    [[nodiscard]] bool storeSortMemory(const SortMemory& memory, QString* error = nullptr) const;
    std::optional<QStringList> customCaptions() const;

    // Deletes the list's rows whose address is held twice, telling the window through `feedback`.
    data::DuplicateRemoval removeDuplicates(const data::Feedback& feedback) const;

private:
    db::Connection& m_lists;
    db::Connection& m_master;
    QString m_listName;
    QString m_listFilter;
};

} // namespace lists
